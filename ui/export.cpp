// Export of the shown report: the report pane's text, byte for byte, goes to
// %TEMP%\Info.nbq and Notepad is started on it. One fixed file per process,
// remembered in tempReportPath so the close handler can delete it. Failures
// are silent: the button either shows the whole report in Notepad or does
// nothing; a file cut short by a full disk is removed rather than shown.
#include "ui/export.h"

#include "app/main_view.h"
#include "buffers/buffers.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

char tempReportPath[256] = {};

static_assert(SW_SHOWNORMAL == 1, "Notepad opens in a normal window");

namespace {
const char kReportFileName[] = "\\Info.nbq";
const char kNotepadFileName[] = "\\notepad.exe";
// Longest TEMP whose path, with the file name and the NUL, fits the buffer.
const DWORD kLongestTemp = sizeof tempReportPath - sizeof kReportFileName;

// Builds TEMP + "\Info.nbq" in tempReportPath. A TEMP that is too long for
// the buffer leaves the previous path in place (still the file to delete at
// close) and reports false, so nothing is written or started.
bool BuildReportPath() {
    char temp[sizeof tempReportPath];
    // 0 when TEMP is not set: the path then names the current drive's root.
    DWORD length = GetEnvironmentVariableA("TEMP", temp, sizeof temp);
    if (length > kLongestTemp)
        return false;
    std::memcpy(tempReportPath, temp, length);
    std::memcpy(tempReportPath + length, kReportFileName, sizeof kReportFileName);
    return true;
}

// The system's own Notepad, named by its full path: the shell would look for
// a bare "notepad" beside nbq.exe and in the current folder first, and a USB
// stick that travels between customers' computers may hold anything there.
void StartNotepad() {
    char notepad[MAX_PATH];
    UINT folder = GetSystemDirectoryA(notepad, sizeof notepad);
    // 0 is a failure; a folder too long for the buffer returns its size.
    if (folder == 0 || folder + sizeof kNotepadFileName > sizeof notepad)
        return;
    std::memcpy(notepad + folder, kNotepadFileName, sizeof kNotepadFileName);
    // One quoted argument, so a TEMP with blanks still names one file.
    char argument[sizeof tempReportPath + 2];
    size_t length = std::strlen(tempReportPath);
    argument[0] = '"';
    std::memcpy(argument + 1, tempReportPath, length);
    argument[length + 1] = '"';
    argument[length + 2] = '\0';
    ShellExecuteA(nullptr, "open", notepad, argument, nullptr, SW_SHOWNORMAL);
}

// Writes the copied text and closes the file; false when any of it did not
// reach the disk (a full disk shows up in fwrite, or only when fclose
// flushes the runtime's buffer).
bool WriteWhole(FILE *file, const char *text, size_t length) {
    bool whole = std::fwrite(text, 1, length, file) == length;
    return std::fclose(file) == 0 && whole;
}
} // namespace

BOOL ExportReport(WORD code) {
    if (code != BN_CLICKED)
        return FALSE;
    int length = GetWindowTextLengthA(ReportPane);
    if (length <= 0)
        return TRUE;
    char *text = static_cast<char *>(ObtainBuffer(static_cast<uint32_t>(length) + 1));
    if (text == nullptr)
        return TRUE;
    if (BuildReportPath()) {
        // The length query may overstate the text (the platform allows it,
        // with double-byte code pages it does); only what was copied is
        // the report.
        int copied = GetWindowTextA(ReportPane, text, length + 1);
        FILE *file = std::fopen(tempReportPath, "wb");
        if (file != nullptr) {
            if (WriteWhole(file, text, static_cast<size_t>(copied)))
                StartNotepad();
            else
                std::remove(tempReportPath);
        }
    }
    ReleaseBuffer(text);
    return TRUE;
}
