// The NBQ dialog as a program outside it sees it: its control numbers, how
// to find it among the top-level windows, whether a control is enabled or
// has the focus, how to tell whether a control's text fits the control
// at the screen's scale, and the Notepad windows its export opens. Shared by the test driver (nbqdrive) and the check
// a technician runs (nbq-check), so the two measure the dialog the same way.
// Header-only, like json_out.h, and limited to calls Windows XP has, because
// nbq-check runs there.
#pragma once

#include <windows.h>

#include "resources/resource_ids.h"

#include <string>
#include <vector>

namespace nbq_dialog {

// The dialog's control ids are the program's own (resources/resource_ids.h):
// what an observer finds by them is what the program was built with.
const int kBoxText = 0xFFFF; // the text static of a message box

inline std::wstring ClassOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

inline DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// The dialog by its shape: a top-level #32770 with the Get-data button and
// the status bar, of process `pid` (0: any) and never of process `except`
// (0: none), so a second NBQ's dialog can be told from the first's.
inline bool IsNbqDialog(HWND window, DWORD pid, DWORD except = 0) {
    if (ClassOf(window) != L"#32770")
        return false;
    if ((pid && ProcessOf(window) != pid) || (except && ProcessOf(window) == except))
        return false;
    HWND status = GetDlgItem(window, IDC_STATUS_LINE);
    return GetDlgItem(window, IDC_GET_DATA_BUTTON) && status &&
           lstrcmpiW(ClassOf(status).c_str(), L"msctls_statusbar32") == 0;
}

struct Search {
    DWORD pid;
    DWORD except;
    HWND found;
};

inline BOOL CALLBACK FindDialogProc(HWND window, LPARAM param) {
    Search *search = reinterpret_cast<Search *>(param);
    if (!IsNbqDialog(window, search->pid, search->except))
        return TRUE;
    search->found = window;
    return FALSE;
}

inline HWND FindDialog(DWORD pid, DWORD except = 0) {
    Search search = {pid, except, nullptr};
    EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline bool ControlEnabled(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowEnabled(control);
}

// The window that has the keyboard focus in the dialog's thread, or nullptr.
inline HWND FocusOf(HWND dialog) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) ? info.hwndFocus
                                                                              : nullptr;
}

// A visible top-level "NBQ" box of the dialog's process: nbq.exe's
// message box.
struct BoxSearch {
    HWND dialog;
    HWND found;
};

inline BOOL CALLBACK FindBoxProc(HWND window, LPARAM param) {
    BoxSearch *search = reinterpret_cast<BoxSearch *>(param);
    if (window == search->dialog || ClassOf(window) != L"#32770" || !IsWindowVisible(window))
        return TRUE;
    if (ProcessOf(window) != ProcessOf(search->dialog))
        return TRUE;
    wchar_t caption[16] = L"";
    GetWindowTextW(window, caption, 16);
    if (lstrcmpW(caption, L"NBQ") != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

inline HWND FindBox(HWND dialog) {
    BoxSearch search = {dialog, nullptr};
    if (dialog)
        EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A visible top-level message box of process `pid` (0: any) that no window
// owns: the box of a start that did not come through, shown before any
// dialog exists.
struct LoneBoxSearch {
    DWORD pid;
    HWND found;
};

inline BOOL CALLBACK FindLoneBoxProc(HWND window, LPARAM param) {
    LoneBoxSearch *search = reinterpret_cast<LoneBoxSearch *>(param);
    if (ClassOf(window) != L"#32770" || !IsWindowVisible(window) || !GetDlgItem(window, kBoxText) ||
        GetWindow(window, GW_OWNER) || (search->pid && ProcessOf(window) != search->pid))
        return TRUE;
    search->found = window;
    return FALSE;
}

inline HWND FindLoneBox(DWORD pid) {
    LoneBoxSearch search = {pid, nullptr};
    EnumWindows(FindLoneBoxProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The dialog's font, as its template names it (face and points), made in
// this process at the screen's resolution: a font handle of nbq.exe's
// cannot be used or read here. Its dialog base units (the average width of
// the 52 letters, rounded, and the height) tell whether it is the font the
// dialog was laid out with. The template's font is "Ms Shell Dlg" at 8
// points.
struct DialogFont {
    HFONT font = nullptr;
    SIZE baseUnits = {};
};

const wchar_t kTemplateFace[] = L"Ms Shell Dlg";
const int kTemplatePoints = 8;

inline DialogFont MakeDialogFont(const std::wstring &face, int points) {
    DialogFont made;
    HDC dc = GetDC(nullptr);
    made.font = CreateFontW(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                            FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
    HGDIOBJ previous = SelectObject(dc, made.font);
    const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size = {};
    TEXTMETRICW metrics = {};
    GetTextExtentPoint32W(dc, letters, 52, &size);
    GetTextMetricsW(dc, &metrics);
    made.baseUnits.cx = (size.cx / 26 + 1) / 2;
    made.baseUnits.cy = metrics.tmHeight;
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    return made;
}

// How wide and tall `text` is on one line in `font`; false when it could
// not be measured.
inline bool TextExtent(HFONT font, const std::wstring &text, SIZE *size) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    *size = SIZE{};
    BOOL measured = GetTextExtentPoint32W(dc, text.c_str(), (int)text.size(), size);
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    return measured != FALSE;
}

// The room a control of this class leaves its text inside `rect` (its
// rectangle in pixels): a push button's edge and focus frame, a group box's
// line and the gap before its caption, the status line's border take 4, 4
// and 2 pixels on each side; labels draw from their left edge. False for a
// class whose text is not one line drawn inside it (the edit fields).
inline bool TextRoom(const std::wstring &className, const RECT &rect, SIZE *room) {
    int margin = 0;
    if (lstrcmpiW(className.c_str(), L"Button") == 0)
        margin = 4;
    else if (lstrcmpiW(className.c_str(), L"msctls_statusbar32") == 0)
        margin = 2;
    else if (lstrcmpiW(className.c_str(), L"Static") != 0)
        return false;
    room->cx = rect.right - rect.left - 2 * margin;
    room->cy = rect.bottom - rect.top;
    return true;
}

// A child's rectangle in the client coordinates of its dialog.
inline RECT ClientRect(HWND dialog, HWND child) {
    RECT r = {};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

inline BOOL CALLBACK CollectNotepadsProc(HWND window, LPARAM list) {
    if (lstrcmpiW(ClassOf(window).c_str(), L"Notepad") == 0 && IsWindowVisible(window))
        // NOLINTNEXTLINE(performance-no-int-to-ptr): EnumWindows hands back the pointer given
        reinterpret_cast<std::vector<HWND> *>(list)->push_back(window);
    return TRUE;
}

// Every visible top-level Notepad window, of any process.
inline std::vector<HWND> Notepads() {
    std::vector<HWND> found;
    EnumWindows(CollectNotepadsProc, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace nbq_dialog
