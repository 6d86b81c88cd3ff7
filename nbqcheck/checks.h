// What the parts of nbq-check share: the report's lines as they are
// collected, and the checks each part runs. Every check appends its lines
// to one Report; the report file is written from it at the end, so a check
// that stops early still leaves every line before it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class Outcome { Pass, Fail, Info };

// One line of the report: the outcome and what it says, in Russian and in
// English (a technician reads one, whoever the report is sent to the other).
struct Line {
    Outcome outcome;
    std::wstring russian;
    std::wstring english;
};

struct Report {
    std::vector<Line> lines;
};

inline void Add(Report *report, Outcome outcome, const std::wstring &russian,
                const std::wstring &english) {
    report->lines.push_back({outcome, russian, english});
}

// Numbers and the like as text, without the C runtime's wide printf, which
// differs between msvcrt versions.
std::wstring Number(unsigned long long value);
std::wstring Hex(unsigned long value, int digits);
// A path, or any text, that the report's lines must not break: its spaces
// as U+00A0, which the report writes as spaces again. Paths that start
// like one (C:\, \\, %NAME%\) are kept whole without it.
std::wstring Unbroken(std::wstring text);
// A text quoted the way the report quotes the program's texts: «…» in
// the Russian, "…" in the English.
std::wstring Quoted(const std::wstring &text);
std::wstring InQuotes(const std::wstring &text);

// A Windows call that failed, for the line that says what it kept from
// being checked: the call (and what it was asked) and GetLastError().
struct Failed {
    std::wstring call;
    DWORD error = 0;
};

inline Failed FailedCall(const std::wstring &call) {
    return {call, GetLastError()};
}

inline std::wstring InRussian(const Failed &failed) {
    return failed.call + L", ошибка " + Number(failed.error);
}

inline std::wstring InEnglish(const Failed &failed) {
    return failed.call + L", error " + Number(failed.error);
}

// One of nbq.exe's control texts by its control id (nbq_texts.h), for the
// lines that quote it.
std::wstring NbqControlText(int id);

// The folder nbq-check.exe lies in, without the trailing backslash; false
// when Windows does not say (then nothing can be checked).
bool OwnFolder(std::wstring *folder, Failed *failed);
// The TEMP variable, or empty when it is not set.
std::wstring TempFolder();
// The system's own Notepad by its full path, as nbq.exe starts it; empty
// when the system folder cannot be read.
std::wstring SystemNotepad();

// A Windows call that failed, as an INFO line naming it and what it left
// unchecked (machine_checks.cpp).
void AddFailedCall(Report *report, const wchar_t *call, DWORD error, const std::wstring &russian,
                   const std::wstring &english);
// A path as the report shows it: under the Windows account's folder as
// %USERPROFILE%\..., so that the account's name stays out of the report.
std::wstring ShownPath(const std::wstring &path);
// The same for every line already in the report, and TEMP as %TEMP%.
void HideProfile(Report *report);

// Without a printer (machine_checks.cpp): Windows, the code page, the
// scale, the clock, the DLL search, Notepad, TEMP; then nbq.exe's file.
// False when nbq.exe is not there or is not the one this nbq-check was
// built with, so nothing that needs it runs and it is not started.
void CheckMachine(Report *report);
bool CheckNbqFile(Report *report, const std::wstring &nbqPath);

// The printer (printer_checks.cpp): what NBQ would find and whether it can
// be opened now. True when NBQ would take a printer.
bool CheckPrinters(Report *report);

// Driving nbq.exe (dialog_checks.cpp): its dialog, texts and layout; then,
// with `acquire`, one acquisition with its export, else (no printer) the
// failure cycle; then closing it. True when an acquisition succeeded, so
// the report holds the printer's fields.
enum class Cycle { NoPrinter, Acquire, Skip };
bool CheckNbqDialog(Report *report, const std::wstring &nbqPath, Cycle cycle);
