"""End to end: nbq.exe on a Windows whose code page for programs without
Unicode has no Cyrillic letters (an English Windows: 1252). The texts the
program sets are Windows-1251 bytes, so the user sees them as Western
letters («Ïîëó÷åíèå»). The caption, labels and buttons come from the dialog
template, whose texts are Unicode; Wine hands them to the program's ANSI
dialog in its code page, so each Cyrillic letter there shows as "?".
Nothing the printer sent is lost on the way: the acquisition succeeds, all
four fields hold what the printer sent, Cyrillic bytes included, and the
exported file holds the pane's text byte for byte, the printer's Cyrillic
bytes among them.

nbq.exe runs here under the en_US locale, which gives Wine's process that
code page, in whatever prefix the harness made; in the en_US configuration
of scripts/compat.sh that is the harness's own locale."""

import os
import re
import unittest

import nbq_e2e
from nbq_e2e import ROOT, NbqTestCase, ansi_bytes, as_shown, wine_env

ENGLISH = "en_US.UTF-8"
ENGLISH_CODEC = "cp1252"

# An invented report with a Cyrillic key and values, as the printer sends
# it: a line for each of the four fields, Cyrillic letters in the firmware
# version and within the CRUM number's first 11 characters.
REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017",
    "Firmware Version:V3.01.07-РУ",
    "CRUM-7741200938Ж1",
    "Место установки:Склад 3",
])
PANE = ("Model Name            : Korvex LX-4200\r\n"
        "Machine Serial Number : KX42A0017\r\n"
        "Firmware Version      : V3.01.07-РУ\r\n"
        "CRUM-7741200938Ж1\r\n"
        "Место установки       : Склад 3\r\n")
FIELDS = {"model": "Korvex LX-4200", "serial": "KX42A0017", "version": "V3.01.07-РУ",
          "crum": "7741200938Ж"}


def from_template(text):
    """A text of the dialog template as the ANSI dialog shows it under the
    Western code page: what that code page has no letter for becomes "?"."""
    return text.encode(ENGLISH_CODEC, "replace").decode(ENGLISH_CODEC)


def program_texts():
    """The texts the user reads on a Russian Windows, from the program's own
    sources, so that none of them can go stale here: the dialog's caption,
    {control id: text} of the template's labels, buttons and group box
    (texts the program never changes; the ids through nbq_e2e's copy,
    which consistency.control_ids holds to the header), and the success
    status the program sets at run time."""
    with open(os.path.join(ROOT, "resources", "nbq.rc"), encoding="utf-8") as f:
        rc = f.read()
    with open(os.path.join(ROOT, "app", "texts.h"), encoding="utf-8") as f:
        done = re.search(r'^#define NBQ_TEXT_DONE "([^"]+)"', f.read(), re.M).group(1)
    caption = re.search(r'^CAPTION "([^"]+)"', rc, re.M).group(1)
    controls = {getattr(nbq_e2e, name): text for text, name in
                re.findall(r'^\s*CONTROL "([^"]+)", (IDC_\w+), "(?:STATIC|BUTTON)"', rc, re.M)}
    return caption, controls, done


CAPTION, CONTROL_TEXTS, DONE_TEXT = program_texts()


class WesternCodePage(NbqTestCase):
    def test_acquisition_succeeds_and_export_keeps_every_byte(self):
        # The sources were read: the buttons and labels are among the texts.
        self.assertLessEqual({nbq_e2e.IDC_GET_DATA_BUTTON, nbq_e2e.IDC_OPEN_REPORT_BUTTON,
                              nbq_e2e.IDC_MODEL_LABEL, nbq_e2e.IDC_CRUM_LABEL},
                             set(CONTROL_TEXTS))
        env = dict(wine_env(), LANG=ENGLISH, LC_ALL=ENGLISH)
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq(env)
        state = self.drive("acquire")["state"]
        self.assertEqual(state["status"], as_shown(DONE_TEXT, ENGLISH_CODEC))
        self.assertIsNone(state["box"])
        self.assertEqual({k: state[k] for k in FIELDS},
                         {k: as_shown(v, ENGLISH_CODEC) for k, v in FIELDS.items()})
        self.assertTextEqual(state["report"], as_shown(PANE, ENGLISH_CODEC))
        self.assertEqual(state["caption"], from_template(CAPTION))
        shown = {c["id"]: c["text"] for c in self.drive("layout")["controls"]}
        self.assertEqual({i: shown.get(i) for i in CONTROL_TEXTS},
                         {i: from_template(t) for i, t in CONTROL_TEXTS.items()})

        shown_path, path, _ = self.export_report()
        with open(path, "rb") as f:
            written = f.read()
        self.assertTextEqual(written, ansi_bytes(state["report"], ENGLISH_CODEC),
                             "expected %s to hold the pane's bytes" % shown_path)
        self.assertTextEqual(written, PANE.encode("cp1251"), "expected the printer's bytes")


if __name__ == "__main__":
    unittest.main()
