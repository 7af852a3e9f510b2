#pragma once
#include <windows.h>

#include <string>

// Drives a running Update.exe from outside, as a player would: finds its windows by process,
// class "#32770" and caption, reads texts, sets the folder text and presses buttons. Every
// wait polls with a generous time-out.
class UiDriver {
public:
    // Starts the program in folder (its current directory).
    bool Start(const std::wstring& exe, const std::wstring& folder);
    // Waits for the program to end; false on time-out.
    bool WaitForExit(DWORD* exitCode);
    ~UiDriver();

    // The window of the process with that caption (the dialog or a message box), or null
    // after the time-out.
    HWND WaitForWindow(const std::wstring& caption);
    // Another dialog of the process than this one (the folder chooser), or null after the
    // time-out.
    HWND WaitForOtherDialog(HWND except);
    bool WindowGone(HWND window);
    // The text of a message box.
    static std::wstring BoxText(HWND box);
    // Presses a button of a window (BM_CLICK posted, so that a modal box it opens does not
    // block the driver).
    static void Press(HWND window, int buttonId);
    // Answers a message box and waits until it is gone.
    bool Answer(HWND box, int buttonId);
    // Clicks the left mouse button at a point of the screen, as a player's click arrives.
    static void ClickAt(POINT screen);
    // A point of window (or of its controls) that the mouse reaches, outside the rectangle
    // avoid; false when there is none.
    static bool VisiblePointOf(HWND window, const RECT& avoid, POINT* point);
    // True when window lies above other in the z-order.
    static bool IsAbove(HWND window, HWND other);
    // Waits until window is the foreground window; timeoutMs 0: the usual time-out.
    bool WaitForForeground(HWND window, DWORD timeoutMs = 0);
    static std::wstring ControlText(HWND dialog, int id);
    static void SetControlText(HWND dialog, int id, const std::wstring& text);

    HANDLE process() const { return m_process.hProcess; }

private:
    PROCESS_INFORMATION m_process = {};
};
