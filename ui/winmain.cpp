// Entry point: the hardened start first (winshared/hardened_start.cpp), so
// every system DLL comes from the system folder before anything calls into
// it (until then only KERNEL32 and msvcrt are loaded), then the common
// controls (the dialog's status bar class comes from them), then the
// worker thread, then the modal dialog on this thread. The worker is never
// joined; it ends with the process. Each way a start can fail ends with its
// own exit code (winshared/exit_codes.h).
#include "app/acquisition_worker.h"
#include "app/main_view.h"
#include "app/texts.h"
#include "ui/main_dialog.h"
#include "winshared/exit_codes.h"
#include "winshared/hardened_start.h"

#include <commctrl.h>
#include <process.h>

namespace {

const StartTexts kStartTexts = {
    NBQ_WIDE(NBQ_TEXT_CAPTION),         NBQ_WIDE(NBQ_TEXT_PLANTED_BEFORE),
    NBQ_WIDE(NBQ_TEXT_PLANTED_AFTER),   NBQ_WIDE(NBQ_TEXT_DLL_BEFORE),
    NBQ_WIDE(NBQ_TEXT_FUNCTION_BEFORE), NBQ_WIDE(NBQ_TEXT_CODE_BEFORE),
    NBQ_WIDE(NBQ_TEXT_DLL_AFTER),       NBQ_WIDE(NBQ_TEXT_NO_FUNCTION),
};

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (int failed = HardenedStart(kStartTexts))
        return failed;
    appInstance = instance;
    InitCommonControls();
    if (_beginthread(AcquisitionWorker, 0, nullptr) == static_cast<uintptr_t>(-1)) {
        ShowMessage(NBQ_TEXT_START_FAILED);
        return exit_codes::kWorkerNotStarted;
    }
    INT_PTR result = DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                     MainDialogProc, 0);
    if (result == -1) {
        ShowSystemError(kStartTexts, NBQ_WIDE(NBQ_TEXT_DIALOG_FAILED), GetLastError());
        return exit_codes::kDialogNotCreated;
    }
    return static_cast<int>(result);
}
