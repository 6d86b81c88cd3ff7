"""End to end: the real nbq.exe under Wine, its dialog worked through nbqdrive
against simulated printers: the start state, a full acquisition, failure,
an empty report, a second request, commands and keys that must not act,
and closing in every state."""

import os
import re
import time
import unittest

from nbq_e2e import (DONE, FAILED, IDC_GET_DATA_BUTTON, IDC_MODEL_FIELD, IDC_SERIAL_FIELD,
                     READING, REPORT_COMMAND, ROOT, START_COMMAND, STOP_COMMAND, SUPPORTED_VID,
                     NbqTestCase, as_shown)

# A small report as the printer sends it (one line per frame, Windows-1251):
# blanks around a colon, two pairs on one line, a line of blanks, a time with
# colons, a colon-free CRUM line, a percent sign, a dropped colon-free tail
# and a Cyrillic key that is 15 bytes long in the printer's code page.
REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "   ",
    "Uptime: 12:34:56",
    "CRUM-774120093851",
    "Toner Remaining:  63%  Page Count: 18452  spare",
    "Место установки:Склад 3",
])

# The same, laid out by hand: the longest key (21 bytes) sets the column.
EXPECTED_REPORT = as_shown(
    "Model Name            : Korvex LX-4200\r\n"
    "Machine Serial Number : KX42A0017\r\n"
    "Firmware Version      : V3.01.07\r\n"
    "Uptime                : 12:34:56\r\n"
    "CRUM-774120093851\r\n"
    "Toner Remaining       : 63%\r\n"
    "Page Count            : 18452\r\n"
    "Место установки       : Склад 3\r\n"
)
EXPECTED_FIELDS = {
    "model": "Korvex LX-4200",
    "serial": "KX42A0017",
    "version": "V3.01.07",
    "crum": "77412009385",
}
EMPTY_FIELDS = {"model": "", "serial": "", "version": "", "crum": "", "report": ""}


def fields(state):
    return {key: state[key] for key in EMPTY_FIELDS}


class StartState(NbqTestCase):
    def test_ready_without_report_centred_focus_in_model_field(self):
        state = self.start_nbq()
        self.assertTrue(state["visible"])
        self.assertTrue(state["centred"], "dialog at %s in %s" % (state["rect"], state["work_area"]))
        self.assertTrue(state["get_data_enabled"])
        self.assertFalse(state["open_report_enabled"])
        self.assertEqual(fields(state), EMPTY_FIELDS)
        self.assertEqual(state["focus"], IDC_MODEL_FIELD)
        self.assertIsNone(state["box"])
        self.assertNotEqual(state["caption"].strip(), "")
        self.assertNotEqual(state["status"].strip(), "")
        self.assertNotIn(state["status"], (READING, DONE, FAILED))
        # Nothing touches the dialog while no request is made.
        time.sleep(0.5)
        self.assertEqual(self.state(), state)


class Acquisition(NbqTestCase):
    def test_full_report_fields_and_exchange(self):
        host_log = self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq()
        seen = self.drive("acquire")
        state = seen["state"]
        self.assertEqual(state["status"], DONE)
        self.assertNotIn(FAILED, seen["statuses"])
        self.assertIsNone(state["box"])
        self.assertTextEqual(state["report"], EXPECTED_REPORT)
        self.assertEqual({k: state[k] for k in EXPECTED_FIELDS}, EXPECTED_FIELDS)
        self.assertTrue(state["get_data_enabled"])
        self.assertTrue(state["open_report_enabled"])
        self.assertTrue(seen["busy_seen"])
        self.assertFalse(seen["open_report_enabled_while_busy"])
        with open(host_log, "rb") as f:
            self.assertEqual(f.read(), START_COMMAND + REPORT_COMMAND + STOP_COMMAND)

    def test_empty_report_succeeds_without_report(self):
        self.attach_simulated_printer()
        self.start_nbq()
        state = self.drive("acquire")["state"]
        self.assertEqual(state["status"], DONE)
        self.assertIsNone(state["box"])
        self.assertEqual(fields(state), EMPTY_FIELDS)
        self.assertTrue(state["get_data_enabled"])
        self.assertFalse(state["open_report_enabled"])

    def test_second_request_starts_from_empty_pane(self):
        # Slow frames keep each cycle long enough to be watched.
        self.attach_simulated_printer("--report", self.write_report(REPORT),
                                      "--frame-delay-ms", 100)
        self.start_nbq()
        first = self.drive("acquire")["state"]
        self.assertTextEqual(first["report"], EXPECTED_REPORT)
        second = self.drive("acquire")
        self.assertTrue(second["busy_seen"])
        self.assertTrue(second["fields_empty_when_busy"], "pane or fields not emptied")
        self.assertFalse(second["open_report_enabled_while_busy"])
        self.assertEqual(second["statuses"][0], DONE)
        self.assertIn(READING, second["statuses"])
        self.assertEqual(second["state"]["status"], DONE)
        self.assertEqual(fields(second["state"]), fields(first))
        self.assertTrue(second["state"]["open_report_enabled"])


UNSUPPORTED_HEADER = os.path.join("tests", "win", "unsupported_vendor.h")


def unsupported_vid():
    """The tests' one vendor id that NBQ does not support, named once for
    every layer; VendorMatch.UnsupportedExampleStaysUnsupported and
    consistency.vendors fail when the supported list ever takes it in."""
    with open(os.path.join(ROOT, UNSUPPORTED_HEADER), encoding="utf-8") as f:
        return re.search(r'kUnsupportedVid = "([0-9A-Fa-f]{4})";', f.read()).group(1)


UNSUPPORTED_VID = unsupported_vid()


class Failure(NbqTestCase):
    # How a cycle can fail without a supported printer answering properly.
    CASES = [
        ("no printer", None),
        ("unsupported vendor %s (%s)" % (UNSUPPORTED_VID, UNSUPPORTED_HEADER),
         {"vid": UNSUPPORTED_VID}),
        ("wrong start reply", {"options": ["--start-reply-wrong-byte", 7]}),
    ]

    def test_failure_box_after_status_buttons_after_ok(self):
        for name, printer in self.CASES:
            with self.subTest(name), self.scope():
                if printer is not None:
                    self.attach_simulated_printer(*printer.get("options", []),
                                                  vid=printer.get("vid", SUPPORTED_VID))
                self.start_nbq()
                seen = self.drive("acquire")
                self.assertEqual(seen["status_when_box"], FAILED,
                                 "failure text not in the status line when the box opened")
                box = seen["state"]["box"]
                self.assertIsNotNone(box, "no NBQ message box")
                self.assertEqual(box["caption"], "NBQ")
                self.assertEqual(box["text"], FAILED)
                self.assertEqual(box["button_ids"], [1], "the box should offer OK only")
                self.assertTrue(box["owned_by_dialog"])
                self.assertFalse(box["dialog_enabled"], "the box should be modal to the dialog")
                self.assertEqual(fields(seen["state"]), EMPTY_FIELDS)

                answered = self.drive("dismiss")
                self.assertFalse(answered["get_data_enabled_with_box"])
                self.assertFalse(answered["open_report_enabled_with_box"])
                after = answered["state"]
                self.assertIsNone(after["box"])
                self.assertTrue(after["get_data_enabled"])
                self.assertFalse(after["open_report_enabled"])
                self.assertEqual(after["status"], FAILED)
                self.assertEqual(fields(after), EMPTY_FIELDS)


class CommandsThatMustNotAct(NbqTestCase):
    def test_get_data_command_other_than_clicked_changes_nothing(self):
        self.attach_simulated_printer("--report", self.write_report(REPORT),
                                      "--frame-delay-ms", 100)
        self.start_nbq()
        shown = self.drive("acquire")["state"]
        self.assertTextEqual(shown["report"], EXPECTED_REPORT)
        # BN_PAINT, BN_DOUBLECLICKED, BN_KILLFOCUS, and a code whose low byte is 0.
        for code in (1, 5, 7, 0x100):
            with self.subTest(code=code):
                self.assertEqual(self.drive("command", IDC_GET_DATA_BUTTON, code)["state"], shown)
                time.sleep(0.1)
                self.assertEqual(self.state(), shown)
        # The same command with BN_CLICKED does make a request.
        asked = self.drive("command", IDC_GET_DATA_BUTTON, 0)["state"]
        self.assertEqual(fields(asked), EMPTY_FIELDS)
        self.assertFalse(asked["get_data_enabled"])
        self.assertFalse(asked["open_report_enabled"])

    def test_escape_and_cancel_do_not_close(self):
        self.start_nbq()
        for how in (("key", "esc"), ("command", 2, 0), ("command", 1, 0), ("key", "enter")):
            with self.subTest(how=how):
                self.drive(*how)
                time.sleep(0.2)
                self.assertIsNone(self.nbq.poll(), "nbq.exe ended")
                self.assertTrue(self.state()["visible"])
        # Keys do reach the dialog manager: Tab moves the focus on.
        self.assertEqual(self.state()["focus"], IDC_MODEL_FIELD)
        self.assertEqual(self.drive("key", "tab")["state"]["focus"], IDC_SERIAL_FIELD)


class Closing(NbqTestCase):
    def test_close_when_ready_exits_zero(self):
        self.start_nbq()
        self.drive("close")
        self.assertEqual(self.wait_exit(10), 0)

    def test_close_with_report_shown_exits_zero(self):
        self.attach_simulated_printer("--report", self.write_report(REPORT))
        self.start_nbq()
        self.assertTrue(self.drive("acquire")["state"]["open_report_enabled"])
        self.drive("close")
        self.assertEqual(self.wait_exit(10), 0)

    def test_close_during_cycle_exits_zero_at_once(self):
        # Three frames 2.5 s apart: the cycle would need 7.5 s to complete.
        host_log = self.attach_simulated_printer(
            "--report", self.write_report("a: 1\nb: 2\nc: 3"), "--frame-delay-ms", 2500)
        self.start_nbq()
        self.drive("press", IDC_GET_DATA_BUTTON)
        busy = self.drive("wait-status", READING, 5000)
        self.assertFalse(busy["get_data_enabled"])
        self.drive("close")
        self.assertEqual(self.wait_exit(4), 0)
        with open(host_log, "rb") as f:
            sent = f.read()
        self.assertTrue(sent.startswith(START_COMMAND), sent)
        self.assertNotIn(STOP_COMMAND, sent, "the cycle ran to its end")


if __name__ == "__main__":
    unittest.main()
