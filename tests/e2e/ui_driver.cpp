/*
 * Runs one program as a child process and works its dialogs through window messages and simulated
 * mouse input. Start comes first, since the window searches need the process id it leaves in
 * m_process, and WaitForExit and the destructor need the handle. A search repeats EnumWindows with
 * MatchWindow as its filter until a window matches or the time runs out; the handle found then
 * goes to the calls that press, read or set.
 */
#include "tests/e2e/ui_driver.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr DWORD kPollMs = 20;

// 30 s, or UPDATE_UI_TIMEOUT_MS: a 32-bit Wine under an emulator runs several times slower.
DWORD TimeoutMs() {
    static const DWORD timeout = [] {
        char text[32] = {};
        if (GetEnvironmentVariableA("UPDATE_UI_TIMEOUT_MS", text, sizeof text) == 0) return DWORD{30000};
        return DWORD(strtoul(text, nullptr, 10));
    }();
    return timeout;
}

struct Search {
    DWORD processId;
    const std::wstring* caption;  // null: any caption
    HWND found;
    // Looked at only when caption is null.
    HWND except;
};

// TRUE lets EnumWindows go on to the next window; FALSE ends it at the first match.
BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    Search* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->processId || !IsWindowVisible(window)) return TRUE;
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (std::wstring(cls) != L"#32770") return TRUE;
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (search->caption ? *search->caption != caption : window == search->except) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

bool UiDriver::Start(const std::wstring& exe, const std::wstring& folder) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // CreateProcessW may write into its command line, so it gets a writable, zero-terminated copy.
    std::vector<wchar_t> commandLine(exe.begin(), exe.end());
    commandLine.push_back(0);
    return CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &m_process) != 0;
}

bool UiDriver::WaitForExit(DWORD* exitCode) {
    if (WaitForSingleObject(m_process.hProcess, TimeoutMs()) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(m_process.hProcess, exitCode);
    return true;
}

UiDriver::~UiDriver() {
    if (!m_process.hProcess) return;
    // A wait of 0 only asks whether the process still runs, so one that has ended keeps its own
    // exit code.
    if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_process.hProcess, 99);
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

namespace {

// Counts only the sleeps, not the time of the searches: 30000 ms gives up to 1500 looks, 20 ms
// apart.
HWND Poll(Search search) {
    for (DWORD waited = 0; waited < TimeoutMs(); waited += kPollMs) {
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(kPollMs);
    }
    return nullptr;
}

}  // namespace

HWND UiDriver::WaitForWindow(const std::wstring& caption) {
    return Poll(Search{m_process.dwProcessId, &caption, nullptr, nullptr});
}

HWND UiDriver::WaitForOtherDialog(HWND except) {
    return Poll(Search{m_process.dwProcessId, nullptr, nullptr, except});
}

bool UiDriver::WindowGone(HWND window) {
    for (DWORD waited = 0; waited < TimeoutMs(); waited += kPollMs) {
        // Asks whether the window exists, not whether it shows: a hidden one is not gone.
        if (!IsWindow(window)) return true;
        Sleep(kPollMs);
    }
    return false;
}

std::wstring UiDriver::BoxText(HWND box) { return ControlText(box, 0xFFFF); }

void UiDriver::Press(HWND window, int buttonId) {
    PostMessageW(GetDlgItem(window, buttonId), BM_CLICK, 0, 0);
}

bool UiDriver::Answer(HWND box, int buttonId) {
    Press(box, buttonId);
    return WindowGone(box);
}

std::wstring UiDriver::ControlText(HWND dialog, int id) {
    // Longer text is cut to 4095 characters and the closing zero.
    wchar_t text[4096] = {};
    GetDlgItemTextW(dialog, id, text, 4096);
    return text;
}

void UiDriver::SetControlText(HWND dialog, int id, const std::wstring& text) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void UiDriver::ClickAt(POINT screen) {
    SetCursorPos(screen.x, screen.y);
    INPUT clicks[2] = {};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, clicks, sizeof(INPUT));
}

bool UiDriver::VisiblePointOf(HWND window, const RECT& avoid, POINT* point) {
    RECT area;
    GetWindowRect(window, &area);
    // Probes a 16-pixel grid: with left 200 and top 100 the first points are (208, 140) and (224,
    // 140).
    for (LONG y = area.top + 40; y < area.bottom; y += 16) {
        for (LONG x = area.left + 8; x < area.right; x += 16) {
            POINT at = {x, y};
            // WindowFromPoint may give a child control, so its root is compared; window must
            // therefore be top-level.
            if (PtInRect(&avoid, at) || GetAncestor(WindowFromPoint(at), GA_ROOT) != window) continue;
            *point = at;
            return true;
        }
    }
    return false;
}

bool UiDriver::IsAbove(HWND window, HWND other) {
    // Walks from the top of the z-order downwards, so whichever window is met first is the higher
    // one.
    for (HWND at = GetTopWindow(nullptr); at; at = GetWindow(at, GW_HWNDNEXT)) {
        if (at == window) return true;
        if (at == other) return false;
    }
    return false;
}

bool UiDriver::WaitForForeground(HWND window, DWORD timeoutMs) {
    // A timeoutMs of 100 gives five looks, at 0, 20, 40, 60 and 80.
    for (DWORD waited = 0; waited < (timeoutMs ? timeoutMs : TimeoutMs()); waited += kPollMs) {
        if (GetForegroundWindow() == window) return true;
        Sleep(kPollMs);
    }
    return false;
}
