"""End to end: the dialog at the screen resolutions Windows offers, 96, 120
and 144 DPI (100, 125 and 150 %). The template is laid out in dialog units,
which the system scales with the dialog font; what must hold at every
resolution is that every control lies inside the dialog's client area and
that no two controls overlap (the group box only frames the fields and
their labels). The summary fields abut in dialog units, and the system
rounds each field's top and height to pixels on its own, so neighbours may
share one row of pixels; more than that is an overlap. The dialog must also
fit the smallest screen it is meant for at each scale: 1024 x 768 at 96 DPI
and 1920 x 1080 at 144 DPI, less a taskbar.

It must also grow with the resolution: its client area is its template's
size in dialog units of its font at that resolution (nbqdrive makes the
font the template names and reports its base units), and so is larger at
120 and 144 DPI than at 96 by about the scale. And no control's text may be
cut off: each label's, button's, group box's and the status line's text,
measured in that font on one line, fits inside its control, less the
border a button or group box draws around it.

The resolution is set for the one nbq.exe a check starts (Wine reads it
when a process starts) and put back afterwards, so this runs in any
configuration of the harness."""

import itertools
import os
import re
import unittest

from nbq_e2e import ROOT, NbqTestCase, current_dpi, set_dpi

# Taskbar height at 96 DPI: Windows 11's, the tallest of XP (30), 7 and 10
# (40) and 11 (48); it grows with the scale like everything else.
TASKBAR_AT_96 = 48

# (DPI, the screen the dialog must fit at that scale, or None)
RESOLUTIONS = [(96, (1024, 768)), (120, None), (144, (1920, 1080))]


# Pixels two abutting controls may share after rounding.
ROUNDING = 1

RESOURCE_FILE = os.path.join(ROOT, "resources", "nbq.rc")


def dialog_template():
    """The main dialog's size in dialog units and its font (face, points),
    as resources/nbq.rc gives them."""
    with open(RESOURCE_FILE, encoding="utf-8") as f:
        rc = f.read()
    size = re.search(r"^IDD_MAIN_DIALOG DIALOG\w* \d+, \d+, (\d+), (\d+)", rc, re.M)
    font = re.search(r"^FONT (\d+), \"([^\"]+)\"", rc[size.end():], re.M)
    return (int(size.group(1)), int(size.group(2))), (font.group(2), int(font.group(1)))


def overlap(a, b):
    """Whether rectangles [left, top, right, bottom] (right and bottom
    excluded) share more than ROUNDING pixels across and down."""
    across = min(a[2], b[2]) - max(a[0], b[0])
    down = min(a[3], b[3]) - max(a[1], b[1])
    return across > 0 and down > 0 and min(across, down) > ROUNDING


def inside(inner, outer):
    return (outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


class ScreenScaling(NbqTestCase):
    def test_controls_inside_and_apart_and_dialog_fits_at_each_resolution(self):
        self.addCleanup(set_dpi, current_dpi())
        units, (face, points) = dialog_template()
        clients = {}
        for dpi, screen in RESOLUTIONS:
            with self.subTest(dpi=dpi), self.scope():
                set_dpi(dpi)
                self.start_nbq()
                layout = self.drive("layout", face, points)
                self.assertEqual(layout["dpi"], dpi, "the resolution was not applied")
                client = layout["client"]
                clients[dpi] = client
                base_x, base_y = layout["base_units"]
                expected = (units[0] * base_x / 4, units[1] * base_y / 8)
                self.assertTrue(abs(client[2] - expected[0]) <= 1 and
                                abs(client[3] - expected[1]) <= 1,
                                "a client area of %dx%d at %d DPI, not the template's %dx%d "
                                "dialog units in %s %d pt (base units %dx%d: %.0fx%.0f)" % (
                                    client[2], client[3], dpi, units[0], units[1], face, points,
                                    base_x, base_y, expected[0], expected[1]))
                controls = [c for c in layout["controls"] if c["visible"]]
                self.assertEqual(len(controls), 13, [c["id"] for c in controls])
                for c in controls:
                    self.assertTrue(inside(c["rect"], client),
                                    "control %d at %s outside the client area %s" % (
                                        c["id"], c["rect"], client))
                for c in controls:
                    # nbqdrive measures the room as nbq-check does
                    # (winshared/nbq_dialog.h): the control less its border.
                    if "text_room" not in c or not c["text"]:
                        continue
                    room = c["text_room"]
                    width, height = c["text_extent"]
                    self.assertTrue(width <= room[0] and height <= room[1],
                                    "the text %r of control %d is cut off at %d DPI: %dx%d "
                                    "pixels, in room for %dx%d" % (
                                        c["text"], c["id"], dpi, width, height, room[0],
                                        room[1]))
                for a, b in itertools.combinations(controls, 2):
                    if not overlap(a["rect"], b["rect"]):
                        continue
                    frame, framed = (a, b) if a["group_box"] else (b, a)
                    self.assertTrue(frame["group_box"] and inside(framed["rect"], frame["rect"]),
                                    "controls %d %s and %d %s overlap" % (
                                        a["id"], a["rect"], b["id"], b["rect"]))
                if screen:
                    left, top, right, bottom = layout["window"]
                    usable = (screen[0], screen[1] - TASKBAR_AT_96 * dpi // 96)
                    self.assertTrue(right - left <= usable[0] and bottom - top <= usable[1],
                                    "a dialog of %dx%d does not fit %dx%d at %d DPI" % (
                                        right - left, bottom - top, usable[0], usable[1], dpi))
        # Beside its own font's units, the dialog grows with the scale: a
        # font that did not would pass the check above at every resolution.
        if 96 in clients:
            for dpi, client in clients.items():
                scale = dpi / 96
                for i, side in ((2, "width"), (3, "height")):
                    grown = client[i] / clients[96][i]
                    self.assertTrue(0.9 * scale <= grown <= 1.1 * scale,
                                    "the dialog's %s at %d DPI is %.2f times that at 96 DPI, "
                                    "not about %.2f" % (side, dpi, grown, scale))


if __name__ == "__main__":
    unittest.main()
