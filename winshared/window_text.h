// Reading the text of another process's window, for the tools that observe a
// program from outside. Header-only, like json_out.h.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace window_text {

// Long enough for a loaded machine, short enough that a hung program fails
// a test instead of stalling it.
const UINT kSendTimeoutMs = 3000;

// Through the marshalled WM_GETTEXT, so it works across processes. The text
// may change between the length query and the copy (a worker thread setting
// a status while we read), so copy into room to spare and grow until the
// whole text fitted. False when the window does not answer in time.
inline bool Read(HWND window, std::wstring *text) {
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

inline std::wstring Of(HWND window) {
    std::wstring text;
    Read(window, &text);
    return text;
}

} // namespace window_text
