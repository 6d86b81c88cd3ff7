"""End to end: the report export of the real nbq.exe under Wine. After an
acquisition from the simulated printer, "Открыть отчёт в блокноте" writes
%TEMP%\\Info.nbq byte for byte as the report pane shows it, Wine's Notepad
opens on that file, and closing NBQ deletes it. export_notepad.exe (built
with the Windows-side tests) reads the Notepad window back and closes it."""

import json
import os
import unittest

from nbq_e2e import NbqTestCase, ansi_bytes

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


if __name__ == "__main__":
    unittest.main()
