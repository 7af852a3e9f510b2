#include "engine/error_prompt.h"

#include <cstdint>
#include <cstdio>

#include "engine/run_host.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {
constexpr size_t kMessageBufferSize = 1024;
}

std::string FileErrorPromptText(const char* fullPath, uint32_t code, const std::string& comment) {
    char codeText[16];
    std::snprintf(codeText, sizeof codeText, "%x", static_cast<unsigned>(code));
    std::string text = "ファイルの更新中にエラーが発生しました\n\nfilename:";
    text += fullPath;
    text += "\nerrorcode:";
    text += codeText;
    text += "\nerrorcomment:";
    text += comment;
    if (text.size() < kMessageBufferSize) return text;
    // Cut before the character that would not fit whole.
    size_t keep = 0;
    for (size_t at = 0; at < kMessageBufferSize - 1;) {
        size_t width = CharacterBytes(static_cast<uint8_t>(text[at]));
        if (at + width > kMessageBufferSize - 1) break;
        at += width;
        keep = at;
    }
    text.resize(keep);
    return text;
}

bool IsHeldError(uint32_t error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

bool AskRetryAfterFileError(RunHost& host, const char* fullPath, const char* caption) {
    uint32_t code = GetLastSystemError();
    // Code 0 would read "The operation completed successfully" in a failure's prompt. Every
    // failing path sets its code; this stands in should one ever not.
    if (code == 0) code = ERROR_INVALID_DATA;
    std::string text = FileErrorPromptText(fullPath, code, SystemErrorText(code));
    host.FileErrorMet(fullPath, code);
    return host.ShowMessage(false, text, caption, MB_RETRYCANCEL | MB_ICONERROR) != IDCANCEL;
}
