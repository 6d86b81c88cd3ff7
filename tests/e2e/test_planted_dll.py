"""End to end: no DLL planted beside nbq.exe, or in the folder it is started
from, loads into it. A technician's USB stick travels from one customer's
computer to the next; a file under a system DLL's name beside the program
would otherwise run its code wherever the stick goes.

One test per name (test_version_dll, ...): every DLL the process loads by
name in a run of start, a reading, an export and close, from
WINEDEBUG=+loaddll of such a run in each of the three configurations (the
same list in all three), less the ones named below PLANTED. planted_marker.dll
(tools/win/planted/), copied under the name beside a copy of nbq.exe and
into the folder it is started from, appends a line to a marker file when it
is loaded; Wine is told to prefer a copy found on the search path
(native,builtin) for that name, as Windows does for any DLL that is not one
of its known DLLs. The copy exports nothing: loaded as an import, it stops
the start, which fails the test too, with what the marker file holds.

A plant counts only if Wine would load it at all: planted_probe.exe, beside
it and with the same override, loads the name bare, as a program that
restricts nothing would, and must get the planted copy. The control reaches
only the copy beside the program: Wine, like Windows in its default safe
search mode, searches the system folder before the current folder, and the
system folder holds every one of these names, so the copy in the current
folder is there for a name the system folder lacks, which Wine cannot
show.
"""

import os
import shutil
import unittest

from nbq_e2e import (DONE, NbqTestCase, nbq_exe, run_to_exit, win_build_file, wine_env,
                     wine_path)

# The DLLs nbq.exe loads by name under Wine, in the order they load.
PLANTED = [
    "ucrtbase.dll", "version.dll", "sechost.dll", "advapi32.dll", "zlib1.dll", "win32u.dll",
    "user32.dll", "gdi32.dll", "uxtheme.dll", "imm32.dll", "msimg32.dll", "rpcrt4.dll",
    "combase.dll", "ole32.dll", "comctl32.dll", "setupapi.dll", "shcore.dll", "shlwapi.dll",
    "shell32.dll",
]

# Loaded by name too, but not planted:
# - kernel32.dll, kernelbase.dll, winex11.drv: Wine loads no other copy of
#   these whatever the override says (planted_probe.exe gets no planted copy:
#   with kernel32 it does not start, kernelbase does not load, and the
#   display driver comes from Wine's own folder).
# - msvcrt.dll: nbq.exe's C runtime, a static import, resolved before any of
#   nbq.exe's code runs. Windows takes it from its known DLLs, never from the
#   program's folder; Wine has no known DLLs, so under Wine a planted copy
#   loads (tried: the start fails, the marker names it).

REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "CRUM-550130071244",
])


class PlantedDll(NbqTestCase):
    """One test per name in PLANTED (test_version_dll and so on), made below."""

    def read_marker(self, path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("ascii", "replace")

    def assertNotLoaded(self, marker, name, when):
        loaded = self.read_marker(marker)
        self.assertFalse(loaded, "the planted %s loaded %s: %s" % (name, when, loaded.strip()))

    def check_name(self, name):
        stick, current = os.path.join(self.work, "stick"), os.path.join(self.work, "current")
        os.makedirs(stick)
        os.makedirs(current)
        exe = shutil.copy(nbq_exe(), stick)
        probe = shutil.copy(win_build_file("tools", "win", "planted", "planted_probe.exe"), stick)
        marker_dll = win_build_file("tools", "win", "planted", "planted_marker.dll")
        for folder in (stick, current):
            shutil.copy(marker_dll, os.path.join(folder, name))
        marker = os.path.join(self.work, "marker.txt")
        env = wine_env()
        env.update(NBQ_PLANT_MARKER=wine_path(marker), NBQ_PLANT_NAME=name,
                   WINEDLLOVERRIDES="%s;%s=n,b" % (env.get("WINEDLLOVERRIDES", ""),
                                                   name.rsplit(".", 1)[0]))

        # The control: loaded bare by a program beside it, the name is the planted copy.
        code, _, _ = run_to_exit(["wine", probe], 30, env=env)
        self.assertEqual(code, 0, "planted_probe.exe could not load %s" % name)
        self.assertIn("\\stick\\%s loaded into" % name, self.read_marker(marker),
                      "Wine would not load a %s planted beside a program, so its absence from "
                      "nbq.exe would prove nothing" % name)
        os.remove(marker)

        self.attach_simulated_printer("--report", self.write_report(REPORT))
        try:
            self.start_nbq(env=env, exe=exe, cwd=current)
        except AssertionError as e:
            self.fail("%s; the marker file holds: %s" % (e, self.read_marker(marker) or "nothing"))
        self.assertNotLoaded(marker, name, "at start")
        state = self.drive("acquire")["state"]
        self.assertEqual(state["status"], DONE)
        self.assertEqual(state["model"], "Korvex LX-4200")
        _, path, seen = self.export_report()
        with open(path, "rb") as f:
            self.assertIn(b"Korvex LX-4200", f.read(), "export: %s" % seen)
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertNotLoaded(marker, name, "by the reading, the export or the close")


def _name_test(name):
    return lambda self: self.check_name(name)


for _name in PLANTED:
    setattr(PlantedDll, "test_" + _name.replace(".", "_"), _name_test(_name))


if __name__ == "__main__":
    unittest.main()
