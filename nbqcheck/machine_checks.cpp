// The checks that need no printer and no running nbq.exe: the real Windows
// version, the code page for programs without Unicode, the scale Windows
// applies to nbq.exe, the clock's tick, the DLL search nbq.exe can have,
// the system's Notepad, TEMP, and nbq.exe's own file (whether it is this
// kit's, SHA256SUMS.txt, download mark, signature, known DLLs). Calls newer
// than Windows XP are looked up with GetProcAddress, so the check starts
// everywhere nbq.exe does; so are the registry's, in ADVAPI32, which
// SETUPAPI has loaded already.
//
// Paths under the Windows account's folder carry the account's name; the
// report shows them as %USERPROFILE% and %TEMP% (HideProfile), while every
// check works on the real path.
#include "nbqcheck/checks.h"

#include "nbqcheck/sha256.h"
#include "resources/resource_ids.h"

#include "winshared/export_limits.h"
#include "winshared/hardened_start.h"
#include "winshared/system_function.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstring>

namespace {

// A function a newer Windows has, or nullptr.
template <typename Call> Call Lookup(const wchar_t *module, const char *name) {
    return SystemFunction<Call>(GetModuleHandleW(module), name);
}

// nbq.exe's button that writes Info.nbq to TEMP and opens it in Notepad.
std::wstring OpenReport() {
    return NbqControlText(IDC_OPEN_REPORT_BUTTON);
}

// A Windows call that failed: what it leaves unchecked, never a PASS.
void CallFailedLine(Report *report, Outcome outcome, const wchar_t *call, DWORD error,
                    const std::wstring &russian, const std::wstring &english) {
    Add(report, outcome,
        L"Вызов " + std::wstring(call) + L" не удался (ошибка " + Number(error) + L"): " + russian +
            L".",
        std::wstring(call) + L" failed (error " + Number(error) + L"): " + english + L".");
}

// RtlGetVersion answers with the real version; GetVersionEx answers with
// what a compatibility shim or a missing manifest entry makes it say.
struct RealVersion {
    DWORD major = 0, minor = 0, build = 0;
    WORD servicePack = 0;
    bool server = false;
    std::wstring servicePackName;
};

bool GetRealVersion(RealVersion *version) {
    typedef LONG(WINAPI * RtlGetVersionCall)(OSVERSIONINFOEXW *);
    RtlGetVersionCall call = Lookup<RtlGetVersionCall>(L"ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!call || call(&info) != 0)
        return false;
    version->major = info.dwMajorVersion;
    version->minor = info.dwMinorVersion;
    version->build = info.dwBuildNumber;
    version->servicePack = info.wServicePackMajor;
    version->server = info.wProductType != VER_NT_WORKSTATION;
    version->servicePackName = info.szCSDVersion;
    return true;
}

std::wstring WindowsName(const RealVersion &v) {
    if (v.major == 5 && v.minor == 1)
        return L"Windows XP";
    if (v.major == 5 && v.minor == 2)
        return L"Windows XP x64 / Server 2003";
    if (v.major == 6 && v.minor == 0)
        return L"Windows Vista";
    if (v.major == 6 && v.minor == 1)
        return L"Windows 7";
    if (v.major == 6 && v.minor == 2)
        return L"Windows 8";
    if (v.major == 6 && v.minor == 3)
        return L"Windows 8.1";
    if (v.major == 10 && v.build >= 22000)
        return L"Windows 11";
    if (v.major == 10)
        return L"Windows 10";
    return L"Windows";
}

// "64" when this process is a 32-bit one on a 64-bit Windows, "32" when
// not, empty when that cannot be told. IsWow64Process came with XP SP2; a
// system without it (before XP SP2) has no 64-bit edition to run on.
std::wstring Bits(Report *report) {
    typedef BOOL(WINAPI * IsWow64Call)(HANDLE, PBOOL);
    IsWow64Call call = Lookup<IsWow64Call>(L"kernel32.dll", "IsWow64Process");
    BOOL wow = FALSE;
    if (!call)
        return L"32";
    if (!call(GetCurrentProcess(), &wow)) {
        CallFailedLine(report, Outcome::Info, L"IsWow64Process", GetLastError(),
                       L"разрядность Windows не определена",
                       L"the word size of Windows is not known");
        return L"";
    }
    return wow ? L"64" : L"32";
}

void CheckWindows(Report *report) {
    RealVersion v;
    if (!GetRealVersion(&v)) {
        Add(report, Outcome::Fail, L"Версию Windows узнать не удалось (RtlGetVersion).",
            L"The Windows version could not be read (RtlGetVersion).");
        return;
    }
    std::wstring bits = Bits(report);
    std::wstring numbers = Number(v.major) + L"." + Number(v.minor) + L", build " +
                           Number(v.build) +
                           (v.servicePackName.empty() ? L"" : L", " + v.servicePackName);
    std::wstring name = WindowsName(v) + (v.server ? L" (server)" : L"") + L" (" + numbers + L")";
    bool old = v.major < 5 || (v.major == 5 && v.minor == 0);
    bool xpBeforeSp3 = v.major == 5 && v.minor == 1 && v.servicePack < 3;
    if (old || xpBeforeSp3) {
        Add(report, Outcome::Fail,
            name + (bits.empty() ? L"" : L", " + bits + L"-разрядная") +
                L": NBQ работает на Windows XP SP3 и новее; установите пакет "
                L"обновления 3 или используйте другой компьютер.",
            name + (bits.empty() ? L"" : L", " + bits + L"-bit") +
                L": NBQ runs on Windows XP SP3 and later; install Service Pack 3 or use "
                L"another computer.");
        return;
    }
    Add(report, Outcome::Pass,
        name + (bits.empty() ? L"" : L", " + bits + L"-разрядная") + L": поддерживается.",
        name + (bits.empty() ? L"" : L", " + bits + L"-bit") + L": supported.");
}

void CheckCodePage(Report *report) {
    UINT acp = GetACP();
    std::wstring page = Number(acp);
    if (acp == 1251) {
        Add(report, Outcome::Pass,
            L"Кодовая страница программ без Юникода: 1251 (кириллица), тексты NBQ видны "
            L"по-русски.",
            L"Code page for non-Unicode programs: 1251 (Cyrillic); NBQ's texts show in Russian.");
        return;
    }
    // nbq.exe's Russian letters are Windows-1251 bytes, which are no valid
    // UTF-8 in a row: they show as U+FFFD, the replacement character.
    if (acp == 65001) {
        Add(report, Outcome::Fail,
            L"Кодовая страница программ без Юникода: 65001 (UTF-8): тексты NBQ видны как "
            L"«\uFFFD». Что сделать: intl.cpl → «Дополнительно» → «Изменить язык системы...», "
            L"снять флажок «Бета-версия: Использовать Юникод "
            L"(UTF-8) для поддержки языка во всем мире», перезагрузить.",
            L"Code page for non-Unicode programs: 65001 (UTF-8): NBQ's texts show as \"\uFFFD\". "
            L"To do: intl.cpl, Administrative, Change system locale..., clear \"Beta: Use Unicode "
            L"UTF-8 for worldwide language support\", "
            L"restart.");
        return;
    }
    Add(report, Outcome::Fail,
        L"Кодовая страница программ без Юникода: " + page +
            L", не кириллица: тексты NBQ видны как «Ïîëó÷åíèå» или знаки вопроса. Что "
            L"сделать: intl.cpl → «Дополнительно» → «Изменить язык системы...» (на XP: "
            L"«Язык программ, не поддерживающих Юникод»), выбрать «Русский (Россия)», "
            L"перезагрузить.",
        L"Code page for non-Unicode programs: " + page +
            L", not Cyrillic: NBQ's texts show as wrong letters or question marks. To do: "
            L"intl.cpl, Administrative (XP: Advanced), Change system locale..., choose "
            L"Russian (Russia), restart.");
}

// This process declares no DPI awareness, as nbq.exe does not, so what it
// is told is what nbq.exe is told: the resolution its dialog is laid out
// at, and the desktop's height as such a program sees it. Where Windows
// stretches such a program (8.1 and later above 100 %), the desktop's real
// height (DESKTOPVERTRES) is the larger, by the stretch; where it does not,
// both are the same. Both are there from XP on and need no newer call.
void CheckScale(Report *report) {
    HDC screen = GetDC(nullptr);
    if (!screen) {
        CallFailedLine(report, Outcome::Info, L"GetDC", GetLastError(),
                       L"масштаб окна NBQ не проверен",
                       L"the scale of NBQ's dialog was not checked");
        return;
    }
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    int shown = GetDeviceCaps(screen, VERTRES);
    int real = GetDeviceCaps(screen, DESKTOPVERTRES);
    if (!ReleaseDC(nullptr, screen))
        CallFailedLine(report, Outcome::Info, L"ReleaseDC", GetLastError(),
                       L"контекст экрана не освобождён", L"the screen's context was not released");
    if (dpi <= 0 || shown <= 0 || real <= 0) {
        Add(report, Outcome::Info,
            L"GetDeviceCaps не назвал разрешение и высоту экрана: масштаб окна NBQ не проверен.",
            L"GetDeviceCaps did not tell the resolution and the screen's height: the scale of "
            L"NBQ's dialog was not checked.");
        return;
    }
    std::wstring laidOut = Number(dpi) + L" DPI (" + Number(dpi * 100 / 96) + L" %)";
    std::wstring heights = Number(shown) + L" / " + Number(real);
    if (real > shown) {
        std::wstring stretch = Number(real * 100 / shown) + L" %";
        Add(report, Outcome::Info,
            L"Масштаб: окно NBQ раскладывается при " + laidOut +
                L", и Windows растягивает его на " + stretch +
                L" (высота экрана для NBQ / настоящая: " + heights +
                L"): текст слегка размыт, расположение то же.",
            L"Scale: NBQ's dialog is laid out at " + laidOut + L" and Windows stretches it by " +
                stretch + L" (the screen's height as NBQ sees it / real: " + heights +
                L"): text slightly blurred, layout unchanged.");
        return;
    }
    Add(report, Outcome::Info,
        L"Масштаб: окно NBQ раскладывается при " + laidOut +
            L", Windows его не растягивает (высота экрана для NBQ / настоящая: " + heights + L").",
        L"Scale: NBQ's dialog is laid out at " + laidOut +
            L", Windows does not stretch it (the screen's height as NBQ sees it / real: " +
            heights + L").");
}

// How long Sleep(10) lasts here: at least one tick of the system clock on
// Windows (usually 15.6 ms, less while another program has asked for a
// finer one), exactly 10 ms under Wine. nbq.exe waits 300 such pauses for
// a printer that stays silent (link/printer_link.cpp).
const int kClockSleeps = 20;
const int kSilentPauses = 300;

void CheckClock(Report *report) {
    LARGE_INTEGER frequency = {}, start = {}, end = {};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !QueryPerformanceCounter(&start)) {
        CallFailedLine(report, Outcome::Info, L"QueryPerformanceCounter", GetLastError(),
                       L"длительность Sleep(10) не измерена",
                       L"how long Sleep(10) lasts was not measured");
        return;
    }
    for (int i = 0; i < kClockSleeps; ++i)
        Sleep(10);
    if (!QueryPerformanceCounter(&end)) {
        CallFailedLine(report, Outcome::Info, L"QueryPerformanceCounter", GetLastError(),
                       L"длительность Sleep(10) не измерена",
                       L"how long Sleep(10) lasts was not measured");
        return;
    }
    // In microseconds, so that a tick of 15.6 ms shows as such.
    ULONGLONG micro = (ULONGLONG)(end.QuadPart - start.QuadPart) * 1000000 /
                      (ULONGLONG)frequency.QuadPart / kClockSleeps;
    std::wstring sleep = Number(micro / 1000) + L"." + Number(micro / 100 % 10);
    std::wstring silent = Number(micro * kSilentPauses / 1000);
    Add(report, Outcome::Info,
        L"Часы: Sleep(10) длится здесь " + sleep + L" мс (среднее " + Number(kClockSleeps) +
            L" пауз): принтер, который молчит, держит NBQ около " + silent +
            L" мс на одно чтение (" + Number(kSilentPauses) + L" пауз).",
        L"Clock: Sleep(10) lasts " + sleep + L" ms here (the mean of " + Number(kClockSleeps) +
            L" pauses): a printer that stays silent holds NBQ about " + silent + L" ms per read (" +
            Number(kSilentPauses) + L" pauses).");
}

// nbq.exe restricts where the DLLs it loads come from as nbq-check's own
// start just did (winshared/hardened_start.cpp), so its outcome is nbq.exe's.
void CheckDllSearch(Report *report) {
    if (DllSearchInSystemFolderOnly()) {
        Add(report, Outcome::Info,
            L"SetDefaultDllDirectories есть: NBQ ищет загружаемые по имени DLL только в "
            L"системной папке.",
            L"SetDefaultDllDirectories is there: NBQ looks for the DLLs loaded by name in the "
            L"system folder alone.");
        return;
    }
    Add(report, Outcome::Info,
        L"SetDefaultDllDirectories нет (Windows XP, или Vista и 7 без обновления KB2533623): NBQ "
        L"лишь убирает из поиска DLL текущую папку (SetDllDirectory). На Vista и 7: "
        L"установить KB2533623.",
        L"SetDefaultDllDirectories is not there (Windows XP, or Vista and 7 without update "
        L"KB2533623): NBQ only takes the current folder out of the DLL search "
        L"(SetDllDirectory). On Vista and 7: install KB2533623.");
}

void CheckNotepad(Report *report) {
    std::wstring notepad = SystemNotepad();
    if (notepad.empty()) {
        CallFailedLine(report, Outcome::Info, L"GetSystemDirectoryW", GetLastError(),
                       L"Блокнот не проверен", L"Notepad was not checked");
        return;
    }
    if (GetFileAttributesW(notepad.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Add(report, Outcome::Pass, L"Блокнот есть: " + notepad + L".",
            L"Notepad is there: " + notepad + L".");
        return;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        CallFailedLine(report, Outcome::Info, L"GetFileAttributesW", error,
                       L"Блокнот (" + notepad + L") не проверен",
                       L"Notepad (" + notepad + L") was not checked");
        return;
    }
    Add(report, Outcome::Fail,
        L"Блокнота нет (" + notepad + L"): " + Quoted(OpenReport()) +
            L" запишет файл, но ничего не откроется. Что сделать: установить Блокнот («Параметры» "
            L"→ «Приложения» → «Дополнительные компоненты» или "
            L"Microsoft Store).",
        L"No Notepad (" + notepad + L"): " + InQuotes(OpenReport()) +
            L" writes the file and nothing opens. To do: install Notepad (Settings, Apps, Optional "
            L"features, or the Microsoft Store).");
}

// The room a report needs: the printer's 100 KB laid out in columns stays
// well below this.
const ULONGLONG kReportRoom = 1024ULL * 1024;
// nbq.exe's buffer for TEMP + "\Info.nbq" and the NUL (ui/export.cpp).
const int kLongestTemp = export_limits::kLongestTemp;

void CheckTemp(Report *report) {
    std::wstring temp = TempFolder();
    if (temp.empty()) {
        Add(report, Outcome::Fail,
            L"Переменная TEMP не задана: " + Quoted(OpenReport()) +
                L" ничего не откроет. Что сделать: задать TEMP (обычно "
                L"%USERPROFILE%\\AppData\\Local\\Temp).",
            L"TEMP is not set: " + InQuotes(OpenReport()) +
                L" opens nothing. To do: set TEMP (usually %USERPROFILE%\\AppData\\Local\\Temp).");
        return;
    }
    std::wstring shown = L"TEMP = " + ShownPath(temp);
    // nbq.exe reads TEMP through the code page: letters it lacks are lost.
    BOOL lost = FALSE;
    char ansi[1024];
    int ansiLength = 0;
    if (GetACP() == 65001)
        ansiLength =
            WideCharToMultiByte(CP_ACP, 0, temp.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    else
        ansiLength = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, temp.c_str(), -1, ansi,
                                         sizeof ansi, nullptr, &lost);
    if (ansiLength == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        ansiLength = (int)sizeof ansi + 1; // longer than nbq.exe can take
    } else if (ansiLength == 0) {
        CallFailedLine(report, Outcome::Info, L"WideCharToMultiByte", GetLastError(),
                       shown + L": путь в кодовой странице не проверен",
                       shown + L": the path was not checked against the code page");
        return;
    }
    if (lost) {
        Add(report, Outcome::Fail,
            shown +
                L": в пути есть буквы, которых нет в кодовой странице, и NBQ не сможет "
                L"создать Info.nbq: кнопка " +
                Quoted(OpenReport()) +
                L" ничего не сделает. Что сделать: задать TEMP с латинскими буквами (например "
                L"C:\\Temp).",
            shown +
                L": the path has letters the code page lacks, so NBQ cannot create "
                L"Info.nbq and " +
                InQuotes(OpenReport()) +
                L" does nothing. To do: set TEMP to a path in plain letters (e.g. C:\\Temp).");
        return;
    }
    if (ansiLength - 1 > kLongestTemp) {
        Add(report, Outcome::Fail,
            shown + L": путь длиннее " + Number(kLongestTemp) +
                L" байт, NBQ не запишет Info.nbq. Что сделать: задать TEMP короче.",
            shown + L": longer than " + Number(kLongestTemp) +
                L" bytes, NBQ will not write Info.nbq. To do: set a shorter TEMP.");
        return;
    }
    std::wstring probe = temp + L"\\nbq-check-probe.tmp";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    DWORD written = 0;
    bool writable =
        file != INVALID_HANDLE_VALUE && WriteFile(file, "x", 1, &written, nullptr) && written == 1;
    DWORD error = writable ? 0 : GetLastError();
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && writable) {
        writable = false;
        error = GetLastError();
    }
    if (!writable) {
        Add(report, Outcome::Fail,
            shown + L": записать туда файл не удалось (ошибка " + Number(error) + L"): " +
                Quoted(OpenReport()) +
                L" ничего не откроет. Что сделать: задать TEMP, куда можно писать.",
            shown + L": a file could not be written there (error " + Number(error) + L"): " +
                InQuotes(OpenReport()) + L" opens nothing. To do: set a writable TEMP.");
        return;
    }
    ULARGE_INTEGER free = {};
    if (!GetDiskFreeSpaceExW(temp.c_str(), &free, nullptr, nullptr)) {
        CallFailedLine(report, Outcome::Info, L"GetDiskFreeSpaceExW", GetLastError(),
                       shown + L": задана, в кодовой странице, запись возможна; свободное место "
                               L"не проверено",
                       shown + L": set, inside the code page, writable; the free space was not "
                               L"checked");
        return;
    }
    if (free.QuadPart < kReportRoom) {
        Add(report, Outcome::Fail,
            shown + L": свободно " + Number(free.QuadPart / 1024) +
                L" КБ, меньше 1 МБ: большой отчёт может не поместиться. Что сделать: "
                L"освободить место на диске.",
            shown + L": " + Number(free.QuadPart / 1024) +
                L" KB free, under 1 MB: a large report may not fit. To do: free some space.");
        return;
    }
    Add(report, Outcome::Pass,
        shown + L": задана, в кодовой странице, запись возможна, места не меньше 1 МБ.",
        shown + L": set, inside the code page, writable, at least 1 MB free.");
}

// The download mark is the Zone.Identifier stream that a browser or a mail
// program writes beside a downloaded file; NTFS only. False when there is
// none; *error is set when it could not be looked at.
bool ZoneMark(const std::wstring &path, std::wstring *zone, DWORD *error) {
    *error = 0;
    std::wstring stream = path + L":Zone.Identifier";
    HANDLE file = CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        // Not there, or a file system without streams (FAT on a stick).
        if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND &&
            why != ERROR_INVALID_NAME && why != ERROR_INVALID_PARAMETER)
            *error = why;
        return false;
    }
    char text[512] = "";
    DWORD got = 0;
    if (!ReadFile(file, text, sizeof text - 1, &got, nullptr)) {
        *error = GetLastError();
        got = 0;
    }
    if (!CloseHandle(file) && !*error)
        *error = GetLastError();
    text[got] = '\0';
    const char *id = std::strstr(text, "ZoneId=");
    zone->clear();
    if (id)
        for (const char *c = id + 7; *c >= '0' && *c <= '9'; ++c)
            zone->push_back((wchar_t)*c);
    return true;
}

// WinVerifyTrust's verdict on the file's signature, the one Windows' own
// dialogs rely on; without touching the network.
LONG TrustOf(Report *report, const std::wstring &path) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    LONG closed = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (closed != ERROR_SUCCESS)
        CallFailedLine(report, Outcome::Info, L"WinVerifyTrust", (DWORD)closed,
                       L"проверка подписи не закрыта", L"the signature check was not closed");
    return status;
}

// A variable's value, or empty when it is not set.
std::wstring Variable(const wchar_t *name) {
    wchar_t value[1024] = L"";
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length && length < 1024 ? value : L"";
}

// The forms a folder's path can take in a text: as set, short (8.3, as
// XP's TEMP is usually set) and long.
std::vector<std::wstring> Forms(const std::wstring &folder) {
    std::vector<std::wstring> forms;
    if (folder.empty())
        return forms;
    forms.push_back(folder);
    wchar_t other[1024];
    DWORD length = GetShortPathNameW(folder.c_str(), other, 1024);
    if (length && length < 1024)
        forms.push_back(other);
    length = GetLongPathNameW(folder.c_str(), other, 1024);
    if (length && length < 1024)
        forms.push_back(other);
    return forms;
}

wchar_t AsciiFolded(wchar_t c) {
    return c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c;
}

// Where `folder` occurs in `text` from `from` on as a whole path or the
// start of one (ASCII letters in either case), or npos.
size_t FindFolder(const std::wstring &text, const std::wstring &folder, size_t from) {
    for (size_t at = from; folder.size() && at + folder.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < folder.size() && AsciiFolded(text[at + i]) == AsciiFolded(folder[i]))
            ++i;
        if (i < folder.size())
            continue;
        wchar_t next = at + i < text.size() ? text[at + i] : L'\0';
        bool inName = (next >= L'0' && next <= L'9') ||
                      (AsciiFolded(next) >= L'A' && AsciiFolded(next) <= L'Z') || next == L'.' ||
                      next == L'_' || next == L'-' || next > 0x7F;
        if (!inName)
            return at;
    }
    return std::wstring::npos;
}

void ReplaceFolder(std::wstring *text, const std::wstring &folder, const std::wstring &name) {
    for (size_t at = FindFolder(*text, folder, 0); at != std::wstring::npos;
         at = FindFolder(*text, folder, at + name.size()))
        text->replace(at, folder.size(), name);
}

// The account's folder and TEMP in every form, each with its name, longest
// first, so that TEMP inside the profile is named as TEMP.
std::vector<std::pair<std::wstring, std::wstring>> ProfileFolders(bool withTemp) {
    std::vector<std::pair<std::wstring, std::wstring>> folders;
    if (withTemp)
        for (const std::wstring &form : Forms(TempFolder()))
            folders.push_back({form, L"%TEMP%"});
    for (const std::wstring &form : Forms(Variable(L"USERPROFILE")))
        folders.push_back({form, L"%USERPROFILE%"});
    for (size_t i = 1; i < folders.size(); ++i)
        for (size_t j = i; j > 0 && folders[j].first.size() > folders[j - 1].first.size(); --j)
            std::swap(folders[j], folders[j - 1]);
    return folders;
}

void HideFolders(std::wstring *text, bool withTemp) {
    for (const auto &folder : ProfileFolders(withTemp))
        ReplaceFolder(text, folder.first, folder.second);
}

// SHA256SUMS.txt beside nbq-check.exe, as the kit's zip holds it: one
// "<64 hex digits>  <name>" line per program. Its sum for `name`, or empty.
std::wstring ListedSum(const std::string &sums, const char *name) {
    size_t at = 0;
    while (at < sums.size()) {
        size_t end = sums.find('\n', at);
        std::string line = sums.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? sums.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string listed = line.size() > 66 ? line.substr(66) : "";
        if (line.size() > 66 && line.compare(64, 2, "  ") == 0 && listed == name) {
            std::wstring sum;
            for (size_t i = 0; i < 64; ++i)
                sum.push_back((wchar_t)(unsigned char)line[i]);
            for (wchar_t &c : sum)
                if (c >= L'A' && c <= L'F')
                    c = (wchar_t)(c - L'A' + L'a');
            return sum;
        }
    }
    return L"";
}

std::wstring OwnPath(Report *report) {
    wchar_t path[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (!length || length >= MAX_PATH) {
        CallFailedLine(report, Outcome::Info, L"GetModuleFileNameW", GetLastError(),
                       L"сумма самого nbq-check.exe не сверена",
                       L"nbq-check.exe's own sum was not compared");
        return L"";
    }
    return path;
}

// SHA256SUMS.txt, when it lies beside nbq-check.exe, must name the files as
// they lie here: a kit mixed from two downloads, or changed, shows there.
// A changed nbq.exe (`ours` false) is the FAIL above; that the sums then
// disagree with it follows from it and is said as INFO.
void CheckSums(Report *report, const std::wstring &folder, const FileHashes &nbq, bool ours) {
    std::wstring sumsPath = folder + L"\\SHA256SUMS.txt";
    if (GetFileAttributesW(sumsPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            Add(report, Outcome::Info,
                L"SHA256SUMS.txt рядом с nbq-check.exe нет: суммы файлов не сверены.",
                L"No SHA256SUMS.txt beside nbq-check.exe: the files' sums were not compared.");
        else
            CallFailedLine(report, Outcome::Info, L"GetFileAttributesW", error,
                           L"SHA256SUMS.txt не проверен", L"SHA256SUMS.txt was not checked");
        return;
    }
    std::string sums;
    if (!ReadWholeFile(sumsPath, &sums)) {
        CallFailedLine(report, Outcome::Fail, L"ReadFile", GetLastError(),
                       L"SHA256SUMS.txt не читается; распаковать архив заново",
                       L"SHA256SUMS.txt cannot be read; unpack the zip again");
        return;
    }
    std::wstring own = OwnPath(report);
    FileHashes check;
    bool ownRead = !own.empty() && HashFile(own, &check);
    if (!own.empty() && !ownRead)
        CallFailedLine(report, Outcome::Info, L"ReadFile", GetLastError(),
                       L"сумма самого nbq-check.exe не сверена",
                       L"nbq-check.exe's own sum was not compared");
    struct Entry {
        const char *name;
        const wchar_t *wide;
        std::wstring actual;
        bool isNbq;
    } entries[] = {{"nbq.exe", L"nbq.exe", nbq.asIs, true},
                   {"nbq-check.exe", L"nbq-check.exe", ownRead ? check.asIs : L"", false}};
    bool agreed = true;
    for (const Entry &entry : entries) {
        if (entry.actual.empty())
            continue;
        std::wstring listed = ListedSum(sums, entry.name);
        if (listed == entry.actual)
            continue;
        agreed = false;
        bool follows = !ours && entry.isNbq;
        std::wstring says = listed.empty() ? L"нет строки для " + std::wstring(entry.wide)
                                           : L"для " + std::wstring(entry.wide) + L" там " + listed;
        std::wstring saysEnglish = listed.empty() ? L"no line for " + std::wstring(entry.wide)
                                                  : L"it lists " + listed + L" for " + entry.wide;
        Add(report, follows ? Outcome::Info : Outcome::Fail,
            L"SHA256SUMS.txt не сходится с " + std::wstring(entry.wide) + L" (" + says +
                L", у файла " + entry.actual + L")" +
                (follows ? L", как следует из строки выше."
                         : L": набор изменён или собран из разных загрузок. Что сделать: "
                           L"взять набор заново."),
            L"SHA256SUMS.txt does not agree with " + std::wstring(entry.wide) + L" (" +
                saysEnglish + L", the file's is " + entry.actual + L")" +
                (follows ? L", as follows from the line above."
                         : L": the kit was changed or mixed from two downloads. To do: get the "
                           L"kit again."));
    }
    if (agreed)
        Add(report, Outcome::Pass,
            L"SHA256SUMS.txt сходится с nbq.exe" +
                std::wstring(ownRead ? L" и nbq-check.exe." : L"."),
            L"SHA256SUMS.txt agrees with nbq.exe" +
                std::wstring(ownRead ? L" and nbq-check.exe." : L"."));
}

// The DLL names in nbq.exe's import and delay-import tables (its file, as
// it lies here).
struct ImportedDll {
    std::wstring name;
    bool delayed; // bound by nbq.exe itself, not by Windows before it runs
};

bool ImportedDlls(const std::string &image, std::vector<ImportedDll> *dlls) {
    auto word = [&](size_t at) -> uint32_t {
        uint32_t value = 0;
        if (at + 4 <= image.size())
            std::memcpy(&value, image.data() + at, 4);
        return value;
    };
    if (image.size() < 0x40)
        return false;
    size_t pe = word(0x3C);
    if (pe > image.size() || image.size() - pe < 24 + 96 + 16 * 8)
        return false;
    size_t sections = pe + 24 + (word(pe + 20) & 0xFFFF);
    unsigned count = word(pe + 4) >> 16;
    // A virtual address as an offset into the file, through the section
    // that holds it.
    auto offset = [&](uint32_t rva) -> size_t {
        for (unsigned i = 0; i < count; ++i) {
            size_t header = sections + 40 * i;
            uint32_t address = word(header + 12), size = word(header + 16), raw = word(header + 20);
            if (rva >= address && rva - address < size)
                return raw + (rva - address);
        }
        return image.size();
    };
    auto name = [&](uint32_t rva) {
        std::wstring text;
        for (size_t at = offset(rva); at < image.size() && image[at] && text.size() < 64; ++at)
            text.push_back((wchar_t)(unsigned char)image[at]);
        return text;
    };
    auto add = [&](const std::wstring &dll, bool delayed) {
        for (const ImportedDll &d : *dlls)
            if (lstrcmpiW(d.name.c_str(), dll.c_str()) == 0)
                return;
        dlls->push_back({dll, delayed});
    };
    // The import directory is the second entry; a descriptor is 20 bytes,
    // its name at 12.
    if (uint32_t rva = word(pe + 24 + 96 + 8))
        for (size_t at = offset(rva); at + 20 <= image.size() && word(at + 12); at += 20)
            add(name(word(at + 12)), false);
    // GNU ld leaves the delay-import directory empty, so the descriptors
    // are found as scripts/lib/pe.py finds them: eight words, attributes 1
    // (RVAs), a DLL's name, a name table, a zero time stamp.
    for (unsigned i = 0; i < count; ++i) {
        size_t header = sections + 40 * i;
        size_t raw = word(header + 20), size = word(header + 16);
        for (size_t at = raw; at + 32 <= raw + size && at + 32 <= image.size(); at += 4) {
            if (word(at) != 1 || word(at + 28) != 0 || !word(at + 16))
                continue;
            std::wstring dll = name(word(at + 4));
            bool plain = dll.size() > 4;
            for (wchar_t c : dll)
                plain = plain && c > 32 && c < 127;
            std::wstring tail = plain ? dll.substr(dll.size() - 4) : L"";
            if (plain && lstrcmpiW(tail.c_str(), L".dll") == 0)
                add(dll, true);
        }
    }
    return !dlls->empty();
}

// Which DLLs nbq.exe names are known DLLs here: Windows takes those from
// its own copy whatever lies beside the program; the others it finds by
// the search nbq.exe restricts (CheckDllSearch).
void CheckKnownDlls(Report *report, const std::wstring &nbqPath) {
    std::string image;
    std::vector<ImportedDll> dlls;
    if (!ReadWholeFile(nbqPath, &image)) {
        CallFailedLine(report, Outcome::Info, L"CreateFileW/ReadFile", GetLastError(),
                       L"известные DLL nbq.exe не сверены",
                       L"nbq.exe's known DLLs were not compared");
        return;
    }
    if (!ImportedDlls(image, &dlls)) {
        Add(report, Outcome::Info,
            L"Таблицы импорта nbq.exe не прочитаны: известные DLL не сверены.",
            L"nbq.exe's import tables could not be read: its known DLLs were not compared.");
        return;
    }
    typedef LONG(WINAPI * OpenKeyCall)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
    typedef LONG(WINAPI * EnumValueCall)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE,
                                         LPDWORD);
    typedef LONG(WINAPI * CloseKeyCall)(HKEY);
    OpenKeyCall openKey = Lookup<OpenKeyCall>(L"advapi32.dll", "RegOpenKeyExW");
    EnumValueCall enumValue = Lookup<EnumValueCall>(L"advapi32.dll", "RegEnumValueW");
    CloseKeyCall closeKey = Lookup<CloseKeyCall>(L"advapi32.dll", "RegCloseKey");
    HKEY key = nullptr;
    LONG opened = openKey && enumValue && closeKey
                      ? openKey(HKEY_LOCAL_MACHINE,
                                L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs",
                                0, KEY_READ, &key)
                      : (LONG)ERROR_PROC_NOT_FOUND;
    if (opened != ERROR_SUCCESS) {
        CallFailedLine(report, Outcome::Info, L"RegOpenKeyExW", (DWORD)opened,
                       L"известные DLL не сверены", L"the known DLLs were not compared");
        return;
    }
    std::vector<std::wstring> known;
    for (DWORD index = 0;; ++index) {
        wchar_t value[256], data[256];
        DWORD valueLength = 256, dataLength = sizeof data - sizeof(wchar_t), type = 0;
        LONG got = enumValue(key, index, value, &valueLength, nullptr, &type,
                             reinterpret_cast<BYTE *>(data), &dataLength);
        if (got == ERROR_NO_MORE_ITEMS)
            break;
        if (got != ERROR_SUCCESS) {
            CallFailedLine(report, Outcome::Info, L"RegEnumValueW", (DWORD)got,
                           L"известные DLL после " + Number(index) + L"-й не прочитаны",
                           L"the known DLLs after the first " + Number(index) + L" were not read");
            break;
        }
        if (type == REG_SZ) {
            data[dataLength / sizeof(wchar_t)] = L'\0';
            known.push_back(data);
        }
    }
    LONG closed = closeKey(key);
    if (closed != ERROR_SUCCESS)
        CallFailedLine(report, Outcome::Info, L"RegCloseKey", (DWORD)closed,
                       L"ключ KnownDLLs не закрыт", L"the KnownDLLs key was not closed");
    // A static import that is no known DLL is looked for by Windows' own
    // search before nbq.exe runs, its folder first; a delayed one nbq.exe
    // loads itself from the system folder by its full path.
    auto isKnown = [&known](const std::wstring &dll) {
        for (const std::wstring &k : known)
            if (lstrcmpiW(k.c_str(), dll.c_str()) == 0)
                return true;
        return false;
    };
    std::wstring yes, byPath, searched;
    for (const ImportedDll &dll : dlls) {
        std::wstring &list = isKnown(dll.name) ? yes : dll.delayed ? byPath : searched;
        list += (list.empty() ? L"" : L", ") + dll.name;
    }
    std::wstring none = L"—";
    Add(report, searched.empty() ? Outcome::Info : Outcome::Fail,
        L"DLL из таблиц импорта nbq.exe: известные DLL этой Windows: " +
            (yes.empty() ? none : yes) + L"; NBQ загружает из системной папки по полному пути: " +
            (byPath.empty() ? none : byPath) +
            (searched.empty()
                 ? L"."
                 : L"; не известные, и Windows ищет их до запуска NBQ, сначала в его папке: " +
                       searched +
                       L". Что сделать: сообщить разработчикам NBQ, приложив этот отчёт."),
        L"DLLs of nbq.exe's import tables: known DLLs of this Windows: " +
            (yes.empty() ? none : yes) + L"; NBQ loads from the system folder by full path: " +
            (byPath.empty() ? none : byPath) +
            (searched.empty() ? L"."
                              : L"; not known, so Windows looks for them before NBQ runs, in "
                                L"its folder first: " +
                                    searched + L". To do: send this report to NBQ's developers."));
    // The DLLs that system DLLs load by bare name: nbq.exe loads them
    // first by their full path, so they come from the system folder
    // whether or not they are known DLLs here.
    std::wstring aheadKnown, aheadOthers;
    for (const char *ahead : kLoadedAhead) {
        std::wstring dll(ahead, ahead + std::strlen(ahead));
        std::wstring &list = isKnown(dll) ? aheadKnown : aheadOthers;
        list += (list.empty() ? L"" : L", ") + dll;
    }
    Add(report, Outcome::Info,
        L"DLL, которые системные DLL загружают по имени, NBQ загружает заранее из системной "
        L"папки по полному пути: известные DLL этой Windows: " +
            (aheadKnown.empty() ? none : aheadKnown) + L"; прочие: " +
            (aheadOthers.empty() ? none : aheadOthers) + L".",
        L"DLLs that system DLLs load by name, NBQ loads ahead from the system folder by full "
        L"path: known DLLs of this Windows: " +
            (aheadKnown.empty() ? none : aheadKnown) + L"; the others: " +
            (aheadOthers.empty() ? none : aheadOthers) + L".");
}

} // namespace

std::wstring ShownPath(const std::wstring &path) {
    std::wstring shown = path;
    HideFolders(&shown, false);
    return shown;
}

void HideProfile(Report *report) {
    for (Line &line : report->lines) {
        HideFolders(&line.russian, true);
        HideFolders(&line.english, true);
    }
}

void AddFailedCall(Report *report, const wchar_t *call, DWORD error, const std::wstring &russian,
                   const std::wstring &english) {
    CallFailedLine(report, Outcome::Info, call, error, russian, english);
}

void CheckMachine(Report *report) {
    CheckWindows(report);
    CheckCodePage(report);
    CheckScale(report);
    CheckClock(report);
    CheckDllSearch(report);
    CheckNotepad(report);
    CheckTemp(report);
}

bool CheckNbqFile(Report *report, const std::wstring &nbqPath) {
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    if (!GetFileAttributesExW(nbqPath.c_str(), GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DWORD error = GetLastError();
        if (!(attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            CallFailedLine(report, Outcome::Fail, L"GetFileAttributesExW", error,
                           L"nbq.exe (" + nbqPath + L") не проверен и не запущен",
                           L"nbq.exe (" + nbqPath + L") was neither checked nor started");
            return false;
        }
        Add(report, Outcome::Fail,
            L"nbq.exe нет рядом с nbq-check.exe (" + nbqPath +
                L"): проверить программу нельзя. Что сделать: распаковать весь архив в одну "
                L"папку и запустить nbq-check.exe оттуда.",
            L"No nbq.exe beside nbq-check.exe (" + nbqPath +
                L"): the program cannot be checked. To do: unpack the whole zip into one "
                L"folder and start nbq-check.exe there.");
        return false;
    }
    FileHashes hashes;
    ULONGLONG size = (ULONGLONG)attributes.nFileSizeHigh << 32 | attributes.nFileSizeLow;
    if (!HashFile(nbqPath, &hashes)) {
        DWORD error = GetLastError();
        Add(report, Outcome::Fail,
            L"nbq.exe не читается (CreateFileW/ReadFile, ошибка " + Number(error) +
                L"): возможно, его держит антивирус. Что сделать: распаковать архив заново.",
            L"nbq.exe cannot be read (CreateFileW/ReadFile, error " + Number(error) +
                L"): an antivirus may hold it. To do: unpack the zip again.");
        return false;
    }
    Add(report, Outcome::Info,
        L"nbq.exe: " + nbqPath + L", " + Number(size) + L" байт, SHA-256 " + hashes.asIs +
            (hashes.signedFile ? L", без подписи " + hashes.unsignedBuild : L"") + L".",
        L"nbq.exe: " + nbqPath + L", " + Number(size) + L" bytes, SHA-256 " + hashes.asIs +
            (hashes.signedFile ? L", without its signature " + hashes.unsignedBuild : L"") + L".");
    // The build this nbq-check was made with, signed or not: any other
    // nbq.exe is not started, whatever else it carries.
    bool ours = hashes.unsignedBuild == KitNbqSha256();
    if (ours)
        Add(report, Outcome::Pass,
            L"nbq.exe — тот, с которым собран этот nbq-check (SHA-256 сборки без подписи " +
                KitNbqSha256() + L").",
            L"nbq.exe is the one this nbq-check was built with (SHA-256 of the build without a "
            L"signature " +
                KitNbqSha256() + L").");
    else
        Add(report, Outcome::Fail,
            L"Это не nbq.exe этого набора: возьмите набор заново. (SHA-256 без подписи " +
                hashes.unsignedBuild + L", у nbq.exe набора " + KitNbqSha256() +
                L".) Он не запускается.",
            L"Not the nbq.exe of this kit: get the kit again. (SHA-256 without a signature " +
                hashes.unsignedBuild + L", the kit's nbq.exe has " + KitNbqSha256() +
                L".) It is not started.");
    CheckSums(report, nbqPath.substr(0, nbqPath.rfind(L'\\')), hashes, ours);

    std::wstring zone;
    DWORD zoneError = 0;
    if (ZoneMark(nbqPath, &zone, &zoneError))
        Add(report, Outcome::Info,
            L"nbq.exe помечен как скачанный (Zone.Identifier, ZoneId=" + zone +
                L"): при первом запуске Windows предупредит. Что сделать: «Свойства» → "
                L"«Разблокировать» (лучше у архива до распаковки).",
            L"nbq.exe carries the download mark (Zone.Identifier, ZoneId=" + zone +
                L"): Windows warns at the first start. To do: Properties, Unblock (best on the "
                L"zip before unpacking).");
    else if (!zoneError)
        Add(report, Outcome::Info, L"nbq.exe не помечен как скачанный (нет Zone.Identifier).",
            L"nbq.exe carries no download mark (no Zone.Identifier).");
    if (zoneError)
        CallFailedLine(report, Outcome::Info, L"CreateFileW/ReadFile", zoneError,
                       L"пометка о скачивании (Zone.Identifier) не проверена",
                       L"the download mark (Zone.Identifier) was not checked");

    if (!hashes.signedFile) {
        Add(report, Outcome::Info,
            L"nbq.exe не подписан: Windows назовёт издателя «Неизвестный издатель».",
            L"nbq.exe is not signed: Windows names the publisher \"Неизвестный издатель\" "
            L"(unknown).");
    } else {
        LONG trust = TrustOf(report, nbqPath);
        if (trust == ERROR_SUCCESS)
            Add(report, Outcome::Pass,
                L"nbq.exe подписан, и Windows считает подпись действительной.",
                L"nbq.exe is signed and Windows considers the signature valid.");
        else if (!ours)
            Add(report, Outcome::Info,
                L"nbq.exe подписан, но Windows не принимает подпись (0x" +
                    Hex((unsigned long)trust, 8) + L"), как и следует для изменённого файла.",
                L"nbq.exe is signed but Windows does not accept the signature (0x" +
                    Hex((unsigned long)trust, 8) + L"), as fits a changed file.");
        else
            Add(report, Outcome::Fail,
                L"nbq.exe подписан, но Windows не принимает подпись (0x" +
                    Hex((unsigned long)trust, 8) +
                    L"): файл изменён или сертификат не доверенный. Что сделать: взять выпуск "
                    L"заново у того, кто его распространяет.",
                L"nbq.exe is signed but Windows does not accept the signature (0x" +
                    Hex((unsigned long)trust, 8) +
                    L"): the file was changed or the certificate is not trusted. To do: get the "
                    L"release again from its distributor.");
    }
    CheckKnownDlls(report, nbqPath);
    return ours;
}
