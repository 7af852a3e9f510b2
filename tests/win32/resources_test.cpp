// The resources of the built Update.exe, read back as the system reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Comes to 0x0411, the same language id that the version block's translation is checked for.
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// Loads the program once for all tests of the suite and hands out copies of its resources. A
// failed load leaves module null, so the tests that use it assert it first; the DPI and version
// tests open the file by its path instead.
class Resources : public ::testing::Test {
protected:
    static HMODULE module;
    static void SetUpTestSuite() {
        // Wine maps Z: to the root of the Unix file system by default, so a build path such as
        // /out/Update.exe becomes Z:\out\Update.exe.
        std::string path = "Z:" + std::string(UPDATE_EXE_PATH);
        for (char& c : path) c = c == '/' ? '\\' : c;
        // Mapped as data only: none of the program's code runs and its imports are not resolved,
        // but the resource functions accept the handle.
        module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() { FreeLibrary(module); }

    // A missing resource gives an empty vector, which callers test with empty(). The bytes are
    // copied out of the mapped module, so the result does not depend on it staying loaded.
    static std::vector<uint8_t> Resource(LPCWSTR type, LPCWSTR name, WORD language) {
        HRSRC found = FindResourceExW(module, type, name, language);
        if (!found) return {};
        const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
        return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found));
    }
};
HMODULE Resources::module = nullptr;

// Reads a DLGTEMPLATEEX field by field.
struct TemplateReader {
    // The cursor into bytes the caller owns and must keep alive. Each read moves it on, so fields
    // have to be read in the template's order, even those whose value is not checked.
    const uint8_t* at;
    uint16_t Word() { uint16_t v; memcpy(&v, at, 2); at += 2; return v; }
    uint32_t Dword() { uint32_t v; memcpy(&v, at, 4); at += 4; return v; }
    int16_t Short() { return int16_t(Word()); }
    // Reads a field that is either text or a number. A first word of 0xFFFF announces an ordinal,
    // so 0xFFFF, 128 gives "#128"; a first word of 0 is the empty string; anything else is already
    // the first character of the text.
    std::wstring SzOrOrd() {
        uint16_t first = Word();
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        std::wstring s;
        for (uint16_t c = first; c; c = Word()) s.push_back(wchar_t(c));
        return s;
    }
    // Skips the padding up to the next multiple of four, counted from the template's start: offset
    // 26 moves by 2 to 28, and offset 28 stays.
    void AlignDword(const uint8_t* base) { at += (4 - (at - base) % 4) % 4; }
};

TEST_F(Resources, DialogTemplate) {
    ASSERT_TRUE(module);
    std::vector<uint8_t> bytes = Resource(MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(102), kJapanese);
    ASSERT_FALSE(bytes.empty()) << "dialog 102 in Japanese";
    TemplateReader r{bytes.data()};
    EXPECT_EQ(r.Word(), 1);       // dlgVer
    EXPECT_EQ(r.Word(), 0xFFFF);  // extended template
    r.Dword();                    // helpID
    EXPECT_EQ(r.Dword(), DWORD(WS_EX_APPWINDOW));
    DWORD style = r.Dword();
    EXPECT_EQ(style, DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT));
    EXPECT_FALSE(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_EQ(r.Word(), 8);  // controls
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 265);
    EXPECT_EQ(r.Short(), 323);
    EXPECT_EQ(r.SzOrOrd(), L"");  // menu
    EXPECT_EQ(r.SzOrOrd(), L"");  // class
    EXPECT_EQ(r.SzOrOrd(), L"トヴァルーン アップデート");
    EXPECT_EQ(r.Word(), 9);  // points
    EXPECT_EQ(r.Word(), 0);  // weight
    // These two fields are single bytes, so they are looked at in place and then stepped over
    // together.
    EXPECT_EQ(r.at[0], 0);   // italic
    EXPECT_EQ(r.at[1], 1);   // character set
    r.at += 2;
    EXPECT_EQ(r.SzOrOrd(), L"ＭＳ Ｐゴシック");

    // One expected control, in template order. The two masks name only the style bits that matter:
    // all of mustHave must be set and none of mustLack; other bits are left open.
    struct Control {
        int id;
        std::wstring cls, text;
        short x, y, cx, cy;
        DWORD mustHave, mustLack;
    };
    const DWORD tab = WS_TABSTOP, vis = WS_VISIBLE;
    const Control controls[] = {
        {IDOK, L"#128", L"OK", 208, 7, 50, 14, BS_DEFPUSHBUTTON | WS_DISABLED | tab, vis},
        {IDCANCEL, L"#128", L"ｷｬﾝｾﾙ", 208, 301, 50, 15, tab | vis, WS_DISABLED},
        {1000, L"#129", L"", 7, 29, 226, 12, WS_BORDER | tab | ES_AUTOHSCROLL | vis, ES_MULTILINE},
        {1001, L"#128", L"参照", 237, 27, 21, 15, tab | vis, 0},
        {-1, L"#130", L"「トヴァルーン」のアップデートを行います", 7, 13, 193, 10, WS_GROUP | vis, SS_CENTER},
        {1002, L"#128", L"実行", 155, 301, 50, 15, tab | vis, 0},
        {1003, L"msctls_progress32", L"Progress1", 7, 47, 251, 10, WS_BORDER, vis},
        {1004, L"#129", L"", 7, 62, 251, 235,
         WS_BORDER | tab | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | vis, WS_VSCROLL | WS_HSCROLL},
    };
    for (const Control& c : controls) {
        // Every item starts on a four-byte boundary, while the title, font name and texts before
        // it can end between two.
        r.AlignDword(bytes.data());
        r.Dword();  // helpID
        r.Dword();  // exStyle
        DWORD itemStyle = r.Dword();
        EXPECT_EQ(r.Short(), c.x) << c.id;
        EXPECT_EQ(r.Short(), c.y) << c.id;
        EXPECT_EQ(r.Short(), c.cx) << c.id;
        EXPECT_EQ(r.Short(), c.cy) << c.id;
        // The id is stored as 32 bits; the signed cast turns 0xFFFFFFFF into the -1 of the static
        // text.
        EXPECT_EQ(int(int32_t(r.Dword())), c.id);
        std::wstring cls = r.SzOrOrd();
        EXPECT_EQ(_wcsicmp(cls.c_str(), c.cls.c_str()), 0) << c.id;
        EXPECT_EQ(r.SzOrOrd(), c.text) << c.id;
        // The right side is evaluated first (C++17), so the cursor has passed the count itself
        // before the data's length is added. Without this step the next item would be read from
        // the wrong place.
        r.at += r.Word();  // creation data
        EXPECT_EQ(itemStyle & c.mustHave, c.mustHave) << c.id << std::hex << " style " << itemStyle;
        EXPECT_EQ(itemStyle & c.mustLack, 0u) << c.id << std::hex << " style " << itemStyle;
    }
}

TEST_F(Resources, StringsIconsAndManifest) {
    ASSERT_TRUE(module);
    const wchar_t* strings[] = {
        L"\\Quillfen\\トヴァルーン\\", L"Tovalune.exe", L"SOFTWARE\\Quillfen\\トヴァルーン",
        L"アップデートのファイルがインストールしたフォルダに展開されています。別のフォルダに展開して、そこから「Update.exe」を実行してください"};
    for (int id = 1; id <= 4; ++id) {
        wchar_t text[256] = {};
        // A missing string leaves the zeroed buffer empty, and the comparison fails. LoadStringW
        // takes no language, hence the separate check for Japanese below.
        LoadStringW(module, id, text, 256);
        EXPECT_EQ(std::wstring(text), strings[id - 1]) << id;
    }
    EXPECT_FALSE(Resource(MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(1), kJapanese).empty()) << "strings in Japanese";

    // An icon group is a 6-byte header with the image count at offset 4, then 14 bytes per image:
    // 6 + 14 * 15 = 216 bytes here.
    std::vector<uint8_t> group = Resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(141), kJapanese);
    ASSERT_GE(group.size(), 6u);
    uint16_t count;
    memcpy(&count, &group[4], 2);
    ASSERT_EQ(count, 15);
    ASSERT_EQ(group.size(), 6u + 14u * 15);
    std::vector<std::pair<int, int>> images;  // size, bits
    for (int i = 0; i < 15; ++i) {
        const uint8_t* e = &group[6 + 14 * i];
        uint16_t bits;
        memcpy(&bits, e + 6, 2);
        // The width is one byte, in which 256 does not fit and is written as 0.
        images.push_back({e[0] ? e[0] : 256, bits});
        uint16_t iconId;
        memcpy(&iconId, e + 12, 2);
        // The group only refers to its images by id, so each id must also lead to an image.
        EXPECT_FALSE(Resource(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(iconId), kJapanese).empty()) << iconId;
    }
    std::vector<std::pair<int, int>> expected = {{16, 4},  {32, 4},  {16, 8},  {24, 8},  {32, 8},
                                                 {48, 8},  {16, 24}, {24, 24}, {32, 24}, {48, 24},
                                                 {16, 32}, {24, 32}, {32, 32}, {48, 32}, {256, 32}};
    EXPECT_EQ(images, expected);
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14)), nullptr) << "no icon 128";

    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_TRUE(found);
    // Built with the resource's size, as the manifest's text need not end in a terminator.
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                         SizeofResource(module, found));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
    EXPECT_EQ(manifest.find("dependency"), std::string::npos);
}

// System DPI awareness, so that Windows draws the dialog at the screen's DPI instead of
// stretching a 96-DPI picture of it: the setting as the loader reads it from the manifest.
TEST_F(Resources, ManifestDeclaresDpiAwareness) {
    std::string path = "Z:" + std::string(UPDATE_EXE_PATH);
    for (char& c : path) c = c == '/' ? '\\' : c;
    std::wstring exe(path.begin(), path.end());
    ACTCTXW context = {};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = exe.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << GetLastError();
    wchar_t value[16] = {};
    SIZE_T written = 0;
    BOOL found = QueryActCtxSettingsW(0, activation, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                      L"dpiAware", value, 16, &written);
    ReleaseActCtx(activation);
    ASSERT_TRUE(found) << GetLastError();
    EXPECT_EQ(std::wstring(value), L"true");
}

// The pointers that VerQueryValueW returns lead into block, so it has to outlive every check.
TEST_F(Resources, VersionBlock) {
    std::string path = "Z:" + std::string(UPDATE_EXE_PATH);
    for (char& c : path) c = c == '/' ? '\\' : c;
    std::wstring wide(path.begin(), path.end());
    DWORD size = GetFileVersionInfoSizeW(wide.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(wide.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation[0], 0x411);
    EXPECT_EQ(translation[1], 1200);
    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"FileVersion", L"1, 1, 0, 0"},       {L"ProductVersion", L"1, 1, 0, 0"},
        {L"FileDescription", L"アップデート用プログラム"}, {L"InternalName", L"Update"},
        {L"OriginalFilename", L"Update.EXE"},  {L"ProductName", L"Update ｱﾌﾟﾘｹｰｼｮﾝ"},
    };
    for (const auto& t : texts) {
        wchar_t* value = nullptr;
        // The table's name is the translation pair in hexadecimal: language 0x0411 and code page
        // 1200, which is 0x04b0.
        std::wstring query = std::wstring(L"\\StringFileInfo\\041104b0\\") + t.first;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << t.first;
        EXPECT_EQ(std::wstring(value), t.second);
    }
}

}  // namespace

namespace {

// patchkit make --delta reads this to know the program applies deltas: the newest "UpDate.sum"
// format, in decimal ASCII, without a terminator.
TEST_F(Resources, DeclaresTheNewestFormatItApplies) {
    ASSERT_TRUE(module);
    std::vector<uint8_t> bytes = Resource(MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(203), kJapanese);
    // Built from the whole range, so a trailing zero byte would count as a second character and
    // fail the comparison.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "3");
}

}  // namespace
