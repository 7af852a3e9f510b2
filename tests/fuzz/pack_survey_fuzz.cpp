// Arbitrary bytes as a pack, surveyed as patchkit's list, verify, extract and compact read
// it: the survey stays inside the file and its buffers, and where it calls a pack sound, its
// lookup by name finds exactly what the update run's CPackFile finds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pack/pack_file.h"
#include "tools/patchkit/pack_survey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/pack_survey_fuzz." + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    PackSurvey survey;
    std::string error;
    if (!SurveyPack(path, &survey, &error)) std::abort();  // the file is there and readable
    if (survey.fileLength != int64_t(size) || survey.deadBytes > size) std::abort();
    CPackFile pack(path.c_str());
    for (size_t i = 0; i < survey.records.size(); ++i) {
        const SurveyedRecord& item = survey.records[i];
        const PackIndexRecord& r = item.record;
        if (item.contentInside && uint64_t{r.dataOffset} + r.dataSize > size) std::abort();
        if (!item.nameInside) continue;
        if (uint64_t{item.nameAt} + item.nameSize > survey.names.size()) std::abort();
        if (uint64_t{r.nameOffset} + r.nameLength > size || item.nameSize >= r.nameLength) std::abort();
        std::string name = survey.Name(i);
        int32_t first = survey.Find(name);
        if (first < 0 || (item.sameNameAs < 0 ? first != int32_t(i) : first != item.sameNameAs)) std::abort();
        if (survey.problems.empty() && pack.FindPosition(name.c_str()) != first) std::abort();
    }
    return 0;
}
