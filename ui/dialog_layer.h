#pragma once
// A small stand-in for the class library, only as far as the update dialog needs it: the
// application object, a modal dialog from a resource template whose messages go to one
// virtual handler (the message map as a plain switch), data exchange binding a progress
// control, and overridable Cancel and window destruction.
#include <windows.h>

class CWnd {
public:
    HWND m_hWnd = nullptr;
};

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp() = default;
    virtual BOOL InitInstance() { return FALSE; }
    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();

class CProgressCtrl : public CWnd {};

// Binds a control object to the dialog's control of that id.
void DDX_Control(HWND dialog, int id, CWnd& control);

class CDialog : public CWnd {
public:
    CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}
    virtual ~CDialog() = default;

    // Runs the dialog modally; returns the value given to EndDialog.
    INT_PTR DoModal();
    void EndDialog(INT_PTR result);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
    // The message map: true when the message was handled, with *result as its answer.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result);

protected:
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
