/*
 * Puts the outcome of a pack survey into the tool's words. SurveyPack and SurveyPackFile leave the
 * walk to SurveyPackAt and SurveyOpenPack, then pass the failure code to Failed, which fills
 * *error and gives the result. ProblemTexts and WarningTexts send the listed findings through
 * FindingText, which takes its figures from the survey's header and may read a record again, so
 * the survey's file should still be open then.
 */
#include "tools/patchkit/pack_survey_text.h"

#include "tools/patchkit/tool_fs.h"

namespace {

// Returns true when there was no failure and false otherwise, so callers can return it as their
// own success. *error is left as it was on success.
bool Failed(PackSurveyFailure failure, const std::string& path, const PackSurvey& survey, std::string* error) {
    switch (failure) {
        case PackSurveyFailure::None: return true;
        case PackSurveyFailure::CannotOpen: *error = "cannot open the pack: " + Shown(path); break;
        // The count comes from the header in the survey, which therefore has to outlast the failed
        // walk.
        case PackSurveyFailure::NoMemory:
            *error = "not enough memory for the index of " + std::to_string(survey.layout.header.RecordCount()) +
                     " records: " + Shown(path);
            break;
        case PackSurveyFailure::CannotRead: *error = "cannot read the pack: " + Shown(path); break;
    }
    return false;
}

std::string Numbered(const char* what, uint32_t record) { return std::string(what) + " (#" + std::to_string(record) + ")"; }

std::string FindingText(PackSurvey& survey, const PackFinding& finding) {
    const PackHeader& header = survey.layout.header;
    switch (finding.kind) {
        case PackFindingKind::NoHeader:
            return "no header: the file is shorter than " + std::to_string(kPackHeaderSize) + " bytes";
        case PackFindingKind::NoSignature: return std::string("no signature \"") + kPackMagic + "\"";
        case PackFindingKind::IndexOutside: return "the index lies outside the file";
        case PackFindingKind::IndexSizeRemainder:
            // With records of 20 bytes, an index size of 50 uses 40 and reports its last 10 as
            // ignored.
            return "the index size " + std::to_string(header.indexSize) + " is not a multiple of " +
                   std::to_string(kPackIndexRecordSize) + ": its last " +
                   std::to_string(header.indexSize - PackIndexBytes(header)) + " bytes are ignored";
        case PackFindingKind::NameOutside:
            return Numbered("name outside the file or without its zero byte", finding.record);
        case PackFindingKind::NameNeverFound:
            return Numbered(("name longer than " + std::to_string(kLongestFindableName) + " bytes: never found").c_str(),
                            finding.record);
        case PackFindingKind::ContentOutside: return Numbered("content outside the file", finding.record);
        case PackFindingKind::NameFoldsToEarlier: {
            SurveyedRecord item;
            // The finding holds the record's number but not its name. When the file no longer
            // reads, "?" stands in and the line still tells which record it is.
            std::string name = survey.Record(finding.record, &item) ? Shown(item.name) : "?";
            return Numbered("name folds to an earlier record's: only the first is found", finding.record) + ": " + name;
        }
    }
    // Reached only by a kind that the switch does not list; a new kind without a case would show
    // as an empty line.
    return std::string();
}

std::vector<std::string> Texts(PackSurvey& survey, const std::vector<PackFinding>& findings, uint64_t more,
                               const char* moreText) {
    std::vector<std::string> texts;
    for (const PackFinding& finding : findings) texts.push_back(FindingText(survey, finding));
    // moreText brings its own leading space: 12 unlisted problems end the list with "12 more
    // problems like these".
    if (more) texts.push_back(std::to_string(more) + moreText);
    return texts;
}

}  // namespace

bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error, const RecordVisitor& visit) {
    // The walk runs before Failed is entered, and *survey goes in by reference, so the message
    // sees what the walk has filled in.
    return Failed(SurveyPackAt(path, survey, visit), path, *survey, error);
}

bool SurveyPackFile(CFileHandle& file, BlockReader& blocks, const std::string& path, PackSurvey* survey,
                    std::string* error, const RecordVisitor& visit) {
    return Failed(SurveyOpenPack(file, blocks, survey, visit), path, *survey, error);
}

std::vector<std::string> ProblemTexts(PackSurvey& survey) {
    return Texts(survey, survey.problems, survey.moreProblems, " more problems like these");
}

std::vector<std::string> WarningTexts(PackSurvey& survey) {
    return Texts(survey, survey.warnings, survey.moreWarnings, " more warnings like these");
}
