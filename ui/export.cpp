// Export of the shown report: the report pane's text, byte for byte, goes to
// %TEMP%\Info.nbq and Notepad is started on it. One fixed file per process,
// remembered in tempReportPath so the close handler can delete it, and only
// while it is still the file this process wrote: a technician saves the
// report from Notepad into that very file, and a second NBQ writes the same
// path. Failures are silent: the button either shows the whole report in
// Notepad or does nothing; a file cut short by a full disk is removed rather
// than shown.
#include "ui/export.h"

#include "app/main_view.h"
#include "buffers/buffers.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

char tempReportPath[export_limits::kTempReportPathSize] = {};

static_assert(SW_SHOWNORMAL == 1, "Notepad opens in a normal window");

namespace {
using export_limits::kLongestTemp;
using export_limits::kReportFileName;
const char kNotepadFileName[] = "\\notepad.exe";

// What the file at tempReportPath looked like right after this process last
// wrote it whole. Size and last-write time are what a later writer changes;
// a rewrite of the same size within one tick of the file system's clock
// (about 15.6 ms on NTFS, 2 s on FAT) would still look like ours.
struct FileStamp {
    bool known;
    DWORD sizeHigh;
    DWORD sizeLow;
    FILETIME written;
};
FileStamp exported = {};

bool StampOf(const char *path, FileStamp *stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return false;
    *stamp = {true, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime};
    return true;
}

bool SameStamp(const FileStamp &a, const FileStamp &b) {
    return a.known && b.known && a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow &&
           CompareFileTime(&a.written, &b.written) == 0;
}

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
// reach the disk. A full disk shows up in fwrite's count once the text
// outgrows the runtime's stream buffer, and otherwise only when that buffer
// is written out: flushed here, as not every runtime's fclose reports a
// failure of its own flush (Wine's does not).
bool WriteWhole(FILE *file, const char *text, size_t length) {
    bool whole = std::fwrite(text, 1, length, file) == length && std::fflush(file) == 0;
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
        // the report; a copy that gives nothing although the pane has text
        // would open an empty file as the report.
        int copied = GetWindowTextA(ReportPane, text, length + 1);
        FILE *file = copied > 0 ? std::fopen(tempReportPath, "wb") : nullptr;
        if (file != nullptr) {
            // Emptied by the open: no longer the file we wrote before.
            exported.known = false;
            if (WriteWhole(file, text, static_cast<size_t>(copied))) {
                // Unknown when the look fails: then the close leaves the file.
                StampOf(tempReportPath, &exported);
                StartNotepad();
            } else {
                std::remove(tempReportPath);
            }
        }
    }
    ReleaseBuffer(text);
    return TRUE;
}

void DeleteExportedReport() {
    FileStamp now = {};
    if (StampOf(tempReportPath, &now) && SameStamp(now, exported))
        std::remove(tempReportPath);
}
