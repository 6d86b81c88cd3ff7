// The dialog elements and flags that the worker thread and the UI thread
// share. Handles are stored once while the dialog initialises, before any
// request can be made, and never change afterwards; the two flags are the
// whole hand-over between the threads, so no lock is needed.
#pragma once
#include <windows.h>

#include <atomic>

constexpr int kReportPaneId = 4001;
constexpr int kStatusLineId = 4002;
constexpr int kModelFieldId = 4004;
constexpr int kSerialFieldId = 4006;
constexpr int kGetDataButtonId = 4008;
constexpr int kVersionFieldId = 4009;
constexpr int kCrumFieldId = 4011;
constexpr int kOpenReportButtonId = 4014;

extern HWND mainDialog;
extern HWND StatusLine;
extern HWND ReportPane;
extern HWND ModelField;
extern HWND SerialField;
extern HWND VersionField;
extern HWND CrumField;

extern std::atomic<bool> requestPending;
extern std::atomic<bool> reportAvailable;
