"""End to end: nbq-check.exe, the check a technician runs on a real
Windows, run under Wine in a folder of its own beside a copy of nbq.exe, as
the kit's zip unpacks. Its report, nbq-check-report.txt beside it, must
hold exactly the lines of a fixture in tests/fixtures/check/ (what passes
and what fails under Wine, in Russian and English), and the system's
Notepad must show that file as it is.

The cases: no printer; the simulated printer read once (/yes); en_US at
144 DPI (the code-page line fails with its remedy, the template's texts
read back wrong, the scale line names 144 DPI); a printer held by another
program (a Wine process holding its pipe for itself alone: Wine checks
sharing on regular files only, so the printer's pipes are plain files
here, and nbqsim is not needed); copies of nbq.exe with a label narrowed
so its text is cut off, and with a label's text changed; no nbq.exe; the
simulated printer under en_US (one FAIL, the code page); the export going
to a tab of a Notepad window open before (a stand-in for the Notepad with
tabs); and nbq-check-failing.exe with one Windows call after another made
to fail. The report's layout (the verdict first and last, one block per
check, 100 columns) is read back into the fixtures' records for every case,
and pinned once on its own.

A fixture names what differs between runs and configurations in braces:
{windows} and {bits} (the version and word size Wine reports), {temp}
(TEMP), {kit} (the folder), {size} and {sha256} (of nbq.exe there),
{notepad} (the Notepad program that showed the export), {ms} (every
duration)."""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

from nbq_e2e import (ROOT, NbqTestCase, attach_printer, close_notepads, current_dpi,
                     detach_printer, export_notepad, extra_tool, link_name, nbq_exe, run_to_exit,
                     run_wine, set_dpi, stop_process, win_build_file, wine_env, wine_path,
                     windows_temp)

FIXTURES = os.path.join(ROOT, "tests", "fixtures", "check")
REPORT_NAME = "nbq-check-report.txt"

# What Wine 8 reports through RtlGetVersion for each of its versions
# (winecfg -v), as the report's first check names it.
WINDOWS = {
    "winxp": "Windows XP (5.1, build 2600, Service Pack 3)",
    "winxp64": "Windows XP x64 / Server 2003 (5.2, build 3790, Service Pack 2)",
    "vista": "Windows Vista (6.0, build 6002, Service Pack 2)",
    "win7": "Windows 7 (6.1, build 7601, Service Pack 1)",
    "win8": "Windows 8 (6.2, build 9200)",
    "win81": "Windows 8.1 (6.3, build 9600)",
    "win10": "Windows 10 (10.0, build 18362)",
}

ENGLISH = "en_US.UTF-8"
# An invented report as the printer sends it (Windows-1251): the four
# fields, Cyrillic letters among them and in a key, so the report's bytes
# and the export are counted and compared in the code page.
PRINTER_REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017",
    "Firmware Version:V3.01.07-РУ",
    "CRUM-7741200938Ж1",
    "Место установки:Склад 3",
])

# nbq.exe's dialog template, as windres stores it: the «Модель:» label's
# item (x, y, cx, cy, id) and its text.
MODEL_LABEL_ITEM = struct.pack("<hhhhH", 12, 19, 30, 8, 4003)
MODEL_LABEL_TEXT = "Модель:".encode("utf-16-le")


WIDTH = 100
RULER = "=" * WIDTH
TAGS = ("PASS", "FAIL", "INFO")


def paragraphs(lines, indent):
    """The texts of `lines`: each starts a line after `indent` columns, its
    wrapped rest follows two columns further in."""
    texts = []
    for line in lines:
        if line.startswith(" " * (indent + 2)):
            if not texts:
                raise AssertionError("a wrapped line opens a block: %r" % line)
            texts[-1] += " " + line[indent + 2:]
        elif line[:indent].strip() == "" and line[indent:indent + 1] not in ("", " "):
            texts.append(line[indent:])
        else:
            raise AssertionError("a line out of the layout: %r" % line)
    return texts


def report_records(text):
    """The report's lines of CRLF text as the fixtures hold them: "TAG |
    Russian | English" per check, then the verdict as "INFO | ... | ...".
    Fails unless the verdict stands first and again last, between rulers,
    and every check is a block of its own with the Russian and the English
    each starting a line."""
    lines = text.split("\r\n")
    if lines[-1] != "":
        raise AssertionError("the report does not end with CRLF")
    lines = lines[:-1]
    if lines.count(RULER) != 2:
        raise AssertionError("not two rulers in the report")
    first, last = lines.index(RULER), len(lines) - 1 - lines[::-1].index(RULER)
    verdict = paragraphs(lines[:first], 0)
    if len(verdict) != 2 or not verdict[0].startswith("ИТОГ: ") or \
            not verdict[1].startswith("VERDICT: "):
        raise AssertionError("the report does not open with the verdict: %r" % lines[:first])
    if paragraphs(lines[last + 1:], 0) != verdict:
        raise AssertionError("the verdict at the end differs from the first")
    body = lines[first + 1:last]
    if len(body) < 2 or body[0] != "" or body[-1] != "" or body[-2] == "":
        raise AssertionError("the checks are not blocks between blank lines")
    records = []
    for block in "\n".join(body[1:-1]).split("\n\n"):
        block = block.split("\n")
        tag = block[0][:4]
        if tag not in TAGS:
            raise AssertionError("a block without an outcome: %r" % block[0])
        texts = paragraphs([" " * 6 + block[0][6:]] + block[1:], 6)
        if len(texts) != 2:
            raise AssertionError("a block without one Russian and one English text: %r" % block)
        records.append(" | ".join([tag] + texts))
    return records + ["INFO | %s | %s" % tuple(verdict)]


def check_exe():
    return win_build_file("nbqcheck", "nbq-check.exe")


# nbq-check-failing.exe fails the calls NBQCHECK_FAIL names (see
# tools/win/failing_calls/failing_calls.h) and writes the boxes it would
# show to NBQCHECK_BOXES. Each case: the rule, whether a printer is read
# (/yes), the exit code, texts the report must hold (None: no report at
# all), texts no line of it may hold, and texts a box must hold ({report}:
# the report's path).
FAILING_CALLS = [
    ("WideCharToMultiByte", False, 2, None, [], ["(WideCharToMultiByte, error 8)"]),
    ("GetModuleFileNameW", False, 2, None, [], ["could not tell its own folder",
                                                 "(GetModuleFileNameW, error 8)"]),
    ("GetDC", False, 0, ["INFO | Помещаются ли тексты окна, не проверено (GetDC, ошибка 8)."],
     [" fits its control at ", "does not fit at"], []),
    ("GetWindowRect", False, 0, ["(GetWindowRect, error 8)."], ["18446744073709551", "fits"], []),
    ("IsWindow", False, 1, ["FAIL | «Получить данные» без принтера: через {ms} мс окна nbq.exe нет "
                            "(IsWindow), а nbq.exe ещё работает; конец цикла не виден."],
     ["within 30 s"], []),
    ("ShellExecuteW", False, 0, ["VERDICT: everything checked is in order."], [],
     ["Notepad did not open (ShellExecuteW, error 8)", "{report}"]),
    ("GetDlgItem@4004", True, 0, ["model not read (GetDlgItem 4004, error 8), S/N «",
                                  "INFO | Чтение отчёта закончилось через {ms} мс; его итог не "
                                  "проверен"],
     ["«»", "PASS | Чтение отчёта"], []),
    ("CommandLineToArgvW", True, 0, ["(CommandLineToArgvW, error 8): /yes is not taken"],
     ["The acquisition"], []),
]


def patched(data, old, new):
    """`data` with the one occurrence of `old` replaced by `new` (same size)."""
    if data.count(old) != 1 or len(old) != len(new):
        raise AssertionError("%r occurs %d times in nbq.exe" % (old, data.count(old)))
    return data.replace(old, new)


class CheckReport(NbqTestCase):
    time_limit = 180

    def setUp(self):
        super().setUp()
        close_notepads()
        self.addCleanup(close_notepads)

    def kit(self, nbq=True, folder=None, check=None):
        """A folder (`folder`, else "kit" in the test's) with nbq-check.exe
        (or `check` under that name) and, unless `nbq` is False, nbq.exe (or
        `nbq`, the bytes of a changed copy)."""
        folder = folder or os.path.join(self.work, "kit")
        os.makedirs(folder)
        shutil.copy(check or check_exe(), os.path.join(folder, "nbq-check.exe"))
        if nbq is True:
            shutil.copy(nbq_exe(), folder)
        elif nbq:
            with open(os.path.join(folder, "nbq.exe"), "wb") as f:
                f.write(nbq)
        return folder

    def values(self, kit):
        """What the fixtures leave open, for this run."""
        code, version = run_wine("winecfg", "-v")
        values = {"windows": WINDOWS[version.strip().splitlines()[-1]],
                  "bits": "64" if wine_env()["WINEARCH"] == "win64" else "32",
                  "temp": windows_temp()[0], "kit": wine_path(kit),
                  # the Notepad a 32-bit program starts from system32, as the
                  # process it runs in is named (WOW64 redirects the folder)
                  "notepad": "C:\\windows\\%s\\notepad.exe" % (
                      "syswow64" if wine_env()["WINEARCH"] == "win64" else "system32")}
        path = os.path.join(kit, "nbq.exe")
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            values.update(size=str(len(data)), sha256=hashlib.sha256(data).hexdigest())
        return values

    def run_check(self, kit, *args, env=None, code=0):
        """Runs nbq-check.exe in `kit` to its end; returns its report's
        lines with the durations as {ms}, once its Notepad showed it."""
        close_notepads()
        returncode, _, _ = run_to_exit(["wine", os.path.join(kit, "nbq-check.exe")] + list(args),
                                       150, env)
        path = os.path.join(kit, REPORT_NAME)
        self.assertTrue(os.path.exists(path), "no %s" % path)
        with open(path, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
        text = data[3:].decode("utf-8")
        self.assertTrue(text.endswith("\r\n") and "\n" not in text.replace("\r\n", ""),
                        "lines not ended by CRLF")
        notepad_code, seen = export_notepad("wait", 15000, REPORT_NAME)
        self.assertEqual(notepad_code, 0, "no Notepad on the report: %s" % seen)
        shown = json.loads(seen)
        self.assertTextEqual(shown["text"], data[3:].decode("utf-8"),
                             "Notepad does not show the report as written")
        self.assertEqual(returncode, code, text)
        return [re.sub(r"\b\d+ (мс|ms)\b", r"{ms} \1", line) for line in report_records(text)]

    def assertReport(self, lines, fixture, values):
        if os.environ.get("NBQ_CHECK_WRITE_FIXTURE") == fixture:
            with open(os.path.join(FIXTURES, fixture), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        with open(os.path.join(FIXTURES, fixture), encoding="utf-8") as f:
            expected = [line.format(ms="{ms}", **values) for line in f.read().splitlines()]
        self.assertTextEqual("\n".join(lines) + "\n", "\n".join(expected) + "\n",
                             "the report differs from %s" % fixture)

    def test_no_printer(self):
        kit = self.kit()
        self.assertReport(self.run_check(kit), "no_printer.txt", self.values(kit))

    def test_report_reads_in_notepad_as_it_opens(self):
        """Notepad opens without word wrap, about 100 columns in view: the
        verdict stands first and again last, every line is cut to the width
        except where a path (spaces and all) stands whole."""
        kit = self.kit(folder=os.path.join(
            self.work, "Program Files", "a folder with a long name",
            "that passes the width", "of the lines of the report", "kit"))
        self.run_check(kit)
        with open(os.path.join(kit, REPORT_NAME), encoding="utf-8-sig") as f:
            lines = f.read().split("\n")
        lines = [line.rstrip("\r") for line in lines[:-1]]
        self.assertRegex(lines[0], r"^ИТОГ: \S")
        self.assertRegex(lines[1], r"^VERDICT: \S")
        self.assertEqual(lines[2], RULER)
        self.assertEqual(lines[-3:], [RULER] + lines[:2])
        path = wine_path(kit) + "\\nbq.exe"
        self.assertGreater(len(path), WIDTH)
        self.assertTrue(any(path in line for line in lines), "the path is cut:\n" + "\n".join(lines))
        for line in lines:
            if len(line) > WIDTH:
                self.assertNotIn(" ", line.strip().replace(path, "-"),
                                 "a line longer than %d columns: %r" % (WIDTH, line))

    def test_simulated_printer_read_once(self):
        self.attach_simulated_printer("--report", self.write_report(PRINTER_REPORT),
                                      serial="CHK0001")
        kit = self.kit()
        self.assertReport(self.run_check(kit, "/yes"), "printer.txt", self.values(kit))
        self.assertFalse(os.path.exists(os.path.join(windows_temp()[1], "Info.nbq")))

    def test_english_code_page_at_144_dpi(self):
        self.addCleanup(set_dpi, current_dpi())
        set_dpi(144)
        kit = self.kit()
        env = dict(wine_env(), LANG=ENGLISH, LC_ALL=ENGLISH)
        self.assertReport(self.run_check(kit, env=env, code=1), "en_us_144dpi.txt",
                          self.values(kit))

    def test_english_code_page_with_a_good_printer_fails_once(self):
        """One cause, one FAIL: the code page. The texts it garbles are INFO
        lines that say so, and the read, which worked, passes on what it
        produced, whatever its status text reads as."""
        self.attach_simulated_printer("--report", self.write_report(PRINTER_REPORT),
                                      serial="CHK0003")
        kit = self.kit()
        env = dict(wine_env(), LANG=ENGLISH, LC_ALL=ENGLISH)
        lines = self.run_check(kit, "/yes", env=env, code=1)
        failed = [line for line in lines if line.startswith("FAIL |")]
        self.assertEqual(len(failed), 1, "\n".join(failed))
        self.assertIn("Code page for non-Unicode programs: 1252", failed[0])
        self.assertReport(lines, "en_us_printer.txt", self.values(kit))

    def test_export_in_a_tab_of_a_notepad_open_before(self):
        """Windows 11's Notepad opens a file in a new tab of a window already
        open. With a stand-in for it as the prefix's notepad.exe, and one of
        its windows open on a file of ours, the check finds the export in
        that window by its title, leaves the window open, and says that
        only the file could be checked."""
        stand_in = win_build_file("tools", "win", "tabbed_notepad", "tabbed_notepad.exe")
        windows = os.path.join(wine_env()["WINEPREFIX"], "drive_c", "windows")
        for folder in ("system32", "syswow64"):
            notepad = os.path.join(windows, folder, "notepad.exe")
            if not os.path.exists(notepad):
                continue
            with open(notepad, "rb") as f:
                original = f.read()
            self.addCleanup(lambda path=notepad, data=original: open(path, "wb").write(data))
            shutil.copy(stand_in, notepad)
        # Wine runs its own notepad for system32's notepad.exe unless told
        # to take the file there.
        env = dict(wine_env(), WINEDLLOVERRIDES="notepad.exe=n")
        notes = os.path.join(self.work, "notes.txt")
        with open(notes, "w") as f:
            f.write("notes of the technician\r\n")
        opened = subprocess.Popen(["wine", "C:\\windows\\system32\\notepad.exe", wine_path(notes)],
                                  env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, opened)
        code, seen = export_notepad("wait", 15000, "notes.txt")
        self.assertEqual(code, 0, "the stand-in's window did not open: %s" % seen)
        self.attach_simulated_printer("--report", self.write_report(PRINTER_REPORT),
                                      serial="CHK0005")
        kit = self.kit()
        returncode, _, _ = run_to_exit(["wine", os.path.join(kit, "nbq-check.exe"), "/yes"], 150,
                                       env)
        with open(os.path.join(kit, REPORT_NAME), encoding="utf-8-sig") as f:
            lines = report_records(f.read().replace("\n", "\r\n"))
        self.assertEqual(returncode, 0, "\n".join(lines))
        self.assertIsNone(opened.poll(), "the window open before the check was closed")
        temp = windows_temp()[0]
        for line in [
                "PASS | «Открыть отчёт в блокноте»: %s\\Info.nbq совпадает с отчётом байт в байт. "
                "После закрытия файл удалён. | \"Открыть отчёт в блокноте\": %s\\Info.nbq holds "
                "the report byte for byte. The file is deleted at close." % (temp, temp),
                "INFO | Окно Блокнота было открыто до проверки и оставлено открытым. | The Notepad "
                "window was open before the check and is left open."]:
            self.assertIn(line, lines)
        self.assertTrue(any("in a window open before (a tab), no Edit control (Notepad with "
                            "tabs): what it shows cannot be read." in line for line in lines),
                        "\n".join(lines))

    def test_printer_held_by_another_program(self):
        pipes = os.path.join(self.work, "pipes")
        attach_printer("CHK0002", pipes)
        self.addCleanup(detach_printer, "CHK0002")
        for name in ("PIPE00", "PIPE01"):
            open(os.path.join(pipes, name), "wb").close()
        pipe = "\\\\?\\%s\\PIPE00" % link_name("CHK0002")
        out_path = os.path.join(self.work, "hold.out")
        with open(out_path, "wb") as out:
            holder = subprocess.Popen(["wine", extra_tool("nbqprobe.exe"), "hold-open", pipe],
                                      env=wine_env(), stdin=subprocess.PIPE, stdout=out,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, holder)
        self.addCleanup(holder.stdin.close)
        for _ in range(300):
            with open(out_path, "rb") as f:
                if f.read().strip() == b"ready" or holder.poll() is not None:
                    break
            time.sleep(0.05)
        self.assertIsNone(holder.poll(), "nbqprobe hold-open ended")
        kit = self.kit()
        values = dict(self.values(kit), pipe=pipe[:-len("\\PIPE00")])
        self.assertReport(self.run_check(kit, "/yes", code=1), "held_printer.txt", values)

    def test_planted_faults_in_nbq_exe_fail(self):
        with open(nbq_exe(), "rb") as f:
            original = f.read()
        narrowed = MODEL_LABEL_ITEM[:4] + struct.pack("<h", 12) + MODEL_LABEL_ITEM[6:]
        cases = [
            ("clipped_label.txt", patched(original, MODEL_LABEL_ITEM, narrowed)),
            ("wrong_text.txt", patched(original, MODEL_LABEL_TEXT, "Модуль:".encode("utf-16-le"))),
        ]
        for fixture, data in cases:
            with self.subTest(fixture=fixture):
                folder = os.path.join(self.work, "kit")
                shutil.rmtree(folder, ignore_errors=True)
                kit = self.kit(data)
                self.assertReport(self.run_check(kit, code=1), fixture, self.values(kit))

    def test_a_failed_call_is_named_in_its_line(self):
        """Each call made to fail gives a line (or, where no report can be
        had, a box) that names it, never a PASS, a number or a field read
        from nothing, and the check does not wait for an answer."""
        attached = False
        for rule, printer, code, holds, lacks, boxed in sorted(FAILING_CALLS, key=lambda c: c[1]):
            if printer and not attached:
                self.attach_simulated_printer("--report", self.write_report(PRINTER_REPORT),
                                              serial="CHK0004")
                attached = True
            with self.subTest(rule=rule):
                close_notepads()
                folder = os.path.join(self.work, "kit")
                shutil.rmtree(folder, ignore_errors=True)
                kit = self.kit(check=win_build_file("tools", "win", "failing_calls",
                                                    "nbq-check-failing.exe"))
                boxes = os.path.join(self.work, "boxes.txt")
                if os.path.exists(boxes):
                    os.remove(boxes)
                env = dict(wine_env(), NBQCHECK_FAIL=rule, NBQCHECK_BOXES=wine_path(boxes))
                returncode, _, _ = run_to_exit(
                    ["wine", os.path.join(kit, "nbq-check.exe")] + (["/yes"] if printer else []),
                    150, env)
                shown = ""
                if os.path.exists(boxes):
                    with open(boxes, encoding="utf-8") as f:
                        shown = f.read()
                path = os.path.join(kit, REPORT_NAME)
                report = ""
                if holds is None:
                    self.assertFalse(os.path.exists(path), "a report was written")
                else:
                    with open(path, encoding="utf-8-sig") as f:
                        text = f.read().replace("\n", "\r\n")
                    report = "\n".join(re.sub(r"\b\d+ (мс|ms)\b", r"{ms} \1", line)
                                       for line in report_records(text))
                self.assertEqual(returncode, code, report + shown)
                for part in holds or []:
                    self.assertIn(part, report)
                for part in lacks:
                    self.assertNotIn(part, report)
                for part in boxed:
                    self.assertIn(part.format(report=wine_path(path)), shown)
                if not boxed:
                    self.assertEqual(shown, "", "a box was shown")

    def test_no_nbq_exe_is_one_line(self):
        kit = self.kit(nbq=False)
        self.assertReport(self.run_check(kit, code=1), "no_nbq.txt", self.values(kit))


if __name__ == "__main__":
    unittest.main()
