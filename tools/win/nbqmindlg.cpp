// nbqmindlg: the smallest modal dialog program, the yardstick for NBQ's
// start-up time. One empty visible dialog from a template built in memory
// (no resources, no common controls, no second thread), linked the way
// nbq.exe is, so what NBQ takes beyond this is NBQ's own start-up work.
// WM_CLOSE ends it with exit code 0.
#include <windows.h>

namespace {

INT_PTR CALLBACK MinimalDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // DLGTEMPLATE followed by three empty WORD arrays: no menu, the
    // standard dialog class, no title. DWORD-aligned as the system wants.
    struct {
        DLGTEMPLATE header;
        WORD menu, windowClass, title;
    } __attribute__((aligned(4))) dialogTemplate = {};
    dialogTemplate.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER;
    dialogTemplate.header.cx = 200;
    dialogTemplate.header.cy = 100;
    return (int)DialogBoxIndirectParamA(instance, &dialogTemplate.header, nullptr,
                                        MinimalDialogProc, 0);
}
