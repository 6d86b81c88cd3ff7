"""End to end: no DLL planted beside nbq.exe or nbq-check.exe, or in the
folder they are started from, loads into them. A technician's USB stick
travels from one customer's computer to the next, and the check kit is
unpacked from a Downloads folder; a file under a system DLL's name beside
the program would otherwise run its code wherever the stick goes.

One test per program and name (test_nbq_version_dll, test_check_wintrust_dll,
...): every DLL the program's process loads by name in a run (nbq.exe: start,
a reading, an export and close; nbq-check.exe: its whole check with the
simulated printer read once, /yes, which starts nbq.exe beside it), from
WINEDEBUG=+pid,+loaddll of such a run in each of the three configurations
(the same list in all three), less the ones named below NBQ_PLANTED.
planted_marker.dll (tools/win/planted/), copied under the name beside the
program and into the folder it is started from, appends a line to a marker
file when it is loaded into any process; Wine is told to prefer a copy found
on the search path (native,builtin) for that name, as Windows does for any
DLL that is not one of its known DLLs. The copy exports nothing: loaded as
an import, it stops the start, which fails the test too, with what the
marker file holds.

A plant counts only if Wine would load it at all: planted_probe.exe, beside
it and with the same override, loads the name bare, as a program that
restricts nothing would, and must get the planted copy. The control reaches
only the copy beside the program: Wine, like Windows in its default safe
search mode, searches the system folder before the current folder, and the
system folder holds every one of these names, so the copy in the current
folder is there for a name the system folder lacks, which Wine cannot
show.

The fallback: on XP, and on Vista and 7 without KB2533623, the system has no
SetDefaultDllDirectories and the start only takes the current folder out of
the search. A copy of each program whose "SetDefaultDllDirectories" string
is changed by one letter takes that path here; with every name the start
loads ahead planted beside it at once, none may load, and the program must
still work (a reading and an export; nbq-check's report).

The manifest and .local plants are test_start.py's: the start refuses them.
"""

import os
import re
import shutil
import subprocess
import unittest

from nbq_e2e import (DONE, ROOT, DriverError, NbqTestCase, check_built_for, close_notepads, drive,
                     nbq_exe, run_to_exit, stop_process, win_build_file, wine_env, wine_path)

# The DLLs each program loads by name under Wine, in the order they load.
NBQ_PLANTED = [
    "ucrtbase.dll", "sechost.dll", "advapi32.dll", "zlib1.dll", "version.dll", "win32u.dll",
    "user32.dll", "gdi32.dll", "uxtheme.dll", "imm32.dll", "userenv.dll", "rpcrt4.dll",
    "setupapi.dll", "apphelp.dll", "combase.dll", "ole32.dll", "oleaut32.dll", "propsys.dll",
    "dwmapi.dll", "oleacc.dll", "msimg32.dll", "comctl32.dll", "shcore.dll", "shlwapi.dll",
    "shell32.dll",
]
# nbq-check.exe's, without nbq.exe's COMCTL32, with its signature check's.
CHECK_PLANTED = [name for name in NBQ_PLANTED if name != "comctl32.dll"] + [
    "bcrypt.dll", "crypt32.dll", "wintrust.dll"]
# winshared/exit_codes.h: a manifest beside the program.
MANIFEST_BESIDE = 10



def loaded_ahead():
    """What the start loads ahead, read from the list it uses
    (kLoadedAhead in winshared/hardened_start.h), with imm32, which USER32
    loads by name as it starts, always among the names planted."""
    with open(os.path.join(ROOT, "winshared", "hardened_start.h"), encoding="utf-8") as f:
        listed = re.search(r"kLoadedAhead\[\]\s*=\s*\{([^}]*)\}", f.read())
    names = re.findall(r'"([a-z0-9]+\.dll)"', listed.group(1)) if listed else []
    if not names:
        raise AssertionError("no kLoadedAhead list in winshared/hardened_start.h")
    return sorted(set(names) | {"imm32.dll"})


# cryptbase and clbcatq are names Wine's system folder lacks.
LOADED_AHEAD = loaded_ahead()

# Loaded by name too, but not planted:
# - kernel32.dll, kernelbase.dll, winex11.drv: Wine loads no other copy of
#   these whatever the override says (planted_probe.exe gets no planted copy:
#   with kernel32 it does not start, kernelbase does not load, and the
#   display driver comes from Wine's own folder).
# - msvcrt.dll: nbq.exe's C runtime, a static import, resolved before any of
#   nbq.exe's code runs. Windows takes it from its known DLLs, never from the
#   program's folder; Wine has no known DLLs, so under Wine a planted copy
#   loads (tried: the start fails, the marker names it).
# - nbq-check.exe, nbq.exe, notepad.exe: the programs themselves.

REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "CRUM-550130071244",
])


def check_exe():
    return win_build_file("nbqcheck", "nbq-check.exe")


def fallback_copy(exe, folder):
    """A copy of `exe` in `folder` that cannot find SetDefaultDllDirectories."""
    with open(exe, "rb") as f:
        data = f.read()
    name = b"SetDefaultDllDirectories"
    if data.count(name) != 1:
        raise AssertionError("%r occurs %d times in %s" % (name, data.count(name), exe))
    path = os.path.join(folder, os.path.basename(exe))
    with open(path, "wb") as f:
        f.write(data.replace(name, name[:-1] + b"X"))
    return path


class PlantedDll(NbqTestCase):
    """One test per program and name (test_nbq_version_dll, test_check_version_dll
    and so on), made below, and the fallback copies."""
    time_limit = 180

    def read_marker(self, path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("ascii", "replace")

    def assertNotLoaded(self, marker, name, when):
        loaded = self.read_marker(marker)
        self.assertFalse(loaded, "the planted %s loaded %s: %s" % (name, when, loaded.strip()))

    def setUp(self):
        super().setUp()
        close_notepads()
        self.addCleanup(close_notepads)

    def plant(self, programs, names):
        """The programs (paths, or (path, bytes-changing function) pairs)
        copied into a stick folder, `names` planted beside them and in the
        folder they are started from; each plant's control run. Returns the
        stick's copies, the start folder, the environment and the marker."""
        stick, current = os.path.join(self.work, "stick"), os.path.join(self.work, "current")
        os.makedirs(stick)
        os.makedirs(current)
        copies = [copy(program, stick) if copy else shutil.copy(program, stick)
                  for program, copy in programs]
        probe = shutil.copy(win_build_file("tools", "win", "planted", "planted_probe.exe"), stick)
        marker_dll = win_build_file("tools", "win", "planted", "planted_marker.dll")
        for name in names:
            for folder in (stick, current):
                shutil.copy(marker_dll, os.path.join(folder, name))
        marker = os.path.join(self.work, "marker.txt")
        env = wine_env()
        env.update(NBQ_PLANT_MARKER=wine_path(marker), WINEDLLOVERRIDES=";".join(
            [env.get("WINEDLLOVERRIDES", "")] + ["%s=n,b" % n.rsplit(".", 1)[0] for n in names]))

        # The control: loaded bare by a program beside it, the name is the planted copy.
        for name in names:
            code, _, _ = run_to_exit(["wine", probe], 30, env=dict(env, NBQ_PLANT_NAME=name))
            self.assertEqual(code, 0, "planted_probe.exe could not load %s" % name)
            self.assertIn("\\stick\\%s loaded into" % name, self.read_marker(marker),
                          "Wine would not load a %s planted beside a program, so its absence "
                          "from the program would prove nothing" % name)
            os.remove(marker)
        return copies, current, env, marker

    def run_nbq(self, exe, current, env, marker, names):
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        try:
            self.start_nbq(env=env, exe=exe, cwd=current)
        except AssertionError as e:
            self.fail("%s; the marker file holds: %s" % (e, self.read_marker(marker) or "nothing"))
        self.assertNotLoaded(marker, names, "at start")
        state = self.drive("acquire")["state"]
        self.assertEqual(state["status"], DONE)
        self.assertEqual(state["model"], "Korvex LX-4200")
        _, path, seen = self.export_report()
        with open(path, "rb") as f:
            self.assertIn(b"Korvex LX-4200", f.read(), "export: %s" % seen)
        self.drive("close")
        self.assertEqual(self.wait_exit(15), 0)
        self.assertNotLoaded(marker, names, "by the reading, the export or the close")

    def run_check(self, exe, current, env, marker, names):
        """nbq-check.exe /yes with the simulated printer, to its end: its
        report is written and names the printer nbq.exe read."""
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        try:
            code = subprocess.run(["wine", exe, "/yes"], env=env, cwd=current,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=150).returncode
        except subprocess.TimeoutExpired:
            self.fail("nbq-check.exe ran longer than 150 s; the marker file holds: %s" % (
                self.read_marker(marker) or "nothing"))
        self.assertNotLoaded(marker, names, "into nbq-check.exe or the nbq.exe it started")
        report = os.path.join(os.path.dirname(exe), "nbq-check-report.txt")
        self.assertTrue(os.path.exists(report), "no report; exit code %d" % code)
        with open(report, encoding="utf-8-sig") as f:
            text = f.read()
        self.assertIn("Korvex LX-4200", text)
        self.assertEqual(code, 0, text)

    def check_nbq(self, name):
        copies, current, env, marker = self.plant([(nbq_exe(), None)], [name])
        self.run_nbq(copies[0], current, env, marker, name)

    def check_check(self, name):
        copies, current, env, marker = self.plant([(check_exe(), None), (nbq_exe(), None)],
                                                  [name])
        self.run_check(copies[0], current, env, marker, name)

    def test_check_report_is_written_where_nothing_is_planted(self):
        copies, current, env, marker = self.plant([(check_exe(), None), (nbq_exe(), None)], [])
        self.run_check(copies[0], current, env, marker, "nothing")

    def test_nbq_fallback_copy_loads_none_of_the_names_loaded_ahead(self):
        copies, current, env, marker = self.plant([(nbq_exe(), fallback_copy)], LOADED_AHEAD)
        self.run_nbq(copies[0], current, env, marker, "DLL (of %s)" % ", ".join(LOADED_AHEAD))

    def test_check_fallback_copy_loads_none_of_the_names_loaded_ahead(self):
        copies, current, env, marker = self.plant(
            [(check_exe(), fallback_copy), (nbq_exe(), fallback_copy)], LOADED_AHEAD)
        # nbq-check starts only the nbq.exe it was built with: this copy is
        # made as a build around the changed nbq.exe would be.
        with open(copies[0], "rb") as check, open(copies[1], "rb") as nbq:
            built = check_built_for(check.read(), nbq.read())
        with open(copies[0], "wb") as f:
            f.write(built)
        self.run_check(copies[0], current, env, marker, "DLL (of %s)" % ", ".join(LOADED_AHEAD))

    def test_fallback_copies_refusing_a_manifest_load_no_planted_imm32(self):
        # The refusal's box needs USER32, which loads IMM32 by name as it starts.
        for program in (nbq_exe(), check_exe()):
            with self.subTest(program=os.path.basename(program)):
                shutil.rmtree(os.path.join(self.work, "stick"), ignore_errors=True)
                shutil.rmtree(os.path.join(self.work, "current"), ignore_errors=True)
                copies, current, env, marker = self.plant([(program, fallback_copy)],
                                                          ["imm32.dll"])
                with open(copies[0] + ".manifest", "w") as f:
                    f.write('<?xml version="1.0"?>\n')
                process = subprocess.Popen(["wine", copies[0]], env=env, cwd=current,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                self.addCleanup(stop_process, process)
                try:
                    box = drive("start-box", 20000)
                except DriverError as e:
                    self.fail("no box (%s); the marker file holds: %s" % (
                        e, self.read_marker(marker) or "nothing"))
                self.assertIn(".manifest", box["text"])
                self.assertEqual(process.wait(20), MANIFEST_BESIDE)
                self.assertNotLoaded(marker, "imm32.dll", "for the box")


def _name_test(check, name):
    return lambda self: check(self, name)


for _name in NBQ_PLANTED:
    setattr(PlantedDll, "test_nbq_" + _name.replace(".", "_"),
            _name_test(PlantedDll.check_nbq, _name))
for _name in CHECK_PLANTED:
    setattr(PlantedDll, "test_check_" + _name.replace(".", "_"),
            _name_test(PlantedDll.check_check, _name))


if __name__ == "__main__":
    unittest.main()
