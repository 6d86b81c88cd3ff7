"""Fails when the guide (docs/readme-ru.txt) or a documentation page quotes
a text of the program that the program no longer shows, or leaves out one
the technician must find on screen.

The technician compares the guide's «…» quotes with the screen, so every
quote must be accounted for: one of today's texts of the program (the
caption and control texts of resources/nbq.rc, the texts of app/texts.h),
one of them as a code page without Cyrillic letters shows it («Ïîëó», «?»,
«�»), a heading of the guide, or a label of Windows itself listed below.
A caption changed in nbq.rc with one of the guide's mentions left behind,
or a quote wrapped across two lines, fails here, naming the program's text
it looks like. The same holds for the Markdown pages of the README and
docs/, which quote the program for their readers.

usage: python3 guide_check.py SOURCE_ROOT
"""

import difflib
import glob
import os
import re
import sys

GUIDE = os.path.join("docs", "readme-ru.txt")

# What the guide and the pages quote that is not the program's: Windows'
# own labels (as Windows' Russian texts give them), and a key the printer's
# report holds. A new quote of Windows goes here, with the label exactly as
# Windows shows it.
WINDOWS_LABELS = {
    # the file's properties and the download mark
    "Свойства", "Общие", "Осторожно:", "Разблокировать", "ОК", "Цифровые подписи",
    "Этот файл получен с другого компьютера и, возможно, был заблокирован с целью защиты "
    "компьютера.",
    # a program started from inside a zip
    "Извлечь все",
    # the documents folder (XP, then Vista and later)
    "Мои документы", "Документы",
    # SmartScreen, the attachment warning
    "Система Windows защитила ваш компьютер", "Не выполнять", "Подробнее",
    "Выполнить в любом случае", "Издатель: Неизвестный издатель", "Неизвестный издатель",
    "Не удается проверить издателя. Вы действительно хотите запустить эту программу?",
    "Запустить", "Выполнить", "Всегда спрашивать при открытии этого файла",
    # Smart App Control
    "\"Интеллектуальное управление приложениями\" заблокировало это приложение",
    "Интеллектуальное управление приложениями",
    # the language for non-Unicode programs
    "Дополнительно", "Язык программ, не поддерживающих Юникод",
    "Текущий язык программ, не поддерживающих Юникод:", "Изменить язык системы...",
    "Региональные стандарты", "Текущий язык системы:",
    "Бета-версия: Использовать Юникод (UTF-8) для поддержки языка во всем мире",
    "Перезагрузить сейчас",
}
REPORT_KEYS = {"CRUM-"}

QUOTE = re.compile(r"«([^«»]*)»")
FORMAT = re.compile(r"%[-+ #0-9.]*[hlL]*[sdiuxXc]")


def read(root, *parts):
    with open(os.path.join(root, *parts), encoding="utf-8") as f:
        return f.read()


def program_texts(root):
    """Today's texts of the program: {text: its name (a control, a macro)}."""
    rc = read(root, "resources", "nbq.rc")
    found = [("the dialog's caption", t) for t in re.findall(r'^CAPTION "([^"]+)"', rc, re.M)]
    found += [(name, t) for t, name in re.findall(r'^\s*CONTROL "([^"]+)", (\w+),', rc, re.M)]
    for block in re.findall(r"^STRINGTABLE\b.*?^BEGIN$(.*?)^END$", rc, re.M | re.S):
        found += re.findall(r'^\s*(\w+),?\s+"([^"]+)"', block, re.M)
    found += re.findall(r'^#define (\w+) "([^"]+)"', read(root, "app", "texts.h"), re.M)
    return {text: name for name, text in found}


def shown_forms(text):
    """The text as Windows shows it where the code page for non-Unicode
    programs has no Cyrillic letters: the program's Windows-1251 bytes in a
    Western code page or in UTF-8, and the template's Unicode texts in a
    Western code page (a "?" for each letter it lacks)."""
    ansi = text.encode("cp1251", "replace")
    return [ansi.decode("cp1252", "replace"), ansi.decode("utf-8", "replace"),
            text.encode("cp1252", "replace").decode("cp1252")]


def matches(quote, text):
    """A quote matches a text when it is the text; a printf field of the text
    (a file name, a number) matches anything."""
    pieces = FORMAT.split(text)
    return re.fullmatch(".+?".join(map(re.escape, pieces)), quote) is not None


def headings(guide):
    """The guide's headings: lines at the margin that open a section or a
    case (a blank line above, and a blank or an indented line below)."""
    lines = guide.splitlines()
    return [line for i, line in enumerate(lines)
            if line and not line[0].isspace() and (i == 0 or not lines[i - 1].strip())
            and (i + 1 == len(lines) or not lines[i + 1].strip() or lines[i + 1][0].isspace())]


def flattened(text):
    """The text with its lines joined by one blank, so a quote wrapped
    across lines reads as one, and the line each character came from."""
    words, lines = [], []
    for number, line in enumerate(text.splitlines(), 1):
        for word in line.split():
            words.append(word)
            lines += [number] * (len(word) + 1)
    return " ".join(words), lines


def unaccounted(text, texts, titles=()):
    """The quotes of a text that are none of the allowed ones: (line, quote,
    the program's text it looks like or None)."""
    flat, line_of = flattened(text)
    forms = [form for t in texts for form in shown_forms(t)]
    found = []
    for match in QUOTE.finditer(flat):
        quote = match.group(1)
        if quote and (quote in WINDOWS_LABELS or quote in REPORT_KEYS
                      or any(matches(quote, t) for t in texts)
                      or any(form.startswith(quote) for form in forms)
                      or any(title.startswith(quote) for title in titles)):
            continue
        near = difflib.get_close_matches(quote, list(texts), n=1, cutoff=0.5)
        found.append((line_of[match.start()], quote, near[0] if near else None))
    return found


def describe(page, line, quote, near, texts):
    where = "%s:%d" % (page, line)
    if near:
        return "%s quotes «%s», which looks like the program's «%s» (%s) but is not it" % (
            where, quote, near, texts[near])
    return ("%s quotes «%s», which is no text of the program (resources/nbq.rc, "
            "app/texts.h) and no label in WINDOWS_LABELS of %s" % (where, quote,
                                                                 os.path.basename(__file__)))


def missing_from_guide(root, guide, texts):
    """What the technician must find in the guide: the buttons' captions and
    the status texts in «…», the field labels, the commands with the zip's
    real name, the export's file, the wrong letters a Western Windows shows."""
    flat = flattened(guide)[0]
    status = {name: text for text, name in texts.items()}
    wanted = ["«%s»" % status[name] for name in ("IDC_GET_DATA_BUTTON", "IDC_OPEN_REPORT_BUTTON",
                                                  "NBQ_TEXT_READING", "NBQ_TEXT_DONE",
                                                  "NBQ_TEXT_FAILED")]
    for name in ("IDC_MODEL_LABEL", "IDC_SERIAL_LABEL", "IDC_VERSION_LABEL", "IDC_CRUM_LABEL"):
        wanted.append("(%s)" % status[name].rstrip(":"))
    version = re.search(r'^#define NBQ_VERSION_TEXT "([^"]+)"', read(root, "resources", "version.h"),
                        re.M).group(1)
    wanted += ["certutil -hashfile nbq-%s-win32.zip SHA256" % version,
               "certutil -hashfile nbq.exe SHA256", "%TEMP%\\Info.nbq"]
    western = shown_forms(status["NBQ_TEXT_DONE"])[0]
    wanted += ["«%s»" % western, "«%s»" % western[:4],
               "«%s»" % shown_forms(status["NBQ_TEXT_DONE"])[1][0],
               "программ, не поддерживающих Юникод"]
    return ["%s does not hold %s" % (GUIDE, w) for w in wanted if w not in flat]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    texts = program_texts(root)
    guide = read(root, GUIDE)
    problems = []
    if not texts:
        problems.append("no text found in resources/nbq.rc or app/texts.h")
    else:
        problems += [describe(GUIDE, *found, texts)
                     for found in unaccounted(guide, texts, headings(guide))]
        try:
            problems += missing_from_guide(root, guide, texts)
        except KeyError as e:
            problems.append("the program has no text named %s any more" % e)
        pages = [os.path.join(root, "README.md"), os.path.join(root, "tests", "README.md")]
        pages += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
        for page in pages:
            where = os.path.relpath(page, root)
            with open(page, encoding="utf-8") as f:
                problems += [describe(where, *found, texts) for found in unaccounted(f.read(), texts)]
    if problems:
        sys.exit("the guide and the pages quote the program wrongly:\n  " + "\n  ".join(problems))
    print("every quote of %s, the READMEs and docs/*.md is one of the program's %d "
          "texts or a listed label of Windows" % (GUIDE, len(texts)))


if __name__ == "__main__":
    main()
