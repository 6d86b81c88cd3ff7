// tabbed_notepad: a stand-in for the Notepad with tabs (Windows 11's Store
// app), for the test that nbq-check finds an export shown in a window that
// was open before. Started on a file while one of its windows is open, it
// hands the file to that window, which shows it in a new tab (its title
// then names the file), and ends at once; with none open it opens a window
// of its own. Its window class is "Notepad", as the check looks for; the
// text it shows is in a control that is not an Edit, so what it shows
// cannot be read from outside, and only the file can be checked.
//
//   notepad.exe [FILE]
#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t kClass[] = L"Notepad";
const wchar_t kTextClass[] = L"TabbedNotepadText";
const ULONG_PTR kOpenFile = 0x4E42; // the WM_COPYDATA that hands a file over

std::vector<std::wstring> tabs; // the files shown, the last one in front
HWND text = nullptr;

std::wstring NameOf(const std::wstring &path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Shows `path` in a new tab: its bytes in the code page, as the classic
// Notepad reads a file without a byte-order mark.
void OpenTab(HWND window, const std::wstring &path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
            bytes.append(buffer, got);
        CloseHandle(file);
    }
    std::wstring shown(bytes.size() + 1, L'\0');
    int length = bytes.empty() ? 0
                               : MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(),
                                                     &shown[0], (int)shown.size());
    shown.resize(length > 0 ? length : 0);
    tabs.push_back(path);
    SetWindowTextW(text, shown.c_str());
    std::wstring title = NameOf(path) + L" - Notepad";
    SetWindowTextW(window, title.c_str());
}

LRESULT CALLBACK TextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COPYDATA: {
        const COPYDATASTRUCT *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        if (data->dwData != kOpenFile)
            return FALSE;
        OpenTab(window, std::wstring(static_cast<const wchar_t *>(data->lpData),
                                     data->cbData / sizeof(wchar_t)));
        return TRUE;
    }
    case WM_SIZE:
        MoveWindow(text, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring path = arguments && count >= 2 ? arguments[1] : L"";
    LocalFree(arguments);
    if (!path.empty()) {
        wchar_t full[MAX_PATH * 2] = L"";
        DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
        if (length && length < MAX_PATH * 2)
            path = full;
    }
    HWND open = FindWindowW(kClass, nullptr);
    if (open && !path.empty()) {
        COPYDATASTRUCT data = {kOpenFile, (DWORD)(path.size() * sizeof(wchar_t)),
                               const_cast<wchar_t *>(path.c_str())};
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(open, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                            5000, &answer);
        return answer ? 0 : 1;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClass;
    WNDCLASSW textClass = windowClass;
    textClass.lpfnWndProc = TextProc;
    textClass.lpszClassName = kTextClass;
    if (!RegisterClassW(&windowClass) || !RegisterClassW(&textClass))
        return 1;
    HWND window = CreateWindowExW(0, kClass, L"Untitled - Notepad", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                  instance, nullptr);
    text = CreateWindowExW(0, kTextClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window, nullptr,
                           instance, nullptr);
    if (!window || !text)
        return 1;
    if (!path.empty())
        OpenTab(window, path);
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
