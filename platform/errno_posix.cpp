/*
 * Translates errno values into Windows error codes, so that callers can test one set of codes.
 * Most cases map directly, but ENOENT needs a second look at the file system, because POSIX
 * reports a missing file and a missing folder alike. The result is stored as the last error, not
 * returned.
 */
#include "platform/errno_posix.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/last_error.h"
#include "platform/path_posix.h"

namespace {

bool ParentFolderExists(const char* path) {
    std::string native = ToNativePath(path);
    std::string::size_type slash = native.find_last_of('/');
    // A bare name lies in the current folder, which is taken to exist.
    if (slash == std::string::npos) return true;
    std::string parent = slash == 0 ? "/" : native.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void SetLastErrorFromErrno(int err, const char* path) {
    uint32_t code;
    switch (err) {
        case 0: code = ERROR_SUCCESS; break;
        case ENOENT:
            // This check may overwrite errno through stat, which does not matter as err is a copy.
            code = path && !ParentFolderExists(path) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
            break;
        case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: code = ERROR_ACCESS_DENIED; break;
        case EAGAIN: code = ERROR_SHARING_VIOLATION; break;
        case EEXIST: code = ERROR_FILE_EXISTS; break;
        // The system's lock table is full: no other program holds the file, waiting helps not.
        case ENOLCK: code = ERROR_SHARING_BUFFER_EXCEEDED; break;
        case ENOSPC:
        case EFBIG:
        case EDQUOT: code = ERROR_DISK_FULL; break;
        case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
        case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
        case EBADF: code = ERROR_INVALID_HANDLE; break;
        default: code = ERROR_INVALID_PARAMETER; break;
    }
    SetLastSystemError(code);
}
