#pragma once

// Stores, as the thread's last error, the Windows code that the failure behind errno gives
// there. path, when given, tells a missing file (ERROR_FILE_NOT_FOUND) from a missing folder
// (ERROR_PATH_NOT_FOUND), as Windows reports them.
void SetLastErrorFromErrno(int err, const char* path = nullptr);
