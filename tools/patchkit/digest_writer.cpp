#include "tools/patchkit/digest_writer.h"

#include "engine/digest_file.h"
#include "engine/file_digest.h"
#include "fileio/file_handle.h"
#include "tools/patchkit/tool_fs.h"

bool WriteDigestFile(const std::string& folder, const std::vector<std::string>& names,
                     const std::map<std::string, DigestLine>& known, const std::string& product,
                     const std::vector<GuardLine>& guards, std::string* error, int format) {
    DigestFile sum;
    sum.version = format;
    sum.product = product;
    sum.guards = guards;
    std::vector<DigestLine>& lines = sum.files;
    for (const std::string& name : names) {
        auto written = known.find(name);
        if (written != known.end()) {
            lines.push_back(written->second);
            lines.back().name = name;
            continue;
        }
        DigestLine line;
        line.name = name;
        CFileHandle file;
        std::string path = JoinPath(folder, name);
        if (!file.OpenRead(path.c_str()) || !DigestOfFile(file, &line.size, line.sha256)) {
            *error = "cannot read " + Shown(path);
            return false;
        }
        lines.push_back(line);
    }
    std::string text = FormatDigestFile(sum);
    std::string path = JoinPath(folder, kDigestFileName);
    // Update.exe takes a larger one for damaged.
    if (text.size() > kMaxDigestFileBytes) {
        *error = "\"UpDate.sum\" would hold " + std::to_string(text.size()) + " bytes, more than the " +
                 std::to_string(kMaxDigestFileBytes) + " that Update.exe reads: " + Shown(path);
        return false;
    }
    CFileHandle out;
    // A new file of its own, reached through no link.
    if (!OpenOutputFile(folder, kDigestFileName, false, out, error) ||
        out.Write(text.data(), uint32_t(text.size())) != text.size() ||
        !out.SetLength(int64_t(text.size()))) {
        *error = "cannot write " + Shown(path);
        return false;
    }
    return true;
}
