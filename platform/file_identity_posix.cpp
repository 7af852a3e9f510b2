/*
 * Builds a comparable text key from what stat or fstat reports; as stat follows links, a link gets
 * the key of its target.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/errno_posix.h"
#include "platform/file_identity.h"
#include "platform/path_posix.h"

namespace {

std::string KeyOf(const struct stat& st) {
    // The colon keeps pairs distinct: 1 and 23 give "1:23", 12 and 3 give "12:3".
    return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

}  // namespace

bool FileIdentityOf(const char* path, std::string* identity) {
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, path);
        return false;
    }
    *identity = KeyOf(st);
    return true;
}

bool IdentityOfOpenFile(std::intptr_t nativeHandle, const char*, std::string* identity) {
    struct stat st;
    if (fstat(static_cast<int>(nativeHandle), &st) != 0) return false;
    *identity = KeyOf(st);
    return true;
}
