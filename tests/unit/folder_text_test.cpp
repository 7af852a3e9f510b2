/*
 * Pins which folder texts count as absolute: a drive letter with colon and backslash, or a server
 * and share; "C:Games\" still depends on the current folder.
 */
#include "engine/folder_text.h"

#include <gtest/gtest.h>

namespace {

TEST(FolderText, AbsoluteFolderTexts) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Games\\", true}, {"d:\\", true}, {"\\\\server\\share\\", true},
        {"", false}, {"sub\\", false}, {".\\", false}, {"C:", false}, {"C:Games\\", false},
        {"\\Games\\", false}, {"\\\\\\x", false}, {"1:\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAbsoluteFolderText(c.first), c.second) << c.first;
}

}  // namespace
