#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errno_posix.h"
#include "platform/path_posix.h"

bool FileIdentityOf(const char* path, std::string* identity) {
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    *identity = std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
    return true;
}
