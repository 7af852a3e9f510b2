#pragma once
#include <string>
#include <vector>

#include "pack/pack_survey.h"

// The tool's texts for a pack survey (pack/pack_survey.h): why it could not be made, and what
// it found.

// False with *error when the file cannot be opened or read, or when the memory for its index
// runs out; a damaged pack still surveys, its damage in problems.
bool SurveyPack(const std::string& path, PackSurvey* survey, std::string* error, const RecordVisitor& visit = nullptr);
// The same through a reader of a file already open; path only names the file in messages.
bool SurveyPackFile(CFileHandle& file, BlockReader& blocks, const std::string& path, PackSurvey* survey,
                    std::string* error, const RecordVisitor& visit = nullptr);

// One line for each problem or warning, in the order found, and a last one that counts those
// not listed. A finding of a record that names it reads the name again from the file.
std::vector<std::string> ProblemTexts(PackSurvey& survey);
std::vector<std::string> WarningTexts(PackSurvey& survey);
