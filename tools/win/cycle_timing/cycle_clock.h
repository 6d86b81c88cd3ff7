// Force-included (-include) into the worker's and the dialog's sources for
// nbq_cycle_timing.exe only: after the declarations, every call of the
// acquisition cycle that is worth a figure goes to a timed stand-in that
// calls the real function and notes when it started and ended. nbq.exe is
// built without this header.
#pragma once
#include <windows.h>

#include "link/printer_link.h"
#include "protocol/report_exchange.h"
#include "report/report_formatter.h"

BOOL WINAPI TimedSetWindowTextA(HWND window, LPCSTR text);
int WINAPI TimedGetWindowTextLengthA(HWND window);
BOOL WINAPI TimedEnableWindow(HWND window, BOOL enable);
bool TimedOpenPrinterLink();
bool TimedRunReportExchange(char *buffer, uint32_t capacity, uint32_t *total);
char *TimedFormatReport(char *buffer);
bool TimedClosePrinterLink();

#define SetWindowTextA TimedSetWindowTextA
#define GetWindowTextLengthA TimedGetWindowTextLengthA
#define EnableWindow TimedEnableWindow
#define OpenPrinterLink TimedOpenPrinterLink
#define RunReportExchange TimedRunReportExchange
#define FormatReport TimedFormatReport
#define ClosePrinterLink TimedClosePrinterLink
