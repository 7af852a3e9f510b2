#include "ui/folder_text.h"

#include <gtest/gtest.h>

#include "platform/os_services.h"

namespace {

TEST(FolderText, TrailingBackslash) {
    struct Case {
        std::string chosen, field;
    };
    const std::string longPath = "C:\\" + std::string(256, 'f');  // 259 bytes
    for (const Case& c : {Case{"C:\\Games\\Tovalune", "C:\\Games\\Tovalune\\"}, Case{"C:\\", "C:\\"},
                          Case{"", ""}, Case{"C:\\Games\\X\\", "C:\\Games\\X\\"},
                          Case{longPath, longPath + "\\"}}) {
        EXPECT_EQ(WithTrailingBackslash(c.chosen), c.field) << c.chosen;
    }
}

TEST(FolderText, SecondByteOfADoubleByteCharacterIsNoBackslash) {
    // "ソ" in Shift-JIS is 0x83 0x5C; only where the code page reads 0x83 as a lead byte.
    if (CharacterBytes(0x83) != 2) GTEST_SKIP() << "not a double-byte code page";
    EXPECT_FALSE(EndsInBackslash("C:\\\x83\x5C"));
    EXPECT_EQ(WithTrailingBackslash("C:\\\x83\x5C"), "C:\\\x83\x5C\\");
    EXPECT_TRUE(EndsInBackslash("C:\\\x83\x5C\\"));
}

TEST(FolderText, AbsoluteFolderTexts) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Games\\", true}, {"d:\\", true}, {"\\\\server\\share\\", true},
        {"", false}, {"sub\\", false}, {".\\", false}, {"C:", false}, {"C:Games\\", false},
        {"\\Games\\", false}, {"\\\\\\x", false}, {"1:\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAbsoluteFolderText(c.first), c.second) << c.first;
}

}  // namespace
