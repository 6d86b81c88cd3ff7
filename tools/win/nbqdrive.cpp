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
// Exit codes: 0 done, 1 usage, 2 time-out, 3 no dialog, 4 control missing or
// disabled. Time-outs and errors explain themselves on stderr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kGetDataButton = 4008;
const int kOpenReportButton = 4014;
const int kStatusLine = 4002;
const int kModelField = 4004;
const int kSerialField = 4006;
const int kVersionField = 4009;
const int kCrumField = 4011;
const int kReportPane = 4001;
const int kBoxText = 0xFFFF; // the text static of a message box
const UINT kSendTimeoutMs = 3000;

DWORD targetPid = 0; // 0: any process
HWND dialog = nullptr;

unsigned long long Now() {
    return GetTickCount64();
}

std::string Utf8(const std::wstring &text) {
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], size, nullptr, nullptr);
    return out;
}

std::string Quote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

// One JSON object being built: Field(...) calls, then Close().
struct Object {
    std::string text = "{";
};

void Field(Object &o, const char *key, const std::string &json) {
    if (o.text.size() > 1)
        o.text += ",";
    o.text += Quote(key) + ":" + json;
}

void FieldText(Object &o, const char *key, const std::wstring &value) {
    Field(o, key, Quote(Utf8(value)));
}

void FieldBool(Object &o, const char *key, bool value) {
    Field(o, key, value ? "true" : "false");
}

void FieldInt(Object &o, const char *key, long long value) {
    Field(o, key, std::to_string(value));
}

std::string Close(Object &o) {
    return o.text + "}";
}

void PrintLine(const std::string &line) {
    std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, nullptr);
}

int Fail(int code, const std::string &message) {
    std::string out = "nbqdrive: " + message + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), out.data(), (DWORD)out.size(), &written, nullptr);
    return code;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

// The text may change between the length query and the copy (the worker
// sets the status while we read), so copy into room to spare and grow until
// the whole text fitted.
bool ReadText(HWND window, std::wstring *text) {
    text->clear();
    if (!window)
        return false;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &length))
        return false;
    for (size_t room = length + 256;; room *= 2) {
        std::vector<wchar_t> buffer(room, L'\0');
        DWORD_PTR copied = 0;
        if (!SendMessageTimeoutW(window, WM_GETTEXT, room, (LPARAM)buffer.data(), SMTO_ABORTIFHUNG,
                                 kSendTimeoutMs, &copied))
            return false;
        if (copied + 1 < room) {
            text->assign(buffer.data(), copied);
            return true;
        }
    }
}

long long TextLength(HWND window) {
    DWORD_PTR length = 0;
    if (!window || !SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                                        kSendTimeoutMs, &length))
        return -1;
    return (long long)length;
}

std::wstring Control(int id) {
    std::wstring text;
    ReadText(GetDlgItem(dialog, id), &text);
    return text;
}

bool ControlEnabled(int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowEnabled(control);
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

bool IsNbqDialog(HWND window) {
    if (ClassOf(window) != L"#32770")
        return false;
    if (targetPid && ProcessOf(window) != targetPid)
        return false;
    HWND status = GetDlgItem(window, kStatusLine);
    return GetDlgItem(window, kGetDataButton) && status &&
           lstrcmpiW(ClassOf(status).c_str(), L"msctls_statusbar32") == 0;
}

BOOL CALLBACK FindDialogProc(HWND window, LPARAM found) {
    if (IsNbqDialog(window)) {
        *(HWND *)found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindDialog() {
    HWND found = nullptr;
    EnumWindows(FindDialogProc, (LPARAM)&found);
    return found;
}

// A visible top-level "NBQ" box of the dialog's process.
BOOL CALLBACK FindBoxProc(HWND window, LPARAM found) {
    if (window == dialog || ClassOf(window) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    if (ProcessOf(window) != ProcessOf(dialog))
        return TRUE;
    wchar_t caption[16] = L"";
    GetWindowTextW(window, caption, 16);
    if (lstrcmpW(caption, L"NBQ") != 0)
        return TRUE;
    *(HWND *)found = window;
    return FALSE;
}

HWND FindBox() {
    HWND found = nullptr;
    if (dialog)
        EnumWindows(FindBoxProc, (LPARAM)&found);
    return found;
}

BOOL CALLBACK CollectButtonsProc(HWND child, LPARAM list) {
    if (lstrcmpiW(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child))
        ((std::vector<HWND> *)list)->push_back(child);
    return TRUE;
}

std::string BoxJson(HWND box) {
    if (!box)
        return "null";
    Object o;
    wchar_t caption[64] = L"";
    GetWindowTextW(box, caption, 64);
    FieldText(o, "caption", caption);
    std::wstring text;
    ReadText(GetDlgItem(box, kBoxText), &text);
    FieldText(o, "text", text);
    FieldBool(o, "owned_by_dialog", GetWindow(box, GW_OWNER) == dialog);
    std::vector<HWND> buttons;
    EnumChildWindows(box, CollectButtonsProc, (LPARAM)&buttons);
    std::string ids = "[";
    for (size_t i = 0; i < buttons.size(); ++i)
        ids += (i ? "," : "") + std::to_string(GetDlgCtrlID(buttons[i]));
    FieldBool(o, "dialog_enabled", IsWindowEnabled(dialog));
    Field(o, "button_ids", ids + "]");
    return Close(o);
}

std::string RectJson(const RECT &r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

int FocusedControl() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndFocus)
        return 0;
    return GetDlgCtrlID(info.hwndFocus);
}

HWND FocusedWindow() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus)
        return info.hwndFocus;
    return dialog;
}

std::string StateJson() {
    Object o;
    FieldInt(o, "pid", ProcessOf(dialog));
    wchar_t caption[256] = L"";
    GetWindowTextW(dialog, caption, 256);
    FieldText(o, "caption", caption);
    FieldText(o, "status", Control(kStatusLine));
    FieldText(o, "model", Control(kModelField));
    FieldText(o, "serial", Control(kSerialField));
    FieldText(o, "version", Control(kVersionField));
    FieldText(o, "crum", Control(kCrumField));
    FieldText(o, "report", Control(kReportPane));
    FieldBool(o, "get_data_enabled", ControlEnabled(kGetDataButton));
    FieldBool(o, "open_report_enabled", ControlEnabled(kOpenReportButton));
    FieldInt(o, "focus", FocusedControl());
    FieldBool(o, "visible", IsWindowVisible(dialog));
    RECT window = {}, work = {};
    GetWindowRect(dialog, &window);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Field(o, "rect", RectJson(window));
    Field(o, "work_area", RectJson(work));
    long dx = (window.left - work.left) - (work.right - window.right);
    long dy = (window.top - work.top) - (work.bottom - window.bottom);
    FieldBool(o, "centred", dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1);
    Field(o, "box", BoxJson(FindBox()));
    return Close(o);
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
    while (ControlEnabled(kOpenReportButton) != (TextLength(GetDlgItem(dialog, kReportPane)) > 0) &&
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
    Object o;
    FieldInt(o, "pressed", id);
    PrintLine(Close(o));
    return 0;
}

// Presses Get data and watches the cycle closely until it is over: the
// Get-data button enabled again or an NBQ box open.
int CmdAcquire(unsigned long ms) {
    HWND button = GetDlgItem(dialog, kGetDataButton);
    if (!button || !IsWindowEnabled(button))
        return Fail(4, "GetDataButton is missing or disabled");
    std::wstring before = Control(kStatusLine);
    unsigned long long start = Now();
    Click(button);

    std::vector<std::wstring> statuses;
    bool busySeen = false, openEnabledWhileBusy = false, emptyWhenBusy = false;
    HWND box = nullptr;
    std::wstring statusAtBox;
    for (;;) {
        std::wstring status = Control(kStatusLine);
        if (statuses.empty() || statuses.back() != status)
            statuses.push_back(status);
        bool getEnabled = IsWindowEnabled(button);
        if (!getEnabled) {
            if (!busySeen) {
                long long lengths = 0;
                const int cleared[] = {kModelField, kSerialField, kVersionField, kCrumField,
                                       kReportPane};
                for (int id : cleared)
                    lengths += TextLength(GetDlgItem(dialog, id));
                emptyWhenBusy = lengths == 0;
            }
            busySeen = true;
            if (ControlEnabled(kOpenReportButton))
                openEnabledWhileBusy = true;
        }
        box = FindBox();
        if (box) {
            ReadText(GetDlgItem(dialog, kStatusLine), &statusAtBox);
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
    Object o;
    std::string list = "[";
    for (size_t i = 0; i < statuses.size(); ++i)
        list += (i ? "," : "") + Quote(Utf8(statuses[i]));
    Field(o, "statuses", list + "]");
    FieldBool(o, "busy_seen", busySeen);
    FieldBool(o, "fields_empty_when_busy", emptyWhenBusy);
    FieldBool(o, "open_report_enabled_while_busy", openEnabledWhileBusy);
    Field(o, "status_when_box", box ? Quote(Utf8(statusAtBox)) : "null");
    FieldInt(o, "elapsed_ms", (long long)elapsed);
    Field(o, "state", StateJson());
    PrintLine(Close(o));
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
    Object o;
    Field(o, "box", BoxJson(box));
    FieldText(o, "status_with_box", Control(kStatusLine));
    FieldBool(o, "get_data_enabled_with_box", ControlEnabled(kGetDataButton));
    FieldBool(o, "open_report_enabled_with_box", ControlEnabled(kOpenReportButton));
    HWND ok = GetDlgItem(box, IDOK);
    if (!ok)
        return Fail(4, "the NBQ box has no OK button");
    Click(ok);
    while (IsWindow(box) && IsWindowVisible(box)) {
        if (Now() > end)
            return TimedOut("the NBQ box to close", ms);
        Sleep(5);
    }
    while (!ControlEnabled(kGetDataButton)) {
        if (Now() > end)
            return TimedOut("GetDataButton to be enabled after OK", ms);
        Sleep(5);
    }
    WaitForOpenReportState();
    Settle();
    Field(o, "state", StateJson());
    PrintLine(Close(o));
    return 0;
}

int CmdWaitStatus(const std::string &wanted, unsigned long ms) {
    unsigned long long end = Now() + ms;
    while (Utf8(Control(kStatusLine)) != wanted) {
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
    if (!SendMessageTimeoutW(dialog, WM_COMMAND, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &result))
        return Fail(2, "WM_COMMAND was not answered");
    Settle();
    Object o;
    FieldInt(o, "result", (long long)result);
    Field(o, "state", StateJson());
    PrintLine(Close(o));
    return 0;
}

// Keys go into the dialog thread's queue, to the focused control, so the
// dialog manager's own keyboard handling (IsDialogMessage) sees them.
int CmdKey(const std::string &name) {
    UINT key = 0;
    if (name == "esc")
        key = VK_ESCAPE;
    else if (name == "tab")
        key = VK_TAB;
    else if (name == "enter")
        key = VK_RETURN;
    else if (name == "space")
        key = VK_SPACE;
    else
        return Fail(1, "unknown key " + name + " (esc, tab, enter, space)");
    HWND target = FocusedWindow();
    LPARAM scan = (LPARAM)MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16;
    PostMessageW(target, WM_KEYDOWN, key, scan | 1);
    PostMessageW(target, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
    Sleep(150);
    Object o;
    FieldBool(o, "dialog_open", IsWindow(dialog));
    if (IsWindow(dialog))
        Field(o, "state", StateJson());
    PrintLine(Close(o));
    return 0;
}

int CmdClose() {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    Object o;
    FieldBool(o, "close_posted", true);
    PrintLine(Close(o));
    return 0;
}

int CmdWaitGone(unsigned long ms) {
    unsigned long long end = Now() + ms;
    while (IsWindow(dialog)) {
        if (Now() > end)
            return TimedOut("the NBQ dialog to close", ms);
        Sleep(10);
    }
    Object o;
    FieldBool(o, "dialog_open", false);
    PrintLine(Close(o));
    return 0;
}

int Usage() {
    return Fail(1, "usage: nbqdrive [--pid WINPID] COMMAND\n"
                   "  wait-dialog [MS]        wait for the dialog, print state\n"
                   "  state                   print state\n"
                   "  press ID                BM_CLICK a button (must be enabled)\n"
                   "  acquire [MS]            press Get data and watch the cycle to its end\n"
                   "  dismiss [MS]            OK the NBQ box, wait for the buttons\n"
                   "  wait-status TEXT [MS]   wait until the status line reads TEXT\n"
                   "  command ID CODE         send WM_COMMAND MAKEWPARAM(ID, CODE)\n"
                   "  key esc|tab|enter|space post the key to the focused control\n"
                   "  close                   post WM_CLOSE\n"
                   "  wait-gone [MS]          wait until the dialog no longer exists");
}

} // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8(argv[i]));
    if (args.size() >= 2 && args[0] == "--pid") {
        targetPid = strtoul(args[1].c_str(), nullptr, 10);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return Usage();
    const std::string command = args[0];

    if (command == "wait-dialog")
        return CmdWaitDialog(MsArg(args, 1, 10000));
    if (command == "wait-gone") {
        dialog = FindDialog();
        return CmdWaitGone(MsArg(args, 1, 5000));
    }
    if (!NeedDialog())
        return NoDialog();
    if (command == "state") {
        PrintLine(StateJson());
        return 0;
    }
    if (command == "press" && args.size() == 2)
        return CmdPress(atoi(args[1].c_str()));
    if (command == "acquire")
        return CmdAcquire(MsArg(args, 1, 20000));
    if (command == "dismiss")
        return CmdDismiss(MsArg(args, 1, 5000));
    if (command == "wait-status" && args.size() >= 2)
        return CmdWaitStatus(args[1], MsArg(args, 2, 10000));
    if (command == "command" && args.size() == 3)
        return CmdCommand(atoi(args[1].c_str()), atoi(args[2].c_str()));
    if (command == "key" && args.size() == 2)
        return CmdKey(args[1]);
    if (command == "close")
        return CmdClose();
    return Usage();
}
