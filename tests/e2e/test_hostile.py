"""End to end: the real nbq.exe under Wine against printers that misbehave.

One table of scenarios, each a simulated printer (nbqsim options and a report)
and what the user must then see: the status line, the NBQ box or none, the
report pane and the summary fields, the buttons afterwards, and how long the
cycle took counted in bounded read waits (each read gives up after 300
pauses of 10 ms: about 3 s under Wine, which sleeps exactly). All
scenarios run in one nbq.exe, which is how a user meets them: after each
one the simulator is restarted on the same pipes as a well-behaved printer
and a second request on the same running program must succeed. What
the program sent is read back from the simulator's host log, so a stop
command missing or sent where no exchange started shows up too.

Reports that only make sense generated (capacity boundaries, seeded random
bytes, very long lines) are written into the test's work folder; the small
ones that show a fault live in tests/fixtures/hostile/.

NBQ_HOSTILE=word,word runs only the scenarios whose names contain one of
the words (for working on one behaviour); NBQ_HOSTILE_TIMES=1 prints how long
each hostile cycle took.
"""

import collections
import os
import random
import sys
import unittest

from nbq_e2e import (DONE, FAILED, READING, REPORT_COMMAND, START_COMMAND, STOP_COMMAND,
                     DriverError, NbqTestCase, ansi_text, attach_printer, detach_printer,
                     pipe_holders, start_simulator, stop_process, write_lines)

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures",
                        "hostile")

# What the program sends when the start reply does not match, and otherwise.
SENT_START_ONLY = START_COMMAND
SENT_FULL = START_COMMAND + REPORT_COMMAND + STOP_COMMAND

CAPACITY = 102400

# One bounded read wait: 300 pauses of 10 ms, which Wine sleeps exactly
# (a Windows clock tick would make it about 5 s). A cycle that costs n of them
# must take at least n of them and clearly less than n + 1; a cycle that costs
# none must end well before the first would have run out.
WAIT_S = 3.0
NO_WAIT_LIMIT_S = 1.5
WAIT_FLOOR_S = 0.97 * WAIT_S
WAIT_CEILING_S = 1.15 * WAIT_S
WAIT_SLACK_S = 2.0

# tests/fixtures/hostile/small.txt, five frames and the end marker (frame 6),
# laid out by hand: the longest key (21 bytes) sets the column.
SMALL_PANE = ("Model Name            : Korvex LX-4200\r\n"
              "Machine Serial Number : KX42A0017\r\n"
              "Firmware Version      : V3.01.07\r\n"
              "Uptime                : 12:34:56\r\n"
              "CRUM-774120093851\r\n"
              "Toner Remaining       : 63%\r\n"
              "Page Count            : 18452\r\n")
SMALL_FIELDS = {"model": "Korvex LX-4200", "serial": "KX42A0017", "version": "V3.01.07",
                "crum": "77412009385"}
SMALL_END_FRAME = 6
NO_FIELDS = {"model": "", "serial": "", "version": "", "crum": ""}


def fixture(name):
    return lambda work: os.path.join(FIXTURES, name)


# --- Generated reports -------------------------------------------------------

MODEL_LINE = b"Model Name: Korvex LX-4200"


def capacity_lines(text_bytes):
    """A model line, then colon-free event lines: text_bytes bytes in all, one
    carriage return per line counted, as the exchange stores them."""
    lines = [MODEL_LINE]
    used = len(MODEL_LINE) + 1
    number = 0
    while text_bytes - used > 200:
        number += 1
        line = b"Event %06d paper path sensor PS%d reading nominal, drum phase %d" % (
            number, number % 7, number % 360)
        lines.append(line.ljust(98, b"."))
        used += 99
    # The last line takes exactly what is left: 101 to 200 bytes.
    lines.append(b"Event log end".ljust(text_bytes - used - 1, b"."))
    return lines


def capacity_pane(lines):
    # One key only ("Model Name"): the column is that key, no padding.
    return "Model Name : Korvex LX-4200\r\n" + "".join(
        line.decode("ascii") + "\r\n" for line in lines[1:])


def report_of_size(text_bytes):
    return lambda work: write_lines(work, "size%d.txt" % text_bytes, capacity_lines(text_bytes))


def pane_of_size(text_bytes):
    return capacity_pane(capacity_lines(text_bytes))


# Three frames of exactly 1,023 bytes: the longest payload the frame buffer
# holds with its carriage return.
LONG_LINES = [b"Model Name:" + b"K" * 1012,
              b"0123456789" * 102 + b"012",
              b"Event Trace Buffer:" + b"E" * 1004]
assert all(len(line) == 1023 for line in LONG_LINES)
LONG_PANE = ("Model Name" + " " * 8 + " : " + "K" * 1012 + "\r\n" +
             LONG_LINES[1].decode() + "\r\n" +
             "Event Trace Buffer : " + "E" * 1004 + "\r\n")


def long_lines(work):
    return write_lines(work, "long.txt", LONG_LINES)


def one_long_frame(length):
    """A good first line, then one honest frame of `length` payload bytes."""
    line = b"Event Trace Buffer:" + b"E" * (length - 19)
    return lambda work: write_lines(work, "frame%d.txt" % length, [MODEL_LINE, line])


# Random bytes, seeded. NUL ends the text (a scenario of its own) and 0x98 is
# no character of Windows-1251, so both are left out; "\n" separates frames.
RANDOM_SEED = 20240318
RANDOM_BYTES = 24000
RANDOM_ALPHABET = bytes(b for b in range(1, 256) if b != 0x98)


def random_lines():
    rng = random.Random(RANDOM_SEED)
    data = bytes(rng.choice(RANDOM_ALPHABET) for _ in range(RANDOM_BYTES))
    lines = []
    for line in data.split(b"\n"):
        # Keep every frame within 1,023 bytes, so the exchange must succeed.
        while len(line) > 1000:
            lines.append(line[:1000])
            line = line[1000:]
        lines.append(line)
    # A model line planted in the middle: the field must find it there.
    lines.insert(len(lines) // 2, MODEL_LINE)
    return lines


def random_report(work):
    return write_lines(work, "random.txt", random_lines())


def check_random_pane(test, state):
    """Invariants of any laid-out report, for a text no one lays out by hand."""
    pane = state["report"]
    received = ansi_text(b"\r".join(random_lines()))
    test.assertTrue(pane.endswith("\r\n"), "the last line does not end with \\r\\n")
    test.assertEqual(pane.count("\r"), pane.count("\r\n"), "a lone \\r in the pane")
    test.assertEqual(pane.count("\n"), pane.count("\r\n"), "a lone \\n in the pane")
    lines = pane.split("\r\n")[:-1]
    test.assertGreater(len(lines), 50)
    pairs = [line for line in lines if ":" in line]
    test.assertTrue(pairs, "no pair line out of random text")
    # Every pair line has its " : " in one column, and the longest key fills it.
    column = pairs[0].index(":") - 1
    for line in pairs:
        test.assertEqual(line.index(":") - 1, column, "pair line out of column: %r" % line)
        test.assertEqual(line[column:column + 3], " : ", "no ' : ' separator: %r" % line)
    if column > 0:
        test.assertTrue(any(line[column - 1] != " " for line in pairs),
                        "no key as long as the column")
    for line in lines:
        test.assertNotEqual(line, "", "an empty line in the pane")
        if ":" not in line:
            test.assertEqual(line.strip(" "), line, "plain line not trimmed: %r" % line)
    # Nothing invented, nothing reordered: what is left of the pane without
    # blanks, colons and line ends runs in order through the received text.
    dropped = str.maketrans("", "", " :\r\n")
    shown = pane.translate(dropped)
    source = iter(received.translate(dropped))
    test.assertTrue(all(ch in source for ch in shown), "the pane holds text not received")
    test.assertGreater(len(shown), RANDOM_BYTES // 2, "most of the report went missing")
    test.assertEqual(state["model"], "Korvex LX-4200")
    test.assertIn("Model Name", pane)


# --- The matrix --------------------------------------------------------------

# One row: the printer (nbqsim options; report: a function of the work folder
# giving the report file, or None for no lines) and what the user must see:
# the outcome, the pane (text, or a function checking the state) and fields
# (None: left to the pane check), what nbq.exe sent, the read waits it costs
# and the seconds the printer's own pauses add to the cycle.
Scenario = collections.namedtuple("Scenario",
                                  "name options report waits success pane fields sent pauses")


def failing(name, options=(), report=fixture("small.txt"), waits=0, sent=SENT_FULL):
    return Scenario(name, tuple(options), report, waits, False, "", NO_FIELDS, sent, 0)


def succeeding(name, options=(), report=fixture("small.txt"), waits=0, pane=SMALL_PANE,
               fields=SMALL_FIELDS, pauses=0):
    return Scenario(name, tuple(options), report, waits, True, pane, fields, SENT_FULL, pauses)


MATRIX = (
    # The start reply: any wrong byte or a short reply fails at once, with no
    # stop command; a missing one costs one wait.
    [failing("start reply byte %d wrong" % i, ["--start-reply-wrong-byte", i],
             sent=SENT_START_ONLY) for i in range(8)] +
    [failing("start reply of %d bytes" % n, ["--start-reply-short", n], sent=SENT_START_ONLY)
     for n in (1, 4, 7)] +
    [failing("no start reply", ["--no-start-reply"], waits=1, sent=SENT_START_ONLY),

     # Silence: one wait for what does not come, one more when not even the
     # stop command is answered.
     failing("silent after the start reply", ["--silent-after-start"], waits=2),
     failing("silent after the report command", ["--silent-after-frame", 0], waits=1),
     failing("silent mid-report", ["--silent-after-frame", 3], waits=1),
     failing("silent mid-report, no stop reply", ["--silent-after-frame", 3, "--no-stop-reply"],
             waits=2),
     failing("silent before the end marker", ["--silent-before-end"], waits=1),
     succeeding("no stop reply", ["--no-stop-reply"], waits=1),
     succeeding("stop reply of 2 bytes", ["--stop-reply", "OK"]),
     succeeding("stop reply of 12 bytes", ["--stop-reply", "MAA-DONE-XYZ"]),
     # Slow but inside the limit: every frame's header read is answered
     # after half a read wait, and nothing runs out.
     succeeding("every frame after 1.5 s", ["--frame-delay-ms", 1500],
                pauses=SMALL_END_FRAME * 1.5)] +

    # Headers cut short: 1 to 11 bytes read short at once; none at all is a
    # header read that waits.
    [failing("header of %d bytes" % n, ["--short-header", "1:%d" % n], waits=1 if n == 0 else 0)
     for n in range(12)] +
    [failing("end marker of 11 bytes", ["--short-header", "%d:11" % SMALL_END_FRAME]),

     # payloadLength: 1,023 is the longest that fits the frame buffer with
     # its carriage return; anything longer is refused without being read.
     succeeding("lines of 1,023 bytes", report=long_lines, pane=LONG_PANE,
                fields=dict(NO_FIELDS, model="K" * 1012)),
     failing("payloadLength 1,024", report=one_long_frame(1024)),
     failing("payloadLength 65,535", report=one_long_frame(65535)),
     failing("payloadLength 0xFFFFFFFF", ["--lie-length", "2:0xFFFFFFFF"]),
     # Announcing more than it carries, then silence: the payload reads short.
     failing("payloadLength 500 for a 59-byte line", ["--lie-length", "2:500",
                                                     "--silent-after-frame", 2]),
     # Announcing less than it carries: the rest of the line is read as the
     # next header, whose first word (text) is not 0, so it counts as the end
     # marker. The protocol cannot tell; the user sees the short report.
     succeeding("payloadLength 10 for a 27-byte line", ["--lie-length", "1:10"],
                pane="Model Name\r\n", fields=NO_FIELDS),
     succeeding("payloadLength 0 for a 27-byte line", ["--lie-length", "1:0"], pane="",
                fields=NO_FIELDS),

     # The end marker and the second word.
     succeeding("end marker with payloadLength 0xFFFFFFFF", ["--end-length", "0xFFFFFFFF"]),
     succeeding("end marker 0x80000000 with a length, no lines",
                ["--end-marker", "0x80000000", "--end-length", 1023], report=None, pane="",
                fields=NO_FIELDS),
     succeeding("second word 0xFFFFFFFF", ["--second-word", "0xFFFFFFFF"]),
     succeeding("second word 0x400", ["--second-word", "0x400"]),

     # Capacity: the text, carriage returns included, must leave the last
     # byte of the 102,400-byte buffer free.
     succeeding("report of capacity - 1 (102,399 bytes)", report=report_of_size(CAPACITY - 1),
                pane=pane_of_size(CAPACITY - 1),
                fields=dict(NO_FIELDS, model="Korvex LX-4200")),
     failing("report of capacity (102,400 bytes)", report=report_of_size(CAPACITY)),
     failing("report of 10 x capacity", ["--filler", "%d:1024" % (10 * CAPACITY)], report=None),

     # Content no one expects.
     succeeding("report of random bytes", report=random_report, pane=check_random_pane,
                fields=None),
     # The text ends at the first NUL: the firmware version after it on the
     # same line and the CRUM line after that are never seen.
     succeeding("NUL inside a payload", report=fixture("nul_inside.txt"),
                pane=("Model Name            : Korvex LX-4200\r\n"
                      "Machine Serial Number : KX42A0017\r\n"),
                fields=dict(NO_FIELDS, model="Korvex LX-4200", serial="KX42A0017")),
     succeeding("NUL as the first byte", report=fixture("nul_first.txt"), pane="",
                fields=NO_FIELDS)])


def selected(matrix):
    words = [w.strip() for w in os.environ.get("NBQ_HOSTILE", "").split(",") if w.strip()]
    return [s for s in matrix if not words or any(w in s.name for w in words)]


class HostilePrinters(NbqTestCase):
    # The whole matrix is one test of about 90 s (scripts/lib/run-unittests.py
    # ends a test at its limit).
    time_limit = 280
    SERIAL = "SIM0001"

    def setUp(self):
        super().setUp()
        self.pipes = os.path.join(self.work, "printer", "pipes")
        attach_printer(self.SERIAL, self.pipes)
        self.addCleanup(detach_printer, self.SERIAL)
        self.served = 0

    def serve(self, options, report_path):
        """Starts nbqsim on the printer's pipes; returns (process, host log)."""
        self.served += 1
        log = os.path.join(self.work, "host%03d.log" % self.served)
        args = ["--host-log", log] + (["--report", report_path] if report_path else [])
        sim = start_simulator(self.pipes, args + [str(o) for o in options],
                              os.path.join(self.work, "sim%03d.log" % self.served))
        return sim, log

    def end_serving(self, sim):
        alive = sim.poll() is None
        stop_process(sim)
        self.assertTrue(alive, "nbqsim ended on its own (exit %s)" % sim.returncode)
        # The cycle is over, so nothing but the simulator may have had the
        # pipes open: under Wine an open pipe handle is an open descriptor in
        # the program's process or in the wineserver.
        self.assertEqual(pipe_holders(self.pipes), [], "pipe handles left open after the cycle")

    def sent(self, log):
        with open(log, "rb") as f:
            return f.read()

    def ensure_nbq(self):
        if self.nbq is None or self.nbq.poll() is not None or self.broken:
            if self.nbq is not None:
                stop_process(self.nbq)
            self.start_nbq()
            self.broken = False

    def test_matrix(self):
        self.broken = False
        scenarios = selected(MATRIX)
        self.assertTrue(scenarios, "NBQ_HOSTILE selects no scenario")
        if len(scenarios) < len(MATRIX):
            # A narrowed run must not pass for the whole matrix unseen.
            sys.stderr.write("\nhostile: %d of %d scenarios (NBQ_HOSTILE=%s)\n" % (
                len(scenarios), len(MATRIX), os.environ["NBQ_HOSTILE"]))
        for scenario in scenarios:
            with self.subTest(scenario.name):
                self.ensure_nbq()
                try:
                    self.run_scenario(scenario)
                except BaseException:
                    # Whatever state it was left in, the next scenario gets a
                    # fresh program.
                    self.broken = True
                    raise

    def run_scenario(self, s):
        report = s.report(self.work) if s.report else None
        sim, log = self.serve(s.options, report)
        try:
            try:
                seen = self.drive("acquire", 30000, timeout=60)
            except DriverError as e:
                self.fail("the cycle did not end: %s" % e)
            state = seen["state"]
            elapsed = seen["elapsed_ms"] / 1000.0
            if os.environ.get("NBQ_HOSTILE_TIMES"):
                sys.stderr.write("%-50s %6.2f s\n" % (s.name, elapsed))
            self.assertIsNone(self.nbq.poll(), "nbq.exe ended (exit %s)" % self.nbq.returncode)
            if s.waits:
                # Long enough to be seen for sure while the program waits.
                self.assertIn(READING, seen["statuses"], "no progress text while waiting")
            self.assertFalse(seen["open_report_enabled_while_busy"])
            if s.success:
                self.assertIsNone(state["box"], "a box after a success: %s" % state["box"])
                self.assertEqual(state["status"], DONE)
                self.check_pane(s, state)
                self.assertTrue(state["get_data_enabled"])
                self.assertEqual(state["open_report_enabled"], state["report"] != "",
                                 "OpenReportButton does not follow the pane")
            else:
                self.check_failure(seen)
            self.check_time(s.waits, elapsed, s.pauses)
            self.assertEqual(self.sent(log), s.sent, "what nbq.exe sent")
        finally:
            self.end_serving(sim)
        self.check_next_request_works()

    def check_pane(self, s, state):
        if callable(s.pane):
            s.pane(self, state)
        else:
            self.assertTextEqual(state["report"], s.pane)
        if s.fields is not None:
            self.assertEqual({k: state[k] for k in NO_FIELDS}, s.fields)

    def check_failure(self, seen):
        state = seen["state"]
        box = state["box"]
        self.assertIsNotNone(box, "failure without a box (status %r)" % state["status"])
        self.assertEqual(seen["status_when_box"], FAILED)
        self.assertEqual((box["caption"], box["text"], box["button_ids"]), ("NBQ", FAILED, [1]))
        self.assertEqual(state["report"], "", "a failed cycle left text in the pane")
        self.assertEqual({k: state[k] for k in NO_FIELDS}, NO_FIELDS)
        answered = self.drive("dismiss", 5000)
        self.assertFalse(answered["get_data_enabled_with_box"])
        after = answered["state"]
        self.assertIsNone(after["box"])
        self.assertEqual(after["status"], FAILED)
        self.assertEqual(after["report"], "")
        self.assertEqual({k: after[k] for k in NO_FIELDS}, NO_FIELDS)
        self.assertTrue(after["get_data_enabled"])
        self.assertFalse(after["open_report_enabled"])

    def check_time(self, waits, elapsed, pauses=0):
        if waits == 0:
            self.assertTrue(pauses <= elapsed < pauses + NO_WAIT_LIMIT_S,
                            "a cycle with no wait and %.1f s of pauses took %.2f s"
                            % (pauses, elapsed))
            return
        low = waits * WAIT_FLOOR_S + pauses
        high = waits * WAIT_CEILING_S + WAIT_SLACK_S + pauses
        self.assertTrue(low <= elapsed <= high, "%d wait(s) should take %.1f to %.1f s, took %.2f s"
                        % (waits, low, high, elapsed))

    def check_next_request_works(self):
        sim, log = self.serve((), os.path.join(FIXTURES, "small.txt"))
        try:
            seen = self.drive("acquire", 10000, timeout=30)
            state = seen["state"]
            self.assertIsNone(state["box"], "the next request failed")
            self.assertEqual(state["status"], DONE)
            self.assertTextEqual(state["report"], SMALL_PANE)
            self.assertEqual({k: state[k] for k in NO_FIELDS}, SMALL_FIELDS)
            self.assertTrue(state["open_report_enabled"])
            self.check_time(0, seen["elapsed_ms"] / 1000.0)
            self.assertEqual(self.sent(log), SENT_FULL)
        finally:
            self.end_serving(sim)


if __name__ == "__main__":
    unittest.main()
