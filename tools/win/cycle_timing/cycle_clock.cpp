// The timed stand-ins of cycle_clock.h. Each call is noted with its thread
// (worker or UI), what it was, and its start and end on the performance
// counter; the notes of a cycle are appended to the file named by
// NBQ_CYCLE_LOG when the worker has re-enabled the buttons, its last step,
// so writing them costs the cycle nothing. One line per call:
//   cycle THREAD WHAT START_US END_US
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/main_view.h"
#include "link/printer_link.h"
#include "protocol/report_exchange.h"
#include "report/report_formatter.h"

namespace {

struct Note {
    const char *what;
    bool worker;
    int64_t start;
    int64_t end;
};

constexpr int kNotes = 64;
Note notes[kNotes];
LONG noteCount = 0;
int cycle = 0;
DWORD uiThread = 0;

int64_t Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

bool OnWorker() {
    if (!uiThread && mainDialog)
        uiThread = GetWindowThreadProcessId(mainDialog, nullptr);
    return GetCurrentThreadId() != uiThread;
}

void Keep(const char *what, int64_t start, int64_t end) {
    LONG index = InterlockedIncrement(&noteCount) - 1;
    if (index < kNotes)
        notes[index] = {what, OnWorker(), start, end};
}

void Flush() {
    const char *path = std::getenv("NBQ_CYCLE_LOG");
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    FILE *log = path ? std::fopen(path, "a") : nullptr;
    LONG count = noteCount < kNotes ? noteCount : kNotes;
    for (LONG i = 0; log && i < count; ++i) {
        std::fprintf(log, "%d %s %s %lld %lld\n", cycle, notes[i].worker ? "worker" : "ui",
                     notes[i].what, notes[i].start * 1000000 / frequency.QuadPart,
                     notes[i].end * 1000000 / frequency.QuadPart);
    }
    if (log)
        std::fclose(log);
    noteCount = 0;
    ++cycle;
}

template <class Call> auto Timed(const char *what, Call call) {
    int64_t start = Now();
    auto result = call();
    Keep(what, start, Now());
    return result;
}

} // namespace

BOOL WINAPI TimedSetWindowTextA(HWND window, LPCSTR text) {
    const char *what = window == StatusLine   ? "set_text.status"
                       : window == ReportPane ? "set_text.pane"
                                              : "set_text.field";
    return Timed(what, [&] { return SetWindowTextA(window, text); });
}

int WINAPI TimedGetWindowTextLengthA(HWND window) {
    return Timed("text_length.pane", [&] { return GetWindowTextLengthA(window); });
}

BOOL WINAPI TimedEnableWindow(HWND window, BOOL enable) {
    const char *what =
        GetDlgCtrlID(window) == IDC_OPEN_REPORT_BUTTON ? "enable.open_button" : "enable.get_button";
    BOOL result = Timed(what, [&] { return EnableWindow(window, enable); });
    // The worker's last call of a cycle.
    if (OnWorker() && GetDlgCtrlID(window) == IDC_OPEN_REPORT_BUTTON)
        Flush();
    return result;
}

bool TimedOpenPrinterLink() {
    return Timed("open_link", [] { return OpenPrinterLink(); });
}

bool TimedRunReportExchange(char *buffer, uint32_t capacity, uint32_t *total) {
    return Timed("exchange", [&] { return RunReportExchange(buffer, capacity, total); });
}

char *TimedFormatReport(char *buffer) {
    return Timed("format", [&] { return FormatReport(buffer); });
}

bool TimedClosePrinterLink() {
    return Timed("close_link", [] { return ClosePrinterLink(); });
}
