// The acquisition worker against the real dialog and a simulated printer.
// Each suite but NoPrinter has a simulator of its own, started by a CTest
// fixture with what the suite's cases expect it to serve
// (tests/win/CMakeLists.txt); each case attaches it for its run. The dialog is
// created once per process, as in the program, and the worker thread is the
// real one.
#include "app/acquisition_worker.h"
#include "app/main_view.h"
#include "app/texts.h"
#include "link/printer_link.h"
#include "tests/support/counting_memory.h"
#include "tests/support/same_text.h"
#include "tests/win/attached_printer.h"
#include "ui/main_dialog.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <process.h>

#include <string>
#include <vector>

namespace {

// Every text the status line was given, in order. The worker's calls arrive
// as sent messages on this thread; a hook sees each one, even when two
// arrive between two polls.
std::vector<std::string> statusTexts;

LRESULT CALLBACK RecordStatusTexts(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT *call = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && call->message == WM_SETTEXT && call->hwnd == StatusLine &&
        StatusLine != nullptr)
        statusTexts.push_back(reinterpret_cast<const char *>(call->lParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

HWND Dialog() {
    static HWND dialog = [] {
        appInstance = GetModuleHandleA(nullptr);
        InitCommonControls();
        HWND d = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                    MainDialogProc, 0);
        SetWindowsHookExA(WH_CALLWNDPROC, RecordStatusTexts, nullptr, GetCurrentThreadId());
        _beginthread(AcquisitionWorker, 0, nullptr);
        return d;
    }();
    return dialog;
}

std::string TextOf(HWND window) {
    int n = GetWindowTextLengthA(window);
    std::string text(n + 1, '\0');
    GetWindowTextA(window, &text[0], n + 1);
    text.resize(n);
    return text;
}

bool Enabled(int id) {
    return IsWindowEnabled(GetDlgItem(Dialog(), id)) != FALSE;
}

struct BoxSearch {
    HWND found;
};

BOOL CALLBACK FindNbqBox(HWND window, LPARAM param) {
    char caption[16] = {};
    char cls[16] = {};
    GetClassNameA(window, cls, sizeof cls);
    GetWindowTextA(window, caption, sizeof caption);
    if (std::string(cls) == "#32770" && std::string(caption) == NBQ_TEXT_CAPTION &&
        GetWindow(window, GW_OWNER) == Dialog()) {
        reinterpret_cast<BoxSearch *>(param)->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND OpenBox() {
    BoxSearch search{nullptr};
    EnumThreadWindows(0, FindNbqBox, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        EnumWindows(FindNbqBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Pump(DWORD ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct Outcome {
    // Right after the press, before the worker has taken the request.
    bool clearedAtPress = false;
    bool buttonsDisabledAtPress = false;
    std::vector<std::string> statusTexts;
    bool boxShown = false;
    std::string boxText;
    std::string statusWhenBoxOpened;
    bool buttonsDisabledWhileBoxOpen = false;
    std::string status;
    std::string pane;
    std::string model, serial, version, crum;
    bool getDataEnabled = false;
    bool openReportEnabled = false;
    bool timedOut = false;
};

// Presses "Получить данные" the way the button does and follows the cycle to
// its end, dismissing the failure box with OK.
Outcome Acquire() {
    HWND dialog = Dialog();
    Outcome o;
    statusTexts.clear();
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_GET_DATA_BUTTON, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_GET_DATA_BUTTON)));
    o.clearedAtPress = TextOf(ReportPane).empty() && TextOf(ModelField).empty() &&
                       TextOf(SerialField).empty() && TextOf(VersionField).empty() &&
                       TextOf(CrumField).empty();
    o.buttonsDisabledAtPress = !Enabled(IDC_GET_DATA_BUTTON) && !Enabled(IDC_OPEN_REPORT_BUTTON);

    DWORD start = GetTickCount();
    for (;;) {
        Pump(5);
        if (HWND box = OpenBox()) {
            o.boxShown = true;
            o.boxText = TextOf(GetDlgItem(box, 0xFFFF));
            o.statusWhenBoxOpened = TextOf(StatusLine);
            o.buttonsDisabledWhileBoxOpen =
                !Enabled(IDC_GET_DATA_BUTTON) && !Enabled(IDC_OPEN_REPORT_BUTTON);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            while (OpenBox())
                Pump(5);
        }
        // The buttons come back last, the open button after the other one;
        // it was disabled at the press, so it ends enabled exactly when
        // the worker found a report in the pane.
        if (!requestPending && Enabled(IDC_GET_DATA_BUTTON) &&
            Enabled(IDC_OPEN_REPORT_BUTTON) == reportAvailable && !OpenBox())
            break;
        if (GetTickCount() - start > 60000) {
            o.timedOut = true;
            break;
        }
    }
    o.statusTexts = statusTexts;
    o.status = TextOf(StatusLine);
    o.pane = TextOf(ReportPane);
    o.model = TextOf(ModelField);
    o.serial = TextOf(SerialField);
    o.version = TextOf(VersionField);
    o.crum = TextOf(CrumField);
    o.getDataEnabled = Enabled(IDC_GET_DATA_BUTTON);
    o.openReportEnabled = Enabled(IDC_OPEN_REPORT_BUTTON);
    return o;
}

void ExpectFailureOutcome(const Outcome &o) {
    ASSERT_FALSE(o.timedOut);
    EXPECT_TRUE(o.clearedAtPress);
    EXPECT_TRUE(o.buttonsDisabledAtPress);
    EXPECT_EQ((std::vector<std::string>{NBQ_TEXT_READING, NBQ_TEXT_FAILED}), o.statusTexts);
    ASSERT_TRUE(o.boxShown) << "expected a message box captioned \"NBQ\"";
    EXPECT_EQ(NBQ_TEXT_FAILED, o.boxText);
    EXPECT_EQ(NBQ_TEXT_FAILED, o.statusWhenBoxOpened)
        << "expected the failure text in the status line before the box opened";
    EXPECT_TRUE(o.buttonsDisabledWhileBoxOpen);
    EXPECT_EQ(NBQ_TEXT_FAILED, o.status);
    EXPECT_EQ("", o.pane);
    EXPECT_EQ("", o.model + o.serial + o.version + o.crum);
    EXPECT_TRUE(o.getDataEnabled);
    EXPECT_FALSE(o.openReportEnabled);
    EXPECT_FALSE(reportAvailable);
}

void ExpectLinkClosed() {
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
}

// Counts the allocations of one good cycle, then runs one cycle with each
// of them failing in turn. The first three (report buffer, the link's two
// buffers) must fail the cycle; the later ones (the formatter's) only change
// what is shown, which `degraded` checks. Nothing may stay allocated and the
// link must end closed every time.
template <typename Check> void SweepAllocations(uint32_t expectedPerCycle, const Check &degraded) {
    ResetAllocationCounts();
    Acquire();
    const uint32_t perCycle = AllocationsAttempted();
    ASSERT_EQ(expectedPerCycle, perCycle);
    for (uint32_t n = 1; n <= perCycle; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        ResetAllocationCounts();
        FailAllocationNumber(n);
        Outcome o = Acquire();
        if (n <= 3) {
            ExpectFailureOutcome(o);
        } else {
            EXPECT_FALSE(o.boxShown);
            EXPECT_EQ(NBQ_TEXT_DONE, o.status);
            EXPECT_TRUE(o.openReportEnabled);
            degraded(o);
        }
        ExpectLinkClosed();
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

// The simulator of the case's suite, attached for the case.
class SimulatedPrinter : public ::testing::Test {
  protected:
    SimulatedPrinter() : printer_("04E8", "3301", printer::SimulatorSerial()) {}
    void SetUp() override {
        ASSERT_NE("", printer::SimulatorSerial())
            << "expected $NBQ_PRINTER_SERIAL to name the suite's simulator (run through ctest)";
        ASSERT_TRUE(printer_.Attached()) << "expected the registry keys of the printer written";
    }
    AttachedPrinter printer_;
};

using SmallReport = SimulatedPrinter;
using EmptyReport = SimulatedPrinter;
using LongestReport = SimulatedPrinter;
using TooLongReport = SimulatedPrinter;

const char kSmallReportFormatted[] = "Model Name            : Korvex LX-4200\r\n"
                                     "Machine Serial Number : KX42A0017\r\n"
                                     "Firmware Version      : V3.01.07\r\n"
                                     "Uptime                : 12:34:56\r\n"
                                     "CRUM-7741200938512\r\n";

} // namespace

// No printer attached.
TEST(NoPrinter, FailureTextInStatusAndBoxThenButtonsBack) {
    Dialog();
    ResetAllocationCounts();
    ExpectFailureOutcome(Acquire());
    ExpectLinkClosed();
    EXPECT_EQ(0u, BuffersOutstanding());
}

// The simulator serves tests/fixtures/worker/small.txt.
TEST_F(SmallReport, ShowsFormattedReportAndFields) {
    Dialog();
    ResetAllocationCounts();
    Outcome o = Acquire();
    ASSERT_FALSE(o.timedOut);
    EXPECT_FALSE(o.boxShown) << "unexpected box: " << o.boxText;
    EXPECT_EQ((std::vector<std::string>{NBQ_TEXT_READING, NBQ_TEXT_DONE}), o.statusTexts);
    EXPECT_EQ(NBQ_TEXT_DONE, o.status);
    EXPECT_PRED_FORMAT2(SameText, kSmallReportFormatted, o.pane);
    EXPECT_EQ("Korvex LX-4200", o.model);
    EXPECT_EQ("KX42A0017", o.serial);
    EXPECT_EQ("V3.01.07", o.version);
    EXPECT_EQ("77412009385", o.crum);
    EXPECT_TRUE(o.getDataEnabled);
    EXPECT_TRUE(o.openReportEnabled);
    EXPECT_TRUE(reportAvailable);
    ExpectLinkClosed();
    EXPECT_EQ(0u, BuffersOutstanding());
}

// Same printer; the second request must start from an empty view.
TEST_F(SmallReport, SecondRequestStartsFromEmptyViewAndShowsProgress) {
    Dialog();
    Outcome first = Acquire();
    ASSERT_EQ(NBQ_TEXT_DONE, first.status);
    ASSERT_TRUE(first.openReportEnabled);
    Outcome second = Acquire();
    EXPECT_TRUE(second.clearedAtPress);
    EXPECT_TRUE(second.buttonsDisabledAtPress);
    EXPECT_EQ((std::vector<std::string>{NBQ_TEXT_READING, NBQ_TEXT_DONE}), second.statusTexts);
    EXPECT_PRED_FORMAT2(SameText, kSmallReportFormatted, second.pane);
    EXPECT_TRUE(second.openReportEnabled);
}

// Allocation failures with the small report: the formatter's scratch copy
// missing leaves the received text on screen.
TEST_F(SmallReport, EachAllocationFailingInTurn) {
    Dialog();
    const char kReceived[] = "Model Name : Korvex LX-4200\r"
                             "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07\r"
                             "   \r"
                             "Uptime: 12:34:56\r"
                             "CRUM-7741200938512\r";
    // Report buffer, link name and detail buffers, scratch copy.
    SweepAllocations(4, [&](const Outcome &o) {
        EXPECT_PRED_FORMAT2(SameText, kReceived, o.pane);
        EXPECT_EQ("", o.model + o.serial + o.version + o.crum);
    });
}

// The simulator serves an empty report: the end marker comes first.
TEST_F(EmptyReport, SuccessWithEmptyPaneAndNoReportToOpen) {
    Dialog();
    Outcome o = Acquire();
    ASSERT_FALSE(o.timedOut);
    EXPECT_FALSE(o.boxShown);
    EXPECT_EQ(NBQ_TEXT_DONE, o.status);
    EXPECT_EQ("", o.pane);
    EXPECT_EQ("", o.model + o.serial + o.version + o.crum);
    EXPECT_TRUE(o.getDataEnabled);
    EXPECT_FALSE(o.openReportEnabled);
    EXPECT_FALSE(reportAvailable);
}

// The simulator serves exactly 102,399 bytes of text: the longest report
// that fits, its NUL in the buffer's last byte. Its 1,280 filler lines
// ("Line 000000001: ABC...", 80 bytes with their "\r", the last 79) each
// lose the blank after the colon and gain " : " around it and a line feed:
// the report grows past the buffer and must still arrive whole.
TEST_F(LongestReport, IsShownWholeThoughItsLayoutOutgrowsTheBuffer) {
    Dialog();
    ResetAllocationCounts();
    Outcome o = Acquire();
    ASSERT_FALSE(o.timedOut);
    EXPECT_FALSE(o.boxShown) << o.boxText;
    EXPECT_EQ(NBQ_TEXT_DONE, o.status);
    EXPECT_EQ(102399u + 2 * 1280u, o.pane.size());
    EXPECT_EQ("\r\n", o.pane.substr(o.pane.size() - 2));
    EXPECT_TRUE(o.openReportEnabled);
    EXPECT_EQ(0u, BuffersOutstanding());
}

// The same report with each allocation of its cycle failing in turn. Here
// the layout needs a fifth buffer of its own; without it, as without the
// scratch copy, the received text is shown as it came (nothing is cut).
TEST_F(LongestReport, EachAllocationFailingInTurn) {
    Dialog();
    SweepAllocations(5, [](const Outcome &o) {
        EXPECT_EQ(102399u, o.pane.size());
        EXPECT_EQ("\r", o.pane.substr(o.pane.size() - 1));
    });
}

// The simulator serves 102,400 bytes: one more than fits.
TEST_F(TooLongReport, IsAFailureWithEmptyPane) {
    Dialog();
    ResetAllocationCounts();
    ExpectFailureOutcome(Acquire());
    ExpectLinkClosed();
    EXPECT_EQ(0u, BuffersOutstanding());
}
