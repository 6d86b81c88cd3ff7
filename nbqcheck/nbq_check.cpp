// nbq-check: the check a technician or a distributor runs on a real
// Windows beside nbq.exe. It looks at the machine, at the printer as NBQ
// would find it, and at the real nbq.exe, which it starts and works through
// the window system, then writes one line per check (PASS, FAIL with what a
// technician would see and what to do, INFO) and a verdict into
// nbq-check-report.txt beside itself (in TEMP when that folder is read-only)
// and opens it in the system's Notepad.
//
// It changes nothing on the machine but that file and what nbq.exe itself
// does. Its texts are Unicode throughout and the report is UTF-8 with a
// byte-order mark, so the report reads the same whatever code page the
// machine has: the code page is one of the things it checks. The one
// argument it reads is /yes, which answers the question before the
// printer is read, for scripts. Exit code 0 when nothing failed, 1 when a
// check failed, 2 when the report could not be written.
#include "nbqcheck/checks.h"
#include "nbqcheck/start_texts.h"

#include "app/texts.h"
#include "resources/version.h"
#include "winshared/json_out.h"

#include <shellapi.h>

namespace {

const wchar_t kReportName[] = L"nbq-check-report.txt";
const wchar_t kVersion[] = NBQ_WIDE(NBQ_VERSION_TEXT);

const wchar_t *Tag(Outcome outcome) {
    switch (outcome) {
    case Outcome::Pass:
        return L"PASS";
    case Outcome::Fail:
        return L"FAIL";
    case Outcome::Info:
        break;
    }
    return L"INFO";
}

// The whole file: a byte-order mark (Notepad on XP reads UTF-8 only with
// it), CRLF line ends.
std::string ReportBytes(const Report &report) {
    std::string bytes = "\xEF\xBB\xBF";
    for (const Line &line : report.lines)
        bytes += json_out::Utf8(std::wstring(Tag(line.outcome)) + L" | " + line.russian + L" | " +
                                line.english) +
                 "\r\n";
    return bytes;
}

bool WriteFileWhole(const std::wstring &path, const std::string &bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool whole = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) &&
                 written == bytes.size();
    return CloseHandle(file) && whole;
}

void OpenInNotepad(const std::wstring &path) {
    std::wstring notepad = SystemNotepad();
    if (notepad.empty())
        return;
    std::wstring argument = L"\"" + path + L"\"";
    ShellExecuteW(nullptr, L"open", notepad.c_str(), argument.c_str(), nullptr, SW_SHOWNORMAL);
}

bool AskToRead() {
    return MessageBoxW(nullptr,
                       L"Подключён принтер, который возьмёт NBQ. Прочитать его системный отчёт "
                       L"один раз через nbq.exe (как кнопкой «Получить данные»)? Настройки "
                       L"принтера не меняются.\n\nA printer NBQ would take is attached. Read its "
                       L"system report once through nbq.exe? No printer setting changes.",
                       L"nbq-check", MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

bool OnlyYes() {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    bool yes = arguments && count >= 2 && lstrcmpiW(arguments[1], L"/yes") == 0;
    LocalFree(arguments);
    return yes;
}

unsigned long Failures(const Report &report) {
    unsigned long failed = 0;
    for (const Line &line : report.lines)
        failed += line.outcome == Outcome::Fail;
    return failed;
}

void Verdict(Report *report) {
    unsigned long failed = Failures(*report);
    if (!failed) {
        Add(report, Outcome::Info, L"ИТОГ: всё проверенное в порядке.",
            L"VERDICT: everything checked is in order.");
        return;
    }
    Add(report, Outcome::Info,
        L"ИТОГ: не прошло проверок: " + Number(failed) + L" (строки FAIL выше, с тем, что делать).",
        L"VERDICT: checks failed: " + Number(failed) +
            L" (the FAIL lines above, with what to do).");
}

} // namespace

std::wstring Number(unsigned long long value) {
    std::wstring digits;
    do {
        digits.insert(digits.begin(), (wchar_t)(L'0' + value % 10));
        value /= 10;
    } while (value);
    return digits;
}

std::wstring Hex(unsigned long value, int digits) {
    std::wstring text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text.push_back(L"0123456789ABCDEF"[(value >> shift) & 0xF]);
    return text;
}

std::wstring Quoted(const std::wstring &text) {
    return L"«" + text + L"»";
}

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring own(path, length < MAX_PATH ? length : 0);
    size_t slash = own.rfind(L'\\');
    return slash == std::wstring::npos ? L"." : own.substr(0, slash);
}

std::wstring SystemNotepad() {
    wchar_t folder[MAX_PATH] = L"";
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(folder) + L"\\notepad.exe" : L"";
}

std::wstring TempFolder() {
    wchar_t value[1024] = L"";
    DWORD length = GetEnvironmentVariableW(L"TEMP", value, 1024);
    return length && length < 1024 ? value : L"";
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (int failed = HardenedStart(kCheckStartTexts))
        return failed;
    bool yes = OnlyYes();
    std::wstring folder = OwnFolder();
    Report report;
    Add(&report, Outcome::Info,
        L"nbq-check " + std::wstring(kVersion) + L": проверка NBQ на этом компьютере.",
        L"nbq-check " + std::wstring(kVersion) + L": a check of NBQ on this computer.");
    CheckMachine(&report);
    std::wstring nbq = folder + L"\\nbq.exe";
    bool present = CheckNbqFile(&report, nbq);
    bool printer = CheckPrinters(&report);
    bool held = false;
    if (present) {
        bool read = printer && (yes || AskToRead());
        if (printer && !read)
            Add(&report, Outcome::Info, L"Чтение отчёта принтера пропущено (ответ «Нет»).",
                L"Reading the printer's report skipped (answered No).");
        Cycle cycle = !printer ? Cycle::NoPrinter : read ? Cycle::Acquire : Cycle::Skip;
        held = CheckNbqDialog(&report, nbq, cycle);
    }
    // What remains of the printers and the account: the device paths lost
    // their instance segment (printer_checks.cpp), the account's folder
    // its name (HideProfile).
    Add(&report, Outcome::Info,
        L"О принтерах и USB-устройствах здесь только коды производителя и изделия (VID, PID) и "
        L"класс интерфейса, без их серийных номеров USB" +
            std::wstring(held ? L"; из данных прочитанного принтера — модель, серийный номер, "
                                L"версия, номер CRUM и размер отчёта, сам отчёт принтера сюда не "
                                L"записан"
                              : L"; данных принтера нет") +
            L". Пути в папке учётной записи показаны как %USERPROFILE% и %TEMP%, без её имени.",
        L"Of printers and USB devices this report holds only the vendor and product ids (VID, "
        L"PID) and the interface class, not their USB serial numbers" +
            std::wstring(held ? L"; of the printer read, the model, serial number, version, CRUM "
                                L"number and the report's size, not the printer's report itself"
                              : L"; no data of a printer") +
            L". Paths in the Windows account's folder are shown as %USERPROFILE% and %TEMP%, "
            L"without its name.");
    HideProfile(&report);
    Verdict(&report);

    std::string bytes = ReportBytes(report);
    std::wstring path = folder + L"\\" + kReportName;
    if (!WriteFileWhole(path, bytes)) {
        std::wstring temp = TempFolder();
        path = (temp.empty() ? L"." : temp) + L"\\" + kReportName;
        if (!WriteFileWhole(path, bytes))
            return 2;
    }
    OpenInNotepad(path);
    return Failures(report) ? 1 : 0;
}
