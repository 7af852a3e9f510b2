#pragma once
#include <cstdint>
#include <string>

#include "platform/win_values.h"

// Everything the update run asks of the dialog. The Win32 host sends messages to the dialog
// window; tests use a scripted host. Styles and answers are the Win32 MB_ and ID values.
class RunHost {
public:
    virtual ~RunHost() = default;
    // The install folder field's text as path text (base/path_text.h), at most 255 bytes
    // as PathTextLength counts them.
    virtual std::string GetInstallFolderText() = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void SetProgressStep(int step) = 0;
    // ownedByDialog: the box is owned by the dialog window, else it has no owner.
    virtual int ShowMessage(bool ownedByDialog, const std::string& text, const char* caption,
                            unsigned style) = 0;
    // Sends WM_CLOSE to the dialog.
    virtual void CloseDialog() = 0;
    // Told before a file error's Retry/Cancel prompt is shown: the file and the system error.
    virtual void FileErrorMet(const std::string& /*fullPath*/, uint32_t /*error*/) {}
};
