// export_notepad: lets the end-to-end export test see the Notepad that
// nbq.exe started, and close it again, from outside both programs.
//
//   export_notepad wait [MS [NAME]]
//                              wait for a visible Notepad window titled with
//                              NAME (Info.nbq); print one JSON line {"pid",
//                              "windows", "title", "text"} (UTF-8: the title
//                              bar and the text Notepad shows)
//   export_notepad close [MS]  close every Notepad window; print {"closed": N}
//
// Exit codes: 0 done, 1 usage, 2 time-out.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "winshared/json_out.h"
#include "winshared/nbq_dialog.h"
#include "winshared/window_text.h"

namespace {

using window_text::Of;

int Wait(DWORD ms, const std::wstring &name) {
    DWORD start = GetTickCount();
    std::vector<HWND> windows;
    while ((windows = nbq_dialog::Notepads()).empty()) {
        if (GetTickCount() - start > ms) {
            std::fprintf(stderr, "no Notepad window within %lu ms\n", ms);
            return 2;
        }
        Sleep(20);
    }
    HWND notepad = windows.front();
    HWND edit = FindWindowExW(notepad, nullptr, L"Edit", nullptr);
    // The window appears before the file is read into it: wait for the title
    // to name the export file.
    std::wstring title;
    while ((title = Of(notepad)).find(name) == std::wstring::npos && GetTickCount() - start <= ms)
        Sleep(20);
    DWORD pid = 0;
    GetWindowThreadProcessId(notepad, &pid);
    json_out::Object o;
    o.Int("pid", pid)
        .Int("windows", (long long)windows.size())
        .Text("title", title)
        .Text("text", edit ? Of(edit) : std::wstring());
    json_out::PrintLine(o.Close());
    return 0;
}

int Close(DWORD ms) {
    std::vector<HWND> windows = nbq_dialog::Notepads();
    for (HWND window : windows)
        PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD start = GetTickCount();
    while (!nbq_dialog::Notepads().empty()) {
        if (GetTickCount() - start > ms) {
            std::fprintf(stderr, "Notepad still open after %lu ms\n", ms);
            return 2;
        }
        Sleep(20);
    }
    json_out::PrintLine(json_out::Object().Int("closed", (long long)windows.size()).Close());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: export_notepad wait [MS [NAME]] | close [MS]\n");
        return 1;
    }
    DWORD ms = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    std::string command = argv[1];
    if (command == "wait") {
        std::string name = argc > 3 ? argv[3] : "Info.nbq";
        return Wait(ms, std::wstring(name.begin(), name.end()));
    }
    if (command == "close")
        return Close(ms);
    std::fprintf(stderr, "usage: export_notepad wait [MS [NAME]] | close [MS]\n");
    return 1;
}
