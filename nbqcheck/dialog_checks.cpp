// Drives the real nbq.exe as a technician would and as the test driver
// does (winshared/nbq_dialog.h, shared with it): starts it beside the
// check, reads every text of its dialog back as Unicode, measures each
// text against its control at this screen's scale, runs one cycle (the
// failure box without a printer, or one acquisition with its export to
// Notepad), and closes it. Buttons are pressed with posted BM_CLICK, so
// the check never waits inside nbq.exe; every wait here is bounded.
#include "nbqcheck/checks.h"

#include "nbqcheck/nbq_texts.h"
#include "winshared/nbq_dialog.h"
#include "winshared/window_text.h"

namespace {

using namespace nbq_dialog;

const DWORD kDialogWaitMs = 15000;
const DWORD kCycleWaitMs = 30000;
const DWORD kBoxCloseMs = 5000;
const DWORD kNotepadWaitMs = 10000;
const DWORD kExitWaitMs = 10000;

struct Running {
    PROCESS_INFORMATION process = {};
    HWND dialog = nullptr;
    DWORD startMs = 0;
};

DWORD Since(DWORD start) {
    return GetTickCount() - start;
}

std::wstring Text(HWND window) {
    return window_text::Of(window);
}

std::wstring TextOf(HWND dialog, int id) {
    return Text(GetDlgItem(dialog, id));
}

bool Start(Report *report, const std::wstring &path, Running *nbq) {
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    nbq->startMs = GetTickCount();
    if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &nbq->process)) {
        DWORD error = GetLastError();
        Add(report, Outcome::Fail,
            L"nbq.exe не запускается (ошибка " + Number(error) +
                L"): возможно, его не пускает антивирус или «Интеллектуальное управление "
                L"приложениями».",
            L"nbq.exe does not start (error " + Number(error) +
                L"): an antivirus or Smart App Control may block it.");
        return false;
    }
    while (Since(nbq->startMs) < kDialogWaitMs) {
        nbq->dialog = FindDialog(nbq->process.dwProcessId);
        if (nbq->dialog && IsWindowVisible(nbq->dialog))
            break;
        nbq->dialog = nullptr;
        if (WaitForSingleObject(nbq->process.hProcess, 50) == WAIT_OBJECT_0)
            break;
    }
    if (!nbq->dialog) {
        DWORD code = 0;
        bool ended = GetExitCodeProcess(nbq->process.hProcess, &code) && code != STILL_ACTIVE;
        Add(report, Outcome::Fail,
            ended ? L"nbq.exe завершился с кодом " + Number(code) + L", не показав окна."
                  : L"Окно nbq.exe не появилось за " + Number(kDialogWaitMs / 1000) + L" с.",
            ended ? L"nbq.exe ended with code " + Number(code) + L" without showing its dialog."
                  : L"nbq.exe's dialog did not appear within " + Number(kDialogWaitMs / 1000) +
                        L" s.");
        return false;
    }
    Add(report, Outcome::Pass,
        L"nbq.exe запускается и показывает окно (" + Number(Since(nbq->startMs)) + L" мс).",
        L"nbq.exe starts and shows its dialog (" + Number(Since(nbq->startMs)) + L" ms).");
    return true;
}

// One text of the program read back: a line when it is not the program's.
void CompareText(Report *report, int *wrong, const std::wstring &russianName,
                 const std::wstring &englishName, const std::wstring &expected,
                 const std::wstring &seen) {
    if (seen == expected)
        return;
    ++*wrong;
    Add(report, Outcome::Fail,
        L"Текст: " + russianName + L" " + Quoted(expected) + L" читается как " + Quoted(seen) +
            L". Что сделать: если строка о кодовой странице не PASS, исправить её; иначе "
            L"nbq.exe изменён, взять выпуск заново.",
        L"Text: " + englishName + L" " + Quoted(expected) + L" reads " + Quoted(seen) +
            L". To do: if the code page line is not PASS, mend that; otherwise nbq.exe was "
            L"changed, get the release again.");
}

void CheckTexts(Report *report, HWND dialog) {
    int wrong = 0, count = 1;
    CompareText(report, &wrong, L"заголовок окна", L"the dialog's caption", kNbqCaption,
                Text(dialog));
    for (const ControlText &c : kNbqControlTexts) {
        ++count;
        CompareText(report, &wrong, c.russianName, c.englishName, c.text, TextOf(dialog, c.id));
    }
    if (!wrong)
        Add(report, Outcome::Pass,
            L"Все " + Number(count) + L" текстов окна читаются как русские тексты NBQ.",
            L"All " + Number(count) + L" texts of the dialog read back as NBQ's Russian texts.");
}

void CheckFits(Report *report, HWND dialog) {
    DialogFont font = MakeDialogFont(kTemplateFace, kTemplatePoints);
    HDC screen = GetDC(nullptr);
    std::wstring dpi = Number(GetDeviceCaps(screen, LOGPIXELSY)) + L" DPI";
    ReleaseDC(nullptr, screen);
    int measured = 0, cut = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        std::wstring text = Text(child);
        SIZE room = {}, extent = {};
        if (!IsWindowVisible(child) || text.empty() ||
            !TextRoom(ClassOf(child), ClientRect(dialog, child), &room) ||
            !TextExtent(font.font, text, &extent))
            continue;
        ++measured;
        if (extent.cx <= room.cx && extent.cy <= room.cy)
            continue;
        ++cut;
        std::wstring sizes = Number(extent.cx) + L"×" + Number(extent.cy);
        std::wstring rooms = Number(room.cx) + L"×" + Number(room.cy);
        Add(report, Outcome::Fail,
            L"Текст " + Quoted(text) + L" (элемент " + Number(GetDlgCtrlID(child)) +
                L") не помещается при " + dpi + L": нужно " + sizes + L" пикселей, есть " + rooms +
                L"; техник увидит его обрезанным. Что сделать: сообщить разработчикам "
                L"NBQ, приложив этот отчёт.",
            L"Text " + Quoted(text) + L" (control " + Number(GetDlgCtrlID(child)) +
                L") does not fit at " + dpi + L": it needs " + sizes + L" pixels, has " + rooms +
                L"; a technician sees it cut off. To do: send this report to NBQ's developers.");
    }
    if (font.font)
        DeleteObject(font.font);
    if (!cut && measured)
        Add(report, Outcome::Pass,
            L"Каждый из " + Number(measured) + L" текстов помещается в свой элемент при " + dpi +
                L".",
            L"Each of the " + Number(measured) + L" texts fits its control at " + dpi + L".");
}

// Waits until the cycle that a press started is over: the Get-data button
// enabled again after the press disabled it, or nbq.exe's box open.
// Returns the box, or nullptr; *ended is false when neither came in time.
HWND WaitCycle(HWND dialog, DWORD start, bool *ended) {
    bool busy = false;
    *ended = false;
    while (Since(start) < kCycleWaitMs) {
        HWND box = FindBox(dialog);
        if (box) {
            *ended = true;
            return box;
        }
        bool enabled = ControlEnabled(dialog, IDC_GET_DATA_BUTTON);
        busy = busy || !enabled;
        if (busy && enabled) {
            *ended = true;
            return nullptr;
        }
        if (!IsWindow(dialog))
            return nullptr;
        Sleep(5);
    }
    return nullptr;
}

// OKs nbq.exe's box and waits for the buttons to come back.
bool DismissBox(HWND dialog, HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    if (!ok)
        return false;
    PostMessageW(ok, BM_CLICK, 0, 0);
    DWORD start = GetTickCount();
    while ((IsWindow(box) && IsWindowVisible(box)) ||
           !ControlEnabled(dialog, IDC_GET_DATA_BUTTON)) {
        if (Since(start) > kBoxCloseMs)
            return false;
        Sleep(5);
    }
    Sleep(100); // the dialog manager gives the focus back a moment later
    return true;
}

void CycleWithoutPrinter(Report *report, HWND dialog) {
    HWND button = GetDlgItem(dialog, IDC_GET_DATA_BUTTON);
    DWORD start = GetTickCount();
    PostMessageW(button, BM_CLICK, 0, 0);
    bool ended = false;
    HWND box = WaitCycle(dialog, start, &ended);
    DWORD elapsed = Since(start);
    if (!box) {
        Add(report, Outcome::Fail,
            L"«Получить данные» без принтера: окно сбоя не появилось за " +
                Number(kCycleWaitMs / 1000) + L" с.",
            L"\"Получить данные\" without a printer: no failure box within " +
                Number(kCycleWaitMs / 1000) + L" s.");
        return;
    }
    int wrong = 0;
    CompareText(report, &wrong, L"окно сбоя", L"the failure box", kNbqFailed,
                Text(GetDlgItem(box, kBoxText)));
    CompareText(report, &wrong, L"строка состояния после сбоя",
                L"the status line after the failure", kNbqFailed, TextOf(dialog, IDC_STATUS_LINE));
    bool back = DismissBox(dialog, box);
    bool focus = back && FocusOf(dialog) == button;
    if (back && focus) {
        Add(report, Outcome::Pass,
            L"«Получить данные» без принтера: окно сбоя через " + Number(elapsed) +
                L" мс, OK возвращает кнопки, фокус на «Получить данные».",
            L"\"Получить данные\" without a printer: the failure box after " + Number(elapsed) +
                L" ms, OK brings the buttons back, the focus on \"Получить данные\".");
        return;
    }
    Add(report, Outcome::Fail,
        back ? L"«Получить данные» без принтера: после OK фокус не на «Получить данные»: "
               L"клавиша Enter не повторит запрос."
             : L"«Получить данные» без принтера: после OK кнопки не вернулись за " +
                   Number(kBoxCloseMs / 1000) + L" с.",
        back ? L"\"Получить данные\" without a printer: after OK the focus is not on "
               L"\"Получить данные\": Enter does not repeat the request."
             : L"\"Получить данные\" without a printer: after OK the buttons did not come back "
               L"within " +
                   Number(kBoxCloseMs / 1000) + L" s.");
}

std::string AnsiBytes(const std::wstring &text) {
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr,
                                     nullptr);
    std::string bytes(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), &bytes[0], length, nullptr,
                            nullptr);
    return bytes;
}

bool ReadWhole(const std::wstring &path, std::string *data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    data->clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        data->append(buffer, got);
    CloseHandle(file);
    return true;
}

// A Notepad that was not there before, once its title names Info.nbq.
HWND WaitNewNotepad(const std::vector<HWND> &before) {
    DWORD start = GetTickCount();
    while (Since(start) < kNotepadWaitMs) {
        for (HWND window : Notepads()) {
            bool old = false;
            for (HWND seen : before)
                old = old || seen == window;
            if (!old && Text(window).find(L"Info.nbq") != std::wstring::npos)
                return window;
        }
        Sleep(20);
    }
    return nullptr;
}

std::wstring TempReportPath() {
    return TempFolder() + L"\\Info.nbq";
}

// After a successful acquisition: the export, seen in the file and in the
// Notepad it opens. Returns what to say once nbq.exe is closed (the file
// must then be gone), as the line's outcome and texts.
Line Export(HWND dialog, const std::wstring &pane) {
    std::vector<HWND> before = Notepads();
    std::wstring path = TempReportPath();
    PostMessageW(GetDlgItem(dialog, IDC_OPEN_REPORT_BUTTON), BM_CLICK, 0, 0);
    HWND notepad = WaitNewNotepad(before);
    std::string written;
    bool read = ReadWhole(path, &written);
    bool same = read && written == AnsiBytes(pane);
    HWND edit = notepad ? FindWindowExW(notepad, nullptr, L"Edit", nullptr) : nullptr;
    bool shown = edit && Text(edit) == pane;
    if (notepad)
        PostMessageW(notepad, WM_CLOSE, 0, 0);
    if (!notepad)
        return {
            Outcome::Fail,
            L"«Открыть отчёт в блокноте»: Блокнот не открылся за " + Number(kNotepadWaitMs / 1000) +
                L" с" + (read ? L" (файл " + path + L" записан)." : L", файла " + path + L" нет."),
            L"\"Открыть отчёт в блокноте\": no Notepad within " + Number(kNotepadWaitMs / 1000) +
                L" s" + (read ? L" (" + path + L" was written)." : L", no " + path + L".")};
    if (!same)
        return {
            Outcome::Fail,
            L"«Открыть отчёт в блокноте»: " + path + L" не совпадает с отчётом в окне (" +
                Number(written.size()) + L" байт вместо " + Number(AnsiBytes(pane).size()) + L").",
            L"\"Открыть отчёт в блокноте\": " + path + L" differs from the report shown (" +
                Number(written.size()) + L" bytes, not " + Number(AnsiBytes(pane).size()) + L")."};
    return {Outcome::Pass,
            L"«Открыть отчёт в блокноте»: " + path + L" совпадает с отчётом байт в байт" +
                (shown ? L", Блокнот показывает его целиком" : L"") + L".",
            L"\"Открыть отчёт в блокноте\": " + path + L" holds the report byte for byte" +
                (shown ? L", Notepad shows it whole" : L"") + L"."};
}

// One acquisition: duration, outcome, the four fields, the report's size,
// and the export, whose line (*exported, when *didExport) waits for the
// close. True when the printer's report was read.
bool Acquire(Report *report, HWND dialog, Line *exported, bool *didExport) {
    DWORD start = GetTickCount();
    PostMessageW(GetDlgItem(dialog, IDC_GET_DATA_BUTTON), BM_CLICK, 0, 0);
    bool ended = false;
    HWND box = WaitCycle(dialog, start, &ended);
    DWORD elapsed = Since(start);
    std::wstring status = TextOf(dialog, IDC_STATUS_LINE);
    if (!ended) {
        Add(report, Outcome::Fail,
            L"Чтение отчёта не закончилось за " + Number(kCycleWaitMs / 1000) +
                L" с: строка состояния " + Quoted(status) + L".",
            L"The acquisition did not end within " + Number(kCycleWaitMs / 1000) +
                L" s: status line " + Quoted(status) + L".");
        return false;
    }
    if (box) {
        std::wstring text = Text(GetDlgItem(box, kBoxText));
        DismissBox(dialog, box);
        Add(report, Outcome::Fail,
            L"Чтение отчёта: через " + Number(elapsed) + L" мс окно " + Quoted(text) +
                L". Принтер не ответил как поддерживаемая модель или занят (см. строки о "
                L"принтере выше).",
            L"The acquisition: after " + Number(elapsed) + L" ms the box " + Quoted(text) +
                L". The printer did not answer as a supported model, or is held (see the "
                L"printer lines above).");
        return false;
    }
    int wrong = 0;
    CompareText(report, &wrong, L"строка состояния после чтения", L"the status line after reading",
                kNbqDone, status);
    Add(report, wrong ? Outcome::Fail : Outcome::Pass,
        L"Чтение отчёта: " + Quoted(status) + L" за " + Number(elapsed) + L" мс.",
        L"The acquisition: " + Quoted(status) + L" after " + Number(elapsed) + L" ms.");
    Add(report, Outcome::Info,
        L"Поля: Модель " + Quoted(TextOf(dialog, IDC_MODEL_FIELD)) + L", S/N " +
            Quoted(TextOf(dialog, IDC_SERIAL_FIELD)) + L", Версия " +
            Quoted(TextOf(dialog, IDC_VERSION_FIELD)) + L", CRUM " +
            Quoted(TextOf(dialog, IDC_CRUM_FIELD)) + L".",
        L"Fields: model " + Quoted(TextOf(dialog, IDC_MODEL_FIELD)) + L", S/N " +
            Quoted(TextOf(dialog, IDC_SERIAL_FIELD)) + L", version " +
            Quoted(TextOf(dialog, IDC_VERSION_FIELD)) + L", CRUM " +
            Quoted(TextOf(dialog, IDC_CRUM_FIELD)) + L".");
    std::wstring pane = TextOf(dialog, IDC_REPORT_PANE);
    size_t lines = 0;
    for (wchar_t c : pane)
        lines += c == L'\n';
    std::wstring size = Number(lines) + L" / " + Number(AnsiBytes(pane).size());
    Add(report, Outcome::Info, L"Отчёт в окне: строк / байт " + size + L".",
        L"The report shown: lines / bytes " + size + L".");
    if (!pane.empty() && ControlEnabled(dialog, IDC_OPEN_REPORT_BUTTON)) {
        *exported = Export(dialog, pane);
        *didExport = true;
    }
    return true;
}

void Close(Report *report, Running *nbq) {
    PostMessageW(nbq->dialog, WM_CLOSE, 0, 0);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(nbq->process.hProcess, kExitWaitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(nbq->process.hProcess, &code);
    if (code == 0)
        Add(report, Outcome::Pass, L"Закрытие окна завершает nbq.exe с кодом 0.",
            L"Closing the dialog ends nbq.exe with code 0.");
    else if (code == STILL_ACTIVE) {
        TerminateProcess(nbq->process.hProcess, 1);
        WaitForSingleObject(nbq->process.hProcess, kExitWaitMs);
        Add(report, Outcome::Fail,
            L"После закрытия окна nbq.exe работал ещё " + Number(kExitWaitMs / 1000) +
                L" с и был остановлен.",
            L"After its dialog closed nbq.exe still ran " + Number(kExitWaitMs / 1000) +
                L" s later and was stopped.");
    } else
        Add(report, Outcome::Fail,
            L"Закрытие окна завершает nbq.exe с кодом " + Number(code) + L".",
            L"Closing the dialog ends nbq.exe with code " + Number(code) + L".");
    CloseHandle(nbq->process.hThread);
    CloseHandle(nbq->process.hProcess);
}

} // namespace

bool CheckNbqDialog(Report *report, const std::wstring &nbqPath, Cycle cycle) {
    Running nbq;
    if (!Start(report, nbqPath, &nbq)) {
        if (nbq.process.hProcess) {
            TerminateProcess(nbq.process.hProcess, 1);
            CloseHandle(nbq.process.hThread);
            CloseHandle(nbq.process.hProcess);
        }
        return false;
    }
    Sleep(200); // the dialog sets its texts and focus as it shows
    CheckTexts(report, nbq.dialog);
    CheckFits(report, nbq.dialog);
    Line exported = {};
    bool read = false, didExport = false;
    if (cycle == Cycle::NoPrinter)
        CycleWithoutPrinter(report, nbq.dialog);
    else if (cycle == Cycle::Acquire)
        read = Acquire(report, nbq.dialog, &exported, &didExport);
    Close(report, &nbq);
    if (!didExport)
        return read;
    // nbq.exe deletes the file when it closes.
    std::wstring path = TempReportPath();
    if (exported.outcome == Outcome::Pass &&
        GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        exported.outcome = Outcome::Fail;
        exported.russian += L" Но после закрытия файл остался.";
        exported.english += L" But the file stayed after the close.";
    } else if (exported.outcome == Outcome::Pass) {
        exported.russian += L" После закрытия файл удалён.";
        exported.english += L" The file is deleted at close.";
    }
    report->lines.push_back(exported);
    return read;
}
