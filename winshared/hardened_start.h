// The first step of WinMain in both shipped programs: where their DLLs come
// from (only the system's own folders, never the folder of the program or
// the current folder) and what a start that cannot go on says. See
// hardened_start.cpp.
#pragma once

#include <windows.h>

// What the boxes of a failed start say, in the program's language(s). A
// box reads: before + the thing named + after. Every text is shown through
// MessageBoxW, so it reads the same whatever the code page.
struct StartTexts {
    const wchar_t *caption;
    // A PROGRAM.exe.manifest or .local beside the program: its full path
    // goes between the two.
    const wchar_t *plantedBefore;
    const wchar_t *plantedAfter;
    // A system DLL or one of its functions: "<dll> <function> <code> <after>".
    const wchar_t *dllBefore;
    const wchar_t *functionBefore; // the function's name follows
    const wchar_t *codeBefore;     // the system's error code follows
    const wchar_t *dllAfter;
    // Said in place of a function's name when the DLL itself failed.
    const wchar_t *noFunction;
};

// Loaded ahead of the system DLLs that load them by name; one that this
// Windows lacks is skipped. Ten are the DLLs that Windows' own DLLs are
// known to load by bare name (shared/windows-facts.md, "DLL loading and
// manifests": uxtheme to version below); imm32, msimg32 and ole32 are
// what Wine's system DLLs load by name in the programs' runs
// (WINEDEBUG=+loaddll), imm32 by USER32 on Windows as well. Under Wine,
// OLE32 and MSIMG32 come through the delay imports of Wine's own DLLs,
// which search the program's folder whatever the restriction says.
// IMM32 comes first: USER32, which most of the others import, loads it by
// name as it starts, and on the path without SetDefaultDllDirectories that
// load searches the program's folder first (seen under Wine: a planted
// imm32 loaded when uxtheme came first).
const char *const kLoadedAhead[] = {
    "imm32.dll",  "uxtheme.dll",   "userenv.dll", "setupapi.dll", "apphelp.dll",
    "propsys.dll", "dwmapi.dll",   "cryptbase.dll", "oleacc.dll", "clbcatq.dll",
    "version.dll", "msimg32.dll",  "ole32.dll",
};

// Refuses a manifest or .local beside the program, restricts the DLL
// search of the whole process, loads ahead the DLLs that system DLLs load
// by name, then loads every system DLL the program links through
// nbq_link_system_dlls (winshared/CMakeLists.txt) by its full path and
// fills in its functions. 0 when the program may go on; otherwise a box
// has said why (where one could be shown) and the result is the exit code
// (winshared/exit_codes.h). Until it returned 0, nothing but KERNEL32 and
// msvcrt may be called.
int HardenedStart(const StartTexts &texts);

// True when HardenedStart limited every load by name to the system folder
// (SetDefaultDllDirectories: Windows 8 and later, Vista and 7 with update
// KB2533623); false where it could only take the current folder out.
bool DllSearchInSystemFolderOnly();

// A box of the program's caption: text, then the system's error code. For
// failures after the start (USER32 is bound then).
void ShowSystemError(const StartTexts &texts, const wchar_t *text, DWORD code);
