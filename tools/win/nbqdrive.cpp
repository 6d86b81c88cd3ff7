// nbqdrive: works the running NBQ dialog from outside, the way a person at
// the screen would, for the end-to-end tests and the headless demo.
//
// It runs under Wine next to nbq.exe, finds the dialog by its shape (a
// top-level #32770 with the Get-data button and the status bar), presses
// buttons with posted BM_CLICK (the button then does what a mouse click does,
// and the driver never waits inside the program), reads every control back
// and prints what it saw as ONE line of UTF-8 JSON, so a test compares texts
// exactly. Texts are read as UTF-16 from the controls: what is printed is
// what the user sees, whatever code page the program wrote them in.
//
// The commands are the rows of kCommandTable (run it without arguments for
// the list); a new command is a Cmd function and one row.
//
// Exit codes: 0 done, 1 usage, 2 time-out, 3 no dialog, 4 control missing or
// disabled. Time-outs and errors explain themselves on stderr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "winshared/json_out.h"
#include "winshared/nbq_dialog.h"
#include "winshared/window_text.h"

namespace {

using json_out::PrintError;
using json_out::PrintLine;
using json_out::Quote;
using json_out::Utf8;

using namespace nbq_dialog;

DWORD targetPid = 0; // 0: any process
DWORD exceptPid = 0; // a process whose dialog is never the one (0: none)
HWND dialog = nullptr;

unsigned long long Now() {
    return GetTickCount64();
}

int Fail(int code, const std::string &message) {
    PrintError("nbqdrive: " + message);
    return code;
}

long long TextLength(HWND window) {
    DWORD_PTR length = 0;
    if (!window || !SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                                        window_text::kSendTimeoutMs, &length))
        return -1;
    return (long long)length;
}

std::wstring Control(int id) {
    std::wstring text;
    window_text::Read(GetDlgItem(dialog, id), &text);
    return text;
}

bool ControlEnabled(int id) {
    return nbq_dialog::ControlEnabled(dialog, id);
}

HWND FindDialog() {
    return nbq_dialog::FindDialog(targetPid, exceptPid);
}

HWND FindBox() {
    return nbq_dialog::FindBox(dialog);
}

BOOL CALLBACK CollectButtonsProc(HWND child, LPARAM list) {
    if (lstrcmpiW(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child))
        ((std::vector<HWND> *)list)->push_back(child);
    return TRUE;
}

// A box's caption and text, the start of every box's JSON.
void BoxTexts(json_out::Object &o, HWND box) {
    wchar_t caption[64] = L"";
    GetWindowTextW(box, caption, 64);
    o.Text("caption", caption);
    std::wstring text;
    window_text::Read(GetDlgItem(box, kBoxText), &text);
    o.Text("text", text);
}

std::string BoxJson(HWND box) {
    if (!box)
        return "null";
    json_out::Object o;
    BoxTexts(o, box);
    o.Bool("owned_by_dialog", GetWindow(box, GW_OWNER) == dialog);
    // Whether a key typed now reaches the box: its thread's focus is on it
    // or on one of its buttons.
    HWND focus = FocusOf(box);
    o.Bool("has_focus", focus == box || IsChild(box, focus));
    // Under Wine the key must also reach that thread from the X server, which
    // sends it to the X window with the X focus. Wine asks for the focus on
    // the box's X window, but on a loaded machine the X focus was seen to
    // stay on the disabled dialog's (X ignores a focus request whose time
    // stamp is older than its last focus change): the box's X window, 0
    // outside Wine, lets the driver's caller check.
    o.Int("x_window", (long long)(ULONG_PTR)GetPropA(box, "__wine_x11_whole_window"));
    std::vector<HWND> buttons;
    EnumChildWindows(box, CollectButtonsProc, (LPARAM)&buttons);
    std::string ids = "[";
    for (size_t i = 0; i < buttons.size(); ++i)
        ids += (i ? "," : "") + std::to_string(GetDlgCtrlID(buttons[i]));
    o.Bool("dialog_enabled", IsWindowEnabled(dialog));
    o.Field("button_ids", ids + "]");
    return o.Close();
}

std::string RectJson(const RECT &r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

int FocusedControl() {
    HWND focus = FocusOf(dialog);
    return focus ? GetDlgCtrlID(focus) : 0;
}

HWND FocusedWindow() {
    HWND focus = FocusOf(dialog);
    return focus ? focus : dialog;
}

std::string StateJson() {
    json_out::Object o;
    o.Int("pid", ProcessOf(dialog));
    wchar_t caption[256] = L"";
    GetWindowTextW(dialog, caption, 256);
    o.Text("caption", caption);
    o.Text("status", Control(IDC_STATUS_LINE));
    o.Text("model", Control(IDC_MODEL_FIELD));
    o.Text("serial", Control(IDC_SERIAL_FIELD));
    o.Text("version", Control(IDC_VERSION_FIELD));
    o.Text("crum", Control(IDC_CRUM_FIELD));
    o.Text("report", Control(IDC_REPORT_PANE));
    o.Bool("get_data_enabled", ControlEnabled(IDC_GET_DATA_BUTTON));
    o.Bool("open_report_enabled", ControlEnabled(IDC_OPEN_REPORT_BUTTON));
    o.Int("focus", FocusedControl());
    o.Bool("visible", IsWindowVisible(dialog));
    RECT window = {}, work = {};
    GetWindowRect(dialog, &window);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    o.Field("rect", RectJson(window));
    o.Field("work_area", RectJson(work));
    long dx = (window.left - work.left) - (work.right - window.right);
    long dy = (window.top - work.top) - (work.bottom - window.bottom);
    o.Bool("centred", dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1);
    o.Field("box", BoxJson(FindBox()));
    return o.Close();
}

bool NeedDialog() {
    dialog = FindDialog();
    return dialog != nullptr;
}

int NoDialog() {
    return Fail(3, "no NBQ dialog is open");
}

int TimedOut(const std::string &what, unsigned long ms) {
    std::string message = "time-out after " + std::to_string(ms) + " ms waiting for " + what;
    if (dialog && IsWindow(dialog))
        message += "; last state: " + StateJson();
    return Fail(2, message);
}

unsigned long MsArg(const std::vector<std::string> &args, size_t index, unsigned long fallback) {
    return index < args.size() ? strtoul(args[index].c_str(), nullptr, 10) : fallback;
}

void Click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

// The dialog manager gives up to a posted key a moment; settle before reading.
void Settle() {
    Sleep(50);
}

// The cycle's last step enables Get data and then, a moment later, Open
// report exactly when the pane holds text. Wait (bounded) for that second
// half, so a loaded machine cannot make us read the buttons in between; a
// program that never enables the button still shows it disabled.
void WaitForOpenReportState() {
    unsigned long long end = Now() + 2000;
    while (ControlEnabled(IDC_OPEN_REPORT_BUTTON) !=
               (TextLength(GetDlgItem(dialog, IDC_REPORT_PANE)) > 0) &&
           Now() < end)
        Sleep(5);
}

int CmdWaitDialog(unsigned long ms) {
    unsigned long long end = Now() + ms;
    for (;;) {
        dialog = FindDialog();
        if (dialog && IsWindowVisible(dialog))
            break;
        if (Now() > end)
            return TimedOut("the NBQ dialog to show", ms);
        Sleep(20);
    }
    Settle();
    PrintLine(StateJson());
    return 0;
}

int CmdPress(int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!button)
        return Fail(4, "control " + std::to_string(id) + " not found");
    if (!IsWindowEnabled(button))
        return Fail(4, "control " + std::to_string(id) + " is disabled");
    Click(button);
    json_out::Object o;
    o.Int("pressed", id);
    PrintLine(o.Close());
    return 0;
}

// Presses Get data and watches the cycle closely until it is over: the
// Get-data button enabled again or an NBQ box open.
int CmdAcquire(unsigned long ms) {
    HWND button = GetDlgItem(dialog, IDC_GET_DATA_BUTTON);
    if (!button || !IsWindowEnabled(button))
        return Fail(4, "GetDataButton is missing or disabled");
    std::wstring before = Control(IDC_STATUS_LINE);
    unsigned long long start = Now();
    Click(button);

    // From the text at the press on: the worker may take the request up
    // before the first look after the click, which must not lose the text
    // the previous cycle left.
    std::vector<std::wstring> statuses = {before};
    bool busySeen = false, openEnabledWhileBusy = false, emptyWhenBusy = false;
    HWND box = nullptr;
    std::wstring statusAtBox;
    for (;;) {
        std::wstring status = Control(IDC_STATUS_LINE);
        if (statuses.back() != status)
            statuses.push_back(status);
        // Open report is read before Get data: the cycle's end enables Get
        // data first, so Open report enabled and then Get data still disabled
        // cannot be the end of the cycle falling between the two looks. It
        // counts once the worker has taken the request (the status changed),
        // when the press has disabled both buttons.
        bool openEnabled = ControlEnabled(IDC_OPEN_REPORT_BUTTON);
        bool getEnabled = IsWindowEnabled(button);
        if (!getEnabled) {
            if (!busySeen) {
                long long lengths = 0;
                const int cleared[] = {IDC_MODEL_FIELD, IDC_SERIAL_FIELD, IDC_VERSION_FIELD,
                                       IDC_CRUM_FIELD, IDC_REPORT_PANE};
                for (int id : cleared)
                    lengths += TextLength(GetDlgItem(dialog, id));
                emptyWhenBusy = lengths == 0;
            }
            busySeen = true;
            if (openEnabled && status != before)
                openEnabledWhileBusy = true;
        }
        box = FindBox();
        if (box) {
            window_text::Read(GetDlgItem(dialog, IDC_STATUS_LINE), &statusAtBox);
            break;
        }
        bool started = busySeen || status != before;
        if (started && getEnabled)
            break;
        if (!IsWindow(dialog))
            return Fail(3, "the NBQ dialog went away during the cycle");
        if (Now() > start + ms)
            return TimedOut("the acquisition cycle to end", ms);
        Sleep(1);
    }
    unsigned long long elapsed = Now() - start;
    if (!box)
        WaitForOpenReportState();
    Settle();
    json_out::Object o;
    std::string list = "[";
    for (size_t i = 0; i < statuses.size(); ++i)
        list += (i ? "," : "") + Quote(statuses[i]);
    o.Field("statuses", list + "]");
    o.Bool("busy_seen", busySeen);
    o.Bool("fields_empty_when_busy", emptyWhenBusy);
    o.Bool("open_report_enabled_while_busy", openEnabledWhileBusy);
    o.Field("status_when_box", box ? Quote(statusAtBox) : "null");
    o.Int("elapsed_ms", (long long)elapsed);
    o.Field("state", StateJson());
    PrintLine(o.Close());
    return 0;
}

// Answers the NBQ box with OK, then waits for the dialog to take input again.
int CmdDismiss(unsigned long ms) {
    unsigned long long end = Now() + ms;
    HWND box = nullptr;
    while (!(box = FindBox())) {
        if (Now() > end)
            return TimedOut("an NBQ message box", ms);
        Sleep(10);
    }
    Settle();
    json_out::Object o;
    o.Field("box", BoxJson(box));
    o.Text("status_with_box", Control(IDC_STATUS_LINE));
    o.Bool("get_data_enabled_with_box", ControlEnabled(IDC_GET_DATA_BUTTON));
    o.Bool("open_report_enabled_with_box", ControlEnabled(IDC_OPEN_REPORT_BUTTON));
    HWND ok = GetDlgItem(box, IDOK);
    if (!ok)
        return Fail(4, "the NBQ box has no OK button");
    Click(ok);
    while (IsWindow(box) && IsWindowVisible(box)) {
        if (Now() > end)
            return TimedOut("the NBQ box to close", ms);
        Sleep(5);
    }
    while (!ControlEnabled(IDC_GET_DATA_BUTTON)) {
        if (Now() > end)
            return TimedOut("GetDataButton to be enabled after OK", ms);
        Sleep(5);
    }
    WaitForOpenReportState();
    Settle();
    o.Field("state", StateJson());
    PrintLine(o.Close());
    return 0;
}

int CmdWaitStatus(const std::string &wanted, unsigned long ms) {
    unsigned long long end = Now() + ms;
    while (Utf8(Control(IDC_STATUS_LINE)) != wanted) {
        if (Now() > end)
            return TimedOut("status " + Quote(wanted), ms);
        Sleep(2);
    }
    PrintLine(StateJson());
    return 0;
}

int CmdCommand(int id, int code) {
    DWORD_PTR result = 0;
    WPARAM wParam = MAKEWPARAM(id, code);
    LPARAM lParam = (LPARAM)GetDlgItem(dialog, id);
    if (!SendMessageTimeoutW(dialog, WM_COMMAND, wParam, lParam, SMTO_ABORTIFHUNG,
                             window_text::kSendTimeoutMs, &result))
        return Fail(2, "WM_COMMAND was not answered");
    Settle();
    json_out::Object o;
    o.Int("result", (long long)result);
    o.Field("state", StateJson());
    PrintLine(o.Close());
    return 0;
}

// Where the dialog and each of its controls lie, in pixels, for the screen
// scaling test: the dialog's window rectangle on the screen, its client
// area's size, and every direct child's rectangle in client coordinates
// (GW_CHILD, so the edit controls' own parts are not listed). The screen's
// size and resolution are this process's, which Wine reads from the same
// setting as the dialog's process.
// How wide and tall text is on one line in `font`.
std::string TextExtentJson(HFONT font, const std::wstring &text) {
    SIZE size = {};
    if (!TextExtent(font, text, &size))
        return "null";
    return "[" + std::to_string(size.cx) + "," + std::to_string(size.cy) + "]";
}

// A command's arguments, those after its name.
using Args = std::vector<std::string>;

int CmdLayout(const Args &args) {
    DialogFont font;
    if (args.size() == 2)
        font = MakeDialogFont(std::wstring(args[0].begin(), args[0].end()), atoi(args[1].c_str()));
    json_out::Object o;
    HDC screen = GetDC(nullptr);
    o.Int("dpi", GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    o.Field("screen", "[" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "," +
                          std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "]");
    RECT window = {}, client = {};
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    o.Field("window", RectJson(window));
    o.Field("client", RectJson(client));
    if (font.font)
        o.Field("base_units", "[" + std::to_string(font.baseUnits.cx) + "," +
                                  std::to_string(font.baseUnits.cy) + "]");
    std::string controls = "[";
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r = ClientRect(dialog, child);
        LONG style = GetWindowLongW(child, GWL_STYLE);
        json_out::Object c;
        c.Int("id", GetDlgCtrlID(child));
        c.Text("class", ClassOf(child));
        c.Field("rect", RectJson(r));
        c.Bool("visible", (style & WS_VISIBLE) != 0);
        c.Bool("group_box", lstrcmpiW(ClassOf(child).c_str(), L"Button") == 0 &&
                                (style & BS_TYPEMASK) == BS_GROUPBOX);
        std::wstring text;
        window_text::Read(child, &text);
        c.Text("text", text);
        if (font.font)
            c.Field("text_extent", TextExtentJson(font.font, text));
        // The room for the text where the control draws it on one line.
        SIZE room = {};
        if (TextRoom(ClassOf(child), r, &room))
            c.Field("text_room",
                    "[" + std::to_string(room.cx) + "," + std::to_string(room.cy) + "]");
        controls += (controls.size() > 1 ? "," : "") + c.Close();
    }
    o.Field("controls", controls + "]");
    if (font.font)
        DeleteObject(font.font);
    PrintLine(o.Close());
    return 0;
}

// Keys go into the dialog thread's queue, to the focused control, so the
// dialog manager's own keyboard handling (IsDialogMessage) sees them.
// The keys `key` can post, by the names it takes.
const struct {
    const char *name;
    UINT key;
} kKeys[] = {{"esc", VK_ESCAPE}, {"tab", VK_TAB}, {"enter", VK_RETURN}, {"space", VK_SPACE}};

std::string KeyNames() {
    std::string names;
    for (const auto &k : kKeys)
        names += (names.empty() ? "" : ", ") + std::string(k.name);
    return names;
}

int CmdKey(const std::string &name) {
    UINT key = 0;
    for (const auto &k : kKeys)
        if (name == k.name)
            key = k.key;
    if (!key)
        return Fail(1, "unknown key " + name + " (" + KeyNames() + ")");
    HWND target = FocusedWindow();
    LPARAM scan = (LPARAM)MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16;
    PostMessageW(target, WM_KEYDOWN, key, scan | 1);
    PostMessageW(target, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
    Sleep(150);
    json_out::Object o;
    o.Bool("dialog_open", IsWindow(dialog));
    if (IsWindow(dialog))
        o.Field("state", StateJson());
    PrintLine(o.Close());
    return 0;
}

int CmdClose() {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    json_out::Object o;
    o.Bool("close_posted", true);
    PrintLine(o.Close());
    return 0;
}

int CmdWaitGone(unsigned long ms) {
    unsigned long long end = Now() + ms;
    while (IsWindow(dialog)) {
        if (Now() > end)
            return TimedOut("the NBQ dialog to close", ms);
        Sleep(10);
    }
    json_out::Object o;
    o.Bool("dialog_open", false);
    PrintLine(o.Close());
    return 0;
}

// Waits for the box of a start that did not come through (of process
// targetPid, 0: any; nbq_dialog::FindLoneBox), prints its caption and text,
// and answers it with OK, so the program that showed it can end.
int CmdStartBox(unsigned long ms) {
    unsigned long long end = Now() + ms;
    HWND box = nullptr;
    while (!(box = nbq_dialog::FindLoneBox(targetPid))) {
        if (Now() > end)
            return TimedOut("a box without a dialog", ms);
        Sleep(10);
    }
    Settle();
    json_out::Object o;
    BoxTexts(o, box);
    o.Int("pid", nbq_dialog::ProcessOf(box));
    HWND ok = GetDlgItem(box, IDOK);
    if (!ok)
        return Fail(4, "the box has no OK button");
    Click(ok);
    PrintLine(o.Close());
    return 0;
}

// The arguments a command may be given beyond its own (ignored, as they
// always were).
const size_t kAnyMore = SIZE_MAX;

// One command: its name, its arguments and help text for the usage message,
// how many arguments it takes, whether it works on an open dialog (found
// before it runs; none is exit code 3), and what it does. This table is the
// whole command list: the dispatch and the usage message both read it.
struct CommandRow {
    const char *name;
    const char *args;
    const char *help;
    size_t minArgs;
    size_t maxArgs;
    bool needsDialog;
    int (*run)(const Args &args);
};

const CommandRow kCommandTable[] = {
    {"wait-dialog", "[MS]", "wait for the dialog, print state", 0, kAnyMore, false,
     [](const Args &a) { return CmdWaitDialog(MsArg(a, 0, 10000)); }},
    {"state", "", "print state", 0, kAnyMore, true,
     [](const Args &) {
         PrintLine(StateJson());
         return 0;
     }},
    {"press", "ID", "BM_CLICK a button (must be enabled)", 1, 1, true,
     [](const Args &a) { return CmdPress(atoi(a[0].c_str())); }},
    {"acquire", "[MS]", "press Get data and watch the cycle to its end", 0, kAnyMore, true,
     [](const Args &a) { return CmdAcquire(MsArg(a, 0, 20000)); }},
    {"dismiss", "[MS]", "OK the NBQ box, wait for the buttons", 0, kAnyMore, true,
     [](const Args &a) { return CmdDismiss(MsArg(a, 0, 5000)); }},
    {"wait-status", "TEXT [MS]", "wait until the status line reads TEXT", 1, kAnyMore, true,
     [](const Args &a) { return CmdWaitStatus(a[0], MsArg(a, 1, 10000)); }},
    {"command", "ID CODE", "send WM_COMMAND MAKEWPARAM(ID, CODE)", 2, 2, true,
     [](const Args &a) { return CmdCommand(atoi(a[0].c_str()), atoi(a[1].c_str())); }},
    {"key", "KEY", "post KEY to the focused control", 1, 1, true,
     [](const Args &a) { return CmdKey(a[0]); }},
    {"layout", "[FACE POINTS]",
     "print rectangles and texts; with the dialog's font, its base units and text extents", 0, 2,
     true,
     [](const Args &a) {
         return a.size() == 1 ? Fail(2, "layout takes FACE and POINTS") : CmdLayout(a);
     }},
    {"start-box", "[MS]", "wait for a box without a dialog (a failed start), print it, OK it", 0,
     kAnyMore, false, [](const Args &a) { return CmdStartBox(MsArg(a, 0, 10000)); }},
    {"close", "", "post WM_CLOSE", 0, kAnyMore, true, [](const Args &) { return CmdClose(); }},
    {"wait-gone", "[MS]", "wait until the dialog no longer exists", 0, kAnyMore, false,
     [](const Args &a) {
         dialog = FindDialog();
         return CmdWaitGone(MsArg(a, 0, 5000));
     }},
};

int Usage() {
    std::string text = "usage: nbqdrive [--pid WINPID] [--except-pid WINPID] COMMAND";
    for (const CommandRow &row : kCommandTable) {
        std::string lead = std::string(row.name) + (*row.args ? " " : "") + row.args;
        text +=
            "\n  " + lead + std::string(lead.size() < 24 ? 24 - lead.size() : 1, ' ') + row.help;
    }
    return Fail(1, text + "\n  KEY is one of " + KeyNames());
}

const CommandRow *FindCommand(const std::string &name) {
    for (const CommandRow &row : kCommandTable)
        if (name == row.name)
            return &row;
    return nullptr;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Args args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8(argv[i]));
    while (args.size() >= 2 && (args[0] == "--pid" || args[0] == "--except-pid")) {
        (args[0] == "--pid" ? targetPid : exceptPid) = strtoul(args[1].c_str(), nullptr, 10);
        args.erase(args.begin(), args.begin() + 2);
    }
    const CommandRow *command = args.empty() ? nullptr : FindCommand(args[0]);
    if (!command)
        return Usage();
    if (command->needsDialog && !NeedDialog())
        return NoDialog();
    const Args rest(args.begin() + 1, args.end());
    if (rest.size() < command->minArgs || rest.size() > command->maxArgs)
        return Usage();
    return command->run(rest);
}
