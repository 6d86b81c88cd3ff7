"""End to end: the report export of the real nbq.exe under Wine. After an
acquisition from the simulated printer, "Открыть отчёт в блокноте" writes
%TEMP%\\Info.nbq byte for byte as the report pane shows it, Wine's Notepad
opens on that file, and closing NBQ deletes it, unless the file was written
again after the export (saved from Notepad, or exported by a second NBQ).
export_notepad.exe (built with the Windows-side tests) reads the Notepad
window back and closes it. A notepad.exe planted beside nbq.exe or in its
current folder never runs, and an export that the disk cannot hold whole
opens nothing and leaves nothing behind."""

import errno
import json
import os
import shutil
import subprocess
import unittest

from nbq_e2e import (IDC_OPEN_REPORT_BUTTON, NbqTestCase, ansi_bytes, close_notepads, drive,
                     export_notepad, nbq_exe, win_build_file, windows_temp, wine_path)

# An invented report as the printer sends it: pairs side by side, a time of
# day with colons, a CRUM line and a Cyrillic key.
REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "Uptime: 08:15:42",
    "CRUM-550130071244",
    "Место установки:Склад 3",
])


class Export(NbqTestCase):
    def test_report_goes_to_temp_info_nbq_opens_in_notepad_and_goes_at_close(self):
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq()
        state = self.drive("acquire")["state"]
        self.assertTrue(state["open_report_enabled"], "no report to export: %s" % state)
        pane = state["report"]
        self.assertTrue(pane.endswith("\r\n"), "pane %r" % pane)

        shown_path, path, seen = self.export_report()
        notepad = json.loads(seen)

        with open(path, "rb") as f:
            written = f.read()
        self.assertTextEqual(written, ansi_bytes(pane),
                             "expected %s to hold the pane's bytes" % shown_path)
        self.assertEqual(notepad["windows"], 1)
        self.assertIn("Info.nbq", notepad["title"])
        self.assertTextEqual(notepad["text"], pane, "expected Notepad to show the exported report")

        # The file goes with the dialog, while Notepad still shows it.
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertFalse(os.path.exists(path), "expected the close to delete %s" % path)


def stamp(path):
    """What the close compares: the file's size and last-write time."""
    status = os.stat(path)
    return status.st_size, status.st_mtime_ns


class WrittenAgain(NbqTestCase):
    """A report written over the export survives the close: the technician's
    «Сохранить» in Notepad, or a second NBQ's export to the same path."""

    def test_a_report_saved_over_the_export_survives_the_close(self):
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq()
        self.drive("acquire")
        _, path, _ = self.export_report()
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        with open(path, "rb") as f:
            exported = f.read()
        # What Notepad's save leaves: the same bytes, written later.
        written = stamp(path)
        with open(path, "wb") as f:
            f.write(exported)
        later = written[1] + 2 * 10 ** 9
        os.utime(path, ns=(later, later))
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertTrue(os.path.exists(path), "expected the saved %s kept at close" % path)
        self.assertEqual(stamp(path), (len(exported), later))

    def test_closing_one_nbq_leaves_the_report_a_second_one_exported_since(self):
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        first = self.start_nbq()["pid"]
        first_process = self.nbq
        self.drive("acquire")
        _, path, _ = self.export_report()
        first_stamp = stamp(path)

        second = self.start_nbq(beside=first)["pid"]
        self.assertNotEqual(second, first)
        self.drive("acquire")
        close_notepads()
        self.drive("press", IDC_OPEN_REPORT_BUTTON)
        code, seen = export_notepad("wait", 20000)
        self.assertEqual(code, 0, "no Notepad on the second export: %s" % seen)
        second_stamp = stamp(path)
        self.assertNotEqual(second_stamp, first_stamp,
                            "expected the second export to write the file again")

        drive("close", pid=first)
        self.assertEqual(first_process.wait(15), 0)
        self.assertTrue(os.path.exists(path),
                        "expected the first NBQ's close to leave the second's export")
        self.assertEqual(stamp(path), second_stamp)
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertFalse(os.path.exists(path), "expected the second NBQ's close to delete it")


class PlantedNotepad(NbqTestCase):
    """A USB stick travels between computers: whatever notepad.exe lands
    beside nbq.exe, or in the folder it is started from, must not run."""

    def test_only_the_systems_notepad_runs(self):
        planted = win_build_file("tests", "win", "planted_program.exe")
        for where in ("beside nbq.exe", "in the current folder"):
            with self.subTest(where=where), self.scope():
                folder = os.path.join(self.work, where.replace(" ", "-"))
                app, current = os.path.join(folder, "stick"), os.path.join(folder, "current")
                os.makedirs(app)
                os.makedirs(current)
                exe = shutil.copy(nbq_exe(), app)
                shutil.copy(planted, os.path.join(app if where == "beside nbq.exe" else current,
                                                  "notepad.exe"))
                record = os.path.join(folder, "planted.txt")
                env = dict(os.environ, NBQ_RECORD_FILE=wine_path(record))
                self.attach_simulated_printer("--report", self.write_report(REPORT))
                self.start_nbq(env=env, exe=exe, cwd=current)
                pane = self.drive("acquire")["state"]["report"]

                _, path, code, seen = self.press_export()
                self.assertFalse(os.path.exists(record), "the notepad.exe planted %s ran: %s" % (
                    where, open(record, "rb").read() if os.path.exists(record) else ""))
                self.assertEqual(code, 0, "expected the system's Notepad: %s" % seen)
                self.assertTextEqual(json.loads(seen)["text"], pane,
                                     "expected Notepad to show the exported report")
                self.drive("close")
                self.assertEqual(self.wait_exit(15), 0)


class FullDisk(NbqTestCase):
    """TEMP on a disk that cannot hold the report: no Notepad, no cut file,
    and the dialog goes on; with room again the same press exports it whole.
    A report larger than the runtime's stream buffer (4 KiB) meets the full
    disk while fwrite runs; one smaller than it only when the buffer is
    written out, which Wine's fclose does without reporting a failure, so
    only the flush before it can tell."""

    time_limit = 120
    SIZE = "8k"
    STREAM_BUFFER = 4096

    def mount_small_disk(self, folder):
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + self.SIZE, "nbq-full",
                                  folder], capture_output=True, text=True, timeout=30)
        self.assertEqual(mounted.returncode, 0,
                         "cannot mount a %s file system on %s (the test needs root): %s" % (
                             self.SIZE, folder, mounted.stderr.strip()))
        unmount = ["umount", "-l", folder]
        self._defer(lambda: subprocess.run(unmount, capture_output=True, timeout=30))
        return unmount

    def fill(self, folder):
        """Takes every byte the disk has left."""
        with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 1024)
            except OSError as error:
                self.assertEqual(error.errno, errno.ENOSPC, "filling %s: %s" % (folder, error))

    def test_an_export_the_disk_cannot_hold_opens_nothing_and_leaves_nothing(self):
        cases = [
            ("larger than the stream buffer", ["--filler", "20500"], False,
             lambda length: self.assertGreater(length, 20000)),
            ("smaller than the stream buffer", ["--report", self.write_report(REPORT)], True,
             lambda length: self.assertLess(length, self.STREAM_BUFFER)),
        ]
        for name, options, fill, check_length in cases:
            with self.subTest(name), self.scope():
                self.attach_simulated_printer(*options)
                self.start_nbq()
                state = self.drive("acquire")["state"]
                pane = state["report"]
                check_length(len(ansi_bytes(pane)))
                _, temp = windows_temp()
                unmount = self.mount_small_disk(temp)
                if fill:
                    self.fill(temp)

                _, path, code, seen = self.press_export(wait_ms=3000)
                self.assertNotEqual(code, 0, "expected no Notepad on a cut export, got one "
                                    "showing %d characters" % len(json.loads(seen)["text"])
                                    if code == 0 else "")
                self.assertFalse(os.path.exists(path),
                                 "expected the cut %s removed, it holds %d bytes" % (
                                     path, os.path.getsize(path) if os.path.exists(path) else 0))
                after = self.state()
                self.assertIsNone(after["box"], "the export's failure is silent")
                kept = ("status", "report", "get_data_enabled", "open_report_enabled")
                self.assertEqual({k: after[k] for k in kept}, {k: state[k] for k in kept})

                subprocess.run(unmount, check=True, capture_output=True, timeout=30)
                _, path, seen = self.export_report()
                with open(path, "rb") as f:
                    self.assertTextEqual(f.read(), ansi_bytes(pane),
                                         "expected the whole report now")
                self.assertTextEqual(json.loads(seen)["text"], pane)
                self.drive("close")
                self.assertEqual(self.wait_exit(15), 0)


if __name__ == "__main__":
    unittest.main()
