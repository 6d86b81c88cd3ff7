"""Soak: many acquisition cycles in ONE running nbq.exe under Wine, against a
simulated printer serving the realistic sample report, with failure cycles
mixed in, and the process's resources compared between cycle 10 and the
last cycle.

Every fifth cycle fails, alternately in two ways that leave the program
different things to undo: the printer detached (discovery finds nothing),
and a printer that answers the start command wrongly (the pipes were opened
and must be closed again). Each failure box is dismissed, and every
successful cycle must show exactly what the first one showed.

The figures come from nbqprobe, asking the system about nbq.exe the way a
Windows tool would (the handle table, the committed private bytes, the
thread count), and from Linux about the Wine process that runs it (VmData,
VmRSS, open descriptors). Cycle 10 is the baseline, not the start: by then
both failure kinds and the message box have run once and Wine has loaded
and cached what it loads lazily (SetupAPI, the box's resources).

NBQ_SOAK_CYCLES sets the number of cycles (default 100, a multiple of 10
so the last cycle is of the same kind as cycle 10). The figures are written
to stderr as one "soak:" line.
"""

import os
import sys
import time
import unittest

import nbq_e2e
from nbq_e2e import (DONE, FAILED, NbqTestCase, extra_tool, hold_desktop, linux_usage,
                     probe_usage, release_desktop)

ROOT = nbq_e2e.ROOT
REPORT_FILE = os.path.join(ROOT, "tests", "fixtures", "reports", "basic.txt")
CYCLES = int(os.environ.get("NBQ_SOAK_CYCLES", "100"))

# Tolerances between the figures after cycle 10 and after the last cycle.
# Handles: a procedural program that closes what it opens is exact, but
# Wine's client libraries may still open a cached key or an event now and
# then; 4 leaves room for that while one leaked handle per cycle (+90 at
# 100 cycles) or per failure of one kind (+9) cannot hide in it.
HANDLE_TOLERANCE = 4
# Memory, as resident private bytes (Wine's PagefileUsage) and as committed
# data (VmData): the heap and the edit control's text buffer settle after a
# few cycles and then move by a few pages at most (seen: +16 KiB resident,
# +64 KiB committed over 1,000 cycles). 256 KiB is well above that and
# below the smallest real leak of this program at 100 cycles: the
# 102,400-byte report buffer lost once per failure of one kind is 9 x 100
# KiB committed, lost once per cycle 9 MiB. Both figures are compared
# because a leaked buffer's untouched pages never become resident: such a
# leak moves VmData by its full size but the resident figure only by the
# pages that were written.
MEMORY_TOLERANCE = 256 * 1024
# Open Linux descriptors: Wine keeps one per open file-like handle it uses,
# so the pipes lost once per failure of one kind would add 18.
FD_TOLERANCE = 4

PRINTER_SERIAL = "SIM0001"


class Soak(NbqTestCase):
    # 100 cycles take about 60 s; NBQ_SOAK_CYCLES=1000 is for a by-hand run
    # with scripts/with-wine.sh, which sets no limit.
    time_limit = 240

    def setUp(self):
        super().setUp()
        self.assertGreaterEqual(CYCLES, 10, "NBQ_SOAK_CYCLES below 10 has no baseline")
        self.assertEqual(CYCLES % 10, 0, "NBQ_SOAK_CYCLES must be a multiple of 10")
        self.probe = extra_tool("nbqprobe.exe")
        self.addCleanup(release_desktop, hold_desktop(self.probe, self.work))
        self.attach_simulated_printer("--report", REPORT_FILE, serial=PRINTER_SERIAL)
        self.link = os.path.join(nbq_e2e._env("WINEPREFIX"), "dosdevices",
                                 nbq_e2e.link_name(PRINTER_SERIAL))
        self.good_pipes = os.readlink(self.link)
        # The printer that answers wrongly: its own simulator, reached by
        # pointing the device's pipe link at its FIFOs for one cycle.
        self.bad_pipes = os.path.join(self.work, "wrong-reply", "pipes")
        os.makedirs(self.bad_pipes)
        bad = nbq_e2e.start_simulator(self.bad_pipes, ["--report", REPORT_FILE,
                                                       "--start-reply-wrong-byte", 3])
        self.addCleanup(nbq_e2e.stop_process, bad)

    def point_link_at(self, pipes):
        temporary = self.link + ".new"
        os.symlink(pipes, temporary)
        os.replace(temporary, self.link)

    def success_cycle(self, cycle, first):
        seen = self.drive("acquire", 20000)
        state = seen["state"]
        self.assertEqual(state["status"], DONE, "cycle %d" % cycle)
        self.assertIsNone(state["box"], "cycle %d" % cycle)
        self.assertTrue(state["get_data_enabled"], "cycle %d" % cycle)
        self.assertTrue(state["open_report_enabled"], "cycle %d" % cycle)
        shown = {k: state[k] for k in ("report", "model", "serial", "version", "crum")}
        if first is not None:
            message = "cycle %d showed something else than cycle 1" % cycle
            self.assertTextEqual(shown["report"], first["report"], message)
            self.assertEqual(shown, first, message)
        return shown

    def failure_cycle(self, cycle, how):
        seen = self.drive("acquire", 20000)
        self.assertEqual(seen["status_when_box"], FAILED, "cycle %d (%s)" % (cycle, how))
        self.assertEqual(seen["state"]["box"]["text"], FAILED, "cycle %d (%s)" % (cycle, how))
        after = self.drive("dismiss", 10000)["state"]
        self.assertIsNone(after["box"], "cycle %d (%s)" % (cycle, how))
        self.assertTrue(after["get_data_enabled"], "cycle %d (%s)" % (cycle, how))
        self.assertFalse(after["open_report_enabled"], "cycle %d (%s)" % (cycle, how))
        self.assertEqual(after["report"], "", "cycle %d (%s)" % (cycle, how))

    def run_cycle(self, cycle, first):
        if cycle % 10 == 5:
            nbq_e2e.detach_printer(PRINTER_SERIAL)
            try:
                self.failure_cycle(cycle, "printer detached")
            finally:
                nbq_e2e.attach_printer(PRINTER_SERIAL, self.good_pipes)
        elif cycle % 10 == 0:
            self.point_link_at(self.bad_pipes)
            try:
                self.failure_cycle(cycle, "wrong start reply")
            finally:
                self.point_link_at(self.good_pipes)
        else:
            return self.success_cycle(cycle, first)
        return first

    def measure(self):
        # Let the last cycle's window traffic die down first.
        time.sleep(0.3)
        figures = probe_usage(self.probe, self.nbq_pid)
        figures.update(linux_usage(self.nbq.pid))
        return figures

    def test_cycles_keep_handles_and_memory_level(self):
        self.start_nbq()
        # The Linux process behind the Popen is nbq.exe itself (the wine
        # launcher execs into it); the figures below rely on that.
        with open("/proc/%d/cmdline" % self.nbq.pid, "rb") as f:
            self.assertIn(b"nbq.exe", f.read())

        first = None
        started = time.monotonic()
        for cycle in range(1, CYCLES + 1):
            first = self.run_cycle(cycle, first)
            if cycle == 10:
                baseline = self.measure()
        end = self.measure()
        seconds = time.monotonic() - started
        self.assertIn("Korvex LX-4200", first["report"])

        sys.stderr.write(
            "\nsoak: %d cycles in %.1f s (%.0f ms each); after cycle 10 / %d: handles %d / %d, "
            "threads %d / %d, private bytes (%s) %d / %d, working set %d / %d; Linux: VmData "
            "%d / %d, VmRSS %d / %d, fds %d / %d\n" % (
                CYCLES, seconds, 1000 * seconds / CYCLES, CYCLES, baseline["handles"],
                end["handles"], baseline["threads"], end["threads"], end["private_from"],
                baseline["private_bytes"], end["private_bytes"], baseline["working_set"],
                end["working_set"], baseline["VmData"], end["VmData"], baseline["VmRSS"],
                end["VmRSS"], baseline["fds"], end["fds"]))

        for key, tolerance in (("handles", HANDLE_TOLERANCE), ("private_bytes", MEMORY_TOLERANCE),
                               ("VmData", MEMORY_TOLERANCE), ("fds", FD_TOLERANCE)):
            with self.subTest(key):
                self.assertGreaterEqual(baseline[key], 1, "no figure for %s" % key)
                self.assertLessEqual(abs(end[key] - baseline[key]), tolerance,
                                     "%s after cycle 10: %d, after cycle %d: %d" % (
                                         key, baseline[key], CYCLES, end[key]))
        self.assertEqual(end["threads"], baseline["threads"], "threads after cycle 10 and last")


if __name__ == "__main__":
    unittest.main()
