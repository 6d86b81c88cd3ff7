// Where the shipped programs' DLLs come from. They travel on a technician's
// USB stick or are unpacked from a Downloads folder, and a DLL lying beside
// them (or in the folder they are started from) under a system DLL's name
// would otherwise be found before the system's own copy and run its code
// on every computer the stick visits.
//
// Before WinMain runs, the system resolves only the static imports, KERNEL32
// and msvcrt, which it takes from its known DLLs. Every other system DLL is
// linked through a delay-import library (nbq_link_system_dlls in
// winshared/CMakeLists.txt): its functions are called through a table of
// their own, which HardenedStart fills before anything calls them. It does
// the delay-load helper's work itself, all at once, for two reasons:
// binutils 2.40's delay-import libraries leave the i386 table's entries
// zero instead of pointing at the helper, and the helper would load each
// DLL by its bare name. Here each comes by its full path in the system
// folder; COMCTL32 alone by name, because the manifest's side-by-side
// redirection to version 6 applies only to a load by name, and it comes
// before any folder is searched.
//
// Two files beside the program decide loads before any folder is searched,
// so no restriction of the search reaches them: PROGRAM.exe.manifest (XP
// prefers it to the embedded manifest, and a manifest can name any DLL as
// the program's own file) and PROGRAM.exe.local (DLL redirection, for a
// program without a manifest). The start refuses both before any DLL is
// loaded by name.
//
// The system DLLs load others by bare name later on (the themes, the
// drawing helpers, COM). The search is restricted first: with
// SetDefaultDllDirectories (Windows 8 and later; Vista and 7 with update
// KB2533623) every such load looks in the system folder alone. Where it is
// missing (XP, Vista and 7 without the update), SetDllDirectory("") drops
// the current folder, and a DLL loaded by full path with
// LOAD_WITH_ALTERED_SEARCH_PATH finds its dependencies in its own folder,
// the system folder, before the program's. The DLLs that system DLLs load
// by name are loaded ahead, by full path, and stay loaded: a load by name
// then finds the loaded copy before any folder is searched.
#include "winshared/hardened_start.h"

#include "winshared/exit_codes.h"
#include "winshared/system_function.h"

#include <cstring>
#include <delayimp.h>

// The descriptors of the delay-import libraries this program links, ended
// by nullptr; made by nbq_link_system_dlls for each program.
extern "C" const ImgDelayDescr *const nbqSystemDllImports[];

namespace {

const StartTexts *startTexts = nullptr;
bool systemFolderOnly = false;

// A box text put together without USER32's formatting, which may be what
// is missing.
class BoxText {
  public:
    BoxText &operator<<(const wchar_t *part) {
        while (part != nullptr && *part != L'\0' && used + 1 < kSize)
            text[used++] = *part++;
        text[used] = L'\0';
        return *this;
    }
    BoxText &operator<<(const char *ascii) {
        while (ascii != nullptr && *ascii != '\0' && used + 1 < kSize)
            text[used++] = static_cast<unsigned char>(*ascii++);
        text[used] = L'\0';
        return *this;
    }
    BoxText &operator<<(DWORD number) {
        wchar_t digits[16];
        int count = 0;
        do {
            digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0 && used + 1 < kSize)
            text[used++] = digits[--count];
        text[used] = L'\0';
        return *this;
    }
    const wchar_t *c_str() const { return text; }

  private:
    static const unsigned kSize = 2048;
    wchar_t text[kSize] = L"";
    unsigned used = 0;
};

// The full path of `dll` in the system folder, or false when it does not fit.
bool SystemPath(const char *dll, char (&path)[MAX_PATH]) {
    size_t folder = GetSystemDirectoryA(path, MAX_PATH);
    size_t name = std::strlen(dll);
    if (folder == 0 || folder + 1 + name >= sizeof path)
        return false;
    path[folder] = '\\';
    std::memcpy(path + folder + 1, dll, name + 1);
    return true;
}

HMODULE LoadFromSystemFolder(const char *dll) {
    if (lstrcmpiA(dll, "comctl32.dll") == 0)
        return LoadLibraryA(dll);
    char path[MAX_PATH];
    if (!SystemPath(dll, path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    return LoadLibraryExA(path, nullptr, systemFolderOnly ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Shows a box through USER32 loaded by its full path, not through the
// program's table, which may be what failed. USER32 and GDI32, which it
// imports, are known DLLs on every Windows the programs support; IMM32,
// which USER32 loads by name as it starts, comes first by its full path
// (see kLoadedAhead). Nothing is shown when USER32 itself cannot be had;
// the exit code still tells.
void Box(const wchar_t *text) {
    LoadFromSystemFolder("imm32.dll");
    using MessageBoxWFunction = int(WINAPI *)(HWND, LPCWSTR, LPCWSTR, UINT);
    auto messageBox =
        SystemFunction<MessageBoxWFunction>(LoadFromSystemFolder("user32.dll"), "MessageBoxW");
    if (messageBox != nullptr)
        messageBox(nullptr, text, startTexts->caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Restricts the search; true when SetDefaultDllDirectories limited every
// load to the system folder, false when only the current folder was taken
// out of it (or, before XP SP1, nothing could be done).
bool RestrictDllSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Both looked up: SetDefaultDllDirectories is missing on XP and on Vista
    // and 7 without the update, SetDllDirectoryA before XP SP1.
    auto setDefaultDllDirectories =
        SystemFunction<BOOL(WINAPI *)(DWORD)>(kernel, "SetDefaultDllDirectories");
    if (setDefaultDllDirectories != nullptr &&
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return true;
    auto setDllDirectory = SystemFunction<BOOL(WINAPI *)(LPCSTR)>(kernel, "SetDllDirectoryA");
    if (setDllDirectory != nullptr)
        setDllDirectory("");
    return false;
}

// The exit code for a PROGRAM.exe.manifest or PROGRAM.exe.local (file or
// folder) beside the program, after its box; 0 when neither is there.
int RefusePlantedRedirection() {
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    const struct {
        const wchar_t *suffix;
        int code;
    } kRedirections[] = {{L".manifest", exit_codes::kManifestBeside},
                         {L".local", exit_codes::kLocalBeside}};
    for (const auto &redirection : kRedirections) {
        lstrcpyW(path + length, redirection.suffix);
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
            continue;
        systemFolderOnly = RestrictDllSearch();
        Box((BoxText() << startTexts->plantedBefore << path << startTexts->plantedAfter).c_str());
        return redirection.code;
    }
    return 0;
}

// One descriptor's failure: its box, then its exit code.
int BindFailed(const char *dll, const char *function, int code) {
    DWORD error = GetLastError();
    BoxText text;
    text << startTexts->dllBefore << dll << startTexts->functionBefore;
    if (function == nullptr)
        text << startTexts->noFunction;
    else if (IS_INTRESOURCE(function))
        text << "#" << static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(function));
    else
        text << function;
    text << startTexts->codeBefore << error << startTexts->dllAfter;
    Box(text.c_str());
    return code;
}

// Loads the DLL of one descriptor and writes the address of each function
// it names into the table the program calls through; 0, or the exit code.
int Bind(const ImgDelayDescr &imports) {
    auto *image = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
    // Only the RVA form is read; the old form's addresses are not the
    // image's offsets, and following them would write anywhere.
    if (imports.grAttrs != dlattrRva) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return BindFailed("?", nullptr, exit_codes::kBadImportTable);
    }
    const char *dll = reinterpret_cast<const char *>(image + imports.rvaDLLName);
    HMODULE module = LoadFromSystemFolder(dll);
    if (module == nullptr)
        return BindFailed(dll, nullptr, exit_codes::kSystemDllMissing);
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
            return BindFailed(dll, function, exit_codes::kSystemFunctionMissing);
        slots->u1.Function = reinterpret_cast<DWORD>(address);
    }
    return 0;
}

} // namespace

// The toolchain's helper would load the DLL by its bare name, from the
// program's folder first; this one stands in its place (a second definition
// would not link), so a call through a table the start did not fill stops
// the program with a box instead of loading anything.
extern "C" FARPROC WINAPI __delayLoadHelper2(const ImgDelayDescr *imports, FARPROC *slot) {
    auto *image = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
    const char *dll = "?";
    const char *function = nullptr;
    if (imports != nullptr && imports->grAttrs == dlattrRva) {
        dll = reinterpret_cast<const char *>(image + imports->rvaDLLName);
        const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(image + imports->rvaINT);
        const auto &name = names[slot - reinterpret_cast<FARPROC *>(image + imports->rvaIAT)];
        function = IMAGE_SNAP_BY_ORDINAL32(name.u1.Ordinal)
                       ? MAKEINTRESOURCEA(IMAGE_ORDINAL32(name.u1.Ordinal))
                       : reinterpret_cast<const char *>(
                             reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(
                                 image + name.u1.AddressOfData)
                                 ->Name);
    }
    if (startTexts != nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        BindFailed(dll, function, exit_codes::kUnboundCall);
    }
    ExitProcess(exit_codes::kUnboundCall);
}

int HardenedStart(const StartTexts &texts) {
    startTexts = &texts;
    if (int refused = RefusePlantedRedirection())
        return refused;
    systemFolderOnly = RestrictDllSearch();
    for (const char *dll : kLoadedAhead)
        LoadFromSystemFolder(dll);
    for (const ImgDelayDescr *const *imports = nbqSystemDllImports; *imports != nullptr; ++imports)
        if (int failed = Bind(**imports))
            return failed;
    return 0;
}

bool DllSearchInSystemFolderOnly() {
    return systemFolderOnly;
}

void ShowSystemError(const StartTexts &texts, const wchar_t *text, DWORD code) {
    startTexts = &texts;
    Box((BoxText() << text << texts.codeBefore << code << texts.dllAfter).c_str());
}
