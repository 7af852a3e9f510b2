/*
 * Reports file steps to an optional hook, but only successful ones.
 */
#include "platform/write_watch.h"

void (*g_pfnWatchWrite)(WriteWatch what, const char* path) = nullptr;

bool Watched(bool done, WriteWatch what, const char* path) {
    if (done && g_pfnWatchWrite) g_pfnWatchWrite(what, path);
    return done;
}
