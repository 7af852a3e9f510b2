// The main job without a display: starts Update.exe in a patch folder, keeps the folder text
// that the registry gave, presses 実行, answers every box with OK and prints each box's caption
// and text (UTF-8) until the program ends.
// With a third argument, a folder, it writes "dialog-ready" there once the dialog shows its
// usage text and waits for "picture-taken" before it presses 実行 (scripts/demo's picture).
// With --time-run it sets the folder text (fourth argument), presses 実行, confirms and prints
// the milliseconds from the confirmation to the closing message (scripts/bench), and on a second
// line the longest time that the progress bar stood still meanwhile ("bar-gap-ms N").
// With --copy-loop PATCH_FOLDER INSTALL_FOLDER it copies the files of the C and R entries of the
// patch folder's "UpDate.lst" with one CopyFile call each and prints their milliseconds: what the
// update run of the same set is measured against.
// With --open-and-close it only waits for the dialog to show its usage text, presses ｷｬﾝｾﾙ
// and checks that the program ends: the release check of a signed program.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/ui_driver.h"

namespace {

std::string Utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(size > 0 ? size - 1 : 0);
    return out;
}

double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Watches the dialog's progress bar every 10 ms from another thread until told to stop, and
// keeps the longest time between two moves (the time after the last move up to the stop too).
struct BarWatch {
    HWND bar = nullptr;
    volatile LONG stop = 0;
    double longestMs = 0;

    static DWORD WINAPI Watch(void* param) {
        BarWatch& watch = *static_cast<BarWatch*>(param);
        DWORD_PTR shown = 0, at = 0;
        SendMessageTimeoutW(watch.bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &shown);
        LARGE_INTEGER moved;
        QueryPerformanceCounter(&moved);
        while (!watch.stop) {
            Sleep(10);
            if (!SendMessageTimeoutW(watch.bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &at)) at = shown;
            double still = MillisecondsSince(moved);
            if (still > watch.longestMs) watch.longestMs = still;
            if (at != shown) {
                shown = at;
                QueryPerformanceCounter(&moved);
            }
        }
        return 0;
    }
};

// Copies the C and R entries' files of the list with CopyFile, one call each, and prints the time.
int CopyLoop(const std::wstring& patch, const std::wstring& install) {
    std::string from(patch.begin(), patch.end()), to(install.begin(), install.end());  // ASCII folders
    std::ifstream list(from + "\\UpDate.lst", std::ios::binary);
    if (!list) return 1;
    std::string line;
    std::vector<std::string> names;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 2 && (line[0] == 'C' || line[0] == 'R') && line[1] == '\t') names.push_back(line.substr(2));
    }
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (const std::string& name : names) {
        if (!CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE)) {
            std::fprintf(stderr, "CopyFile %s failed: %lu\n", name.c_str(), GetLastError());
            return 1;
        }
    }
    std::printf("copied %zu files %.1f ms\n", names.size(), MillisecondsSince(start));
    return 0;
}

// Presses 実行 with the folder text given, confirms, and times the run to its closing message.
int TimeRun(const wchar_t* exe, const wchar_t* patch, const wchar_t* folder) {
    UiDriver ui;
    if (!ui.Start(exe, patch)) return 1;
    HWND dialog = ui.WaitForWindow(L"トヴァルーン アップデート");
    if (!dialog) return 1;
    UiDriver::SetControlText(dialog, 1000, folder);
    UiDriver::Press(dialog, 1002);
    HWND confirm = ui.WaitForWindow(L"アップデート確認");
    if (!confirm) return 1;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    BarWatch watch;
    watch.bar = GetDlgItem(dialog, 1003);
    QueryPerformanceCounter(&start);
    UiDriver::Press(confirm, IDOK);
    HANDLE watcher = CreateThread(nullptr, 0, BarWatch::Watch, &watch, 0, nullptr);
    HWND closing = ui.WaitForWindow(L"アップデート終了");
    QueryPerformanceCounter(&end);
    InterlockedExchange(&watch.stop, 1);
    if (watcher) {
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    }
    if (!closing) return 1;
    std::printf("%s %.1f ms\n", Utf8(UiDriver::BoxText(closing)).c_str(),
                double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart));
    std::printf("bar-gap-ms %.0f\n", watch.longestMs);
    ui.Answer(closing, IDOK);
    DWORD code = 1;
    return ui.WaitForExit(&code) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool openAndClose = argc == 4 && std::wstring(argv[1]) == L"--open-and-close";
    if (argc == 5 && std::wstring(argv[1]) == L"--time-run") return TimeRun(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::wstring(argv[1]) == L"--copy-loop") return CopyLoop(argv[2], argv[3]);
    if ((argc != 3 && argc != 4) && !openAndClose) {
        std::fprintf(stderr, "usage: demo_driver [--open-and-close] UPDATE_EXE PATCH_FOLDER [PICTURE_FOLDER]\n");
        return 2;
    }
    if (openAndClose) ++argv;
    UiDriver ui;
    if (!ui.Start(argv[1], argv[2])) return 1;
    HWND dialog = ui.WaitForWindow(L"トヴァルーン アップデート");
    if (!dialog) return 1;
    if (openAndClose) {
        bool shown = UiDriver::ControlText(dialog, 1004).find(L"アップデートの使用方法") != std::wstring::npos;
        UiDriver::Press(dialog, IDCANCEL);
        DWORD code = 1;
        bool ended = ui.WaitForExit(&code);
        std::printf("dialog shown: %s, program ended: %s\n", shown ? "yes" : "no", ended ? "yes" : "no");
        return shown && ended ? 0 : 1;
    }
    std::printf("install folder: %s\n", Utf8(UiDriver::ControlText(dialog, 1000)).c_str());
    if (argc == 4) {
        std::wstring folder = argv[3];
        for (int i = 0; i < 3000 && UiDriver::ControlText(dialog, 1004).empty(); ++i) Sleep(100);
        HANDLE ready = CreateFileW((folder + L"\\dialog-ready").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(ready);
        std::wstring taken = folder + L"\\picture-taken";
        for (int i = 0; i < 1200 && GetFileAttributesW(taken.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    }
    UiDriver::Press(dialog, 1002);
    const wchar_t* captions[] = {L"アップデート確認", L"アップデート終了", L"アップデート中止",
                                 L"Copy File Access Error", L"Update File Access Error"};
    for (;;) {
        if (WaitForSingleObject(ui.process(), 0) == WAIT_OBJECT_0) break;
        for (const wchar_t* caption : captions) {
            // Short looks, so that whichever box comes next is found.
            HWND box = nullptr;
            for (int i = 0; i < 5 && !box; ++i) {
                box = FindWindowW(L"#32770", caption);
                if (!box) Sleep(20);
            }
            if (!box) continue;
            std::printf("[%s] %s\n", Utf8(caption).c_str(), Utf8(UiDriver::BoxText(box)).c_str());
            std::fflush(stdout);
            // A file error prompt has Retry and Cancel only: a demo does not retry.
            bool filePrompt = std::wstring(caption).find(L"Error") != std::wstring::npos;
            ui.Answer(box, filePrompt ? IDCANCEL : IDOK);
        }
    }
    DWORD code = 0;
    ui.WaitForExit(&code);
    std::printf("Update.exe ended with exit code %lu\n", static_cast<unsigned long>(code));
    return 0;
}
