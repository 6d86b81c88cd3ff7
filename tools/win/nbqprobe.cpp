// nbqprobe: looks at another Windows process from outside, for the soak test
// and the figures script, and prints what it saw as ONE line of JSON.
//
//   nbqprobe usage WINPID          handles, threads, private bytes, working
//                                  set and CPU times of a running process
//   nbqprobe startup EXE [MS]      starts EXE, measures the time until its
//                                  first top-level window is visible, then
//                                  closes it with WM_CLOSE
//   nbqprobe hold EXE              starts EXE, prints ready once its window
//                                  is visible, and closes it when stdin ends
//   nbqprobe hold-open FILE        opens FILE for reading and writing for
//                                  itself alone (share mode 0), prints ready,
//                                  and closes it when stdin ends: a printer
//                                  held by another program
//
// It asks the system the way a Windows tool would, so under Wine the figures
// are the server's view of the process. Where Wine 8 answers with a
// placeholder the probe takes the figure another documented way, and says
// which way in the JSON:
//  - GetProcessHandleCount succeeds with 0 for any process, so the handles
//    are counted in the system handle table (SystemHandleInformation), the
//    way process explorers count them; the API's answer is printed too;
//  - PrivateUsage is 0 for another process, while PagefileUsage (the same
//    figure on Windows: the committed private bytes) is filled in, so that
//    one stands in for it.
// The start-up clock runs inside this probe, from just before CreateProcess
// to the first poll that sees the window visible: the same clock for every
// program measured, and the probe's own Wine start is not in the figure.
//
// hold exists for Wine's desktop process: the first program that needs the
// desktop starts it, and it inherits that program's standard handles for as
// long as it lives. Started from a program whose output a caller reads
// through a pipe, it would keep that pipe open and the reader would wait for
// the end of it. A caller holds the desktop up with `hold` (stdout to a
// file) and then reads other programs' output through pipes safely.
//
// Exit codes: 0 done, 1 usage, 2 time-out, 3 process not opened or started.
#include <windows.h>
// psapi.h and winternl.h need the types of windows.h.
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "winshared/json_out.h"

namespace {

using json_out::PrintLine;

int Fail(int code, const std::string &message) {
    json_out::PrintError("nbqprobe: " + message + " (error " + std::to_string(GetLastError()) +
                         ")");
    return code;
}

unsigned long long Hundreds(const FILETIME &t) {
    return ((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime;
}

// Reads one system information table into `room`, growing it until the
// table fits. False when the query fails or the table passes 64 MiB.
bool QuerySystemTable(ULONG table, std::vector<char> *room) {
    room->resize(1 << 16);
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status = NtQuerySystemInformation((SYSTEM_INFORMATION_CLASS)table, room->data(),
                                                   (ULONG)room->size(), &needed);
        if (status != (NTSTATUS)0xC0000004L) // STATUS_INFO_LENGTH_MISMATCH
            return status == 0;
        if (room->size() >= (64u << 20))
            return false;
        room->resize(needed > room->size() ? needed + 4096 : room->size() * 2);
    }
}

// Entries of the system handle table that belong to `pid`, or -1.
long CountHandles(DWORD pid) {
    const ULONG kHandleInformation = 16; // SystemHandleInformation
    std::vector<char> room;
    if (!QuerySystemTable(kHandleInformation, &room))
        return -1;
    const SYSTEM_HANDLE_INFORMATION *table = (const SYSTEM_HANDLE_INFORMATION *)room.data();
    long count = 0;
    for (ULONG i = 0; i < table->Count; ++i)
        if (table->Handle[i].OwnerPid == pid)
            ++count;
    return count;
}

// The process's thread count from the system's process list, or -1.
long CountThreads(DWORD pid) {
    std::vector<char> room;
    if (!QuerySystemTable(SystemProcessInformation, &room))
        return -1;
    for (const char *at = room.data();;) {
        const SYSTEM_PROCESS_INFORMATION *entry = (const SYSTEM_PROCESS_INFORMATION *)at;
        if ((DWORD)(ULONG_PTR)entry->UniqueProcessId == pid)
            return (long)entry->NumberOfThreads;
        if (!entry->NextEntryOffset)
            return -1;
        at += entry->NextEntryOffset;
    }
}

int CmdUsage(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process)
        return Fail(3, "cannot open process " + std::to_string(pid));
    DWORD apiHandles = 0;
    bool haveApiHandles = GetProcessHandleCount(process, &apiHandles) != 0;
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    bool haveMemory =
        GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS *)&memory, sizeof memory) != 0;
    FILETIME created, exited, kernel, user;
    bool haveTimes = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    // Our own OpenProcess handle is closed again before the table is read.
    long handles = CountHandles(pid);
    long threads = CountThreads(pid);

    bool privateFilled = haveMemory && memory.PrivateUsage != 0;
    long long privateBytes = !haveMemory     ? -1LL
                             : privateFilled ? (long long)memory.PrivateUsage
                                             : (long long)memory.PagefileUsage;
    // -1 marks a figure the system would not give, so a caller can tell
    // "not available" from zero.
    json_out::Object o;
    o.Int("pid", pid)
        .Int("handles", handles)
        .Int("handle_count_api", haveApiHandles ? (long long)apiHandles : -1)
        .Int("threads", threads)
        .Int("private_bytes", privateBytes)
        .Text("private_from", std::string(privateFilled ? "PrivateUsage" : "PagefileUsage"))
        .Int("working_set", haveMemory ? (long long)memory.WorkingSetSize : -1)
        .Int("peak_working_set", haveMemory ? (long long)memory.PeakWorkingSetSize : -1)
        .Int("kernel_ms", haveTimes ? (long long)(Hundreds(kernel) / 10000) : -1)
        .Int("user_ms", haveTimes ? (long long)(Hundreds(user) / 10000) : -1);
    PrintLine(o.Close());
    return 0;
}

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindVisibleProc(HWND window, LPARAM param) {
    Search *search = (Search *)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

double Milliseconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to,
                    const LARGE_INTEGER &frequency) {
    return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

// Starts `exe` and waits until it shows a top-level window; non-zero when it
// does not within `ms` (it is then cut off): the exit code for that.
// The path is UTF-16 from end to end, so a folder name that the ANSI code
// page cannot spell (Cyrillic under 1252) still names the file.
int StartVisible(const std::wstring &path, unsigned long ms, PROCESS_INFORMATION *info,
                 HWND *window, double *elapsed) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    const std::string exe = json_out::Utf8(path);
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, info)) {
        return Fail(3, "cannot start " + exe);
    }
    Search search = {info->dwProcessId, nullptr};
    for (;;) {
        EnumWindows(FindVisibleProc, (LPARAM)&search);
        QueryPerformanceCounter(&now);
        if (search.found)
            break;
        bool ended = WaitForSingleObject(info->hProcess, 0) == WAIT_OBJECT_0;
        bool late = Milliseconds(start, now, frequency) > ms;
        if (ended || late) {
            if (late)
                TerminateProcess(info->hProcess, 1);
            CloseHandle(info->hThread);
            CloseHandle(info->hProcess);
            return Fail(ended ? 3 : 2, ended ? exe + " ended before showing a window"
                                             : "no visible window of " + exe + " within " +
                                                   std::to_string(ms) + " ms");
        }
        Sleep(1);
    }
    *window = search.found;
    *elapsed = Milliseconds(start, now, frequency);
    return 0;
}

// Closes it the way the user would, so the exit code says whether it closed
// normally; a program that ignores WM_CLOSE is cut off.
bool CloseStarted(PROCESS_INFORMATION *info, HWND window, DWORD *exitCode) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    bool closed = WaitForSingleObject(info->hProcess, 10000) == WAIT_OBJECT_0;
    if (!closed)
        TerminateProcess(info->hProcess, 1);
    GetExitCodeProcess(info->hProcess, exitCode);
    CloseHandle(info->hThread);
    CloseHandle(info->hProcess);
    return closed;
}

int CmdStartup(const std::wstring &exe, unsigned long ms) {
    PROCESS_INFORMATION info = {};
    HWND window = nullptr;
    double elapsed = 0;
    if (int failed = StartVisible(exe, ms, &info, &window, &elapsed))
        return failed;
    DWORD exitCode = 0;
    bool closed = CloseStarted(&info, window, &exitCode);
    char visible[32];
    snprintf(visible, sizeof visible, "%.2f", elapsed);
    json_out::Object o;
    o.Field("visible_ms", visible).Bool("closed", closed).Int("exit_code", (long)exitCode);
    PrintLine(o.Close());
    return 0;
}

int CmdHold(const std::wstring &exe) {
    PROCESS_INFORMATION info = {};
    HWND window = nullptr;
    double elapsed = 0;
    if (int failed = StartVisible(exe, 30000, &info, &window, &elapsed))
        return failed;
    PrintLine("ready");
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got)
        ;
    DWORD exitCode = 0;
    CloseStarted(&info, window, &exitCode);
    return 0;
}

int CmdHoldOpen(const std::wstring &path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(3, "cannot open the file");
    PrintLine("ready");
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got)
        ;
    CloseHandle(file);
    return 0;
}

int Usage() {
    return Fail(1, "usage: nbqprobe usage WINPID | startup EXE [MS] | hold EXE | hold-open FILE");
}

} // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (argc == 3 && command == L"usage")
        return CmdUsage(wcstoul(argv[2], nullptr, 10));
    if ((argc == 3 || argc == 4) && command == L"startup")
        return CmdStartup(argv[2], argc == 4 ? wcstoul(argv[3], nullptr, 10) : 15000);
    if (argc == 3 && command == L"hold")
        return CmdHold(argv[2]);
    if (argc == 3 && command == L"hold-open")
        return CmdHoldOpen(argv[2]);
    return Usage();
}
