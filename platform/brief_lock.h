#pragma once
#include <functional>

// Virus scanners and indexers open a player's files for a moment. An open that meets a sharing
// or lock violation is tried again quietly for about two seconds before it counts as failed,
// with the violation as the last error.
bool OpenWaitingOutBriefLocks(const std::function<bool()>& open);

// How long a lock may last before the open fails: 2000 ms. Tests shorten it.
extern int g_nBriefLockWaitMs;
