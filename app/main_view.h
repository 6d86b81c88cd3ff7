// The dialog elements and flags that the worker thread and the UI thread
// share. Handles are stored once while the dialog initialises, before any
// request can be made, and never change afterwards; the two flags are the
// whole hand-over between the threads, so no lock is needed.
#pragma once
#include "resources/resource_ids.h"

#include <windows.h>

#include <atomic>

// The module whose resources the dialog, its icon and the logo come from;
// stored by WinMain before anything else.
extern HINSTANCE appInstance;
extern HWND mainDialog;
extern HWND StatusLine;
extern HWND ReportPane;
extern HWND ModelField;
extern HWND SerialField;
extern HWND VersionField;
extern HWND CrumField;

// The worker's word to the dialog about the end of a cycle: sent once the
// printer's work is over (before any failure box), posted once the buttons
// are enabled again.
const UINT kCycleDoneMessage = WM_APP + 1;
const UINT kCycleEndedMessage = WM_APP + 2;

extern std::atomic<bool> requestPending;
extern std::atomic<bool> reportAvailable;
