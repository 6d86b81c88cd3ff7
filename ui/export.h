// Export of the shown report to a file in the temporary directory, opened in
// Notepad; the file is deleted when the dialog closes.
#pragma once
#include <windows.h>

extern char tempReportPath[256];

// code: the WM_COMMAND notification code. FALSE unless BN_CLICKED.
BOOL ExportReport(WORD code);
