"""End to end: nbq.exe on a Windows whose code page for programs without
Unicode has no Cyrillic letters (an English Windows: 1252). The program's
texts are Windows-1251 bytes, so the user sees them as Western letters, but
nothing is lost on the way: the acquisition succeeds, the fields hold what
the printer sent, and the exported file holds the pane's text byte for
byte, the printer's Cyrillic bytes among them.

nbq.exe runs here under the en_US locale, which gives Wine's process that
code page, in whatever prefix the harness made; in the en_US configuration
of scripts/compat.sh that is the harness's own locale."""

import unittest

from nbq_e2e import NbqTestCase, ansi_bytes, as_shown, wine_env

ENGLISH = "en_US.UTF-8"
ENGLISH_CODEC = "cp1252"

# An invented report with a Cyrillic key and value, as the printer sends it.
REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017",
    "Место установки:Склад 3",
])
PANE = ("Model Name            : Korvex LX-4200\r\n"
        "Machine Serial Number : KX42A0017\r\n"
        "Место установки       : Склад 3\r\n")

# What an English Windows shows for «Получение данных выполнено.»: the
# guide's example of the wrong letters.
DONE_IN_1252 = "Ïîëó÷åíèå äàííûõ âûïîëíåíî."


class WesternCodePage(NbqTestCase):
    def test_acquisition_succeeds_and_export_keeps_every_byte(self):
        self.assertEqual(as_shown("Получение данных выполнено.", ENGLISH_CODEC), DONE_IN_1252)
        env = dict(wine_env(), LANG=ENGLISH, LC_ALL=ENGLISH)
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq(env)
        state = self.drive("acquire")["state"]
        self.assertEqual(state["status"], DONE_IN_1252)
        self.assertIsNone(state["box"])
        self.assertEqual((state["model"], state["serial"]), ("Korvex LX-4200", "KX42A0017"))
        self.assertTextEqual(state["report"], as_shown(PANE, ENGLISH_CODEC))

        shown_path, path, _ = self.export_report()
        with open(path, "rb") as f:
            written = f.read()
        self.assertTextEqual(written, ansi_bytes(state["report"], ENGLISH_CODEC),
                             "expected %s to hold the pane's bytes" % shown_path)
        self.assertTextEqual(written, PANE.encode("cp1251"), "expected the printer's bytes")


if __name__ == "__main__":
    unittest.main()
