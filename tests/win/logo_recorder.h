// Test-side helpers around logo_recorder.exe: where it is, waiting until
// every copy the shell started has finished, and reading what they recorded.
#pragma once
#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

// A program built next to the test executables (logo_recorder.exe,
// planted_program.exe), by its file name.
inline std::string BesideTests(const char *fileName) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string self(path, n);
    return self.substr(0, self.find_last_of("\\/") + 1) + fileName;
}

inline std::string RecorderPath() {
    return BesideTests("logo_recorder.exe");
}

inline std::vector<DWORD> ProcessesNamed(const char *exeName) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, exeName) == 0)
            ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

// ShellExecuteA returns once the started process exists, so after it has
// returned "no such process left" means every recording is complete. A copy
// still running after the time-out is ended (it was started by the test) and
// false is returned.
inline bool WaitForProcessesToEnd(const char *exeName, DWORD timeoutMs = 10000) {
    DWORD start = GetTickCount();
    while (!ProcessesNamed(exeName).empty()) {
        if (GetTickCount() - start > timeoutMs) {
            for (DWORD id : ProcessesNamed(exeName)) {
                HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
                if (process != nullptr) {
                    TerminateProcess(process, 1);
                    CloseHandle(process);
                }
            }
            return false;
        }
        Sleep(10);
    }
    return true;
}

// Whole file as bytes; "" when it does not exist.
inline std::string FileBytes(const std::string &path) {
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

inline bool FileExists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool WriteFileBytes(const std::string &path, const std::string &bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// One entry per started copy, in the order they finished writing.
inline std::vector<std::string> Records(const std::string &recordFile) {
    std::vector<std::string> lines;
    std::string bytes = FileBytes(recordFile);
    size_t begin = 0;
    for (size_t end; (end = bytes.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(bytes.substr(begin, end - begin));
    return lines;
}
