"""End to end: nbq.exe worked with the keyboard alone. The keys go through
the X server (xdotool), as a technician's keyboard would, not as messages
posted into the program: Tab to «Получить данные», Space to read the
printer, and after the cycle (a success, or a failure once the box's OK is
pressed with Enter) Space again for the next one, and Tab onwards."""

import subprocess
import time
import unittest

from nbq_e2e import (DONE, FAILED, IDC_GET_DATA_BUTTON, IDC_OPEN_REPORT_BUTTON, START_COMMAND,
                     NbqTestCase, wine_env)

REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "CRUM-774120093851",
])


class KeyboardOnly(NbqTestCase):
    def keys(self, *names):
        """Types the keys (xdotool's names) and gives the dialog a moment."""
        subprocess.run(["xdotool", "key", "--delay", "100"] + list(names), env=wine_env(),
                       check=True, capture_output=True, timeout=20)
        time.sleep(0.3)

    def cycle_over(self, status, timeout=20):
        """The state once the cycle has ended with `status` (for a failure:
        the box is open, or the buttons are back)."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if state["status"] == status and (state["box"] or state["get_data_enabled"]):
                return state
            if time.monotonic() > deadline:
                self.fail("expected status %r within %s s, got %s" % (status, timeout, state))
            time.sleep(0.1)

    def tab_to_get_data(self):
        for _ in range(10):
            if self.state()["focus"] == IDC_GET_DATA_BUTTON:
                return
            self.keys("Tab")
        self.fail("Tab never reached «Получить данные»: focus on %s" % self.state()["focus"])

    def requests(self, host_log):
        with open(host_log, "rb") as f:
            return f.read().count(START_COMMAND)

    def space_twice(self, status, *options):
        """Tab to «Получить данные», then Space for two cycles that end with
        `status` (a failure's box closed with Enter); each must be a request
        of its own and give the focus back to the button. Returns the last
        state."""
        host_log = self.attach_simulated_printer(*options)
        self.start_nbq()
        self.tab_to_get_data()
        for request in (1, 2):
            self.keys("space")
            state = self.cycle_over(status)
            if status == FAILED:
                self.assertIsNotNone(state["box"], "expected the failure box: %s" % state)
                self.keys("Return")
                state = self.cycle_over(status)
                self.assertIsNone(state["box"], "expected Enter to close the box")
            self.assertEqual(self.requests(host_log), request,
                             "expected Space to start request %d" % request)
            self.assertEqual(state["focus"], IDC_GET_DATA_BUTTON,
                             "expected the focus back on «Получить данные» after request %d"
                             % request)
        return state

    def test_space_reads_again_after_a_success_and_tab_moves_on(self):
        state = self.space_twice(DONE, "--report", self.write_report(REPORT))
        self.assertEqual(state["model"], "Korvex LX-4200")
        self.keys("Tab")
        self.assertEqual(self.state()["focus"], IDC_OPEN_REPORT_BUTTON,
                         "expected Tab to move on to «Открыть отчёт в блокноте»")

    def test_space_reads_again_after_a_failure_once_the_box_is_closed(self):
        self.space_twice(FAILED, "--start-reply-wrong-byte", "0")
        # No report: Tab passes the disabled export button by.
        self.keys("Tab")
        self.assertNotIn(self.state()["focus"], (0, IDC_GET_DATA_BUTTON, IDC_OPEN_REPORT_BUTTON),
                         "expected Tab to move on to another control")

if __name__ == "__main__":
    unittest.main()
