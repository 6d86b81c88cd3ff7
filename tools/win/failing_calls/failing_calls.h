// Force-included (-include) into nbq-check's sources for
// nbq-check-failing.exe only: after the declarations, each call below goes
// to a stand-in (failing_calls.cpp) that fails it when NBQCHECK_FAIL says
// so and calls Windows otherwise. nbq-check.exe is built without this
// header.
//
// NBQCHECK_FAIL is a comma-separated list of rules: "Name" fails every
// call of Name, "Name#N" only its N-th call (from 1), "GetDlgItem@ID" the
// calls for control ID, "WideCharToMultiByte@FLAGS" the calls with those
// flags (in decimal): which call comes N-th shifts whenever a check is
// added before it, a call's own argument does not. A failed call sets the
// last error to 8 (ERROR_NOT_ENOUGH_MEMORY) and returns what the call
// returns on failure.
//
// With NBQCHECK_BOXES set, MessageBoxW shows nothing: it appends its text
// to that file (UTF-8, each box ended by a line "--") and answers OK, or
// No to a question, so a test reads every box the check would have shown.
#pragma once
#include <windows.h>

#include <setupapi.h>
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>

int WINAPI FailingWideCharToMultiByte(UINT page, DWORD flags, LPCWCH text, int length, LPSTR out,
                                      int room, LPCCH fallback, LPBOOL used);
HWND WINAPI FailingGetDlgItem(HWND dialog, int id);
HDC WINAPI FailingGetDC(HWND window);
BOOL WINAPI FailingIsWindow(HWND window);
BOOL WINAPI FailingGetWindowRect(HWND window, LPRECT rect);
DWORD WINAPI FailingGetModuleFileNameW(HMODULE module, LPWSTR path, DWORD room);
LPWSTR *WINAPI FailingCommandLineToArgvW(LPCWSTR line, int *count);
HINSTANCE WINAPI FailingShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR arguments,
                                      LPCWSTR folder, INT show);
BOOL WINAPI FailingPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WINAPI FailingMessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);

#define WideCharToMultiByte FailingWideCharToMultiByte
#define GetDlgItem FailingGetDlgItem
#define GetDC FailingGetDC
#define IsWindow FailingIsWindow
#define GetWindowRect FailingGetWindowRect
#define GetModuleFileNameW FailingGetModuleFileNameW
#define CommandLineToArgvW FailingCommandLineToArgvW
#define ShellExecuteW FailingShellExecuteW
#define PostMessageW FailingPostMessageW
#define MessageBoxW FailingMessageBoxW
