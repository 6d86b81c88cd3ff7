"""End to end: the report export of the real nbq.exe under Wine. After an
acquisition from the simulated printer, "Открыть отчёт в блокноте" writes
%TEMP%\\Info.nbq byte for byte as the report pane shows it, Wine's Notepad
opens on that file, and closing NBQ deletes it. export_notepad.exe (built
with the Windows-side tests) reads the Notepad window back and closes it."""

import json
import os
import unittest

from nbq_e2e import (IDC_OPEN_REPORT_BUTTON, NbqTestCase, ansi_bytes, close_notepads,
                     export_notepad, windows_temp)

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
        temp, temp_unix = windows_temp()
        path = os.path.join(temp_unix, "Info.nbq")
        if os.path.exists(path):
            os.remove(path)
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq()
        state = self.drive("acquire")["state"]
        self.assertTrue(state["open_report_enabled"], "no report to export: %s" % state)
        pane = state["report"]
        self.assertTrue(pane.endswith("\r\n"), "pane %r" % pane)

        # Only the Notepad this press starts may be on screen.
        close_notepads()
        self.addCleanup(close_notepads)
        self.drive("press", IDC_OPEN_REPORT_BUTTON)
        code, seen = export_notepad("wait", 20000)
        self.assertEqual(code, 0, "no Notepad on the export: %s" % seen)
        notepad = json.loads(seen)

        with open(path, "rb") as f:
            written = f.read()
        self.assertTextEqual(written, ansi_bytes(pane),
                             "expected %s\\Info.nbq to hold the pane's bytes" % temp)
        self.assertEqual(notepad["windows"], 1)
        self.assertIn("Info.nbq", notepad["title"])
        self.assertTextEqual(notepad["text"], pane, "expected Notepad to show the exported report")

        # The file goes with the dialog, while Notepad still shows it.
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertFalse(os.path.exists(path), "expected the close to delete %s" % path)


if __name__ == "__main__":
    unittest.main()
