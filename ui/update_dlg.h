/*
 * Shows the update dialog, starts the worker's run or asks it to stop from there, and joins the
 * worker before the program ends.
 */
#pragma once
#include "ui/dialog_layer.h"

class CUpdateDlg : public CDialog {
public:
    explicit CUpdateDlg(CWnd* parent = nullptr);

    BOOL DestroyWindow() override;
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

    void OnExecute();
    void OnBrowse();
    static int CALLBACK BrowseCallback(HWND chooser, UINT message, LPARAM data, LPARAM callbackData);

    /* Bound in DoDataExchange, because OnExecute hands its window to the run host. */
    CProgressCtrl m_progress;
    HICON m_hIcon;

private:
    void OnPaint();
    void FillUsageText();
};

class CUpdateApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

