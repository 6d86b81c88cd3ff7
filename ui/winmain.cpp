// Entry point: common controls first (the dialog's status bar class comes
// from them), then the worker thread, then the modal dialog on this thread.
// The worker is never joined; it ends with the process.
#include "app/acquisition_worker.h"
#include "app/main_view.h"
#include "app/texts.h"
#include "ui/main_dialog.h"

#include <commctrl.h>
#include <process.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    appInstance = instance;
    InitCommonControls();
    if (_beginthread(AcquisitionWorker, 0, nullptr) == static_cast<uintptr_t>(-1)) {
        ShowMessage(NBQ_TEXT_START_FAILED);
        return -1;
    }
    return static_cast<int>(DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                            MainDialogProc, 0));
}
