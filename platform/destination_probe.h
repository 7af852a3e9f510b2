#pragma once
#include <cstdint>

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
