// The main dialog: builds the shared view at initialisation, turns a press of
// "Получить данные" into a request for the worker, gives the focus back when
// a cycle ends, hands the logo's and the export's messages to their modules,
// and closes. Only WM_CLOSE ends the dialog: Esc (IDCANCEL) is an ordinary
// command that nobody handles.
#include "ui/main_dialog.h"

#include "app/acquisition_worker.h"
#include "app/main_view.h"
#include "ui/export.h"
#include "ui/logo.h"

HICON appIcon = nullptr;
HFONT reportFont = nullptr;

static_assert(ICON_BIG == 1 && ICON_SMALL == 0, "the big icon is sent first, then the small one");

BOOL OnInitDialog(HWND dialog) {
    mainDialog = dialog;
    ModelField = GetDlgItem(dialog, IDC_MODEL_FIELD);
    SerialField = GetDlgItem(dialog, IDC_SERIAL_FIELD);
    ReportPane = GetDlgItem(dialog, IDC_REPORT_PANE);
    VersionField = GetDlgItem(dialog, IDC_VERSION_FIELD);
    CrumField = GetDlgItem(dialog, IDC_CRUM_FIELD);
    StatusLine = GetDlgItem(dialog, IDC_STATUS_LINE);

    appIcon = LoadIconA(appInstance, MAKEINTRESOURCEA(IDI_APP_ICON));
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIcon));

    LoadLogo();

    reportFont = CreateFontA(12, 0, 0, 0, FW_DONTCARE, 0, 0, 0, ANSI_CHARSET, OUT_TT_ONLY_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_DONTCARE,
                             "Lucida Console");
    SendMessageA(ReportPane, WM_SETFONT, reinterpret_cast<WPARAM>(reportFont), TRUE);

    EnableCommands(true);
    return TRUE;
}

void ClearFields() {
    SetWindowTextA(ModelField, "");
    SetWindowTextA(SerialField, "");
    SetWindowTextA(VersionField, "");
    SetWindowTextA(CrumField, "");
    SetWindowTextA(ReportPane, "");
}

BOOL OnGetDataCommand(WORD code) {
    if (code != BN_CLICKED)
        return FALSE;
    ClearFields();
    EnableCommands(false);
    reportAvailable = false;
    // Last: from here on the worker owns the cycle.
    requestPending = true;
    return TRUE;
}

BOOL OnCommand(WPARAM wParam) {
    WORD code = HIWORD(wParam);
    switch (LOWORD(wParam)) {
    case IDC_GET_DATA_BUTTON:
        return OnGetDataCommand(code);
    case IDC_OPEN_REPORT_BUTTON:
        return ExportReport(code);
    default:
        return FALSE;
    }
}

// A disabled control cannot hold the keyboard focus, so a press that gave
// «Получить данные» the focus (a key, or a click) leaves the dialog with none
// once the button is disabled: Space and Tab would do nothing after the
// cycle until the mouse is used. So the focus goes back to the button when
// no control had it as the cycle's work ended, and only then: a user who
// clicked into the pane or a field during the cycle keeps that focus. Only
// the UI thread reads or sets it.
namespace {
bool focusBackToGetData = false;
} // namespace

BOOL OnCycleDone() {
    HWND focus = GetFocus();
    focusBackToGetData = focus == nullptr || focus == mainDialog;
    return TRUE;
}

// Only while the dialog is its thread's active window: focusing a control
// activates its dialog, which the user may have left for another window;
// when it is active already, nothing else changes. Not "is it the
// foreground window": while the activation passes back from the closed
// failure box there may be no foreground window at all.
BOOL OnCycleEnded() {
    HWND getData = GetDlgItem(mainDialog, IDC_GET_DATA_BUTTON);
    if (focusBackToGetData && GetActiveWindow() == mainDialog && IsWindowEnabled(getData))
        SendMessageA(mainDialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(getData), TRUE);
    focusBackToGetData = false;
    return TRUE;
}

BOOL OnClose() {
    DeleteExportedReport();
    if (reportFont)
        DeleteObject(reportFont);
    EndDialog(mainDialog, 0);
    return TRUE;
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_COMMAND:
        return OnCommand(wParam);
    case WM_CLOSE:
        return OnClose();
    case kCycleDoneMessage:
        return OnCycleDone();
    case kCycleEndedMessage:
        return OnCycleEnded();
    case WM_PAINT:
        return OnPaint(dialog);
    case WM_SETCURSOR:
        return OnSetCursor();
    case WM_MOUSEMOVE:
        return OnMouseMove(lParam);
    case WM_NCMOUSEMOVE:
        return OnNcMouseMove();
    case WM_LBUTTONDOWN:
        return OnLButtonDown();
    default:
        return FALSE;
    }
}
