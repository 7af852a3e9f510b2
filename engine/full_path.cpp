/*
 * Joins folder and name first and measures afterwards, so *fullPath holds the overlong text on
 * failure too.
 */
#include "engine/full_path.h"

#include "platform/last_error.h"
#include "base/path_text.h"

bool BuildFullPath(const std::string& installFolder, const std::string& name, std::string* fullPath) {
    *fullPath = installFolder + name;
    if (PathTextLength(*fullPath) <= kMaxFullPath) return true;
    SetLastSystemError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}
