// The report export on the real dialog: what reaches the file, which path is
// built from TEMP, what Notepad is asked to open, and the deletion at close,
// which spares a file someone wrote after the export.
// The system's Notepad is replaced by logo_recorder.exe for the suite, so the
// real ShellExecuteA runs and every start is recorded without a window
// appearing. A notepad.exe planted beside the test exe and in the current
// folder, the shell's first stops for a bare "notepad", records as planted
// and must never run.
#include "app/main_view.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"
#include "tests/support/counting_memory.h"
#include "tests/support/same_text.h"
#include "tests/win/logo_recorder.h"
#include "ui/export.h"
#include "ui/main_dialog.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kWorkDir = "C:\\nbq-export-test";
const std::string kBinDir = kWorkDir + "\\bin";
const std::string kRecordFile = kWorkDir + "\\notepad.txt";
const std::string kPreviousDir = kWorkDir + "\\previous";
const std::string kPreviousPath = kPreviousDir + "\\Info.nbq";
const std::string kPreviousText = "previous export\r\n";
const std::string kSavedNotepad = kWorkDir + "\\system-notepad.exe";
const char kNotepadExe[] = "notepad.exe";

HWND dialog = nullptr;

void SetTemp(const std::string *value) {
    SetEnvironmentVariableA("TEMP", value ? value->c_str() : nullptr);
}

void SetPane(const std::string &text) {
    SetWindowTextA(ReportPane, text.c_str());
}

std::string SystemNotepad() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, sizeof folder);
    return std::string(folder) + "\\" + kNotepadExe;
}

// Wine's DLL override, read by every process it starts, that loads a
// notepad.exe from its file instead of Wine's built-in Notepad.
void SetNotepadOverride(bool native) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    static const char kNative[] = "native";
    if (native)
        RegSetValueExA(key, kNotepadExe, 0, REG_SZ, reinterpret_cast<const BYTE *>(kNative),
                       sizeof kNative);
    else
        RegDeleteValueA(key, kNotepadExe);
    RegCloseKey(key);
}

// Where a notepad.exe is planted: the current folder and beside the test exe.
std::vector<std::string> PlantedNotepads() {
    return {kBinDir + "\\" + kNotepadExe, BesideTests(kNotepadExe)};
}

std::string Quoted(const std::string &path) {
    return "\"" + path + "\"";
}

// Notepad starts recorded since the last call, once all have finished.
std::vector<std::string> NotepadStarts() {
    EXPECT_TRUE(WaitForProcessesToEnd(kNotepadExe)) << "the Notepad stand-in did not finish";
    std::vector<std::string> starts = Records(kRecordFile);
    DeleteFileA(kRecordFile.c_str());
    return starts;
}

// An invented report as the printer sends it, through the real formatter.
std::string FormattedReport() {
    const char raw[] = "Model Name : Korvex LX-4200\r"
                       "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07\r"
                       "Uptime: 12:34:56\r"
                       "CRUM-774120093851\r"
                       "Toner Remaining:  63%  Page Count: 18452\r";
    std::vector<char> buffer(kReportBufferSize, '\0');
    std::memcpy(buffer.data(), raw, sizeof raw);
    char *text = FormatReport(buffer.data());
    std::string report = text;
    if (text != buffer.data())
        ReleaseBuffer(text);
    return report;
}

class ExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char value[1024] = {};
        hadTemp = GetEnvironmentVariableA("TEMP", value, sizeof value) != 0;
        savedTemp = value;
        GetCurrentDirectoryA(sizeof value, value);
        savedDirectory = value;
        CreateDirectoryA(kWorkDir.c_str(), nullptr);
        CreateDirectoryA(kBinDir.c_str(), nullptr);
        CreateDirectoryA(kPreviousDir.c_str(), nullptr);
        CreateDirectoryA("C:\\Temp", nullptr);
        for (const std::string &planted : PlantedNotepads())
            CopyFileA(BesideTests("planted_program.exe").c_str(), planted.c_str(), FALSE);
        // Wine starts its own Notepad for any notepad.exe in the system
        // folder unless told to load the file that is there.
        SetNotepadOverride(true);
        if (!FileExists(kSavedNotepad))
            CopyFileA(SystemNotepad().c_str(), kSavedNotepad.c_str(), TRUE);
        CopyFileA(RecorderPath().c_str(), SystemNotepad().c_str(), FALSE);
        SetCurrentDirectoryA(kBinDir.c_str());
        SetEnvironmentVariableA("NBQ_RECORD_FILE", kRecordFile.c_str());
        appInstance = GetModuleHandleA(nullptr);
        InitCommonControls();
    }
    static void TearDownTestSuite() {
        if (CopyFileA(kSavedNotepad.c_str(), SystemNotepad().c_str(), FALSE))
            DeleteFileA(kSavedNotepad.c_str());
        SetNotepadOverride(false);
        DeleteFileA(BesideTests(kNotepadExe).c_str());
        SetCurrentDirectoryA(savedDirectory.c_str());
        SetTemp(hadTemp ? &savedTemp : nullptr);
        DeleteFileA(kRecordFile.c_str());
    }
    void SetUp() override {
        ASSERT_TRUE(FileExists(kSavedNotepad)) << "the system's Notepad was not put aside";
        for (const std::string &planted : PlantedNotepads())
            ASSERT_TRUE(FileExists(planted)) << "no notepad.exe planted at " << planted;
        dialog = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                    MainDialogProc, 0);
        ASSERT_NE(dialog, nullptr) << "dialog IDD_MAIN_DIALOG could not be created";
        NotepadStarts();
    }
    void TearDown() override {
        DestroyWindow(dialog);
        dialog = nullptr;
        for (const char *path : {"C:\\Temp\\Info.nbq", "C:\\Info.nbq"})
            DeleteFileA(path);
    }
    static bool hadTemp;
    static std::string savedTemp;
    static std::string savedDirectory;
};

bool ExportTest::hadTemp = false;
std::string ExportTest::savedTemp;
std::string ExportTest::savedDirectory;

// Runs first: no export has built a path in this process yet.
TEST_F(ExportTest, CloseWithoutExportTouchesNoFile) {
    ASSERT_EQ(tempReportPath[0], '\0') << "expected no export path before the first export";
    const std::string temp = "C:\\Temp";
    SetTemp(&temp);
    const std::vector<std::string> bystanders = {"C:\\Temp\\Info.nbq", "C:\\Info.nbq",
                                                 kBinDir + "\\Info.nbq"};
    for (const std::string &path : bystanders)
        ASSERT_TRUE(WriteFileBytes(path, "someone else's file"));
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    for (const std::string &path : bystanders) {
        EXPECT_EQ(FileBytes(path), "someone else's file") << path << " was touched by the close";
        DeleteFileA(path.c_str());
    }
    EXPECT_EQ(tempReportPath[0], '\0');
}

struct ExportCase {
    std::string name;
    bool tempSet;
    std::string temp;
    std::string pane;
    WORD code;
    bool bufferFails;
    int exports;
    BOOL result;
    // Path built and written on every export; "" when nothing may happen, so
    // the previous export's path and file must stay as they were.
    std::string path;
    // A file that must not appear.
    std::string absent;
};

std::vector<ExportCase> ExportCases() {
    const std::string report = FormattedReport();
    // 3 + 243 = 246 characters: the longest TEMP whose path fits 256 bytes.
    const std::string longest = "C:\\" + std::string(243, 'L');
    const std::string tooLong = longest + "x";
    const std::string huge = "C:\\" + std::string(400, 'H');
    return {
        {"pane abc", true, "C:\\Temp", "abc", BN_CLICKED, false, 1, TRUE, "C:\\Temp\\Info.nbq", ""},
        {"formatted report", true, "C:\\Temp", report, BN_CLICKED, false, 1, TRUE,
         "C:\\Temp\\Info.nbq", ""},
        {"Windows-1251 text", true, "C:\\Temp", "Модель : Korvex LX-4200\r\nМесто : Склад 3\r\n",
         BN_CLICKED, false, 1, TRUE, "C:\\Temp\\Info.nbq", ""},
        {"TEMP with a trailing backslash", true, "C:\\Temp\\", "abc", BN_CLICKED, false, 1, TRUE,
         "C:\\Temp\\\\Info.nbq", ""},
        {"TEMP with blanks", true, kWorkDir + "\\with blanks", "abc", BN_CLICKED, false, 1, TRUE,
         kWorkDir + "\\with blanks\\Info.nbq", ""},
        {"TEMP unset, every export", false, "", "abc", BN_CLICKED, false, 2, TRUE, "\\Info.nbq",
         ""},
        {"TEMP of 246 characters", true, longest, "abc", BN_CLICKED, false, 1, TRUE,
         longest + "\\Info.nbq", ""},
        {"TEMP of 247 characters", true, tooLong, "abc", BN_CLICKED, false, 1, TRUE, "", ""},
        {"TEMP longer than its buffer", true, huge, "abc", BN_CLICKED, false, 1, TRUE, "", ""},
        {"empty pane", true, "C:\\Temp", "", BN_CLICKED, false, 1, TRUE, "", "C:\\Temp\\Info.nbq"},
        {"BN_DOUBLECLICKED", true, "C:\\Temp", "abc", BN_DOUBLECLICKED, false, 1, FALSE, "",
         "C:\\Temp\\Info.nbq"},
        {"BN_SETFOCUS", true, "C:\\Temp", "abc", BN_SETFOCUS, false, 1, FALSE, "",
         "C:\\Temp\\Info.nbq"},
        {"export buffer cannot be obtained", true, "C:\\Temp", "abc", BN_CLICKED, true, 1, TRUE, "",
         "C:\\Temp\\Info.nbq"},
    };
}

// Where a path without a drive lands: the current directory's drive.
std::string OnDisk(const std::string &path) {
    return path[0] == '\\' ? "C:" + path : path;
}

TEST_F(ExportTest, ExportsThePaneToTempInfoNbqAndOpensItInNotepad) {
    const std::vector<ExportCase> cases = ExportCases();
    ASSERT_GE(cases[1].pane.size(), 4u);
    ASSERT_EQ(cases[1].pane.substr(cases[1].pane.size() - 2), "\r\n")
        << "the formatter's report should end with its line end";
    for (const ExportCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier export, whose path and file the case may not disturb.
        SetTemp(&kPreviousDir);
        SetPane(kPreviousText);
        ASSERT_TRUE(ExportReport(BN_CLICKED));
        ASSERT_EQ(FileBytes(kPreviousPath), kPreviousText);
        NotepadStarts();

        if (!c.path.empty()) {
            CreateDirectoryA(c.temp.c_str(), nullptr);
            DeleteFileA(OnDisk(c.path).c_str());
        }
        if (!c.absent.empty())
            DeleteFileA(c.absent.c_str());
        SetTemp(c.tempSet ? &c.temp : nullptr);
        SetPane(c.pane);
        ResetAllocationCounts();
        if (c.bufferFails)
            FailAllocationNumber(1);
        for (int i = 0; i < c.exports; ++i) {
            EXPECT_EQ(ExportReport(c.code), c.result) << "export " << i + 1;
            EXPECT_EQ(std::string(tempReportPath), c.path.empty() ? kPreviousPath : c.path)
                << "path after export " << i + 1;
        }
        EXPECT_EQ(BuffersOutstanding(), 0u);
        std::vector<std::string> starts = NotepadStarts();

        if (!c.path.empty()) {
            EXPECT_EQ(AllocationsAttempted(), static_cast<uint32_t>(c.exports));
            EXPECT_PRED_FORMAT2(SameText, c.pane, FileBytes(OnDisk(c.path))) << "file " << c.path;
            EXPECT_EQ(starts, std::vector<std::string>(c.exports, Quoted(c.path)))
                << "expected Notepad started on the path, once per export";
            DeleteFileA(OnDisk(c.path).c_str());
        } else {
            EXPECT_EQ(FileBytes(kPreviousPath), kPreviousText) << "the previous file changed";
            EXPECT_EQ(starts.size(), 0u) << "expected no Notepad, got " << starts.size();
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(FileExists(c.absent)) << c.absent << " was written";
        }
        EXPECT_LT(std::strlen(tempReportPath), sizeof tempReportPath);
    }
    SetTemp(&kPreviousDir);
}

TEST_F(ExportTest, TwoExportsOverwriteOneFileAndTheCloseDeletesIt) {
    const std::string temp = "C:\\Temp";
    const std::string path = "C:\\Temp\\Info.nbq";
    SetTemp(&temp);
    const WPARAM press = MAKEWPARAM(IDC_OPEN_REPORT_BUTTON, BN_CLICKED);
    SetPane("the first report, longer than the second\r\n");
    SendMessageA(dialog, WM_COMMAND, press, 0);
    SetPane("second\r\n");
    SendMessageA(dialog, WM_COMMAND, press, 0);
    EXPECT_EQ(FileBytes(path), "second\r\n") << "expected the second export to replace the first";
    EXPECT_EQ(NotepadStarts(), std::vector<std::string>(2, Quoted(path)));
    EXPECT_EQ(std::string(tempReportPath), path);

    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_FALSE(FileExists(path)) << "expected the close to delete " << path;
    EXPECT_EQ(NotepadStarts().size(), 0u);
}

// With double-byte code pages the pane's length answer may exceed its text;
// a pane that overstates by a few bytes stands in for one, and the file must
// still hold the text and nothing behind it.
WNDPROC paneProc = nullptr;
LRESULT CALLBACK OverstatingPane(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = CallWindowProcA(paneProc, window, message, wParam, lParam);
    return message == WM_GETTEXTLENGTH ? result + 7 : result;
}

TEST_F(ExportTest, WritesWhatWasCopiedWhenTheLengthIsOverstated) {
    const std::string temp = "C:\\Temp";
    const std::string path = "C:\\Temp\\Info.nbq";
    SetTemp(&temp);
    SetPane("abc\r\n");
    paneProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(ReportPane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OverstatingPane)));
    ASSERT_EQ(GetWindowTextLengthA(ReportPane), 5 + 7) << "expected the pane to overstate";
    EXPECT_TRUE(ExportReport(BN_CLICKED));
    SetWindowLongPtrA(ReportPane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(paneProc));
    EXPECT_EQ(FileBytes(path), "abc\r\n");
    EXPECT_EQ(NotepadStarts(), std::vector<std::string>(1, Quoted(path)));
}

// A pane that says it has text but hands out none: the copy fails.
LRESULT CALLBACK EmptyHandingPane(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETTEXT) {
        if (wParam > 0)
            reinterpret_cast<char *>(lParam)[0] = '\0';
        return 0;
    }
    return CallWindowProcA(paneProc, window, message, wParam, lParam);
}

TEST_F(ExportTest, AFailedCopyWritesNothingAndOpensNothing) {
    const std::string temp = "C:\\Temp";
    const std::string path = "C:\\Temp\\Info.nbq";
    SetTemp(&temp);
    SetPane(kPreviousText);
    ASSERT_TRUE(ExportReport(BN_CLICKED));
    ASSERT_EQ(FileBytes(path), kPreviousText);
    NotepadStarts();

    SetPane("abc\r\n");
    paneProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(ReportPane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EmptyHandingPane)));
    ResetAllocationCounts();
    ASSERT_EQ(GetWindowTextLengthA(ReportPane), 5) << "expected the pane to tell its length";
    EXPECT_TRUE(ExportReport(BN_CLICKED));
    SetWindowLongPtrA(ReportPane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(paneProc));
    EXPECT_EQ(BuffersOutstanding(), 0u);
    EXPECT_EQ(FileBytes(path), kPreviousText) << "expected the earlier export left as it was";
    EXPECT_EQ(NotepadStarts().size(), 0u) << "expected no Notepad on an empty copy";
}

// What happens to the exported file between the export and the close.
struct AfterExport {
    std::string name;
    // Bytes written over the file, or "" to leave it.
    std::string rewrite;
    // Its last-write time afterwards: the export's moved by this many
    // seconds, or kOwnTime, what the rewrite gave it a moment later.
    LONGLONG secondsLater;
    bool deletedAtClose;
};
const LONGLONG kOwnTime = -1;

bool LastWriteTime(const std::string &path, FILETIME *time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    *time = data.ftLastWriteTime;
    return true;
}

bool SetLastWriteTime(const std::string &path, FILETIME time, LONGLONG seconds) {
    ULARGE_INTEGER value = {};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    value.QuadPart += seconds * 10000000;
    time.dwLowDateTime = value.LowPart;
    time.dwHighDateTime = value.HighPart;
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BOOL set = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return set != FALSE;
}

// Notepad's «Сохранить» writes the same bytes at a later time; another
// NBQ's export may write another report of the same length, or, within one
// tick of the clock, one of another length at the same time.
TEST_F(ExportTest, TheCloseDeletesOnlyTheFileTheExportWrote) {
    const std::string temp = "C:\\Temp";
    const std::string path = "C:\\Temp\\Info.nbq";
    const std::string report = "exported report\r\n";
    const AfterExport cases[] = {
        {"left as exported", "", 0, true},
        {"saved over with the same bytes, a moment later", report, kOwnTime, false},
        {"written with another report of the same length, later", "EXPORTED REPORT\r\n", 1, false},
        {"written with a longer report at the export's time", report + "more\r\n", 0, false},
        {"written with a shorter report at the export's time", "short\r\n", 0, false},
    };
    for (const AfterExport &c : cases) {
        SCOPED_TRACE(c.name);
        DestroyWindow(dialog);
        dialog = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_MAIN_DIALOG), nullptr,
                                    MainDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
        DeleteFileA(path.c_str());
        SetTemp(&temp);
        SetPane(report);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_OPEN_REPORT_BUTTON, BN_CLICKED), 0);
        ASSERT_EQ(FileBytes(path), report);
        EXPECT_EQ(NotepadStarts().size(), 1u);
        FILETIME exportedAt = {};
        ASSERT_TRUE(LastWriteTime(path, &exportedAt));
        if (c.secondsLater == kOwnTime) {
            Sleep(50);
            ASSERT_TRUE(WriteFileBytes(path, c.rewrite));
            // Within one tick of the file system's clock it would pass for
            // the export's own file; that is the check's limit, not a case.
            FILETIME now = {};
            ASSERT_TRUE(LastWriteTime(path, &now));
            ASSERT_NE(CompareFileTime(&now, &exportedAt), 0)
                << "the rewrite kept the export's time";
        } else if (!c.rewrite.empty()) {
            ASSERT_TRUE(WriteFileBytes(path, c.rewrite));
            ASSERT_TRUE(SetLastWriteTime(path, exportedAt, c.secondsLater));
        }
        SendMessageA(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(FileExists(path), !c.deletedAtClose)
            << (c.deletedAtClose ? "expected the close to delete " : "expected the close to keep ")
            << path;
        if (!c.deletedAtClose) {
            EXPECT_EQ(FileBytes(path), c.rewrite) << "the kept file changed";
        }
    }
    DeleteFileA(path.c_str());
}

} // namespace
