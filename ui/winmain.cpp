// Entry point: the system DLLs first, each from the system folder, before
// anything calls into them (until then only KERNEL32 and msvcrt are loaded;
// ui/system_dlls.cpp), then the common controls (the dialog's status bar
// class comes from them), then the worker thread, then the modal dialog on
// this thread. The worker is never joined; it ends with the process.
#include "app/acquisition_worker.h"
#include "app/main_view.h"
#include "app/texts.h"
#include "ui/main_dialog.h"
#include "ui/system_dlls.h"

#include <commctrl.h>
#include <process.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (!LoadSystemDlls())
        return -1;
    appInstance = instance;
    InitCommonControls();
    if (_beginthread(AcquisitionWorker, 0, nullptr) == static_cast<uintptr_t>(-1)) {
        ShowMessage(NBQ_TEXT_START_FAILED);
        return -1;
    }
    return static_cast<int>(DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                            MainDialogProc, 0));
}
