#pragma once
#include <cstdint>
#include <string>

// The files that a run makes for itself beside a destination (the marker of a write in place, a
// checked copy, a delta's rebuilt content, a pack's work file) have names that anybody who can
// write into the install folder can also take first: with a link to a file elsewhere, a second
// name of such a file (a hard link), or a folder. Whatever stands at such a name is the run's
// own only when it is a regular file with no other name, reached by that very name and not
// through a link; anything else is never read as the run's, written or removed.

// Whether the open file behind nativeHandle (a Windows HANDLE or a POSIX descriptor) is a file
// of the run's own at path: a regular file, not a link, with one name, and the one that path
// names itself. (Wine follows a Unix link whatever the open asks and shows its target as a plain
// file; the name that the handle holds tells it apart.)
bool IsOwnFileAt(std::intptr_t nativeHandle, const char* path);

// Whether path is a link that leads to an existing file elsewhere (a symbolic link, a reparse
// point, and under Wine a Unix link, which it shows as the file it leads to): a destination
// whose file is written where the link leads.
bool NamesLinkToFile(const char* path);

// The folder that every write of this process stays inside while a run is under way: the
// install folder. Empty (the default): writes are not bound. Set by the run before its first look
// at a destination and cleared when it ends; read by the writers' opens (CFileHandle::OpenWrite)
// and the check before the first write (ProbeDestination).
void BoundWritesTo(const std::string& folder);
const std::string& WriteBoundary();

// Whether the open file behind nativeHandle lies inside folder, where its name leads after every
// link: a destination that is a link leading out of the install is no file the run writes.
// True when folder is empty.
bool LiesWithin(std::intptr_t nativeHandle, const std::string& folder);

// Removes a file of the run's own at path, as a name. True when nothing is there (any more).
// A link, a file with other names or a folder at path is left as it is: false with
// ERROR_ACCESS_DENIED. Another program that holds the file: false with its sharing error.
bool RemoveOwnFile(const char* path);

// Whether the run can make its own file at path: nothing stands there and its folder exists, or
// a file of the run's own that an earlier run left is there, which RemoveOwnFile will remove.
// Nothing is changed. False with the error that the run would meet: ERROR_ACCESS_DENIED for a
// link, a file with other names or a folder, ERROR_PATH_NOT_FOUND for a missing folder.
bool ProbeOwnFile(const char* path);
