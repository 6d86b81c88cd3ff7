// The exit codes a start that did not come through ends with, one for each
// cause, the same in nbq.exe and nbq-check.exe (hardened_start.cpp and
// ui/winmain.cpp end with them). A box has said what happened wherever one
// could be shown; the code tells it to whoever started the program without
// looking at the screen (nbq-check names nbq.exe's). The programs' own
// codes stay below 10: nbq.exe ends with 0, nbq-check.exe with 0, 1 or 2.
#pragma once

namespace exit_codes {

// PROGRAM.exe.manifest lies beside the program: it would decide which DLLs
// load before any folder is searched.
const int kManifestBeside = 10;
// PROGRAM.exe.local (a file or a folder) lies beside the program: the same,
// by DLL redirection.
const int kLocalBeside = 11;
// A system DLL the program links could not be loaded from the system folder.
const int kSystemDllMissing = 12;
// A function the program calls is missing from its system DLL.
const int kSystemFunctionMissing = 13;
// A delay-import descriptor that does not hold RVAs: the program was linked
// wrongly and its table cannot be filled.
const int kBadImportTable = 14;
// A call reached the delay-load helper: a system DLL's table was not filled
// at start (linked outside winshared's nbq_link_system_dlls).
const int kUnboundCall = 15;
// nbq.exe: the acquisition worker thread could not be started.
const int kWorkerNotStarted = 16;
// nbq.exe: the main dialog could not be created.
const int kDialogNotCreated = 17;

// What a report calls each code, in Russian and in English; false for a
// code not above.
inline bool Name(unsigned long code, const wchar_t **russian, const wchar_t **english) {
    switch (code) {
    case kManifestBeside:
        *russian = L"рядом с программой файл .manifest";
        *english = L"a .manifest file beside the program";
        return true;
    case kLocalBeside:
        *russian = L"рядом с программой файл или папка .local";
        *english = L"a .local file or folder beside the program";
        return true;
    case kSystemDllMissing:
        *russian = L"системная DLL не загружена";
        *english = L"a system DLL could not be loaded";
        return true;
    case kSystemFunctionMissing:
        *russian = L"в системной DLL нет нужной функции";
        *english = L"a system DLL lacks a function";
        return true;
    case kBadImportTable:
        *russian = L"испорченная таблица отложенного импорта";
        *english = L"a broken delay-import table";
        return true;
    case kUnboundCall:
        *russian = L"вызов через незаполненный импорт";
        *english = L"a call through an unfilled import";
        return true;
    case kWorkerNotStarted:
        *russian = L"рабочий поток не запущен";
        *english = L"the worker thread could not be started";
        return true;
    case kDialogNotCreated:
        *russian = L"окно не создано";
        *english = L"the dialog could not be created";
        return true;
    }
    return false;
}

} // namespace exit_codes
