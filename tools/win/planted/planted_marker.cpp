// What a test plants under the name of a DLL the program loads: on being
// loaded it appends one line to the file that NBQ_PLANT_MARKER names, the
// path it was loaded from and the program it was loaded into, and it
// exports nothing. Built without the C runtime, so its only import is
// KERNEL32 and it can stand in for any name, msvcrt.dll included, without
// importing itself.
#include <windows.h>

namespace {

// Appends `text` to `line` at `*used`, as far as it fits with the line's end.
void Append(char *line, DWORD size, DWORD *used, const char *text) {
    while (*text != '\0' && *used + 3 < size)
        line[(*used)++] = *text++;
}

} // namespace

extern "C" BOOL WINAPI PlantedMarkerEntry(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char markerPath[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("NBQ_PLANT_MARKER", markerPath, sizeof markerPath);
    if (n == 0 || n >= sizeof markerPath)
        return TRUE;
    char dllPath[MAX_PATH] = "";
    char exePath[MAX_PATH] = "";
    // One byte short of the zeroed buffers: XP leaves a cut name unended.
    GetModuleFileNameA(self, dllPath, sizeof dllPath - 1);
    GetModuleFileNameA(nullptr, exePath, sizeof exePath - 1);
    char line[3 * MAX_PATH];
    DWORD used = 0;
    Append(line, sizeof line, &used, "planted ");
    Append(line, sizeof line, &used, dllPath);
    Append(line, sizeof line, &used, " loaded into ");
    Append(line, sizeof line, &used, exePath);
    line[used++] = '\r';
    line[used++] = '\n';
    HANDLE marker = CreateFileA(markerPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(marker, line, used, &written, nullptr);
        CloseHandle(marker);
    }
    return TRUE;
}
