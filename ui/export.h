// Export of the shown report to a file in the temporary directory, opened in
// Notepad; the file is deleted when the dialog closes, unless someone has
// written it since.
#pragma once
#include <windows.h>

#include "winshared/export_limits.h"

extern char tempReportPath[export_limits::kTempReportPathSize];

// code: the WM_COMMAND notification code. FALSE unless BN_CLICKED.
BOOL ExportReport(WORD code);
// At close: deletes tempReportPath when it is still exactly the file the
// last whole export wrote (same size and last-write time).
void DeleteExportedReport();
