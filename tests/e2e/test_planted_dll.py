"""End to end: no DLL planted beside nbq.exe, or in the folder it is started
from, loads into it. A technician's USB stick travels from one customer's
computer to the next; a file under a system DLL's name beside the program
would otherwise run its code wherever the stick goes.

The names are every DLL the process loads by name in a run of start, a
reading, an export and close, from WINEDEBUG=+loaddll of such a run in
each of the three configurations (the same list in all three), less the
ones in EXEMPT. planted_marker.dll (tools/win/planted/), copied under each
name, appends a line to a marker file when it is loaded; Wine is told to
prefer a copy found on the search path (native,builtin) for every name, as
Windows does for any DLL that is not one of its known DLLs.

A plant counts only if Wine would load it at all: planted_probe.exe, in the
same folder and with the same overrides, loads each name bare, as a program
that restricts nothing would, and must get the planted copy.
"""

import os
import shutil
import unittest

from nbq_e2e import (DONE, NbqTestCase, nbq_exe, run_to_exit, win_build_file, wine_env,
                     wine_path)

# The DLLs nbq.exe loads by name under Wine, in the order they load.
PLANTED = [
    "sechost.dll", "advapi32.dll", "zlib1.dll", "version.dll", "win32u.dll", "user32.dll",
    "gdi32.dll", "imm32.dll", "comctl32.dll", "uxtheme.dll", "rpcrt4.dll", "setupapi.dll",
    "shcore.dll", "shlwapi.dll", "shell32.dll", "combase.dll", "ole32.dll", "msimg32.dll",
]

# Loaded by name too, but not planted, each for its reason:
EXEMPT = {
    # Wine loads no other copy of these whatever the override says (the probe
    # gets no planted copy of them: kernel32 fails to start, kernelbase fails
    # to load, the display driver comes from Wine's own folder).
    "kernel32.dll": "Wine's own copy only",
    "kernelbase.dll": "Wine's own copy only",
    "winex11.drv": "Wine's own copy only",
    # nbq.exe's two static imports and what Wine's msvcrt loads with it: the
    # system resolves them before any of nbq.exe's code runs. Windows takes
    # msvcrt from its known DLLs (never from the program's folder) and loads
    # no ucrtbase with it; Wine has no known DLLs, so under Wine a planted
    # copy of either would load.
    "msvcrt.dll": "static import, a known DLL on Windows",
    "ucrtbase.dll": "Wine's dependency of msvcrt",
}

REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "CRUM-550130071244",
])


def overrides(names):
    """WINEDLLOVERRIDES with native,builtin for each name, after the harness's own."""
    extra = ";".join("%s=n,b" % name.rsplit(".", 1)[0] for name in names)
    harness = wine_env().get("WINEDLLOVERRIDES", "")
    return harness + ";" + extra if harness else extra


class PlantedDlls(NbqTestCase):
    time_limit = 180

    def plant(self, folder, names):
        marker = win_build_file("tools", "win", "planted", "planted_marker.dll")
        for name in names:
            shutil.copy(marker, os.path.join(folder, name))

    def read_marker(self, path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("ascii", "replace")

    def test_no_planted_dll_loads_and_the_program_works(self):
        stick, current = os.path.join(self.work, "stick"), os.path.join(self.work, "current")
        os.makedirs(stick)
        os.makedirs(current)
        exe = shutil.copy(nbq_exe(), stick)
        probe = shutil.copy(win_build_file("tools", "win", "planted", "planted_probe.exe"), stick)
        self.plant(stick, PLANTED)
        self.plant(current, PLANTED)
        marker = os.path.join(self.work, "marker.txt")
        env = dict(wine_env(), NBQ_PLANT_MARKER=wine_path(marker),
                   WINEDLLOVERRIDES=overrides(PLANTED))

        # The control: each name, loaded bare from the stick, is the planted copy.
        for name in PLANTED:
            with self.subTest(control=name):
                code, _, _ = run_to_exit(["wine", probe], 30,
                                         env=dict(env, NBQ_PLANT_NAME=name))
                loaded = self.read_marker(marker)
                self.assertEqual(code, 0, "planted_probe.exe could not load %s" % name)
                self.assertIn("\\stick\\%s loaded into" % name, loaded,
                              "Wine would not load a %s planted beside the program, so its "
                              "absence from nbq.exe would prove nothing" % name)
            if os.path.exists(marker):
                os.remove(marker)

        self.attach_simulated_printer("--report", self.write_report(REPORT))
        try:
            started = self.start_nbq(env=env, exe=exe, cwd=current)
        except AssertionError as e:
            self.fail("%s; the marker file holds: %s" % (e, self.read_marker(marker) or "nothing"))
        self.assertEqual(self.read_marker(marker), "", "planted DLLs loaded at start")
        self.assertTrue(started["get_data_enabled"], "dialog %s" % started)
        state = self.drive("acquire")["state"]
        self.assertEqual(state["status"], DONE)
        self.assertEqual(state["model"], "Korvex LX-4200")
        _, path, seen = self.export_report()
        with open(path, "rb") as f:
            self.assertIn(b"Korvex LX-4200", f.read())
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertEqual(self.read_marker(marker), "", "planted DLLs loaded")


if __name__ == "__main__":
    unittest.main()
