// nbq-check: the check a technician or a distributor runs on a real
// Windows beside nbq.exe. It looks at the machine, at the printer as NBQ
// would find it, and at the real nbq.exe, which it starts and works through
// the window system, then writes one line per check (PASS, FAIL with what a
// technician would see and what to do, INFO) and a verdict, first and
// last, into nbq-check-report.txt beside itself (in TEMP when that folder
// is read-only) and opens it in the system's Notepad, or names it in a box
// when Notepad does not open.
//
// It changes nothing on the machine but that file and what nbq.exe itself
// does. Its texts are Unicode throughout and the report is UTF-8 with a
// byte-order mark, so the report reads the same whatever code page the
// machine has: the code page is one of the things it checks. The one
// argument it reads is /yes, which answers the question before the
// printer is read, for scripts. Exit code 0 when nothing failed, 1 when a
// check failed, 2 when no report was written (its own folder unknown, the
// report not made or not written), which a box then says.
#include "nbqcheck/checks.h"
#include "nbqcheck/nbq_texts.h"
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

// The report is read in Notepad as it opens: word wrap off, about 100
// columns in view. So the verdict comes first and again last, and each
// check is a block of its own, the outcome in front, the Russian and the
// English each starting a line, every line wrapped to kWidth columns.
const size_t kWidth = 100;
const size_t kTagWidth = 6;      // "PASS  ": where a block's texts start
const size_t kContinuation = 2;  // further indent of a wrapped line

bool PathStart(const std::wstring &word) {
    size_t at = word.find_first_not_of(L"(«\"");
    if (at == std::wstring::npos)
        return false;
    std::wstring w = word.substr(at);
    if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\')
        return true;
    if (w.compare(0, 2, L"\\\\") == 0)
        return true;
    size_t close = w.find(L'%', 1);
    return w[0] == L'%' && close != std::wstring::npos && close + 1 < w.size() &&
           w[close + 1] == L'\\';
}

// A path may hold spaces ("C:\Documents and Settings\...", "Program Files")
// and is never broken: from a word that starts a path, a space stays a
// space of the path while one of the next kPathWords words holds a
// backslash (a folder's name of up to that many words). Those spaces
// become U+00A0 here, as Unbroken() makes them, and plain spaces again once
// the lines are cut.
const size_t kPathWords = 6;

std::wstring JoinPaths(const std::wstring &text) {
    std::vector<size_t> starts; // where each word starts
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != L' ' && (i == 0 || text[i - 1] == L' '))
            starts.push_back(i);
    auto word = [&](size_t n) {
        size_t end = text.find(L' ', starts[n]);
        return text.substr(starts[n], end == std::wstring::npos ? std::wstring::npos
                                                                 : end - starts[n]);
    };
    std::wstring joined = text;
    bool inPath = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        std::wstring w = word(n);
        if (PathStart(w))
            inPath = true;
        if (!inPath)
            continue;
        bool goesOn = false;
        for (size_t ahead = n + 1; ahead < starts.size() && ahead <= n + kPathWords; ++ahead) {
            std::wstring next = word(ahead);
            if (PathStart(next))
                break;
            if (next.find(L'\\') != std::wstring::npos) {
                goesOn = true;
                break;
            }
        }
        if (!goesOn) {
            inPath = false;
            continue;
        }
        for (size_t i = starts[n] + w.size(); i < starts[n + 1]; ++i)
            joined[i] = L'\u00A0';
    }
    return joined;
}

// `text` cut at spaces into lines of at most `first` characters, then
// `rest`; a word longer than that (a path, a hash) stands whole on a line
// of its own. A run of spaces is never cut, so the text reads back by
// joining the lines with one space each.
std::vector<std::wstring> Wrapped(const std::wstring &text, size_t first, size_t rest) {
    std::wstring joined = JoinPaths(text);
    auto breakable = [&](size_t i) {
        return joined[i] == L' ' && i > 0 && joined[i - 1] != L' ' && i + 1 < joined.size() &&
               joined[i + 1] != L' ';
    };
    std::vector<std::wstring> lines;
    size_t from = 0;
    while (true) {
        size_t width = lines.empty() ? first : rest;
        size_t cut = std::wstring::npos;
        if (joined.size() - from > width) {
            for (size_t i = from + width; i > from && cut == std::wstring::npos; --i)
                if (breakable(i))
                    cut = i;
            for (size_t i = from + width + 1; i < joined.size() && cut == std::wstring::npos; ++i)
                if (breakable(i))
                    cut = i;
        }
        std::wstring line = joined.substr(from, cut == std::wstring::npos ? cut : cut - from);
        for (wchar_t &c : line)
            if (c == L'\u00A0')
                c = L' ';
        lines.push_back(line);
        if (cut == std::wstring::npos)
            return lines;
        from = cut + 1;
    }
}

// One paragraph: its first line after `lead`, the rest indented under it.
std::wstring Paragraph(const std::wstring &lead, size_t indent, const std::wstring &text) {
    std::wstring out;
    std::wstring under(indent + kContinuation, L' ');
    std::vector<std::wstring> lines =
        Wrapped(text, kWidth - indent, kWidth - indent - kContinuation);
    for (size_t i = 0; i < lines.size(); ++i)
        out += (i ? under : lead) + lines[i] + L"\r\n";
    return out;
}

std::wstring Block(const Line &line) {
    std::wstring tag = Tag(line.outcome);
    tag.resize(kTagWidth, L' ');
    return Paragraph(tag, kTagWidth, line.russian) +
           Paragraph(std::wstring(kTagWidth, L' '), kTagWidth, line.english);
}

// The whole file: a byte-order mark (Notepad on XP reads UTF-8 only with
// it), CRLF line ends, the verdict, the checks, the verdict.
bool ReportBytes(const Report &report, const Line &verdict, std::string *bytes,
                 Failed *failed) {
    std::wstring ruler(kWidth, L'=');
    std::wstring verdictText =
        Paragraph(L"", 0, verdict.russian) + Paragraph(L"", 0, verdict.english);
    std::wstring text = verdictText + ruler + L"\r\n";
    for (const Line &line : report.lines)
        text += L"\r\n" + Block(line);
    text += L"\r\n" + ruler + L"\r\n" + verdictText;
    if (!json_out::ToUtf8(text, bytes)) {
        *failed = FailedCall(L"WideCharToMultiByte");
        return false;
    }
    bytes->insert(0, "\xEF\xBB\xBF");
    return true;
}

bool WriteFileWhole(const std::wstring &path, const std::string &bytes, Failed *failed) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *failed = FailedCall(L"CreateFileW");
        return false;
    }
    DWORD written = 0;
    bool whole = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) &&
                 written == bytes.size();
    if (!whole)
        *failed = FailedCall(L"WriteFile");
    if (!CloseHandle(file) && whole) {
        *failed = FailedCall(L"CloseHandle");
        whole = false;
    }
    return whole;
}

// The box a double-clicked check ends with when there is no report to
// open in Notepad, or no report at all.
void Box(const std::wstring &text) {
    MessageBoxW(nullptr, text.c_str(), L"nbq-check", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

// Opens the report in the system's Notepad; when that fails, a box says
// where the report is.
void OpenInNotepad(const std::wstring &path) {
    std::wstring notepad = SystemNotepad();
    Failed failed = FailedCall(L"GetSystemDirectoryW");
    if (!notepad.empty()) {
        std::wstring argument = L"\"" + path + L"\"";
        INT_PTR result = (INT_PTR)ShellExecuteW(nullptr, L"open", notepad.c_str(),
                                                argument.c_str(), nullptr, SW_SHOWNORMAL);
        if (result > 32)
            return;
        failed = {L"ShellExecuteW", (DWORD)result};
    }
    Box(L"Отчёт проверки записан, но Блокнот не открылся (" + InRussian(failed) +
        L"). Откройте файл сами:\n" + path + L"\n\nThe check's report is written, but Notepad "
        L"did not open (" + InEnglish(failed) + L"). Open the file yourself:\n" + path);
}

// The question before the printer is read; false when it was answered
// No or could not be asked (*asked false, *failed the call).
bool AskToRead(bool *asked, Failed *failed) {
    std::wstring question =
        L"Подключён принтер, который возьмёт NBQ. Прочитать его системный отчёт один раз через "
        L"nbq.exe (как кнопкой " + Quoted(NbqControlText(IDC_GET_DATA_BUTTON)) +
        L")? Настройки принтера не меняются.\n\nA printer NBQ would take is attached. Read its "
        L"system report once through nbq.exe? No printer setting changes.";
    int answer = MessageBoxW(nullptr, question.c_str(), L"nbq-check",
                             MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    *asked = answer != 0;
    if (!*asked)
        *failed = FailedCall(L"MessageBoxW");
    return answer == IDYES;
}

// Whether the one argument is /yes; false with *failed when the argument
// list cannot be had, so /yes is not taken.
bool OnlyYes(bool *known, Failed *failed) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    *known = arguments != nullptr;
    if (!arguments) {
        *failed = FailedCall(L"CommandLineToArgvW");
        return false;
    }
    bool yes = count >= 2 && lstrcmpiW(arguments[1], L"/yes") == 0;
    LocalFree(arguments);
    return yes;
}

unsigned long Failures(const Report &report) {
    unsigned long failed = 0;
    for (const Line &line : report.lines)
        failed += line.outcome == Outcome::Fail;
    return failed;
}

// Said first and last, so the same words fit both places.
Line Verdict(const Report &report) {
    unsigned long failed = Failures(report);
    if (!failed)
        return {Outcome::Info, L"ИТОГ: всё проверенное в порядке.",
                L"VERDICT: everything checked is in order."};
    return {Outcome::Info,
            L"ИТОГ: не прошло проверок: " + Number(failed) + L" (что делать, сказано в блоках FAIL).",
            L"VERDICT: checks failed: " + Number(failed) + L" (the FAIL blocks say what to do)."};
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

std::wstring Unbroken(std::wstring text) {
    for (wchar_t &c : text)
        if (c == L' ')
            c = L'\u00A0';
    return text;
}

std::wstring Quoted(const std::wstring &text) {
    return L"«" + text + L"»";
}

std::wstring InQuotes(const std::wstring &text) {
    return L"\"" + text + L"\"";
}

bool OwnFolder(std::wstring *folder, Failed *failed) {
    std::vector<wchar_t> path(32768, L'\0');
    SetLastError(0);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
    std::wstring own(path.data(), length < path.size() ? length : 0);
    size_t slash = own.rfind(L'\\');
    if (!length || length >= path.size() || slash == std::wstring::npos) {
        *failed = FailedCall(L"GetModuleFileNameW");
        return false;
    }
    *folder = own.substr(0, slash);
    return true;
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
    Failed failed;
    std::wstring folder;
    if (!OwnFolder(&folder, &failed)) {
        // Any other folder would check whatever nbq.exe lies there.
        Box(L"nbq-check не узнал свою папку (" + InRussian(failed) +
            L") и ничего не проверил. Запустите его ещё раз.\n\nnbq-check could not tell its own "
            L"folder (" + InEnglish(failed) + L") and checked nothing. Start it again.");
        return 2;
    }
    bool argumentsKnown = false;
    Failed noArguments;
    bool yes = OnlyYes(&argumentsKnown, &noArguments);
    Report report;
    Add(&report, Outcome::Info,
        L"nbq-check " + std::wstring(kVersion) + L": проверка NBQ на этом компьютере.",
        L"nbq-check " + std::wstring(kVersion) + L": a check of NBQ on this computer.");
    if (!argumentsKnown)
        Add(&report, Outcome::Info,
            L"Аргументы командной строки не прочитаны (" + InRussian(noArguments) +
                L"): /yes не принят, а вопрос перед чтением принтера не задаётся (в сценарии его "
                L"некому закрыть), так что принтер не читается.",
            L"The command line's arguments could not be read (" + InEnglish(noArguments) +
                L"): /yes is not taken, and the question before the printer is read is not "
                L"asked (in a script nobody would answer it), so the printer is not read.");
    CheckMachine(&report);
    std::wstring nbq = folder + L"\\nbq.exe";
    bool present = CheckNbqFile(&report, nbq);
    bool printer = CheckPrinters(&report);
    bool held = false;
    if (present) {
        bool asked = false, read = false;
        Failed unasked;
        if (printer && yes)
            read = true;
        else if (printer && argumentsKnown)
            read = AskToRead(&asked, &unasked);
        if (printer && !read && asked)
            Add(&report, Outcome::Info, L"Чтение отчёта принтера пропущено (ответ «Нет»).",
                L"Reading the printer's report skipped (answered No).");
        else if (printer && !read && argumentsKnown)
            Add(&report, Outcome::Info,
                L"Чтение отчёта принтера пропущено: вопрос не показан (" + InRussian(unasked) +
                    L").",
                L"Reading the printer's report skipped: the question could not be shown (" +
                    InEnglish(unasked) + L").");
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

    std::string bytes;
    if (!ReportBytes(report, Verdict(report), &bytes, &failed)) {
        Box(L"Отчёт проверки не удалось составить (" + InRussian(failed) +
            L"): он не записан.\n\nThe check's report could not be made (" + InEnglish(failed) +
            L"): it is not written.");
        return 2;
    }
    std::wstring path = folder + L"\\" + kReportName;
    Failed notBeside, notInTemp;
    if (!WriteFileWhole(path, bytes, &notBeside)) {
        std::wstring temp = TempFolder();
        notInTemp = {L"GetEnvironmentVariableW TEMP", GetLastError()};
        std::wstring inTemp = temp + L"\\" + kReportName;
        if (temp.empty() || !WriteFileWhole(inTemp, bytes, &notInTemp)) {
            Box(L"Отчёт проверки не записан ни в " + path + L" (" + InRussian(notBeside) +
                L"), ни в TEMP (" + InRussian(notInTemp) + L").\n\nThe check's report could not "
                L"be written to " + path + L" (" + InEnglish(notBeside) + L") nor to TEMP (" +
                InEnglish(notInTemp) + L").");
            return 2;
        }
        path = inTemp;
    }
    OpenInNotepad(path);
    return Failures(report) ? 1 : 0;
}
