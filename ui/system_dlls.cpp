// Where nbq.exe's DLLs come from. The program travels on a technician's USB
// stick, and a DLL lying beside it (or in the folder it is started from)
// under a system DLL's name would otherwise be found before the system's
// own copy and run its code on every computer the stick visits.
//
// Before WinMain runs, the system resolves only the static imports, KERNEL32
// and msvcrt, which it takes from its known DLLs. Every other system DLL
// (USER32, GDI32, COMCTL32, SETUPAPI, SHELL32) is linked through a
// delay-import library (ui/CMakeLists.txt): its functions are called through
// a table of their own, which LoadSystemDlls fills before anything calls
// them. It does the delay-load helper's work itself, all at once, for two
// reasons: binutils 2.40's delay-import libraries leave the i386 table's
// entries zero instead of pointing at the helper, and the helper would load
// each DLL by its bare name. Here each comes by its full path in the system
// folder; COMCTL32 alone by name, because the manifest's side-by-side
// redirection to version 6 applies only to a load by name, and it comes
// before any folder is searched.
//
// The system DLLs load others by bare name later on (the themes, the
// drawing helpers, COM). The search is restricted first: with
// SetDefaultDllDirectories (Windows 8 and later; Vista and 7 with update
// KB2533623) every such load looks in the system folder alone. Where it is
// missing (XP, Vista and 7 without the update), SetDllDirectory("") drops
// the current folder, and a DLL loaded by full path with
// LOAD_WITH_ALTERED_SEARCH_PATH finds its dependencies in its own folder,
// the system folder, before the program's. The few DLLs that system DLLs
// are known to load by name are loaded ahead, by full path, and stay
// loaded: a load by name then finds the loaded copy before any folder is
// searched.
#include "ui/system_dlls.h"

#include <windows.h>

#include <cstring>
#include <delayimp.h>

// The delay-import descriptors of the five libraries, under the names
// dlltool gives them after each library's file name.
extern "C" const ImgDelayDescr
    user32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libnbq_delay_user32_a");
extern "C" const ImgDelayDescr
    gdi32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libnbq_delay_gdi32_a");
extern "C" const ImgDelayDescr
    comctl32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libnbq_delay_comctl32_a");
extern "C" const ImgDelayDescr
    setupapiImports __asm__("__DELAY_IMPORT_DESCRIPTOR_libnbq_delay_setupapi_a");
extern "C" const ImgDelayDescr
    shell32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libnbq_delay_shell32_a");

namespace {

// Restricts the search; true when SetDefaultDllDirectories limited every
// load to the system folder, false when only the current folder was taken
// out of it (or, before XP SP1, nothing could be done).
bool RestrictDllSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr)
        return false;
    // Both looked up: SetDefaultDllDirectories is missing on XP and on Vista
    // and 7 without the update, SetDllDirectoryA before XP SP1.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI *)(DWORD);
    auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != nullptr &&
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return true;
    using SetDllDirectoryFunction = BOOL(WINAPI *)(LPCSTR);
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (setDllDirectory != nullptr)
        setDllDirectory("");
    return false;
}

HMODULE LoadFromSystemFolder(const char *dll, bool systemFolderOnly) {
    if (lstrcmpiA(dll, "comctl32.dll") == 0)
        return LoadLibraryA(dll);
    char path[MAX_PATH];
    size_t folder = GetSystemDirectoryA(path, MAX_PATH);
    size_t name = std::strlen(dll);
    if (folder == 0 || folder + 1 + name >= sizeof path)
        return nullptr;
    path[folder] = '\\';
    std::memcpy(path + folder + 1, dll, name + 1);
    return LoadLibraryExA(path, nullptr, systemFolderOnly ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Loaded ahead of the system DLLs that load them by name; one that this
// Windows lacks is skipped. Under Wine, OLE32 and MSIMG32 come through the
// delay imports of Wine's own DLLs, which search the program's folder
// whatever the restriction says.
const char *const kLoadedAhead[] = {"version.dll", "uxtheme.dll", "msimg32.dll", "ole32.dll"};

// Loads the DLL of one descriptor and writes the address of each function
// it names into the table the program calls through.
bool Bind(const ImgDelayDescr &imports, bool systemFolderOnly) {
    auto *image = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
    HMODULE module = LoadFromSystemFolder(
        reinterpret_cast<const char *>(image + imports.rvaDLLName), systemFolderOnly);
    if (module == nullptr)
        return false;
    const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(image + imports.rvaINT);
    auto *slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(image + imports.rvaIAT);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        const char *function =
            IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)
                ? MAKEINTRESOURCEA(IMAGE_ORDINAL32(names->u1.Ordinal))
                : reinterpret_cast<const char *>(reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(
                                                     image + names->u1.AddressOfData)
                                                     ->Name);
        FARPROC address = GetProcAddress(module, function);
        if (address == nullptr)
            return false;
        slots->u1.Function = reinterpret_cast<DWORD>(address);
    }
    return true;
}

} // namespace

bool LoadSystemDlls() {
    bool systemFolderOnly = RestrictDllSearch();
    for (const char *dll : kLoadedAhead)
        LoadFromSystemFolder(dll, systemFolderOnly);
    return Bind(comctl32Imports, systemFolderOnly) && Bind(user32Imports, systemFolderOnly) &&
           Bind(gdi32Imports, systemFolderOnly) && Bind(setupapiImports, systemFolderOnly) &&
           Bind(shell32Imports, systemFolderOnly);
}
