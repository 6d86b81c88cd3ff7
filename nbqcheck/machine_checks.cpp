// The checks that need no printer and no running nbq.exe: the real Windows
// version, the code page for programs without Unicode, the scale Windows
// applies to nbq.exe, the system's Notepad, TEMP, and nbq.exe's own file
// (hash, download mark, signature). Calls newer than Windows XP are looked
// up with GetProcAddress, so the check starts everywhere nbq.exe does.
#include "nbqcheck/checks.h"

#include "nbqcheck/sha256.h"

#include "winshared/export_limits.h"
#include "winshared/system_function.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstring>

namespace {

// A function a newer Windows has, or nullptr.
template <typename Call> Call Lookup(const wchar_t *module, const char *name) {
    return SystemFunction<Call>(GetModuleHandleW(module), name);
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

// Whether this process is a 32-bit one on a 64-bit Windows. IsWow64Process
// came with XP SP2.
bool SixtyFourBit() {
    typedef BOOL(WINAPI * IsWow64Call)(HANDLE, PBOOL);
    IsWow64Call call = Lookup<IsWow64Call>(L"kernel32.dll", "IsWow64Process");
    BOOL wow = FALSE;
    return call && call(GetCurrentProcess(), &wow) && wow;
}

void CheckWindows(Report *report) {
    RealVersion v;
    if (!GetRealVersion(&v)) {
        Add(report, Outcome::Fail, L"Версию Windows узнать не удалось (RtlGetVersion).",
            L"The Windows version could not be read (RtlGetVersion).");
        return;
    }
    std::wstring bits = SixtyFourBit() ? L"64" : L"32";
    std::wstring numbers = Number(v.major) + L"." + Number(v.minor) + L", build " +
                           Number(v.build) +
                           (v.servicePackName.empty() ? L"" : L", " + v.servicePackName);
    std::wstring name = WindowsName(v) + (v.server ? L" (server)" : L"") + L" (" + numbers + L")";
    bool old = v.major < 5 || (v.major == 5 && v.minor == 0);
    bool xpBeforeSp3 = v.major == 5 && v.minor == 1 && v.servicePack < 3;
    if (old || xpBeforeSp3) {
        Add(report, Outcome::Fail,
            name + L", " + bits +
                L"-разрядная: NBQ работает на Windows XP SP3 и новее; установите пакет "
                L"обновления 3 или используйте другой компьютер.",
            name + L", " + bits +
                L"-bit: NBQ runs on Windows XP SP3 and later; install Service Pack 3 or use "
                L"another computer.");
        return;
    }
    Add(report, Outcome::Pass, name + L", " + bits + L"-разрядная: поддерживается.",
        name + L", " + bits + L"-bit: supported.");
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
    if (acp == 65001) {
        Add(report, Outcome::Fail,
            L"Кодовая страница программ без Юникода: 65001 (UTF-8): тексты NBQ видны как "
            L"«Ïîëó÷åíèå» или знаки вопроса. Что сделать: intl.cpl → «Дополнительно» → "
            L"«Изменить язык системы...», снять флажок «Бета-версия: Использовать Юникод "
            L"(UTF-8) для поддержки языка во всем мире», перезагрузить.",
            L"Code page for non-Unicode programs: 65001 (UTF-8): NBQ's texts show as wrong "
            L"letters or question marks. To do: intl.cpl, Administrative, Change system "
            L"locale..., clear \"Beta: Use Unicode UTF-8 for worldwide language support\", "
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
// at. Where Windows stretches such a program (8.1 and later above 100 %),
// it reports the desktop's real size beside the stretched one.
void CheckScale(Report *report) {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    int shown = GetDeviceCaps(screen, VERTRES);
    int real = GetDeviceCaps(screen, DESKTOPVERTRES);
    ReleaseDC(nullptr, screen);
    std::wstring laidOut = Number(dpi) + L" DPI (" + Number(dpi * 100 / 96) + L" %)";
    if (shown > 0 && real > shown) {
        std::wstring stretch = Number(real * 100 / shown) + L" %";
        Add(report, Outcome::Info,
            L"Масштаб: окно NBQ раскладывается при " + laidOut +
                L", и Windows растягивает его "
                L"на " +
                stretch + L": текст слегка размыт, расположение то же.",
            L"Scale: NBQ's dialog is laid out at " + laidOut + L" and Windows stretches it by " +
                stretch + L": text slightly blurred, layout unchanged.");
        return;
    }
    Add(report, Outcome::Info, L"Масштаб: окно NBQ раскладывается при " + laidOut + L".",
        L"Scale: NBQ's dialog is laid out at " + laidOut + L".");
}

void CheckNotepad(Report *report) {
    std::wstring notepad = SystemNotepad();
    if (notepad.empty())
        notepad = L"?\\notepad.exe";
    if (GetFileAttributesW(notepad.c_str()) != INVALID_FILE_ATTRIBUTES) {
        Add(report, Outcome::Pass, L"Блокнот есть: " + notepad + L".",
            L"Notepad is there: " + notepad + L".");
        return;
    }
    Add(report, Outcome::Fail,
        L"Блокнота нет (" + notepad +
            L"): «Открыть отчёт в блокноте» запишет файл, но ничего не откроется. Что сделать: "
            L"установить Блокнот («Параметры» → «Приложения» → «Дополнительные компоненты» или "
            L"Microsoft Store).",
        L"No Notepad (" + notepad +
            L"): \"Открыть отчёт в блокноте\" writes the file and nothing opens. To do: install "
            L"Notepad (Settings, Apps, Optional features, or the Microsoft Store).");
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
            L"Переменная TEMP не задана: «Открыть отчёт в блокноте» ничего не откроет. Что "
            L"сделать: задать TEMP (обычно %USERPROFILE%\\AppData\\Local\\Temp).",
            L"TEMP is not set: \"Открыть отчёт в блокноте\" opens nothing. To do: set TEMP "
            L"(usually %USERPROFILE%\\AppData\\Local\\Temp).");
        return;
    }
    std::wstring shown = L"TEMP = " + temp;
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
    if (lost || ansiLength == 0) {
        Add(report, Outcome::Fail,
            shown + L": в пути есть буквы, которых нет в кодовой странице, и NBQ не сможет "
                    L"создать Info.nbq: кнопка «Открыть отчёт в блокноте» ничего не сделает. "
                    L"Что сделать: задать TEMP с латинскими буквами (например C:\\Temp).",
            shown + L": the path has letters the code page lacks, so NBQ cannot create "
                    L"Info.nbq and \"Открыть отчёт в блокноте\" does nothing. To do: set TEMP "
                    L"to a path in plain letters (e.g. C:\\Temp).");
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
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!writable) {
        Add(report, Outcome::Fail,
            shown + L": записать туда файл не удалось (ошибка " + Number(error) +
                L"): «Открыть отчёт в блокноте» ничего не откроет. Что сделать: задать TEMP, "
                L"куда можно писать.",
            shown + L": a file could not be written there (error " + Number(error) +
                L"): \"Открыть отчёт в блокноте\" opens nothing. To do: set a writable TEMP.");
        return;
    }
    ULARGE_INTEGER free = {};
    if (GetDiskFreeSpaceExW(temp.c_str(), &free, nullptr, nullptr) && free.QuadPart < kReportRoom) {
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
// program writes beside a downloaded file; NTFS only.
bool ZoneMark(const std::wstring &path, std::wstring *zone) {
    std::wstring stream = path + L":Zone.Identifier";
    HANDLE file = CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char text[512] = "";
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    text[got] = '\0';
    const char *id = std::strstr(text, "ZoneId=");
    zone->clear();
    if (id)
        for (const char *c = id + 7; *c >= '0' && *c <= '9'; ++c)
            zone->push_back((wchar_t)*c);
    return true;
}

// Whether the file carries an Authenticode signature at all: the PE
// header's security directory is not empty.
bool CarriesSignature(const std::wstring &path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char head[1024] = {};
    DWORD got = 0;
    ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    if (got < 0x40)
        return false;
    DWORD pe = 0;
    std::memcpy(&pe, head + 0x3C, sizeof pe);
    // PE32: the optional header starts 24 bytes after "PE\0\0"; its data
    // directories at 96, the security directory is the fifth (8 bytes each).
    // Compared as a remainder, so a forged offset cannot wrap past the end.
    const DWORD entry = 24 + 96 + 4 * 8;
    if (pe > got || got - pe < entry + 8)
        return false;
    DWORD size = 0;
    std::memcpy(&size, head + pe + entry + 4, sizeof size);
    return size != 0;
}

// WinVerifyTrust's verdict on the file's signature, the one Windows' own
// dialogs rely on; without touching the network.
LONG TrustOf(const std::wstring &path) {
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
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return status;
}

} // namespace

void CheckMachine(Report *report) {
    CheckWindows(report);
    CheckCodePage(report);
    CheckScale(report);
    CheckNotepad(report);
    CheckTemp(report);
}

bool CheckNbqFile(Report *report, const std::wstring &nbqPath) {
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    if (!GetFileAttributesExW(nbqPath.c_str(), GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Add(report, Outcome::Fail,
            L"nbq.exe нет рядом с nbq-check.exe (" + nbqPath +
                L"): проверить программу нельзя. Что сделать: распаковать весь архив в одну "
                L"папку и запустить nbq-check.exe оттуда.",
            L"No nbq.exe beside nbq-check.exe (" + nbqPath +
                L"): the program cannot be checked. To do: unpack the whole zip into one "
                L"folder and start nbq-check.exe there.");
        return false;
    }
    std::wstring hash;
    ULONGLONG size = (ULONGLONG)attributes.nFileSizeHigh << 32 | attributes.nFileSizeLow;
    if (!FileSha256(nbqPath, &hash)) {
        DWORD error = GetLastError();
        Add(report, Outcome::Fail,
            L"nbq.exe не читается (ошибка " + Number(error) +
                L"): возможно, его держит антивирус. Что сделать: распаковать архив заново.",
            L"nbq.exe cannot be read (error " + Number(error) +
                L"): an antivirus may hold it. To do: unpack the zip again.");
        return false;
    }
    Add(report, Outcome::Info,
        L"nbq.exe: " + nbqPath + L", " + Number(size) + L" байт, SHA-256 " + hash +
            L" (сравните с SHA256SUMS.txt).",
        L"nbq.exe: " + nbqPath + L", " + Number(size) + L" bytes, SHA-256 " + hash +
            L" (compare with SHA256SUMS.txt).");

    std::wstring zone;
    if (ZoneMark(nbqPath, &zone))
        Add(report, Outcome::Info,
            L"nbq.exe помечен как скачанный (Zone.Identifier, ZoneId=" + zone +
                L"): при первом запуске Windows предупредит. Что сделать: «Свойства» → "
                L"«Разблокировать» (лучше у архива до распаковки).",
            L"nbq.exe carries the download mark (Zone.Identifier, ZoneId=" + zone +
                L"): Windows warns at the first start. To do: Properties, Unblock (best on the "
                L"zip before unpacking).");
    else
        Add(report, Outcome::Info, L"nbq.exe не помечен как скачанный (нет Zone.Identifier).",
            L"nbq.exe carries no download mark (no Zone.Identifier).");

    if (!CarriesSignature(nbqPath)) {
        Add(report, Outcome::Info,
            L"nbq.exe не подписан: Windows назовёт издателя «Неизвестный издатель».",
            L"nbq.exe is not signed: Windows names the publisher \"Неизвестный издатель\" "
            L"(unknown).");
        return true;
    }
    LONG trust = TrustOf(nbqPath);
    if (trust == ERROR_SUCCESS)
        Add(report, Outcome::Pass, L"nbq.exe подписан, и Windows считает подпись действительной.",
            L"nbq.exe is signed and Windows considers the signature valid.");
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
    return true;
}
