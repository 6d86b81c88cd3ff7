// The stand-ins of failing_calls.h (see there for NBQCHECK_FAIL and
// NBQCHECK_BOXES). Built without that header, so the calls here are
// Windows' own.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An unset variable and an empty one both give an empty string. When the buffer is too small, the
// call returns the size it needs, which is at least sizeof value, so a value over 2047 characters
// also comes back empty rather than cut.
std::string Variable(const char *name) {
    char value[2048] = "";
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length && length < sizeof value ? std::string(value) : std::string();
}

// Whether the `call`-th call of `name` (with argument `id`, when it has
// one) is to fail.
bool Fails(const char *name, long call, long id = -1) {
    static const std::string rules = Variable("NBQCHECK_FAIL");
    size_t nameLength = std::strlen(name);
    for (size_t at = 0; at < rules.size();) {
        size_t end = rules.find(',', at);
        if (end == std::string::npos)
            end = rules.size();
        std::string rule = rules.substr(at, end - at);
        // For the last rule this steps past the size, which ends the loop.
        at = end + 1;
        if (rule.compare(0, nameLength, name) != 0)
            continue;
        // What follows the name decides: for "GetDC#2" the rest is "#2", which matches the second
        // call only. A longer name that merely begins with this one leaves a letter here and
        // matches nothing.
        std::string rest = rule.substr(nameLength);
        if (rest.empty() || (rest[0] == '#' && std::atol(rest.c_str() + 1) == call) ||
            (rest[0] == '@' && std::atol(rest.c_str() + 1) == id))
            return true;
    }
    return false;
}

// Counts the calls of one stand-in and says whether this one fails; a
// failing call leaves error 8 behind.
bool Failing(const char *name, long *calls, long id = -1) {
    // The count goes up before the test, so the first call is number 1, and failed calls count
    // too.
    if (!Fails(name, ++*calls, id))
        return false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

} // namespace

int WINAPI FailingWideCharToMultiByte(UINT page, DWORD flags, LPCWCH text, int length, LPSTR out,
                                      int room, LPCCH fallback, LPBOOL used) {
    static long calls = 0;
    return Failing("WideCharToMultiByte", &calls, (long)flags)
               ? 0
               : WideCharToMultiByte(page, flags, text, length, out, room, fallback, used);
}

HWND WINAPI FailingGetDlgItem(HWND dialog, int id) {
    static long calls = 0;
    return Failing("GetDlgItem", &calls, id) ? nullptr : GetDlgItem(dialog, id);
}

HDC WINAPI FailingGetDC(HWND window) {
    static long calls = 0;
    return Failing("GetDC", &calls) ? nullptr : GetDC(window);
}

BOOL WINAPI FailingIsWindow(HWND window) {
    static long calls = 0;
    return Failing("IsWindow", &calls) ? FALSE : IsWindow(window);
}

BOOL WINAPI FailingGetWindowRect(HWND window, LPRECT rect) {
    static long calls = 0;
    return Failing("GetWindowRect", &calls) ? FALSE : GetWindowRect(window, rect);
}

DWORD WINAPI FailingGetModuleFileNameW(HMODULE module, LPWSTR path, DWORD room) {
    static long calls = 0;
    return Failing("GetModuleFileNameW", &calls) ? 0 : GetModuleFileNameW(module, path, room);
}

LPWSTR *WINAPI FailingCommandLineToArgvW(LPCWSTR line, int *count) {
    static long calls = 0;
    return Failing("CommandLineToArgvW", &calls) ? nullptr : CommandLineToArgvW(line, count);
}

HINSTANCE WINAPI FailingShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR arguments,
                                      LPCWSTR folder, INT show) {
    static long calls = 0;
    // ShellExecuteW reports failure by a value of 32 or less, not by null.
    if (Failing("ShellExecuteW", &calls))
        return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_OOM));
    return ShellExecuteW(window, verb, file, arguments, folder, show);
}

BOOL WINAPI FailingPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    static long calls = 0;
    return Failing("PostMessageW", &calls) ? FALSE : PostMessageW(window, message, wParam, lParam);
}

int WINAPI FailingMessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
    static long calls = 0;
    // A box made to fail returns before the file is touched, so its text is not recorded.
    if (Failing("MessageBoxW", &calls))
        return 0;
    std::string boxes = Variable("NBQCHECK_BOXES");
    if (boxes.empty())
        return MessageBoxW(window, text, caption, type);
    // Length -1 makes the count include the ending NUL: "No" gives 3. The resize below cuts the
    // string back to 2 before the separator is added. If the conversion fails, only the separator
    // is written.
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(std::strlen(utf8.c_str()));
    utf8 += "\n--\n";
    // Append access puts each box after the earlier ones, and the file is created if absent.
    HANDLE file = CreateFileA(boxes.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, utf8.data(), (DWORD)utf8.size(), &written, nullptr);
        CloseHandle(file);
    }
    // The mask drops the icon and default-button bits, so a Yes/No box with a warning icon is
    // still answered No.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}
