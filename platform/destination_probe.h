#pragma once
#include <cstdint>
#include <string>

// Opens an existing file once as the apply pass's writer will (no sharing, brief locks waited
// out), and closes it again at once: nothing is created, cut or written. A file whose read-only
// attribute the writer clears first (attributeCleared) is opened for reading only, still sharing
// nothing, so that the attribute stays as it is until the writer clears it. False, with the
// last error, when another program holds the file or it cannot be opened for writing;
// *length receives the file's length on success.
bool ProbeDestination(const char* path, bool attributeCleared, int64_t* length);

// Bytes that the caller may still write on the volume that holds path (a folder or a file).
// False, with the last error, when the system cannot tell.
bool VolumeFreeBytes(const char* path, uint64_t* freeBytes);

// Whether the writer of a C entry can create a file at path: its folder exists and path names
// no folder. Nothing is created. False with the error that the writer's open would meet
// (ERROR_PATH_NOT_FOUND for a missing folder, ERROR_ACCESS_DENIED for a folder of that name).
bool ProbeNewFile(const char* path);

// Whether this process may clear the read-only attribute of an existing file, as the writers of
// R and I entries do before they write (Windows: the right to write its attributes; POSIX: its
// owner or the superuser). False with ERROR_ACCESS_DENIED. Tests, which run as the superuser,
// put their own answer in place of the system's here.
extern bool (*g_pfnMayClearReadOnly)(const char* path);

// The volume that holds path (a file or a folder), reached through links and junctions: a key
// that tells volumes apart, the bytes that this process may still write there, and the unit in
// which files take space.
struct VolumeSpace {
    std::string key;
    uint64_t freeBytes = 0;
    uint32_t clusterBytes = 1;
};
bool VolumeSpaceOf(const char* path, VolumeSpace* space);

// Whether path itself is a link (a symbolic link, or a reparse point on Windows), whose target
// may lie on another volume than its folder. A plain file always lies on its folder's volume.
bool NamesLink(const char* path);
