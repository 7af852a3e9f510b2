#pragma once
#include <cstdint>
#include <string>

// The operating system services that the update run needs beyond CFileHandle. Results and the
// thread's last error behave as the Win32 calls named beside each one.

// FindFirstFileA/FindNextFileA: true when the path, which may hold * and ? in its last part,
// matches at least one entry that is not a folder.
bool FileExists(const char* path);

// Whether FileExists takes the path as the name of one file (no wildcard, nor on Windows a
// device or a stream): an open of such a path that succeeds answers that it exists.
bool NamesOneFile(const char* path);

// GetFileAttributesExA: the size of the file that path names (no wildcards), looked up without
// opening it; -1 when there is none or it is a folder.
int64_t FileSizeOf(const char* path);

// CreateFileA(GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS) and one WriteFile. Returns false
// when the file does not open; *written receives the count that the write reported.
bool WriteWholeFile(const char* path, const void* bytes, uint32_t size, uint32_t* written);

// SetFileAttributesA(FILE_ATTRIBUTE_NORMAL): clears read-only, hidden and system.
bool ClearFileAttributes(const char* path);

// Marks a file read-only, as the attribute does on Windows (used by tests and fixtures).
bool SetReadOnly(const char* path);

// Whether the file carries the read-only attribute (on POSIX: no write permission).
bool IsReadOnly(const char* path);

// The system's text for an error code, with its own line end; empty when it has none.
std::string SystemErrorText(uint32_t code);

// Bytes of the character that starts with this byte in the system code page (Shift-JIS on
// Windows, UTF-8 on POSIX), so that a text is never cut inside a character.
unsigned CharacterBytes(uint8_t lead);

// DeleteFileA.
bool RemoveFile(const char* path);

// Puts a whole, flushed file in place of another: MoveFileExW with MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH; on POSIX rename, then a flush of the folder. After a power loss
// the path names the old file or the new one.
bool ReplaceFileDurably(const char* from, const char* to);

// fopen(path, "r") as a probe: true when the file opens for reading; it is closed at once.
bool CanOpenForReading(const char* path);

// Appends bytes at the end of an existing file, as text mode "a+" does: a last byte 0x1A (the
// old end-of-file mark) is removed first. False when the file does not open for writing.
// throughToDisk: the bytes are flushed to the disk before it returns (FlushFileBuffers, fsync).
bool AppendToTextFile(const char* path, const std::string& bytes, bool throughToDisk = false);

// A manual-reset event; named "Cansel" on Windows, so that copies of the program share it.
// 0 stands for no event.
using EventHandle = std::intptr_t;
EventHandle CreatePauseEvent();
void SignalEvent(EventHandle event);
void ResetSignal(EventHandle event);
void WaitForSignal(EventHandle event);


// Whether a file held open for reading (CFileHandle::OpenRead) keeps every other writer out: on
// Windows its sharing mode does; POSIX locks are advisory, so a program that ignores them can
// still write the file in place.
bool HeldFilesKeepWritersOut();

// Whether a path text starts at the root of the system's one tree of files ("/" on POSIX), so
// names its place whatever the current folder is. Windows has a root per drive: a text without
// its drive is never one.
bool StartsAtTheOneRoot(const std::string& text);


// A thread running proc(arg) at once; 0 when none could be started.
using ThreadHandle = std::intptr_t;
ThreadHandle StartThread(uint32_t (*proc)(void*), void* arg, uint32_t* threadId);
// Waits until the thread has ended.
void JoinThread(ThreadHandle thread);
