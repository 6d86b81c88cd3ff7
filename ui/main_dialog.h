// The main dialog: start-up state, the Get-data command, close.
#pragma once
#include <windows.h>

extern HICON appIcon;
extern HFONT reportFont;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL OnInitDialog(HWND dialog);
BOOL OnCommand(WPARAM wParam);
BOOL OnGetDataCommand(WORD code);
BOOL OnCycleDone();
BOOL OnCycleEnded();
BOOL OnClose();
void ClearFields();
