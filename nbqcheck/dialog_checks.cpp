// Drives the real nbq.exe as a technician would and as the test driver
// does (winshared/nbq_dialog.h, shared with it): starts it beside the
// check, reads every text of its dialog back as Unicode, measures each
// text against its control at this screen's scale, runs one cycle (the
// failure box without a printer, or one acquisition with its export to
// Notepad), and closes it. Buttons are pressed with posted BM_CLICK, so
// the check never waits inside nbq.exe; every wait here is bounded. A call
// that fails gives a line naming it and what it kept from being checked,
// never a value read from nothing.
#include "nbqcheck/checks.h"

#include "nbqcheck/nbq_texts.h"
#include "winshared/exit_codes.h"
#include "winshared/nbq_dialog.h"
#include "winshared/window_text.h"

namespace {

using namespace nbq_dialog;

// The messages print these limits as whole seconds by integer division, so 15000 reads as 15 while
// 1500 would read as 1. Keep each wait a multiple of 1000.
const DWORD kDialogWaitMs = 15000;
const DWORD kCycleWaitMs = 30000;
const DWORD kBoxCloseMs = 5000;
const DWORD kNotepadWaitMs = 10000;
const DWORD kExitWaitMs = 10000;
// Used both to build the path of the exported file and to recognise the Notepad window by its
// title, so one change here moves both.
const wchar_t kExportName[] = L"Info.nbq";

// The started process, its dialog and the tick count at which it was started. The zeroed process
// member matters: when CreateProcessW fails, hProcess stays null and CheckNbqDialog knows there is
// nothing to stop or close. Otherwise the two handles are owned here until Close, or
// CheckNbqDialog after a failed Start, closes them.
struct Running {
    PROCESS_INFORMATION process = {};
    HWND dialog = nullptr;
    DWORD startMs = 0;
};

// Unsigned subtraction stays right when the tick count wraps past 2^32: from 0xFFFFFFF0 to 0x10 it
// gives 0x20, which is 32 ms. Comparing two tick values directly would break there.
DWORD Since(DWORD start) {
    return GetTickCount() - start;
}

// The label the button is expected to carry, taken from the table of texts and not from the
// running dialog, so a message names the button the same way even when its text on screen is
// garbled.
std::wstring GetData() {
    return NbqControlText(IDC_GET_DATA_BUTTON);
}

std::wstring OpenReport() {
    return NbqControlText(IDC_OPEN_REPORT_BUTTON);
}

// On success *failed is left as it was, so a caller may test or reuse it only after a false
// result.
bool ReadText(HWND window, std::wstring *text, Failed *failed) {
    if (window_text::Read(window, text))
        return true;
    *failed = FailedCall(L"SendMessageTimeoutW WM_GETTEXT");
    return false;
}

// Tells a control that is missing from one whose text could not be read: each leaves the name of
// its own call in *failed. The text is cleared first, so a missing control leaves it empty and not
// with an earlier value.
bool ReadControl(HWND dialog, int id, std::wstring *text, Failed *failed) {
    text->clear();
    // GetDlgItem reports a missing control only by null. Clearing the last error first keeps an
    // error of some earlier call from being taken for this one's.
    SetLastError(0);
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        *failed = FailedCall(L"GetDlgItem " + Number(id));
        return false;
    }
    return ReadText(control, text, failed);
}

// A press of one of the dialog's buttons, posted.
bool Press(HWND dialog, int id, Failed *failed) {
    SetLastError(0);
    HWND button = GetDlgItem(dialog, id);
    if (!button) {
        *failed = FailedCall(L"GetDlgItem " + Number(id));
        return false;
    }
    // True means only that the click was queued. nbq.exe may not have handled it yet when Press
    // returns, so callers wait for a visible effect: a box, a disabled button, a Notepad window or
    // the end of the process.
    if (!PostMessageW(button, BM_CLICK, 0, 0)) {
        *failed = FailedCall(L"PostMessageW BM_CLICK");
        return false;
    }
    return true;
}

// Info and not Fail: a press that could not be made says nothing about how the button behaves.
void PressFailed(Report *report, const std::wstring &button, const Failed &failed) {
    Add(report, Outcome::Info,
        L"Нажать " + Quoted(button) + L" не удалось (" + InRussian(failed) +
            L"): то, что делает эта кнопка, не проверено.",
        L"Pressing " + InQuotes(button) + L" failed (" + InEnglish(failed) +
            L"): what the button does is not checked.");
}

// Starts the program and waits for a visible dialog. On false the failure is already in the
// report, but nbq->process may hold open handles of a process that still runs; the caller has to
// stop it and close them.
bool Start(Report *report, const std::wstring &path, Running *nbq) {
    // The program's own folder becomes its working directory. The path needs a backslash: without
    // one rfind gives npos and substr returns the entire path.
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    // The quotes keep a path with spaces together as one argument. The string is a local, writable
    // copy because CreateProcessW may write into its command-line buffer.
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    nbq->startMs = GetTickCount();
    if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &nbq->process)) {
        // Read before anything else is called, since building the message could change the last
        // error.
        DWORD error = GetLastError();
        Add(report, Outcome::Fail,
            L"nbq.exe не запускается (ошибка " + Number(error) +
                L"): возможно, его не пускает антивирус или «Интеллектуальное управление "
                L"приложениями».",
            L"nbq.exe does not start (error " + Number(error) +
                L"): an antivirus or Smart App Control may block it.");
        return false;
    }
    HWND box = nullptr;
    // Three things end this loop early: the visible dialog, a box without a dialog, or the end of
    // the process. Otherwise it runs until kDialogWaitMs has passed since the start.
    while (Since(nbq->startMs) < kDialogWaitMs) {
        nbq->dialog = FindDialog(nbq->process.dwProcessId);
        if (nbq->dialog && IsWindowVisible(nbq->dialog))
            break;
        // A dialog that exists but is not visible yet is forgotten again, so that on a timeout the
        // test after the loop does not take it for a dialog that was shown.
        nbq->dialog = nullptr;
        box = FindLoneBox(nbq->process.dwProcessId);
        // The wait on the process is also the pause between polls: up to 50 ms while it runs, none
        // once it has ended.
        if (box || WaitForSingleObject(nbq->process.hProcess, 50) == WAIT_OBJECT_0)
            break;
    }
    if (!nbq->dialog) {
        // A start that did not come through says why in a box, then ends
        // with its own code once the box is answered.
        std::wstring said;
        if (box) {
            Failed failed;
            // The box has to be read before OK is pressed, because it goes away with its text.
            if (!window_text::Read(GetDlgItem(box, kBoxText), &said))
                said.clear();
            // Line breaks become spaces so that the box's message fits into one line of the
            // report. A CR LF pair gives two spaces.
            for (wchar_t &c : said)
                if (c == L'\r' || c == L'\n')
                    c = L' ';
            // The exit code asked for below exists only once the process has ended, hence the
            // bounded wait after OK. If the press fails, there is nothing to wait for.
            if (Press(box, IDOK, &failed))
                WaitForSingleObject(nbq->process.hProcess, kExitWaitMs);
        }
        DWORD code = 0;
        // GetExitCodeProcess succeeds for a running process too and then gives STILL_ACTIVE (259),
        // so both parts are needed before the code may be reported as an exit code.
        bool ended = GetExitCodeProcess(nbq->process.hProcess, &code) && code != STILL_ACTIVE;
        const wchar_t *russian = L"";
        const wchar_t *english = L"";
        // Asked only for a process that ended. The name goes in brackets after the number, and a
        // code without a name is reported by its number alone.
        bool named = ended && exit_codes::Name(code, &russian, &english);
        std::wstring ru = ended ? L"nbq.exe завершился с кодом " + Number(code) +
                                      (named ? L" (" + std::wstring(russian) + L")" : L"") +
                                      L", не показав окна"
                                : L"Окно nbq.exe не появилось за " +
                                      Number(kDialogWaitMs / 1000) + L" с";
        std::wstring en = ended ? L"nbq.exe ended with code " + Number(code) +
                                      (named ? L" (" + std::wstring(english) + L")" : L"") +
                                      L" without showing its dialog"
                                : L"nbq.exe's dialog did not appear within " +
                                      Number(kDialogWaitMs / 1000) + L" s";
        if (!said.empty()) {
            ru += L"; его окно сообщило: " + Quoted(said);
            en += L"; its box said: " + InQuotes(said);
        }
        Add(report, Outcome::Fail, ru + L".", en + L".");
        return false;
    }
    Add(report, Outcome::Pass,
        L"nbq.exe запускается и показывает окно (" + Number(Since(nbq->startMs)) + L" мс).",
        L"nbq.exe starts and shows its dialog (" + Number(Since(nbq->startMs)) + L" ms).");
    return true;
}

// `text` as bytes of code page `from`, read back in code page `to`.
bool Through(const std::wstring &text, UINT from, UINT to, std::wstring *out) {
    // Two conversions, each first asking for the size and then filling the buffer. Characters the
    // code page lacks are replaced rather than refused, as no flags are passed; GarbledByCodePage
    // needs this, since the replaced text is what it compares.
    out->clear();
    // An empty text is answered here because the conversion calls fail on a length of 0, which
    // would otherwise look like an error.
    if (text.empty())
        return true;
    int size =
        WideCharToMultiByte(from, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size : 0, '\0');
    if (size <= 0 || WideCharToMultiByte(from, 0, text.c_str(), (int)text.size(), &bytes[0], size,
                                         nullptr, nullptr) != size)
        return false;
    int length = MultiByteToWideChar(to, 0, bytes.data(), size, nullptr, 0);
    out->assign(length > 0 ? length : 0, L'\0');
    return length > 0 && MultiByteToWideChar(to, 0, bytes.data(), size, &(*out)[0], length) ==
                             length;
}

// Whether `seen` is how a code page without Cyrillic shows `expected`:
// nbq.exe is an ANSI program, so its template's Unicode texts pass through
// this code page ("????"), and the Windows-1251 bytes it sets at run time
// are read in it ("Ñáîé").
bool GarbledByCodePage(const std::wstring &expected, const std::wstring &seen) {
    // Under 1251 the Russian letters survive both conversions, so a text that differs there cannot
    // be put down to the code page.
    if (GetACP() == 1251)
        return false;
    std::wstring shown;
    return (Through(expected, CP_ACP, CP_ACP, &shown) && shown == seen) ||
           (Through(expected, 1251, CP_ACP, &shown) && shown == seen);
}

// How a text compared: equal, explained by the code page, different, or not read at all.
// CheckTexts gives its Pass line only when each text is Same, and Acquire withholds its verdict
// when the status line is Unread.
enum class Seen { Same, CodePage, Wrong, Unread };

// One text of the program read back: a line unless it is the program's.
// Under a code page without Cyrillic a text that reads as that code page
// shows it is not a fault of its own: the code-page line is that FAIL.
Seen CompareText(Report *report, const std::wstring &russianName, const std::wstring &englishName,
                 const std::wstring &expected, bool read, const std::wstring &seen,
                 const Failed &failed) {
    std::wstring ru = L"Текст: " + russianName + L" " + Quoted(expected);
    std::wstring en = L"Text: " + englishName + L" " + Quoted(expected);
    if (!read) {
        Add(report, Outcome::Info,
            ru + L" не прочитан (" + InRussian(failed) + L"): не проверен.",
            en + L" could not be read (" + InEnglish(failed) + L"): not checked.");
        return Seen::Unread;
    }
    // Tested before the code page, so a text that reads correctly counts as Same under whatever
    // code page is active, for example one made of Latin letters only. Nothing is added to the
    // report here; the caller sums up.
    if (seen == expected)
        return Seen::Same;
    if (GarbledByCodePage(expected, seen)) {
        std::wstring page = Number(GetACP());
        Add(report, Outcome::Info,
            ru + L" читается как " + Quoted(seen) + L": так русские тексты NBQ выглядят при "
                 L"кодовой странице " + page + L" (причина — строка о кодовой странице); изменён "
                 L"ли сам текст, покажет только 1251.",
            en + L" reads " + Quoted(seen) + L", as NBQ's Russian texts read under code page " +
                page + L" (the code page line is the cause); whether the text itself was "
                       L"changed shows only under 1251.");
        return Seen::CodePage;
    }
    Add(report, Outcome::Fail,
        ru + L" читается как " + Quoted(seen) +
            L": nbq.exe изменён. Что сделать: взять выпуск заново.",
        en + L" reads " + Quoted(seen) + L": nbq.exe was changed. To do: get the release again.");
    return Seen::Wrong;
}

// Works on a control of whichever window is passed: the dialog itself or the failure box, whose
// text is a child control too.
Seen CompareControl(Report *report, HWND dialog, int id, const std::wstring &russianName,
                    const std::wstring &englishName, const std::wstring &expected,
                    std::wstring *seen = nullptr) {
    std::wstring text;
    Failed failed;
    bool read = ReadControl(dialog, id, &text, &failed);
    if (seen)
        *seen = text;
    return CompareText(report, russianName, englishName, expected, read, text, failed);
}

void CheckTexts(Report *report, HWND dialog) {
    std::wstring caption;
    Failed failed;
    bool read = ReadText(dialog, &caption, &failed);
    // Starts at 1 for the caption, which belongs to the window itself and is not in the table of
    // control texts. With a table of 12 entries the summary would say 13.
    int count = 1;
    bool same = CompareText(report, L"заголовок окна", L"the dialog's caption", kNbqCaption, read,
                            caption, failed) == Seen::Same;
    for (const ControlText &c : kNbqControlTexts) {
        ++count;
        // The comparison stands before `&& same` on purpose. With the operands swapped, the first
        // mismatch would short-circuit the rest, and later controls would be neither read nor
        // reported.
        same = CompareControl(report, dialog, c.id, c.russianName, c.englishName, c.text) ==
                   Seen::Same &&
               same;
    }
    // Only the all-equal case needs a summary; otherwise CompareText has already added a line for
    // each text that was not Same.
    if (same)
        Add(report, Outcome::Pass,
            L"Все " + Number(count) + L" текстов окна читаются как русские тексты NBQ.",
            L"All " + Number(count) + L" texts of the dialog read back as NBQ's Russian texts.");
}

void NotMeasured(Report *report, const Failed &failed) {
    Add(report, Outcome::Info,
        L"Помещаются ли тексты окна, не проверено (" + InRussian(failed) + L").",
        L"Whether the dialog's texts fit is not checked (" + InEnglish(failed) + L").");
}

// A child's rectangle in its dialog's client coordinates.
bool RectIn(HWND dialog, HWND child, RECT *rect, Failed *failed) {
    // GetWindowRect answers in screen coordinates. With the dialog's client origin at (100, 50), a
    // child from (110, 80) to (210, 100) is mapped below to (10, 30) and (110, 50).
    if (!GetWindowRect(child, rect)) {
        *failed = FailedCall(L"GetWindowRect");
        return false;
    }
    SetLastError(0);
    // The rectangle is passed as two points, its top left and bottom right corners. A return of 0
    // is also what a dialog whose client origin lies at (0, 0) gives, so only a last error that
    // was cleared before and is set now means failure.
    if (!MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(rect), 2) &&
        GetLastError() != 0) {
        *failed = FailedCall(L"MapWindowPoints");
        return false;
    }
    return true;
}

// Measures the text that each visible child shows now against the room its control offers, in
// pixels at the screen's DPI. It runs before the cycle, so fields and report that are still empty
// are skipped and not measured.
void CheckFits(Report *report, HWND dialog) {
    HDC screen = GetDC(nullptr);
    if (!screen) {
        NotMeasured(report, FailedCall(L"GetDC"));
        return;
    }
    int dpiValue = GetDeviceCaps(screen, LOGPIXELSY);
    // Recorded before ReleaseDC, which could replace the last error, and used only if the DPI
    // turns out to be unusable.
    Failed noDpi = FailedCall(L"GetDeviceCaps LOGPIXELSY");
    ReleaseDC(nullptr, screen);
    if (dpiValue <= 0) {
        NotMeasured(report, noDpi);
        return;
    }
    std::wstring dpi = Number(dpiValue) + L" DPI";
    // Texts are measured in a font built from the template's face and point size. If that font
    // cannot be made there is nothing to measure with, so the check ends with an Info line and not
    // with a verdict.
    DialogFont font = MakeDialogFont(kTemplateFace, kTemplatePoints);
    if (!font.font) {
        NotMeasured(report, FailedCall(L"CreateFontW"));
        return;
    }
    // A text that does not fit counts in both measured and cut; unmeasured counts texts for which
    // a call failed. Hidden children, empty texts and controls for which TextRoom returns false
    // count nowhere.
    int measured = 0, cut = 0, unmeasured = 0;
    Failed last;
    // GetWindow returns null both for a dialog without children and for a failed call.
    SetLastError(0);
    HWND child = GetWindow(dialog, GW_CHILD);
    if (!child)
        last = FailedCall(L"GetWindow GW_CHILD");
    for (; child; child = GetWindow(child, GW_HWNDNEXT)) {
        std::wstring text;
        RECT rect = {};
        SIZE room = {}, extent = {};
        if (!IsWindowVisible(child))
            continue;
        // A fresh record for each child, copied to `last` only on failure, so the closing Info
        // line names the most recent failure of the loop.
        Failed failed;
        if (!ReadText(child, &text, &failed)) {
            ++unmeasured;
            last = failed;
            continue;
        }
        if (text.empty())
            continue;
        if (!RectIn(dialog, child, &rect, &failed)) {
            ++unmeasured;
            last = failed;
            continue;
        }
        if (!TextRoom(ClassOf(child), rect, &room))
            continue;
        if (!TextExtent(font.font, text, &extent)) {
            ++unmeasured;
            last = FailedCall(L"GetTextExtentPoint32W");
            continue;
        }
        ++measured;
        // Both directions must fit, and an exact match is enough: 80×13 fits into 80×13, while
        // 81×13 is cut.
        if (extent.cx <= room.cx && extent.cy <= room.cy)
            continue;
        ++cut;
        std::wstring sizes = Number(extent.cx) + L"×" + Number(extent.cy);
        // The room can come out negative for a very small control. The message shows 0 then, while
        // the comparison above uses the value as it is.
        std::wstring rooms = Number(room.cx > 0 ? room.cx : 0) + L"×" +
                             Number(room.cy > 0 ? room.cy : 0);
        Add(report, Outcome::Fail,
            L"Текст " + Quoted(text) + L" (элемент " + Number(GetDlgCtrlID(child)) +
                L") не помещается при " + dpi + L": нужно " + sizes + L" пикселей, есть " + rooms +
                L"; техник увидит его обрезанным. Что сделать: сообщить разработчикам "
                L"NBQ, приложив этот отчёт.",
            L"Text " + Quoted(text) + L" (control " + Number(GetDlgCtrlID(child)) +
                L") does not fit at " + dpi + L": it needs " + sizes + L" pixels, has " + rooms +
                L"; a technician sees it cut off. To do: send this report to NBQ's developers.");
    }
    // The font belongs to this function. It is freed after the last measurement, and the early
    // returns above leave before a font exists.
    DeleteObject(font.font);
    // A Pass would claim too much when a text went unmeasured or when none was measured at all.
    // Lines for cut texts have already been added in the loop, so with everything measured and
    // some cut no summary follows. `last` may be empty here if nothing failed, and the sentence
    // then ends without a reason.
    if (unmeasured || !measured)
        Add(report, Outcome::Info,
            L"Не измерено текстов окна: " + Number(unmeasured) + L", измерено " +
                Number(measured) + L" при " + dpi +
                (last.call.empty() ? L"." : L" (" + InRussian(last) + L")."),
            L"Texts of the dialog not measured: " + Number(unmeasured) + L", measured " +
                Number(measured) + L" at " + dpi +
                (last.call.empty() ? L"." : L" (" + InEnglish(last) + L")."));
    else if (!cut)
        Add(report, Outcome::Pass,
            L"Каждый из " + Number(measured) + L" текстов помещается в свой элемент при " + dpi +
                L".",
            L"Each of the " + Number(measured) + L" texts fits its control at " + dpi + L".");
}

// How a cycle that a press started ended: nbq.exe's box open, or the
// Get-data button enabled again after the press disabled it, or the dialog
// gone, or none of these within kCycleWaitMs.
enum class End { Box, Done, Gone, Late };

// `start` is taken by the caller before the press, so the limit and the reported time both include
// the press itself. *box is null unless the result is End::Box.
End WaitCycle(HWND dialog, DWORD start, HWND *box) {
    // The click is only posted, so the first polls may still find the button enabled. Enabled,
    // disabled, enabled gives Done at the third step; without this flag the first poll would
    // already end the wait.
    bool busy = false;
    *box = nullptr;
    while (Since(start) < kCycleWaitMs) {
        *box = FindBox(dialog);
        // A box wins over the button's state, so a failure is returned as Box and not judged by
        // whether the button is enabled.
        if (*box)
            return End::Box;
        bool enabled = ControlEnabled(dialog, IDC_GET_DATA_BUTTON);
        busy = busy || !enabled;
        if (busy && enabled)
            return End::Done;
        if (!IsWindow(dialog))
            return End::Gone;
        // Done depends on seeing the button disabled at least once. A longer pause could miss a
        // short cycle altogether, and the wait would then run on to Late.
        Sleep(5);
    }
    return End::Late;
}

// The dialog gone in the middle of a cycle: nbq.exe ended, or Windows says
// its window is no more while it runs.
void Gone(Report *report, const Running &nbq, const std::wstring &ru, const std::wstring &en,
          DWORD elapsed) {
    DWORD code = STILL_ACTIVE;
    // A wait of 0 ms only asks whether the process has ended. The exit code is read and reported
    // only in that case, so STILL_ACTIVE is never printed as a code.
    bool ended = WaitForSingleObject(nbq.process.hProcess, 0) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(nbq.process.hProcess, &code);
    Add(report, Outcome::Fail,
        ru + L": через " + Number(elapsed) + L" мс окна nbq.exe нет (IsWindow), " +
            (ended ? L"nbq.exe завершился с кодом " + Number(code) : L"а nbq.exe ещё работает") +
            L"; конец цикла не виден.",
        en + L": after " + Number(elapsed) + L" ms nbq.exe's dialog is gone (IsWindow), " +
            (ended ? L"nbq.exe ended with code " + Number(code) : L"while nbq.exe still runs") +
            L"; the cycle's end is not seen.");
}

// OKs nbq.exe's box and waits for the buttons to come back. False with
// *failed when a call failed, false alone when they did not come back.
bool DismissBox(HWND dialog, HWND box, Failed *failed) {
    // Here *failed names the call. In the timeout below it is left untouched, so the caller must
    // pass it in empty to tell the two apart by failed.call.
    if (!Press(box, IDOK, failed))
        return false;
    DWORD start = GetTickCount();
    // Both are needed: the box must be gone or hidden, and the Get-data button enabled again.
    // Until the second holds, a focus check would look at a dialog that is not ready.
    while ((IsWindow(box) && IsWindowVisible(box)) ||
           !ControlEnabled(dialog, IDC_GET_DATA_BUTTON)) {
        if (Since(start) > kBoxCloseMs)
            return false;
        Sleep(5);
    }
    Sleep(100); // the dialog manager gives the focus back a moment later
    return true;
}

// Presses Get-data and expects the failure box, its text in the box and in the status line, and
// after OK the focus back on the same button. Each way out adds its line to the report; closing
// the program is left to CheckNbqDialog.
void CycleWithoutPrinter(Report *report, const Running &nbq) {
    HWND dialog = nbq.dialog;
    std::wstring ru = Quoted(GetData()) + L" без принтера";
    std::wstring en = InQuotes(GetData()) + L" without a printer";
    DWORD start = GetTickCount();
    Failed failed;
    if (!Press(dialog, IDC_GET_DATA_BUTTON, &failed)) {
        PressFailed(report, GetData(), failed);
        return;
    }
    HWND box = nullptr;
    End end = WaitCycle(dialog, start, &box);
    DWORD elapsed = Since(start);
    if (end == End::Gone) {
        Gone(report, nbq, ru, en, elapsed);
        return;
    }
    // Two cases share this line: the cycle ended without a box (Done), or neither a box nor an end
    // came in time (Late). Gone has been dealt with above.
    if (end != End::Box) {
        Add(report, Outcome::Fail,
            ru + (end == End::Done ? L": цикл закончился через " + Number(elapsed) +
                                         L" мс без окна сбоя."
                                   : L": окно сбоя не появилось за " +
                                         Number(kCycleWaitMs / 1000) + L" с."),
            en + (end == End::Done ? L": the cycle ended after " + Number(elapsed) +
                                         L" ms without the failure box."
                                   : L": no failure box within " + Number(kCycleWaitMs / 1000) +
                                         L" s."));
        return;
    }
    // Compared while the box is still open, since DismissBox takes it away together with its text.
    CompareControl(report, box, kBoxText, L"окно сбоя", L"the failure box", kNbqFailed);
    CompareControl(report, dialog, IDC_STATUS_LINE, L"строка состояния после сбоя",
                   L"the status line after the failure", kNbqFailed);
    bool back = DismissBox(dialog, box, &failed);
    // An empty call name means that the press worked but the buttons did not come back in time;
    // that case goes on to the Fail line at the end.
    if (!back && !failed.call.empty()) {
        PressFailed(report, L"OK", failed);
        return;
    }
    // The focus belongs to nbq.exe's own thread, which GetFocus in this process would not see, so
    // it is asked for by that thread's id. GetGUIThreadInfo fails unless cbSize is set first.
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    if (back && !GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &thread)) {
        failed = FailedCall(L"GetGUIThreadInfo");
        Add(report, Outcome::Info,
            ru + L": окно сбоя через " + Number(elapsed) +
                L" мс, OK возвращает кнопки; где фокус, не проверено (" + InRussian(failed) +
                L").",
            en + L": the failure box after " + Number(elapsed) +
                L" ms, OK brings the buttons back; where the focus is, not checked (" +
                InEnglish(failed) + L").");
        return;
    }
    if (back && thread.hwndFocus == GetDlgItem(dialog, IDC_GET_DATA_BUTTON)) {
        Add(report, Outcome::Pass,
            ru + L": окно сбоя через " + Number(elapsed) +
                L" мс, OK возвращает кнопки, фокус на " + Quoted(GetData()) + L".",
            en + L": the failure box after " + Number(elapsed) +
                L" ms, OK brings the buttons back, the focus on " + InQuotes(GetData()) + L".");
        return;
    }
    // Reached with `back` true when the focus is elsewhere, and with `back` false when the buttons
    // stayed disabled, which is why the message has two forms.
    Add(report, Outcome::Fail,
        back ? ru + L": после OK фокус не на " + Quoted(GetData()) +
                   L": клавиша Enter не повторит запрос."
             : ru + L": после OK кнопки не вернулись за " + Number(kBoxCloseMs / 1000) + L" с.",
        back ? en + L": after OK the focus is not on " + InQuotes(GetData()) +
                   L": Enter does not repeat the request."
             : en + L": after OK the buttons did not come back within " +
                   Number(kBoxCloseMs / 1000) + L" s.");
}

// The text as bytes of the system's ANSI code page, used to compare the report shown with the
// exported file and to count its size. An empty text gives no bytes and true; the conversion call
// itself would fail on it.
bool AnsiBytes(const std::wstring &text, std::string *bytes) {
    bytes->clear();
    if (text.empty())
        return true;
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr,
                                     nullptr);
    bytes->assign(length > 0 ? length : 0, '\0');
    return length > 0 && WideCharToMultiByte(CP_ACP, 0, text.c_str(), (int)text.size(),
                                             &(*bytes)[0], length, nullptr, nullptr) == length;
}

bool ReadWhole(const std::wstring &path, std::string *data, Failed *failed) {
    // Sharing for reading and writing lets the file be opened while another program still holds it
    // open in those ways; without it a Notepad or nbq.exe with the file open could make this call
    // fail.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *failed = FailedCall(L"CreateFileW");
        return false;
    }
    data->clear();
    char buffer[65536];
    DWORD got = 0;
    bool read = true;
    // ReadFile marks the end of the file by success with 0 bytes. An error ends the loop as well
    // but leaves `read` false, so a file read halfway is never returned as whole.
    while ((read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got)
        data->append(buffer, got);
    if (!read)
        *failed = FailedCall(L"ReadFile");
    CloseHandle(file);
    return read;
}

// Whether the read succeeded is not passed on; callers only look for the export's name in the
// result.
std::wstring TitleOf(HWND window) {
    std::wstring title;
    window_text::Read(window, &title);
    return title;
}

// A Notepad window before the export, with its title then.
struct SeenWindow {
    HWND window;
    std::wstring title;
};

// A substring test, because Notepad puts its own name into the title: "Info.nbq - Notepad"
// matches. Upper and lower case count as different.
bool Names(const std::wstring &title) {
    return title.find(kExportName) != std::wstring::npos;
}

// The Notepad that shows the export once its title names Info.nbq: a new
// window, or one that was open before and now names it (Windows 11's
// Notepad opens a file in a new tab of a window already open; the title is
// what an outside program can read of which file is in front). A window
// that named Info.nbq already before is not taken: it cannot tell this
// export from an earlier one.
HWND WaitNotepad(const std::vector<SeenWindow> &before, bool *isNew) {
    DWORD start = GetTickCount();
    while (Since(start) < kNotepadWaitMs) {
        for (HWND window : Notepads()) {
            std::wstring title = TitleOf(window);
            if (!Names(title))
                continue;
            // Looks the window up in the list made before the press. One that was "Untitled -
            // Notepad" then and names Info.nbq now is taken with *isNew false; one not in the list
            // is taken with *isNew true.
            const SeenWindow *old = nullptr;
            for (const SeenWindow &seen : before)
                if (seen.window == window)
                    old = &seen;
            if (old && Names(old->title))
                continue;
            *isNew = !old;
            return window;
        }
        Sleep(20);
    }
    // *isNew is left unset here, so it means something only together with a window.
    return nullptr;
}

// Export reads this path and CheckNbqDialog later tests that it is gone; both must look at the
// same file.
std::wstring TempReportPath() {
    return TempFolder() + L"\\" + kExportName;
}

// Which program a window belongs to, by its file: classic Notepad is
// system32's notepad.exe, the Store app lies under WindowsApps. Vista and
// later only; empty when it cannot be said.
std::wstring ProgramOf(HWND window) {
    // The function is looked up at run time, so the check still starts on a Windows whose
    // kernel32.dll lacks it, and then only the program's name is missing.
    typedef BOOL(WINAPI * QueryCall)(HANDLE, DWORD, LPWSTR, PDWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    QueryCall query = kernel ? reinterpret_cast<QueryCall>(reinterpret_cast<void (*)()>(
                                   GetProcAddress(kernel, "QueryFullProcessImageNameW")))
                             : nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = query && pid ? OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */,
                                                FALSE, pid)
                                  : nullptr;
    if (!process)
        return L"";
    wchar_t path[MAX_PATH * 2] = L"";
    // In and out: the buffer's capacity in characters going in, the length of the path without its
    // terminating null coming out. The returned string is built from that length.
    DWORD size = MAX_PATH * 2;
    bool named = query(process, 0, path, &size) != FALSE;
    CloseHandle(process);
    return named ? std::wstring(path, size) : L"";
}

// Export returns its lines here and does not add them to the report, because the verdict is
// complete only after nbq.exe has closed. CheckNbqDialog finishes and appends them.
struct Exported {
    Line line;                 // said once nbq.exe is closed: the file must then be gone
    std::vector<Line> notepad; // which Notepad showed it, and how
};

// After a successful acquisition: the export, seen in the file and in the
// Notepad it opens.
Exported Export(HWND dialog, const std::wstring &pane) {
    Exported result;
    // The list has to be made before the press. Made later, it could already hold the window that
    // shows the export, and WaitNotepad would pass that window over.
    std::vector<SeenWindow> before;
    for (HWND window : Notepads())
        before.push_back({window, TitleOf(window)});
    std::wstring path = Unbroken(TempReportPath());
    std::wstring ru = Quoted(OpenReport()), en = InQuotes(OpenReport());
    Failed failed;
    if (!Press(dialog, IDC_OPEN_REPORT_BUTTON, &failed)) {
        result.line = {Outcome::Info,
                       L"Нажать " + ru + L" не удалось (" + InRussian(failed) +
                           L"): выгрузка в Блокнот не проверена.",
                       L"Pressing " + en + L" failed (" + InEnglish(failed) +
                           L"): the export to Notepad is not checked."};
        return result;
    }
    bool isNew = false;
    HWND notepad = WaitNotepad(before, &isNew);
    std::string written, expected;
    Failed unread;
    // Read even when no Notepad came, so that the message can tell an export that was never
    // written from one that was written but not shown.
    bool read = ReadWhole(TempReportPath(), &written, &unread);
    if (!notepad) {
        result.line = {
            Outcome::Fail,
            ru + L": Блокнот с " + kExportName + L" не открылся за " +
                Number(kNotepadWaitMs / 1000) + L" с" +
                (read ? L" (файл " + path + L" записан)." : L", файла " + path + L" нет."),
            en + L": no Notepad with " + kExportName + L" within " +
                Number(kNotepadWaitMs / 1000) + L" s" +
                (read ? L" (" + path + L" was written)." : L", no " + path + L".")};
        return result;
    }
    // Classic Notepad keeps its text in a direct child of class Edit. Without such a child the
    // text cannot be compared, and the verdict rests on the file alone.
    HWND edit = FindWindowExW(notepad, nullptr, L"Edit", nullptr);
    std::wstring text;
    bool shown = edit && window_text::Read(edit, &text);
    std::wstring program = ProgramOf(notepad);
    result.notepad.push_back(
        {Outcome::Info,
         L"Файл открыл Блокнот " + (program.empty() ? L"(какой файл, не узнать)" : Unbroken(program)) +
             L", " + (isNew ? L"в новом окне" : L"в окне, открытом раньше (вкладка)") +
             (edit ? L", текст в поле Edit (классический Блокнот)."
                   : L", поля Edit нет (Блокнот с вкладками): что он показывает, не прочитать."),
         L"The file was opened by Notepad " + (program.empty() ? L"(its file cannot be told)" : Unbroken(program)) +
             L", " + (isNew ? L"in a new window" : L"in a window open before (a tab)") +
             (edit ? L", the text in an Edit control (classic Notepad)."
                   : L", no Edit control (Notepad with tabs): what it shows cannot be read.")});
    // Only a window that this export opened is closed, and only after its text has been read. A
    // window open before may hold other files of the user.
    if (isNew)
        PostMessageW(notepad, WM_CLOSE, 0, 0);
    else
        result.notepad.push_back({Outcome::Info,
                                  L"Окно Блокнота было открыто до проверки и оставлено открытым.",
                                  L"The Notepad window was open before the check and is left open."});
    if (!read) {
        result.line = {Outcome::Fail,
                       ru + L": " + path + L" не прочитан (" + InRussian(unread) + L").",
                       en + L": " + path + L" could not be read (" + InEnglish(unread) + L")."};
        return result;
    }
    // The report shown is Unicode while the file is compared as bytes, so the text is first
    // converted to the ANSI code page. If that fails the file is known to exist but its content is
    // not judged, hence Info.
    if (!AnsiBytes(pane, &expected)) {
        failed = FailedCall(L"WideCharToMultiByte");
        result.line = {Outcome::Info,
                       ru + L": " + path + L" записан; с отчётом в окне не сравнён (" +
                           InRussian(failed) + L").",
                       en + L": " + path + L" was written; not compared with the report shown (" +
                           InEnglish(failed) + L")."};
        return result;
    }
    // Compared byte for byte, line endings included. The sizes in the message are only a hint: two
    // files of equal size can differ as well.
    if (written != expected) {
        result.line = {
            Outcome::Fail,
            ru + L": " + path + L" не совпадает с отчётом в окне (" + Number(written.size()) +
                L" байт вместо " + Number(expected.size()) + L").",
            en + L": " + path + L" differs from the report shown (" + Number(written.size()) +
                L" bytes, not " + Number(expected.size()) + L")."};
        return result;
    }
    // Judged last, when the file is known to equal the report, so a difference here concerns only
    // what Notepad shows.
    if (shown && text != pane) {
        result.line = {Outcome::Fail,
                       ru + L": " + path + L" совпадает с отчётом байт в байт, но Блокнот "
                                          L"показывает другое.",
                       en + L": " + path + L" holds the report byte for byte, but Notepad shows "
                                          L"something else."};
        return result;
    }
    result.line = {Outcome::Pass,
                   ru + L": " + path + L" совпадает с отчётом байт в байт" +
                       (shown ? L", Блокнот показывает его целиком" : L"") + L".",
                   en + L": " + path + L" holds the report byte for byte" +
                       (shown ? L", Notepad shows it whole" : L"") + L"."};
    return result;
}

// A read text in quotes, or the reason it was not read, so that an empty field and an unreadable
// one look different in the report.
std::wstring FieldText(bool read, const std::wstring &text, const Failed &failed, bool russian) {
    if (read)
        return Quoted(text);
    return russian ? L"не прочитано (" + InRussian(failed) + L")"
                   : L"not read (" + InEnglish(failed) + L")";
}

// One acquisition: duration, outcome (judged by what it produced: the
// status, the four fields, the report, the buttons), the fields, the
// report's size, and the export. True when the printer's report was read.
bool Acquire(Report *report, const Running &nbq, Exported *exported, bool *didExport) {
    HWND dialog = nbq.dialog;
    DWORD start = GetTickCount();
    Failed failed;
    if (!Press(dialog, IDC_GET_DATA_BUTTON, &failed)) {
        PressFailed(report, GetData(), failed);
        return false;
    }
    // The status, the fields and the report pane are read only after this wait, since during the
    // cycle they may not be final. From the fields on, the cycle has ended as Done; the other
    // three ends have returned.
    HWND box = nullptr;
    End end = WaitCycle(dialog, start, &box);
    DWORD elapsed = Since(start);
    if (end == End::Gone) {
        Gone(report, nbq, L"Чтение отчёта", L"The acquisition", elapsed);
        return false;
    }
    std::wstring status;
    Failed statusFailed;
    // Read before the Late case is handled, because that message quotes the status line to show
    // where the acquisition stood.
    bool statusRead = ReadControl(dialog, IDC_STATUS_LINE, &status, &statusFailed);
    if (end == End::Late) {
        Add(report, Outcome::Fail,
            L"Чтение отчёта не закончилось за " + Number(kCycleWaitMs / 1000) +
                L" с: строка состояния " + FieldText(statusRead, status, statusFailed, true) +
                L".",
            L"The acquisition did not end within " + Number(kCycleWaitMs / 1000) +
                L" s: status line " + FieldText(statusRead, status, statusFailed, false) + L".");
        return false;
    }
    if (end == End::Box) {
        std::wstring text;
        bool boxRead = ReadControl(box, kBoxText, &text, &failed);
        DismissBox(dialog, box, &failed);
        Add(report, Outcome::Fail,
            L"Чтение отчёта: через " + Number(elapsed) + L" мс окно " +
                FieldText(boxRead, text, failed, true) +
                L". Принтер не ответил как поддерживаемая модель или занят (см. строки о "
                L"принтере выше).",
            L"The acquisition: after " + Number(elapsed) + L" ms the box " +
                FieldText(boxRead, text, failed, false) +
                L". The printer did not answer as a supported model, or is held (see the "
                L"printer lines above).");
        return false;
    }
    // A status that reads wrong gets its own line here. The verdict further down takes from
    // statusSeen only whether the line could be read.
    Seen statusSeen = CompareText(report, L"строка состояния после чтения",
                                  L"the status line after reading", kNbqDone, statusRead, status,
                                  statusFailed);
    // A row gives the control's id and its two names; the rest starts from the defaults and is
    // filled in by the loop. Each field keeps its own failure, so one that cannot be read does not
    // hide the others.
    struct Field {
        int id;
        const wchar_t *russian, *english;
        bool read = false;
        std::wstring text = L"";
        Failed failed = {};
    } fields[] = {{IDC_MODEL_FIELD, L"Модель", L"model"},
                  {IDC_SERIAL_FIELD, L"S/N", L"S/N"},
                  {IDC_VERSION_FIELD, L"Версия", L"version"},
                  {IDC_CRUM_FIELD, L"CRUM", L"CRUM"}};
    bool allRead = true;
    std::wstring ruFields, enFields;
    for (Field &f : fields) {
        f.read = ReadControl(dialog, f.id, &f.text, &f.failed);
        allRead = allRead && f.read;
        // The comma goes before each field but the first, giving one list for the Fields line
        // below.
        ruFields += (ruFields.empty() ? L"" : L", ") + std::wstring(f.russian) + L" " +
                    FieldText(f.read, f.text, f.failed, true);
        enFields += (enFields.empty() ? L"" : L", ") + std::wstring(f.english) + L" " +
                    FieldText(f.read, f.text, f.failed, false);
    }
    std::wstring pane;
    Failed paneFailed;
    bool paneRead = ReadControl(dialog, IDC_REPORT_PANE, &pane, &paneFailed);
    bool exportable = ControlEnabled(dialog, IDC_OPEN_REPORT_BUTTON);
    // The status text has its own line above; here it counts only when it
    // says the cycle failed.
    bool failedStatus = status == kNbqFailed || GarbledByCodePage(kNbqFailed, status);
    // The order of the three branches matters: an unread text comes first, so that an empty string
    // left by a failed read is not reported as a missing report.
    if (!allRead || !paneRead || statusSeen == Seen::Unread)
        Add(report, Outcome::Info,
            L"Чтение отчёта закончилось через " + Number(elapsed) +
                L" мс; его итог не проверен: не всё в окне прочитано (см. ниже).",
            L"The acquisition ended after " + Number(elapsed) +
                L" ms; its outcome is not checked: not all of the dialog could be read (see "
                L"below).");
    else if (!failedStatus && !pane.empty() && exportable)
        Add(report, Outcome::Pass,
            L"Чтение отчёта за " + Number(elapsed) + L" мс: без окна сбоя, поля и отчёт в окне, "
                                                     L"кнопка " +
                Quoted(OpenReport()) + L" доступна.",
            L"The acquisition after " + Number(elapsed) + L" ms: no failure box, the fields and "
                                                           L"the report shown, " +
                InQuotes(OpenReport()) + L" enabled.");
    else
        Add(report, Outcome::Fail,
            L"Чтение отчёта за " + Number(elapsed) + L" мс не дало результата: " +
                (failedStatus ? L"строка состояния говорит о сбое"
                       : pane.empty() ? L"отчёта в окне нет"
                                      : L"кнопка " + Quoted(OpenReport()) + L" недоступна") +
                L".",
            L"The acquisition after " + Number(elapsed) + L" ms gave no result: " +
                (failedStatus ? L"the status line says it failed"
                       : pane.empty() ? L"no report shown"
                                      : L"the button " + InQuotes(OpenReport()) +
                                            L" is disabled") +
                L".");
    Add(report, Outcome::Info, L"Поля: " + ruFields + L".", L"Fields: " + enFields + L".");
    if (!paneRead) {
        Add(report, Outcome::Info,
            L"Отчёт в окне не прочитан (" + InRussian(paneFailed) + L"): его размер и выгрузка не "
                                                                    L"проверены.",
            L"The report shown could not be read (" + InEnglish(paneFailed) +
                L"): its size and the export are not checked.");
        return true;
    }
    // Counts line feeds, so "a\r\nb\r\n" gives 2.
    size_t lines = 0;
    for (wchar_t c : pane)
        lines += c == L'\n';
    std::string bytes;
    if (AnsiBytes(pane, &bytes))
        Add(report, Outcome::Info,
            L"Отчёт в окне: строк / байт " + Number(lines) + L" / " + Number(bytes.size()) + L".",
            L"The report shown: lines / bytes " + Number(lines) + L" / " + Number(bytes.size()) +
                L".");
    else {
        failed = FailedCall(L"WideCharToMultiByte");
        Add(report, Outcome::Info,
            L"Отчёт в окне: строк " + Number(lines) + L", байт не сосчитать (" +
                InRussian(failed) + L").",
            L"The report shown: " + Number(lines) + L" lines, its bytes not counted (" +
                InEnglish(failed) + L").");
    }
    // Without a report or an enabled button there is nothing to export. *didExport then stays
    // false, and CheckNbqDialog leaves out both the export's lines and the test of the file.
    if (!pane.empty() && exportable) {
        *exported = Export(dialog, pane);
        *didExport = true;
    }
    return true;
}

// Asks the dialog to close, judges the exit code and closes both process handles on every path.
// Nothing may use nbq->process afterwards.
void Close(Report *report, Running *nbq) {
    PostMessageW(nbq->dialog, WM_CLOSE, 0, 0);
    DWORD waited = WaitForSingleObject(nbq->process.hProcess, kExitWaitMs);
    // Taken directly after the wait, while the last error is still the wait's own. It is used only
    // if the wait failed.
    Failed failed = FailedCall(L"WaitForSingleObject");
    // Stays at this value when the wait times out, since the code is then never asked for; that is
    // how a timeout reaches the "still ran" branch below.
    DWORD code = STILL_ACTIVE;
    if (waited == WAIT_OBJECT_0 && !GetExitCodeProcess(nbq->process.hProcess, &code)) {
        failed = FailedCall(L"GetExitCodeProcess");
        // Joins the failed wait: in both cases the exit code is unknown, so one Info line covers
        // them.
        waited = WAIT_FAILED;
    }
    if (waited == WAIT_FAILED) {
        TerminateProcess(nbq->process.hProcess, 1);
        Add(report, Outcome::Info,
            L"Как nbq.exe завершается после закрытия окна, не проверено (" + InRussian(failed) +
                L").",
            L"How nbq.exe ends once its dialog is closed is not checked (" + InEnglish(failed) +
                L").");
    } else if (code == 0)
        Add(report, Outcome::Pass, L"Закрытие окна завершает nbq.exe с кодом 0.",
            L"Closing the dialog ends nbq.exe with code 0.");
    else if (code == STILL_ACTIVE) {
        TerminateProcess(nbq->process.hProcess, 1);
        // TerminateProcess only starts the end of a process, so its real end is awaited here,
        // within a limit.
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

// An id that is not in the table gives an empty string. Outside the unnamed namespace, unlike the
// helpers above, which call it for the names of the buttons.
std::wstring NbqControlText(int id) {
    for (const ControlText &c : kNbqControlTexts)
        if (c.id == id)
            return c.text;
    return L"";
}

// Runs the steps in a fixed order: start, texts, fit, the chosen cycle, close, then the exported
// file. Returns what Acquire returned, and false for a failed start or for a cycle other than
// Cycle::Acquire.
bool CheckNbqDialog(Report *report, const std::wstring &nbqPath, Cycle cycle) {
    Running nbq;
    if (!Start(report, nbqPath, &nbq)) {
        // Null means that the process was never created. Otherwise it may still be running without
        // a dialog, and it must not outlive the check; stopping one that has already ended does no
        // harm.
        if (nbq.process.hProcess) {
            TerminateProcess(nbq.process.hProcess, 1);
            CloseHandle(nbq.process.hThread);
            CloseHandle(nbq.process.hProcess);
        }
        return false;
    }
    Sleep(200); // the dialog sets its texts and focus as it shows
    // Texts are compared before the cycle runs, because a cycle changes the status line.
    CheckTexts(report, nbq.dialog);
    CheckFits(report, nbq.dialog);
    Exported exported;
    bool read = false, didExport = false;
    if (cycle == Cycle::NoPrinter)
        CycleWithoutPrinter(report, nbq);
    else if (cycle == Cycle::Acquire)
        read = Acquire(report, nbq, &exported, &didExport);
    // Must come before the file is looked for: the export counts as complete only if the file is
    // gone once nbq.exe has closed.
    Close(report, &nbq);
    if (!didExport)
        return read;
    // nbq.exe deletes the file when it closes.
    std::wstring path = TempReportPath();
    // A reference, so the sentences added below land in the line that is then appended to the
    // report.
    Line &line = exported.line;
    // Only a passed export is judged further. A file that stays turns it into Fail, with the first
    // sentence kept and the new one added; a line that is already Fail or Info goes into the
    // report unchanged.
    if (line.outcome == Outcome::Pass &&
        GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        line.outcome = Outcome::Fail;
        line.russian += L" Но после закрытия файл остался.";
        line.english += L" But the file stayed after the close.";
    } else if (line.outcome == Outcome::Pass) {
        line.russian += L" После закрытия файл удалён.";
        line.english += L" The file is deleted at close.";
    }
    report->lines.push_back(line);
    // Which Notepad showed the file follows the export's own line, so the details stand below the
    // verdict they belong to.
    for (const Line &notepad : exported.notepad)
        report->lines.push_back(notepad);
    return read;
}
