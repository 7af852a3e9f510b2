#include "platform/own_file.h"

// The write boundary is the same on both sides; how a file's place is found is not
// (own_file_posix.cpp, own_file_win32.cpp).
namespace {
std::string g_strWriteBoundary;
}  // namespace

void BoundWritesTo(const std::string& folder) { g_strWriteBoundary = folder; }
const std::string& WriteBoundary() { return g_strWriteBoundary; }
