/*
 * Turns a Windows path into the bytes a POSIX file system expects. ToNativePath has SplitPathText
 * cut the text into plain byte stretches, which NativeRun converts when the process-wide switch is
 * on, and UTF-16 stretches, which go through AppendUtf8. Both append to one string in path order.
 */
#include "platform/path_posix.h"

#include "platform/cp932_posix.h"
#include "base/path_text.h"

namespace {
bool g_bCp932FileNames = false;
}

void UseCp932FileNames(bool on) { g_bCp932FileNames = on; }
bool UsesCp932FileNames() { return g_bCp932FileNames; }

// The lead byte's high bits give the sequence length and each later byte carries six bits: 0x3042
// becomes E3 81 82.
void AppendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

namespace {

// The file system's bytes of a stretch without escapes.
std::string NativeRun(const std::string& run) {
    std::string native = run;
    // Converted first: the second byte of a double-byte character may be 0x5C.
    if (g_bCp932FileNames) Cp932ToUtf8(run, &native);
    return native;
}

}  // namespace

std::string ToNativePath(const char* path) {
    std::string native;
    SplitPathText(
        path, [&](const std::string& bytes) { native += NativeRun(bytes); },
        [&](const std::u16string& units) {
            for (size_t at = 0; at < units.size(); ++at) {
                uint32_t c = units[at];
                // A surrogate pair uses up both units: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                if (c >= 0xD800 && c <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
                    units[at + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + (units[++at] - 0xDC00u);
                // A lone surrogate has no UTF-8 form: it names no file.
                AppendUtf8(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c, &native);
            }
        });
    // Separators change only after the conversion, which must still see 0x5C as a second byte.
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}
