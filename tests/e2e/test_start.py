"""End to end: a start of nbq.exe or nbq-check.exe that cannot go on says so.

Both programs begin with the same hardened start (winshared/hardened_start.cpp):

- A PROGRAM.exe.manifest, or a PROGRAM.exe.local file or folder, beside the
  program is refused before any DLL is loaded by name: a box names the file
  and says to delete it, nothing else starts (no dialog, no report), and the
  program ends with that cause's exit code. Windows XP prefers an external
  manifest to the embedded one, and either file redirects loads before any
  folder is searched; Wine honours neither, so only the refusal itself can
  be shown here.
- A system DLL the program binds that cannot be had (WINEDLLOVERRIDES=NAME=d
  disables it) gives a box naming the DLL, the function and the system's
  error code, and its own exit code. Before, the start ended with -1 and
  nothing on the screen.
- nbq.exe's dialog that cannot be created (a copy whose template names a
  control class no one registered) gives a box with GetLastError's code.
- A delay-import descriptor whose attributes do not say "RVAs" (grAttrs
  other than 1; changed in a copy) is refused, not followed.

The exit codes are winshared/exit_codes.h's.
"""

import os
import shutil
import struct
import subprocess
import unittest

import pe

from nbq_e2e import (DriverError, NbqTestCase, drive, nbq_exe, stop_process, win_build_file,
                     wine_env, wine_path)

MANIFEST_BESIDE = 10
LOCAL_BESIDE = 11
SYSTEM_DLL_MISSING = 12
BAD_IMPORT_TABLE = 14
DIALOG_NOT_CREATED = 17

PROGRAMS = {
    "nbq.exe": (nbq_exe, "NBQ", "Удалите его"),
    "nbq-check.exe": (lambda: win_build_file("nbqcheck", "nbq-check.exe"), "nbq-check",
                      "Delete it"),
}
REPORT_NAME = "nbq-check-report.txt"


class FailedStart(NbqTestCase):
    time_limit = 120

    def kit(self, program):
        """A folder with nbq-check.exe and nbq.exe, as the kit unpacks;
        returns the path of `program` in it."""
        folder = os.path.join(self.work, "kit")
        os.mkdir(folder)
        shutil.copy(nbq_exe(), folder)
        shutil.copy(PROGRAMS["nbq-check.exe"][0](), folder)
        return os.path.join(folder, program)

    def start_to_box(self, exe, env=None):
        """Starts `exe`, answers its box; returns (the box, the exit code)."""
        process = subprocess.Popen(["wine", exe], env=env or wine_env(),
                                   cwd=os.path.dirname(exe), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, process)
        try:
            box = drive("start-box", 20000)
        except DriverError as e:
            self.fail("%s showed no box (%s); it %s" % (
                os.path.basename(exe), e, "exited with %s" % process.returncode
                if process.poll() is not None else "still runs"))
        try:
            code = process.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("%s still runs after its box was answered" % os.path.basename(exe))
        return box, code

    def assertNothingElseStarted(self, exe):
        with self.assertRaises(DriverError, msg="a dialog opened after the box"):
            drive("wait-dialog", 500)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(exe), REPORT_NAME)),
                         "nbq-check wrote its report")

    def test_a_redirection_beside_the_program_is_refused(self):
        cases = [(program, suffix, kind, code)
                 for program in PROGRAMS
                 for suffix, kind, code in ((".manifest", "file", MANIFEST_BESIDE),
                                            (".local", "file", LOCAL_BESIDE),
                                            (".local", "folder", LOCAL_BESIDE))]
        for program, suffix, kind, code in cases:
            with self.subTest(program=program, plant=suffix, kind=kind):
                shutil.rmtree(os.path.join(self.work, "kit"), ignore_errors=True)
                exe = self.kit(program)
                plant = exe + suffix
                if kind == "folder":
                    os.mkdir(plant)
                else:
                    with open(plant, "w") as f:
                        f.write('<?xml version="1.0"?>\n')
                box, exit_code = self.start_to_box(exe)
                _, caption, delete = PROGRAMS[program]
                self.assertEqual(box["caption"], caption)
                self.assertIn("«%s»" % wine_path(plant), box["text"])
                self.assertIn(delete, box["text"])
                self.assertEqual(exit_code, code, box["text"])
                self.assertNothingElseStarted(exe)

    def test_a_system_dll_that_cannot_be_had_is_named(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                shutil.rmtree(os.path.join(self.work, "kit"), ignore_errors=True)
                exe = self.kit(program)
                env = wine_env()
                env["WINEDLLOVERRIDES"] = "%s;setupapi=d" % env.get("WINEDLLOVERRIDES", "")
                box, exit_code = self.start_to_box(exe, env)
                self.assertEqual(box["caption"], PROGRAMS[program][1])
                self.assertIn("setupapi.dll", box["text"].lower())
                # ERROR_MOD_NOT_FOUND: a disabled DLL is one Wine cannot find.
                self.assertIn(" 126.", box["text"])
                self.assertEqual(exit_code, SYSTEM_DLL_MISSING, box["text"])
                self.assertNothingElseStarted(exe)

    def test_a_descriptor_without_rvas_is_refused(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                shutil.rmtree(os.path.join(self.work, "kit"), ignore_errors=True)
                exe = self.kit(program)
                with open(exe, "rb") as f:
                    data = bytearray(f.read())
                offset = descriptor_offset(data, "SETUPAPI.dll")
                data[offset:offset + 4] = struct.pack("<I", 2)
                with open(exe, "wb") as f:
                    f.write(data)
                box, exit_code = self.start_to_box(exe)
                self.assertEqual(box["caption"], PROGRAMS[program][1])
                # ERROR_BAD_EXE_FORMAT
                self.assertIn(" 193.", box["text"])
                self.assertEqual(exit_code, BAD_IMPORT_TABLE, box["text"])
                self.assertNothingElseStarted(exe)

    def test_a_dialog_that_cannot_be_created_is_said(self):
        exe = self.kit("nbq.exe")
        with open(exe, "rb") as f:
            data = f.read()
        status_bar = "MSCTLS_STATUSBAR32".encode("utf-16-le")  # windres writes it so
        self.assertEqual(data.count(status_bar), 1)
        with open(exe, "wb") as f:
            f.write(data.replace(status_bar, "MSCTLS_STATUSBARXX".encode("utf-16-le")))
        box, exit_code = self.start_to_box(exe)
        self.assertEqual(box["caption"], "NBQ")
        self.assertRegex(box["text"], r"^Программа не запустилась: окно не создано, "
                                      r"код ошибки \d+\.$")
        self.assertEqual(exit_code, DIALOG_NOT_CREATED, box["text"])


def descriptor_offset(data, dll):
    """The file offset of the delay-import descriptor of `dll`: eight words,
    attributes 1, the RVA of the DLL's name first (scripts/lib/pe.py reads
    them the same way)."""
    image = pe.Image(bytes(data))
    mapped = image.pe.get_memory_mapped_image()
    name = dll.encode("ascii") + b"\0"
    found = []
    for section in image.pe.sections:
        start = section.VirtualAddress
        for rva in range(start, start + section.Misc_VirtualSize - 31, 4):
            attributes, name_rva = struct.unpack_from("<II", mapped, rva)
            if (attributes == 1 and struct.unpack_from("<I", mapped, rva + 28)[0] == 0 and
                    mapped[name_rva:name_rva + len(name)] == name):
                found.append(image.pe.get_offset_from_rva(rva))
    if len(found) != 1:
        raise AssertionError("%d delay-import descriptors of %s found" % (len(found), dll))
    return found[0]


if __name__ == "__main__":
    unittest.main()
