"""End to end: nbq.exe worked with the keyboard alone. The keys go through
the X server (xdotool), as a technician's keyboard would, not as messages
posted into the program: Tab to «Получить данные», Space to read the
printer, and after the cycle (a success, or a failure once the box's OK is
pressed with Enter) Space again for the next one, and Tab onwards. A user
who clicks into the report pane or a field while a slow printer is read
keeps that focus after the cycle."""

import subprocess
import time
import unittest

from nbq_e2e import (DONE, FAILED, IDC_GET_DATA_BUTTON, IDC_OPEN_REPORT_BUTTON, IDC_REPORT_PANE,
                     IDC_SERIAL_FIELD, READING, START_COMMAND, NbqTestCase, wine_env)

REPORT = "\n".join([
    "Model Name : Korvex LX-4200",
    "Machine Serial Number:KX42A0017  Firmware Version: V3.01.07",
    "CRUM-774120093851",
])


# Each line frame, and the end marker, a while apart: a cycle of about 5 s,
# each wait below the link's 3 s.
SLOW = ("--frame-delay-ms", "1200")


class KeyboardTestCase(NbqTestCase):
    """Keys and clicks through the X server, and the cycle watched to its end."""

    def xdotool(self, *args):
        """Runs xdotool on the test's display and gives the dialog a moment."""
        subprocess.run(["xdotool"] + [str(a) for a in args], env=wine_env(), check=True,
                       capture_output=True, timeout=20)
        time.sleep(0.3)

    def keys(self, *names):
        """Types the keys (xdotool's names)."""
        self.xdotool("key", "--delay", "100", *names)

    def click_into(self, control):
        """A left click in the middle of the dialog's control, through the
        X server as a mouse would give it (the screen's pixels are Wine's)."""
        layout = self.drive("layout")
        window, client = layout["window"], layout["client"]
        border = (window[2] - window[0] - client[2]) // 2
        client_top = window[3] - border - client[3]
        rect = next(c["rect"] for c in layout["controls"] if c["id"] == control)
        self.xdotool("mousemove", window[0] + border + (rect[0] + rect[2]) // 2,
                     client_top + (rect[1] + rect[3]) // 2, "click", "1")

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

    def cycle_closed(self, status):
        """The state once the cycle has ended with `status` and, for a
        failure, its box has been closed with Enter."""
        state = self.cycle_over(status)
        if status == FAILED:
            self.assertIsNotNone(state["box"], "expected the failure box: %s" % state)
            # A loaded machine shows the box before it has the keyboard, and
            # closes it a while after the key: Enter only once the box can
            # take it, and the box watched until it is gone.
            state = self.waited(lambda s: s["box"] is None or s["box"]["has_focus"])
            self.assertIsNotNone(state["box"], "expected the box to wait for OK: %s" % state)
            self.x_focus_to(state["box"]["x_window"])
            self.keys("Return")
            state = self.waited(lambda s: s["box"] is None and s["get_data_enabled"])
            self.assertIsNone(state["box"], "expected Enter to close the box")
        return state

    def x_focus_to(self, window):
        """Gives the X focus to the X window of what Wine has given the
        keyboard, when the X server ignored Wine's own request for it (see
        nbqdrive's x_window): keys go where the X focus is, and without a
        window manager nothing else would move it."""
        self.assertTrue(window, "expected the X window Wine shows the box in")
        focused = subprocess.run(["xdotool", "getwindowfocus"], env=wine_env(), check=True,
                                 capture_output=True, timeout=20).stdout
        if int(focused) != window:
            self.xdotool("windowfocus", "--sync", window)

    def waited(self, done, timeout=10):
        """The first state that `done` accepts, or the last one at the limit."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if done(state) or time.monotonic() > deadline:
                return state
            time.sleep(0.1)

    def tab_to_get_data(self):
        for _ in range(10):
            if self.state()["focus"] == IDC_GET_DATA_BUTTON:
                return
            self.keys("Tab")
        self.fail("Tab never reached «Получить данные»: focus on %s" % self.state()["focus"])


class KeyboardOnly(KeyboardTestCase):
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
            state = self.cycle_closed(status)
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


class FocusDuringACycle(KeyboardTestCase):
    """The focus after a cycle is where the user left it: a click into the
    pane or a field while the printer is read keeps it there; with keys only
    it comes back to «Получить данные»."""

    time_limit = 150

    def test_the_focus_stays_where_the_user_put_it_during_the_cycle(self):
        cases = [
            ("keys only", None, DONE, ["--report"]),
            ("a click into the pane", IDC_REPORT_PANE, DONE, ["--report"]),
            ("a click into the serial field, then the failure box", IDC_SERIAL_FIELD, FAILED,
             ["--silent-after-start", "--report"]),
        ]
        for name, control, status, options in cases:
            with self.subTest(name), self.scope():
                self.attach_simulated_printer(*(list(SLOW) + options +
                                                [self.write_report(REPORT)]))
                self.start_nbq()
                self.tab_to_get_data()
                self.keys("space")
                self.drive("wait-status", READING, 5000)
                expected = IDC_GET_DATA_BUTTON
                if control is not None:
                    self.click_into(control)
                    during = self.state()
                    self.assertEqual((during["status"], during["get_data_enabled"]),
                                     (READING, False), "expected the click during the cycle")
                    self.assertEqual(during["focus"], control, "expected the click to focus it")
                    expected = control
                state = self.cycle_closed(status)
                self.assertEqual(state["focus"], expected,
                                 "expected the focus on %d after the cycle" % expected)


if __name__ == "__main__":
    unittest.main()
