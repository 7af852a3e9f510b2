// Arbitrary bytes as a pack, surveyed as patchkit's list, verify, extract and compact read
// it: the survey stays inside the file and its buffers, keeps its messages few, and where it
// calls a pack sound, its lookup by name finds exactly what the update run's CPackFile finds.
// Each input is surveyed twice: as it is, and with the file grown (sparse, zeros) to the end of
// the index its header claims, so that claims far beyond the input are read too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pack/pack_file.h"
#include "tools/patchkit/pack_survey_text.h"

namespace {

// Claims up to this length are followed: 50,000 records of zeros, surveyed in a blink.
constexpr uint64_t kLongestGrowth = 1u << 20;

void SurveyAndCheck(const std::string& path, uint64_t length) {
    PackSurvey survey;
    std::string error;
    std::vector<std::pair<std::string, int32_t>> firsts;  // each findable name and its first record
    uint32_t visited = 0;
    auto visit = [&](uint32_t position, const SurveyedRecord& item) {
        const PackIndexRecord& r = item.record;
        if (position != visited++) std::abort();
        if (item.contentInside && uint64_t{r.dataOffset} + r.dataSize > length) std::abort();
        if (!item.nameInside) return;
        if (uint64_t{r.nameOffset} + r.nameLength > length || item.name.size() >= r.nameLength) std::abort();
        if (item.sameNameAs >= int32_t(position)) std::abort();
        if (!item.nameCut) firsts.push_back({item.name, item.sameNameAs < 0 ? int32_t(position) : item.sameNameAs});
    };
    if (!SurveyPack(path, &survey, &error, visit)) std::abort();  // the file is there and readable
    if (uint64_t(survey.layout.fileLength) != length || survey.deadBytes > length || visited != survey.recordCount) std::abort();
    if (survey.problems.size() > PackSurvey::kListedFindings || survey.warnings.size() > PackSurvey::kListedFindings)
        std::abort();
    for (const PackFinding& finding : survey.problems) {
        if (finding.record != PackFinding::kNoRecord && finding.record >= survey.recordCount) std::abort();
    }
    if (ProblemTexts(survey).size() != survey.problems.size() + (survey.moreProblems ? 1 : 0)) std::abort();
    CPackFile pack(path.c_str());
    SurveyedRecord found;
    for (const auto& [name, first] : firsts) {
        if (survey.Find(name, &found) != first || found.name.size() != name.size()) std::abort();
        if (survey.Sound() && pack.FindPosition(name.c_str()) != first) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/pack_survey_fuzz." + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    SurveyAndCheck(path, size);

    if (size < kPackHeaderSize) return 0;
    PackHeader header = PackHeader::Decode(data);
    uint64_t claimed = uint64_t{header.indexOffset} + PackIndexBytes(header);
    if (claimed <= size || claimed > kLongestGrowth) return 0;
    if (truncate(path.c_str(), off_t(claimed)) != 0) std::abort();
    SurveyAndCheck(path, claimed);
    return 0;
}
