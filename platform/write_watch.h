#pragma once

// What the run does to a file before and while it writes, for tests that hold the check before
// the first write to the writes that follow: Probed when the check has looked at a destination
// as its writer will (ProbeDestination, ProbeNewFile), Opened when a file is opened for writing
// or put in a file's place. The product leaves the watcher null.
enum class WriteWatch { Probed, Opened };
extern void (*g_pfnWatchWrite)(WriteWatch what, const char* path);

// Tells the watcher, if there is one; returns done, so that a call site reads as its result.
bool Watched(bool done, WriteWatch what, const char* path);
