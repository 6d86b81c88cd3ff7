// The acquisition worker. All printer I/O and report processing run here so
// the dialog keeps answering while a slow printer is read. The worker changes
// controls directly; the window system carries each call out on the UI
// thread while this thread waits, and the UI thread never waits for us.
#include "app/acquisition_worker.h"

#include "app/main_view.h"
#include "app/texts.h"
#include "buffers/buffers.h"
#include "link/printer_link.h"
#include "protocol/report_exchange.h"
#include "report/report_formatter.h"

namespace {
// The whole idle cost: one flag test per pause. Each pause lasts at least
// 10 ms, on Windows a whole clock tick (usually 15.6 ms).
const DWORD kPollMs = 10;
} // namespace

void AcquisitionWorker(void *) {
    for (;;) {
        if (requestPending)
            RunAcquisitionCycle();
        Sleep(kPollMs);
    }
}

void RunAcquisitionCycle() {
    bool succeeded = false;
    SetWindowTextA(StatusLine, NBQ_TEXT_READING);

    char *buffer = static_cast<char *>(ObtainBuffer(kReportBufferSize));
    uint32_t total = 0;
    if (buffer && OpenPrinterLink() && RunReportExchange(buffer, kReportBufferSize, &total)) {
        if (total != 0) {
            buffer[total] = '\0';
            // A report that grew past the buffer while being laid out comes
            // back in a buffer of its own; it is ours to release.
            char *shown = FormatReport(buffer);
            SetWindowTextA(ReportPane, shown);
            if (shown != buffer)
                ReleaseBuffer(shown);
        }
        SetWindowTextA(StatusLine, NBQ_TEXT_DONE);
        succeeded = true;
    }

    ClosePrinterLink();
    ReleaseBuffer(buffer);
    requestPending = false;
    reportAvailable = GetWindowTextLengthA(ReportPane) != 0;
    // Where the focus goes at the end is the UI thread's to decide: only it
    // knows where its focus is, and it is the one to move it. It looks now,
    // before a failure box takes the activation and its closing hands the
    // dialog a focus of the dialog manager's choosing.
    SendMessageA(mainDialog, kCycleDoneMessage, 0, 0);
    if (!succeeded) {
        // The text is in the status line before the box opens, so it stays
        // visible behind it; the buttons come back only after OK.
        SetWindowTextA(StatusLine, NBQ_TEXT_FAILED);
        ShowMessage(NBQ_TEXT_FAILED);
    }
    EnableCommands(true);
    PostMessageA(mainDialog, kCycleEndedMessage, 0, 0);
}

void EnableCommands(bool enable) {
    EnableWindow(GetDlgItem(mainDialog, IDC_GET_DATA_BUTTON), enable);
    EnableWindow(GetDlgItem(mainDialog, IDC_OPEN_REPORT_BUTTON), enable && reportAvailable);
}

void ShowMessage(const char *text) {
    static_assert((MB_OK | MB_ICONINFORMATION) == 0x40, "one OK button and the information icon");
    MessageBoxA(mainDialog, text, NBQ_TEXT_CAPTION, MB_OK | MB_ICONINFORMATION);
}
