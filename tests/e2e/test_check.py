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
(TEMP) and {shown_temp} (TEMP as the report shows it, the account's folder
as %USERPROFILE%), {kit} (the folder), {size} and {sha256} (of nbq.exe
there), {notepad} (the Notepad program that showed the export), {ms} (every
duration and the clock's pause).

nbq-check starts only the nbq.exe it was built with: it carries that
build's SHA-256 after a marker. A case that changes nbq.exe to see what
nbq-check finds in it runs a copy of nbq-check.exe whose hash is the
changed copy's, as a build around that nbq.exe would have made it
(check_built_for)."""

import hashlib
import importlib.util
import json
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

import nbq_e2e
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


def check_built_for(nbq):
    """nbq-check.exe's bytes with the SHA-256 of the unsigned nbq.exe `nbq`
    in place of its own build's."""
    with open(check_exe(), "rb") as f:
        return nbq_e2e.check_built_for(f.read(), nbq)


_profile = []


def windows_profile():
    """USERPROFILE in the prefix, as nbq-check reads it."""
    if not _profile:
        code, shown = run_wine("cmd", "/c", "echo", "%USERPROFILE%")
        if code != 0:
            raise RuntimeError("cannot read USERPROFILE: %s" % shown)
        _profile.append(shown.strip().splitlines()[-1])
    return _profile[0]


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
    # The scale's GetDC comes first, the fit check's after it; this rule
    # fails both, and neither may turn into a number.
    ("GetDC", False, 0, ["INFO | Помещаются ли тексты окна, не проверено (GetDC, ошибка 8).",
                         "INFO | Вызов GetDC не удался (ошибка 8): масштаб окна NBQ не проверен. "
                         "| GetDC failed (error 8): the scale of NBQ's dialog was not checked."],
     [" fits its control at ", "does not fit at", " DPI"], []),
    # 1024 is WC_NO_BEST_FIT_CHARS, which only the TEMP check passes: the
    # conversion that tells whether nbq.exe can have that path.
    ("WideCharToMultiByte@1024", False, 0,
     ["INFO | Вызов WideCharToMultiByte не удался (ошибка 8): TEMP = %USERPROFILE%\\",
      ": путь в кодовой странице не проверен. | WideCharToMultiByte failed (error 8): TEMP = "
      "%USERPROFILE%\\", ": the path was not checked against the code page."],
     ["the code page lacks", "PASS | TEMP"], []),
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

    def kit(self, nbq=True, check=None, folder=None):
        """A folder (`folder`, else "kit" in the test's) with nbq-check.exe
        (or `check`: the bytes of a changed copy, or the path of another
        build) and, unless `nbq` is False, nbq.exe (or `nbq`, the bytes of a
        changed copy)."""
        folder = folder or os.path.join(self.work, "kit")
        os.makedirs(folder)
        if isinstance(check, bytes):
            with open(os.path.join(folder, "nbq-check.exe"), "wb") as f:
                f.write(check)
        else:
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
        temp, profile = windows_temp()[0], windows_profile()
        self.assertTrue(temp.lower().startswith(profile.lower() + "\\"), temp)
        values = {"windows": WINDOWS[version.strip().splitlines()[-1]],
                  "bits": "64" if wine_env()["WINEARCH"] == "win64" else "32",
                  "temp": temp, "shown_temp": "%USERPROFILE%" + temp[len(profile):],
                  "kit": wine_path(kit),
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
        self.assertHoldsNothingPrivate(text.replace(wine_path(kit), "{kit}"))
        notepad_code, seen = export_notepad("wait", 15000, REPORT_NAME)
        self.assertEqual(notepad_code, 0, "no Notepad on the report: %s" % seen)
        shown = json.loads(seen)
        self.assertTextEqual(shown["text"], data[3:].decode("utf-8"),
                             "Notepad does not show the report as written")
        if code is not None:
            self.assertEqual(returncode, code, text)
        return [re.sub(r"\b\d+(\.\d+)? (мс|ms)\b", r"{ms} \2", line)
                for line in report_records(text)]

    def assertHoldsNothingPrivate(self, text):
        """No USB serial of an attached device (the instance segment of its
        device path) and nothing of the Windows account's folder."""
        private = list(getattr(self, "device_serials", []))
        records = os.path.join(wine_env()["WINEPREFIX"], "nbq-printers")
        for name in os.listdir(records) if os.path.isdir(records) else []:
            if not name.endswith((".reg", ".log")):
                with open(os.path.join(records, name)) as f:
                    private.append(f.read().splitlines()[2])
        profile = windows_profile()
        private += [profile, profile.rstrip("\\").rsplit("\\", 1)[-1] + "\\"]
        for secret in private:
            self.assertNotIn(secret.lower(), text.lower(),
                             "the report holds %r, which it must not" % secret)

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
        for line in [
                "PASS | «Открыть отчёт в блокноте»: %TEMP%\\Info.nbq совпадает с отчётом байт в "
                "байт. После закрытия файл удалён. | \"Открыть отчёт в блокноте\": "
                "%TEMP%\\Info.nbq holds the report byte for byte. The file is deleted at close.",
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
                kit = self.kit(data, check_built_for(data))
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
                    report = "\n".join(re.sub(r"\b\d+(\.\d+)? (мс|ms)\b", r"{ms} \2", line)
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

    def test_a_start_of_nbq_exe_that_fails_is_named(self):
        """nbq.exe that refuses to start (here: a manifest planted beside it)
        shows its box before any dialog: the check reads it, answers it, and
        names the exit code and what it means."""
        kit = self.kit()
        manifest = os.path.join(kit, "nbq.exe.manifest")
        with open(manifest, "w") as f:
            f.write("<assembly/>")
        lines = self.run_check(kit, code=1)
        failed = [line for line in lines if line.startswith("FAIL | ")]
        self.assertEqual(len(failed), 1, "\n".join(lines))
        english = failed[0].split(" | ", 2)[2]
        self.assertTrue(english.startswith(
            "nbq.exe ended with code 10 (a .manifest file beside the program) without showing "
            "its dialog; its box said: "), english)
        self.assertIn(wine_path(manifest), english)

    def test_no_nbq_exe_is_one_line(self):
        kit = self.kit(nbq=False)
        self.assertReport(self.run_check(kit, code=1), "no_nbq.txt", self.values(kit))


# The vendor rule nbq.exe takes its printer by: the ids and names as
# link/vendor_match.cpp holds them, so that a vendor added there is
# attached here too.
VENDOR_SOURCE = os.path.join(ROOT, "link", "vendor_match.cpp")
USBPRINT = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"


def supported_vendors():
    with open(VENDOR_SOURCE, encoding="utf-8") as f:
        source = f.read()
    ids = re.search(r"supportedVendorIds\[[^]]*\] = \{([^}]*)\}", source).group(1)
    names = re.search(r"supportedVendorNames\[[^]]*\] = \{([^}]*)\}", source).group(1)
    ids = re.findall(r'"vid_([0-9a-f]{4})"', ids)
    names = re.findall(r'"([^"]+)"', names)
    if not ids or len(ids) != len(names):
        raise AssertionError("cannot read the vendors of %s" % VENDOR_SOURCE)
    return list(zip(ids, names))


def multi_sz(texts):
    """A REG_MULTI_SZ value as a .reg file writes it."""
    data = "".join(t + "\0" for t in texts).encode("utf-16-le") + b"\0\0"
    return "hex(7):" + ",".join("%02x" % b for b in data)


# The DLLs nbq.exe loads ahead by their full path, as the start holds them.
START_HEADER = os.path.join(ROOT, "winshared", "hardened_start.h")


def loaded_ahead():
    with open(START_HEADER, encoding="utf-8") as f:
        listed = re.search(r"kLoadedAhead\[\] = \{([^}]*)\}", f.read())
    dlls = re.findall(r'"([^"]+)"', listed.group(1)) if listed else []
    if not dlls:
        raise AssertionError("cannot read kLoadedAhead of %s" % START_HEADER)
    return dlls


class CheckSaysOnlyWhatIsTrue(NbqTestCase):
    """The report holds no line a healthy machine does not earn and none
    that names what is not so: which printer NBQ takes, other devices of a
    supported vendor, two printers, the nbq.exe it may start, the clock and
    the DLL search only a real Windows can tell."""
    time_limit = 240

    def setUp(self):
        super().setUp()
        close_notepads()
        self.addCleanup(close_notepads)
        self.device_serials = []

    kit = CheckReport.kit
    values = CheckReport.values
    run_check = CheckReport.run_check
    assertHoldsNothingPrivate = CheckReport.assertHoldsNothingPrivate
    assertReport = CheckReport.assertReport

    def import_reg(self, text):
        path = os.path.join(self.work, "devices.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + text)
        code, out = run_wine("reg", "import", wine_path(path))
        self.assertEqual(code, 0, out)

    def attach_device(self, device, instance, class_guid, compatible_ids, interface=None):
        """A present USB device function without a printer interface, as
        Windows enumerates a phone or a printer bound to no printer driver:
        USB\\`device`\\`instance`, its class and compatible ids; with
        `interface`, a present interface of that class (IPP over USB)."""
        key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\%s" % device
        reg = ('[%s\\%s]\r\n"ClassGUID"="%s"\r\n"CompatibleIDs"=%s\r\n\r\n'
               % (key, instance, class_guid, multi_sz(compatible_ids)))
        removal = "[-%s]\r\n\r\n" % key
        if interface:
            classes = (r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses\%s"
                       % interface)
            link = ("##?#usb#%s#%s#%s" % (device, instance, interface)).lower()
            reg += ('[%s\\%s]\r\n"DeviceInstance"="USB\\\\%s\\\\%s"\r\n\r\n'
                    '[%s\\%s\\#\\Control]\r\n"Linked"=dword:00000001\r\n\r\n'
                    % (classes, link, device, instance, classes, link))
            removal += "[-%s\\%s]\r\n\r\n" % (classes, link)
        self.import_reg(reg)
        self._defer(self.import_reg, removal)
        self.device_serials.append(instance)

    def test_other_devices_of_a_supported_vendor(self):
        """A Samsung phone (two functions, neither of the printer class)
        beside a printer that reads fine fails nothing; a device of the
        printer class with no printer interface is the one FAIL."""
        phone = [("VID_04E8&PID_6860", "R58M31ABCDE", "{eec5ad98-8080-425f-922a-dabf3de3f69a}",
                  ["USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00",
                   "USB\\DevClass_00", "USB\\COMPOSITE"]),
                 ("VID_04E8&PID_6860&MI_00", "6&2F1B7C3A&0&0000",
                  "{eec5ad98-8080-425f-922a-dabf3de3f69a}",
                  ["USB\\Class_06&SubClass_01&Prot_01", "USB\\Class_06&SubClass_01",
                   "USB\\Class_06"])]
        unbound = [("VID_0924&PID_4281", "XR4281Q77", "{36fc9e60-c465-11cf-8056-444553540000}",
                    ["USB\\Class_07&SubClass_01&Prot_02", "USB\\Class_07&SubClass_01",
                     "USB\\Class_07"])]
        # Windows 10 and 11 may bind such a printer to IPP over USB instead.
        ipp = [unbound[0] + ("{f2f40381-f46d-4e51-bce7-62de6cf2d098}",)]
        cases = [("phone_beside_printer.txt", phone, True, 0),
                 ("printer_without_interface.txt", unbound, False, 1),
                 ("printer_bound_to_ipp.txt", ipp, False, 1)]
        for fixture, devices, printer, code in cases:
            with self.subTest(fixture=fixture), self.scope():
                shutil.rmtree(os.path.join(self.work, "kit"), ignore_errors=True)
                self.device_serials = []
                for device in devices:
                    self.attach_device(*device)
                args = []
                if printer:
                    self.attach_simulated_printer("--report", self.write_report(PRINTER_REPORT),
                                                  serial="CHK0101")
                    args = ["/yes"]
                kit = self.kit()
                self.assertReport(self.run_check(kit, *args, code=code), fixture, self.values(kit))

    def test_several_printers_name_the_one_nbq_takes(self):
        """One printer of every vendor link/ supports, one of another vendor,
        and first in Windows' order one of another vendor whose path holds a
        supported id in its serial, which nbq.exe's rule (the id anywhere in
        the path) takes: the report names all that NBQ could take and the
        one it takes, and nbq.exe really reads that one (only its pipes are
        served)."""
        vendors = supported_vendors()
        decoy = ("0001", "0001", "X-VID_%s" % vendors[0][0].upper())
        printers = [decoy] + [(vid.upper(), "3%03d" % i, "SEV%d" % i)
                              for i, (vid, _) in enumerate(vendors)] + [("1234", "0002", "SEVU")]
        for vid, pid, serial in printers[1:]:
            attach_printer(serial, os.path.join(self.work, serial), vid, pid)
            self.addCleanup(detach_printer, serial)
        self.attach_simulated_printer("--report", self.write_report(PRINTER_REPORT),
                                      serial=decoy[2], vid=decoy[0], pid=decoy[1])
        names = dict((vid.upper(), name) for vid, name in vendors)

        def described(vid, pid):
            return "VID %s PID %s%s" % (vid, pid, " (%s)" % names[vid] if vid in names else "")

        lines, takeable = [], []
        # In Windows' order: by the interface key's name.
        for vid, pid, serial in sorted(printers, key=lambda p: ("%s&%s#%s" % p).lower()):
            supported = vid != "1234"
            path = "\\\\?\\usb#vid_%s&pid_%s#…#%s" % (vid.lower(), pid.lower(), USBPRINT)
            lines.append("INFO | USB-принтер: %s, %s: %s | USB printer interface: %s, %s: %s" % (
                described(vid, pid), "поддерживается" if supported else
                "производитель не поддерживается", path, described(vid, pid),
                "supported" if supported else "vendor not supported", path))
            if supported:
                takeable.append("%d. %s" % (len(takeable) + 1, described(vid, pid)))
        kit = self.kit()
        values = dict(self.values(kit), printers="\n".join(lines), several="; ".join(takeable),
                      count=len(takeable))
        self.assertReport(self.run_check(kit, "/yes"), "several_printers.txt", values)


    def test_kit_under_the_account_folder(self):
        """A kit unpacked into the account's Downloads folder: the report
        names its folder as %USERPROFILE%\\..., and nothing of the account."""
        code, profile = run_wine("winepath", "-u", windows_profile())
        self.assertEqual(code, 0, profile)
        unix = os.path.join(profile.strip().splitlines()[-1], "Downloads",
                            os.path.basename(self.work))
        os.makedirs(unix)
        self.addCleanup(shutil.rmtree, unix, True)
        for exe in (check_exe(), nbq_exe()):
            shutil.copy(exe, unix)
        lines = self.run_check(unix)
        shown = "%%USERPROFILE%%\\Downloads\\%s\\nbq.exe" % os.path.basename(self.work)
        self.assertTrue(any(line.startswith("INFO | nbq.exe: %s, " % shown) for line in lines),
                        "\n".join(lines))
        self.assertEqual([line for line in lines if line.startswith("FAIL")], [])

    def records(self, lines):
        return [tuple(line.split(" | ", 2)) for line in lines]

    def signed(self, data, name):
        """`data` (an exe) signed with a key and certificate made here."""
        key, cert = (os.path.join(self.work, n) for n in ("key.pem", "cert.pem"))
        if not os.path.exists(key):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                            "-keyout", key, "-out", cert, "-days", "30", "-subj",
                            "/CN=NBQ test signer"], check=True, capture_output=True, timeout=60)
        unsigned, out = (os.path.join(self.work, name + n) for n in (".in.exe", ".exe"))
        with open(unsigned, "wb") as f:
            f.write(data)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                        "-n", "NBQ", "-time", "1700000000", "-in", unsigned, "-out", out],
                       check=True, capture_output=True, timeout=60)
        with open(out, "rb") as f:
            return f.read()

    def test_only_the_kits_nbq_exe_starts(self):
        """nbq-check starts the nbq.exe it was built with, signed or not,
        and no other: another build, a signed one with a byte changed, one
        whose change is put where its certificate table is said to start;
        SHA256SUMS.txt beside it is compared as it lies."""
        with open(nbq_exe(), "rb") as f:
            good = f.read()
        with open(check_exe(), "rb") as f:
            check = f.read()
        stub = b"This program cannot be run in DOS mode"
        other = patched(good, stub, stub.replace(b"DOS", b"D0S"))
        signed = self.signed(good, "signed")
        self.assertNotEqual(signed, good)
        changed_signed = patched(signed, stub, stub.replace(b"DOS", b"D0S"))
        # The changed byte inside what the security directory now calls the
        # certificate table, so that cutting the table off would drop it.
        pe = struct.unpack_from("<I", signed, 0x3C)[0]
        security = pe + 24 + 96 + 4 * 8
        table, size = struct.unpack_from("<II", signed, security)
        at = len(good) - 64
        hidden = bytearray(signed)
        hidden[at] ^= 0xFF
        struct.pack_into("<II", hidden, security, at, size + table - at)
        release_zip = importlib.util.spec_from_file_location(
            "release_zip", os.path.join(ROOT, "scripts", "lib", "release-zip.py"))
        release_zip_module = importlib.util.module_from_spec(release_zip)
        release_zip.loader.exec_module(release_zip_module)

        def sums(nbq):
            return release_zip_module.sums_bytes([("nbq-check.exe", check), ("nbq.exe", nbq)])

        def flipped(text):
            """One digit of nbq.exe's sum changed."""
            at = text.index(b"  nbq.exe\r\n") - 7
            return text[:at] + (b"0" if text[at:at + 1] != b"0" else b"1") + text[at + 1:]

        not_ours = "Not the nbq.exe of this kit: get the kit again."
        sums_fail = "SHA256SUMS.txt does not agree with nbq.exe"
        # (case, nbq.exe, SHA256SUMS.txt or None, the one FAIL's start or
        # None, started, what the sums line says)
        cases = [
            ("good, with its sums", good, sums(good), None, True, "agrees with nbq.exe and "
                                                                  "nbq-check.exe."),
            ("good, signed", signed, sums(signed), None, True, "agrees"),
            ("another build", other, None, not_ours, False, "No SHA256SUMS.txt"),
            ("another build with sums made for it", other, sums(other), not_ours, False,
             "agrees"),
            ("signed, a byte changed", changed_signed, sums(signed), not_ours, False,
             "as follows from the line above"),
            ("signed, the change where the table is said to start", bytes(hidden), None,
             not_ours, False, "No SHA256SUMS.txt"),
            ("good, SHA256SUMS.txt changed", good, flipped(sums(good)), sums_fail, True,
             "the kit was changed"),
        ]
        for name, nbq, listed, failure, started, sums_says in cases:
            with self.subTest(case=name):
                shutil.rmtree(os.path.join(self.work, "kit"), ignore_errors=True)
                kit = self.kit(nbq)
                if listed is not None:
                    with open(os.path.join(kit, "SHA256SUMS.txt"), "wb") as f:
                        f.write(listed)
                # A signature by a certificate no root vouches for fails
                # on its own; that line is not this check's.
                lines = self.run_check(kit, code=None)
                records = self.records(lines)
                fails = [r[2] for r in records if r[0] == "FAIL" and
                         not r[2].startswith("nbq.exe is signed but Windows")]
                self.assertEqual(len(fails), 1 if failure else 0, "\n".join(lines))
                if failure:
                    self.assertTrue(fails[0].startswith(failure), fails[0])
                kit_line = [r for r in records if r[2].startswith(("Not the nbq.exe",
                                                                   "nbq.exe is the one"))]
                self.assertEqual(len(kit_line), 1, "\n".join(lines))
                self.assertEqual(kit_line[0][0], "FAIL" if failure == not_ours else "PASS")
                sums_line = [r[2] for r in records if "SHA256SUMS.txt" in r[2]]
                self.assertTrue(sums_line and sums_says in sums_line[0], sums_line)
                shown = any(r[2].startswith("nbq.exe starts and shows its dialog")
                            for r in records)
                self.assertEqual(shown, started, "\n".join(lines))

    def test_what_only_windows_can_tell(self):
        """The clock's pause as it lasts here and what a silent printer
        costs by it; whether SetDefaultDllDirectories is there (a copy of
        nbq-check in which it cannot be found); which of the DLLs nbq.exe
        names are known DLLs (a KnownDLLs key written into the prefix): a
        machine whose known DLLs hold nbq.exe's static imports passes, one
        that lacks msvcrt.dll fails, naming it; and which of the DLLs it
        loads ahead by full path are known DLLs (none, then ole32.dll)."""
        key = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\KnownDLLs"
        pe_spec = importlib.util.spec_from_file_location(
            "pe", os.path.join(ROOT, "scripts", "lib", "pe.py"))
        pe = importlib.util.module_from_spec(pe_spec)
        pe_spec.loader.exec_module(pe)
        image = pe.load(nbq_exe())
        static = [entry.dll.decode("ascii").lower() for entry in image.pe.DIRECTORY_ENTRY_IMPORT]
        dlls = []
        for dll, _ in image.imports():
            if dll.lower() not in (d.lower() for d in dlls):
                dlls.append(dll)
        self.assertIn("msvcrt.dll", static)
        self.assertIn("user32.dll", [d.lower() for d in dlls if d.lower() not in static])
        with open(check_exe(), "rb") as f:
            check = f.read()
        name = b"SetDefaultDllDirectories"
        cases = [(check, "SetDefaultDllDirectories is there", ("kernel32.dll", "msvcrt.dll",
                                                               "user32.dll")),
                 (patched(check, name, name.replace(b"Default", b"Dafault")),
                  "SetDefaultDllDirectories is not there (Windows XP, or Vista and 7 without "
                  "update KB2533623)", ("kernel32.dll", "user32.dll", "ole32.dll"))]
        for copy, says, listed in cases:
            with self.subTest(says=says), self.scope():
                self.import_reg("[%s]\r\n%s\r\n" % (key, "".join(
                    '"%s"="%s"\r\n' % (dll.split(".")[0], dll) for dll in listed)))
                self._defer(self.import_reg, "[-%s]\r\n\r\n" % key)
                shutil.rmtree(os.path.join(self.work, "kit"), ignore_errors=True)
                kit = self.kit(True, copy)
                records = self.records(self.run_check(kit, code=None))
                english = [r[2] for r in records]
                self.assertEqual([e for e in english if e.startswith("SetDefaultDll")][0][:len(says)],
                                 says)
                # The durations as written, before run_check made them {ms}.
                with open(os.path.join(kit, REPORT_NAME), "rb") as f:
                    raw = report_records(f.read()[3:].decode("utf-8"))
                clock = [line.split(" | ", 2)[2] for line in raw if " | Clock: " in line][0]
                pause, silent = re.match(r"Clock: Sleep\(10\) lasts (\d+\.\d) ms here .* about "
                                         r"(\d+) ms per read \(300 pauses\)", clock).groups()
                # Wine sleeps 10 ms at least, and a loaded machine a little more.
                self.assertTrue(10.0 <= float(pause) < 100, clock)
                self.assertLess(abs(int(silent) - 300 * float(pause)), 31, clock)
                known = [d for d in dlls if d.lower() in listed]
                by_path = [d for d in dlls if d.lower() not in listed and d.lower() not in static]
                searched = [d for d in dlls if d.lower() not in listed and d.lower() in static]
                line = [r for r in records if r[2].startswith("DLLs of nbq.exe")]
                self.assertEqual(line, [(
                    "FAIL" if searched else "INFO", line[0][1] if line else "",
                    "DLLs of nbq.exe's import tables: known DLLs of this Windows: %s; NBQ loads "
                    "from the system folder by full path: %s%s" % (
                        ", ".join(known), ", ".join(by_path),
                        "; not known, so Windows looks for them before NBQ runs, in its folder "
                        "first: %s. To do: send this report to NBQ's developers." %
                        ", ".join(searched) if searched else "."))])
                ahead = loaded_ahead()
                line = [r for r in records if r[2].startswith("DLLs that system DLLs load")]
                self.assertEqual(line, [(
                    "INFO", line[0][1] if line else "",
                    "DLLs that system DLLs load by name, NBQ loads ahead from the system folder "
                    "by full path: known DLLs of this Windows: %s; the others: %s." % (
                        ", ".join(d for d in ahead if d in listed) or "—",
                        ", ".join(d for d in ahead if d not in listed) or "—"))])
                fails = [r for r in records if r[0] == "FAIL"]
                self.assertEqual(len(fails), 1 if searched else 0, fails)

if __name__ == "__main__":
    unittest.main()
