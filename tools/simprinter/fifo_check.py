"""Checks nbqsim over its FIFOs the way the program's link uses them.

The Wine tests and the demo rely on nbqsim's process contract: the "ready"
line, the FIFOs, the host log, exchange after exchange without leftovers,
and a clean exit on SIGTERM. A Python host stands in for the program here,
reading as the exchange does (a read takes what is buffered, up to the
count asked for).

usage: python3 fifo_check.py NBQSIM BASIC_REPORT
"""
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

NBQSIM = None
BASIC = None

START = b"\x1bwMAASTART"
START_REPLY = b"\x1bwMAA-OK"
REPORT = b"SPI_GET_SYSTEM_DATA()\n"
STOP = b"MAA-STOP\n"


class Sim:
    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory()
        self.pipes = os.path.join(self.dir.name, "printer")
        os.mkdir(self.pipes)
        self.log = os.path.join(self.dir.name, "host.log")
        self.proc = subprocess.Popen(
            [NBQSIM, "--pipes", self.pipes, "--host-log", self.log] + list(options),
            stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if line != b"ready\n":
            raise AssertionError("expected ready line, got %r" % line)
        self.host = os.open(os.path.join(self.pipes, "PIPE00"), os.O_WRONLY)
        self.printer = os.open(os.path.join(self.pipes, "PIPE01"), os.O_RDONLY | os.O_NONBLOCK)

    def write(self, data):
        os.write(self.host, data)

    def read(self, count, timeout=1.0):
        """Up to count bytes; None when nothing arrives within the timeout."""
        if count == 0:
            return b""
        ready, _, _ = select.select([self.printer], [], [], timeout)
        if not ready:
            return None
        return os.read(self.printer, count)

    def exchange(self):
        """One exchange as the program runs it: (start reply ok, lines or None)."""
        self.write(START)
        if self.read(8) != START_REPLY:
            return False, None
        self.write(REPORT)
        lines = []
        while True:
            header = self.read(12)
            if header is None or len(header) != 12:
                lines = None
                break
            end, _, length = struct.unpack(">III", header)
            if end != 0:
                break
            if length > 1023:
                lines = None
                break
            payload = self.read(length)
            if payload is None or len(payload) != length:
                lines = None
                break
            lines.append(payload)
        self.write(STOP)
        self.read(8)
        return True, lines

    def host_log(self):
        with open(self.log, "rb") as f:
            return f.read()

    def stop(self):
        self.proc.stdout.close()
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=10)
        os.close(self.host)
        os.close(self.printer)
        self.dir.cleanup()
        return code


def basic_lines():
    with open(BASIC, "rb") as f:
        data = f.read()
    return data.split(b"\n")[:-1] if data.endswith(b"\n") else data.split(b"\n")


class NbqsimTest(unittest.TestCase):
    def test_serves_report_file_exchange_after_exchange(self):
        sim = Sim("--report", BASIC)
        try:
            for _ in range(3):
                ok, lines = sim.exchange()
                self.assertTrue(ok)
                self.assertEqual(lines, basic_lines())
            # The log is written through: the stop command is there at once.
            self.assertEqual(sim.host_log(), (START + REPORT + STOP) * 3)
            self.assertTrue(os.path.exists(os.path.join(sim.pipes, "PIPE00")))
        finally:
            self.assertEqual(sim.stop(), 0, "exit code after SIGTERM")

    def test_leftovers_of_a_broken_exchange_do_not_reach_the_next(self):
        # Frame 2 announces more than the host takes; the printer had queued
        # the rest of the report behind it.
        sim = Sim("--report", BASIC, "--lie-length", "2:5000")
        try:
            ok, lines = sim.exchange()
            self.assertTrue(ok)
            self.assertIsNone(lines)
            # Long enough for a stop reply left unread to be taken back.
            time.sleep(0.5)
            ok, lines = sim.exchange()
            self.assertTrue(ok, "second start reply must be clean")
            self.assertIsNone(lines)
        finally:
            self.assertEqual(sim.stop(), 0)

    def test_filler_larger_than_the_fifo_arrives_whole(self):
        sim = Sim("--filler", "102399:100")
        try:
            ok, lines = sim.exchange()
            self.assertTrue(ok)
            self.assertEqual(sum(len(l) + 1 for l in lines), 102399)
            self.assertTrue(all(len(l) == 99 for l in lines[:-1]))
        finally:
            self.assertEqual(sim.stop(), 0)

    def test_silence_after_a_frame(self):
        sim = Sim("--report", BASIC, "--silent-after-frame", "3", "--no-stop-reply")
        try:
            sim.write(START)
            self.assertEqual(sim.read(8), START_REPLY)
            sim.write(REPORT)
            for _ in range(3):
                end, _, length = struct.unpack(">III", sim.read(12))
                self.assertEqual(end, 0)
                self.assertEqual(len(sim.read(length)), length)
            self.assertIsNone(sim.read(12, timeout=0.5))
            sim.write(STOP)
            self.assertIsNone(sim.read(8, timeout=0.5))
        finally:
            self.assertEqual(sim.stop(), 0)

    def test_start_reply_misbehaviours(self):
        cases = [
            (["--start-reply-wrong-byte", "7"], b"\x1bwMAA-OL"),
            (["--start-reply-short", "5"], b"\x1bwMAA"),
            (["--no-start-reply"], None),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                sim = Sim(*options)
                try:
                    sim.write(START)
                    self.assertEqual(sim.read(8, timeout=0.5), expected)
                finally:
                    self.assertEqual(sim.stop(), 0)

    def test_frame_delay_spaces_the_frames(self):
        sim = Sim("--filler", "30:10", "--frame-delay-ms", "100")
        try:
            began = time.monotonic()
            ok, lines = sim.exchange()
            self.assertTrue(ok)
            self.assertEqual(len(lines), 3)
            # Four frames (three lines and the end marker), 100 ms before each.
            self.assertGreaterEqual(time.monotonic() - began, 0.4)
        finally:
            self.assertEqual(sim.stop(), 0)

    def test_bad_options_exit_with_2(self):
        for options in (["--bogus"], ["--filler", "x"], ["--short-header", "1:12"], []):
            with self.subTest(options=options):
                args = [NBQSIM] + (["--pipes", "/nonexistent/dir"] if options else []) + options
                result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn(b"ready", result.stdout)


if __name__ == "__main__":
    NBQSIM, BASIC = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
