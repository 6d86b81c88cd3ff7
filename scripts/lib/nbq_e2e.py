"""Support for the end-to-end tests: the unmodified nbq.exe under Wine.

A test attaches simulated printers (nbqsim serving FIFOs, made visible to
Wine by scripts/lib/printer.sh), starts nbq.exe, and works its dialog through
nbqdrive, which prints what it saw as one JSON object. Everything a test
starts is undone by unittest cleanups, in reverse order, also when the test
fails: nbq.exe closed (killed if need be), simulators stopped, printers
detached, the work folder removed.

The environment comes from ./test (harness_start): WINEPREFIX, DISPLAY and
a running wineserver, NBQ_NATIVE_BUILD and NBQ_WIN_BUILD.
"""

import codecs
import contextlib
import hashlib
import json
import os
import select
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Control identifiers of the main dialog, copied on purpose: the tests know
# the program as a user does, not through its headers. The names are those
# of resources/resource_ids.h, and a native test fails when a number here
# differs from it.
IDC_REPORT_PANE = 4001
IDC_STATUS_LINE = 4002
IDC_MODEL_FIELD = 4004
IDC_SERIAL_FIELD = 4006
IDC_GET_DATA_BUTTON = 4008
IDC_VERSION_FIELD = 4009
IDC_CRUM_FIELD = 4011
IDC_OPEN_REPORT_BUTTON = 4014
IDC_MODEL_LABEL = 4003
IDC_SERIAL_LABEL = 4005
IDC_VERSION_LABEL = 4010
IDC_CRUM_LABEL = 4012
IDC_INFO_GROUP = 4013

# What the program sends the printer in one exchange.
START_COMMAND = b"\x1bwMAASTART"
REPORT_COMMAND = b"SPI_GET_SYSTEM_DATA()\n"
STOP_COMMAND = b"MAA-STOP\n"

# The ANSI code page nbq.exe runs with, as the harness read it from the
# prefix: 1251 under a Russian locale, 1252 under en_US. The program writes
# its texts in Windows-1251; under another code page the system shows those
# same bytes as that page's letters («Ïîëó÷åíèå»), and the tests expect what
# the user sees.
ANSI_CODEC = "cp" + os.environ.get("NBQ_WINE_ACP", "1251")


def _same_value(error):
    """A byte that the code page leaves undefined stands for the control
    character of the same value, as in the system's tables, and back."""
    part = error.object[error.start:error.end]
    if isinstance(error, UnicodeDecodeError):
        return "".join(map(chr, part)), error.end
    if all(0x80 <= ord(c) < 0xA0 for c in part):
        return bytes(map(ord, part)), error.end
    raise error


codecs.register_error("nbq-same-value", _same_value)


def ansi_text(data, codec=None):
    """Bytes in the ANSI code page (ANSI_CODEC unless `codec`) as the system shows them."""
    return data.decode(codec or ANSI_CODEC, "nbq-same-value")


def ansi_bytes(text, codec=None):
    """The bytes an ANSI program gets for a text it reads back: ansi_text's inverse."""
    return text.encode(codec or ANSI_CODEC, "nbq-same-value")


def as_shown(text, codec=None):
    """One of the program's Windows-1251 texts as the system shows it."""
    return ansi_text(text.encode("cp1251"), codec)


# Status texts of an acquisition cycle.
READING = as_shown("Чтение данных из принтера...")
DONE = as_shown("Получение данных выполнено.")
FAILED = as_shown("Сбой операции получения данных или модель не поддерживается.")

SUPPORTED_VID = "04E8"


class DriverError(AssertionError):
    """nbqdrive gave up (time-out, no dialog, disabled control)."""

    def __init__(self, args, returncode, stderr):
        super().__init__("nbqdrive %s failed (%d): %s" % (" ".join(args), returncode, stderr.strip()))
        self.returncode = returncode
        self.stderr = stderr


def _env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the end-to-end tests through ./test" % name)
    return value


def nbq_exe():
    return os.path.join(_env("NBQ_WIN_BUILD"), "ui", "nbq.exe")


def driver_exe():
    return os.path.join(_env("NBQ_WIN_BUILD"), "tools", "win", "nbqdrive.exe")


def simulator_exe():
    return os.path.join(_env("NBQ_NATIVE_BUILD"), "tools", "simprinter", "nbqsim")


def wine_env():
    """The harness's environment (prefix, display, architecture, locale)."""
    env = dict(os.environ)
    for name in ("WINEPREFIX", "DISPLAY", "WINEARCH", "LANG"):
        _env(name)
    env.update(WINEDEBUG=env.get("WINEDEBUG", "-all"), LC_ALL=env["LANG"])
    return env


def win_build_file(*parts):
    """A file of the Windows build, e.g. ("tools", "win", "nbqprobe.exe")."""
    return os.path.join(_env("NBQ_WIN_BUILD"), *parts)


# What nbq-check.exe carries before the SHA-256 of the one nbq.exe it starts
# (nbqcheck/kit_nbq_hash.cmake).
KIT_HASH_MARKER = b"nbq-kit-sha256:"


def check_built_for(check, nbq):
    """nbq-check.exe's bytes `check` with the SHA-256 of the unsigned nbq.exe
    bytes `nbq` in place of its own build's, as a build around that nbq.exe
    would have made it."""
    if check.count(KIT_HASH_MARKER) != 1:
        raise AssertionError("nbq-check.exe holds %r %d times" % (KIT_HASH_MARKER,
                                                                  check.count(KIT_HASH_MARKER)))
    at = check.index(KIT_HASH_MARKER) + len(KIT_HASH_MARKER)
    return check[:at] + hashlib.sha256(nbq).hexdigest().encode("ascii") + check[at + 64:]


def extra_tool(name):
    """nbqprobe.exe or nbqmindlg.exe from the Windows build."""
    return win_build_file("tools", "win", name)


def run_to_exit(command, timeout, env=None):
    """Runs a command to its exit; returns (exit code, stdout, stderr) as bytes.

    Output goes through files, not pipes: a Wine program may be the one that
    starts Wine's desktop process, which inherits its output descriptors and
    outlives it, so reading a pipe to its end would wait for that process.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, env=env or wine_env(), stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return done.returncode, out.read(), err.read()


def run_wine(*command, timeout=60):
    """Runs a Wine program to its exit; returns (exit code, stdout text)."""
    code, out, _ = run_to_exit(["wine"] + [str(c) for c in command], timeout)
    return code, out.decode("utf-8", "replace")


DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def set_dpi(dpi):
    """The screen resolution for the programs started from now on (Wine
    reads it when a process starts)."""
    code, out = run_wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD",
                         "/d", str(dpi), "/f")
    if code != 0:
        raise RuntimeError("cannot set LogPixels to %d: %s" % (dpi, out))


def current_dpi():
    code, out = run_wine("reg", "query", DESKTOP_KEY, "/v", "LogPixels")
    for line in out.splitlines():
        parts = line.split()
        if code == 0 and parts and parts[0] == "LogPixels":
            return int(parts[-1], 0)
    raise RuntimeError("cannot read LogPixels: %s" % out)


def wine_path(unix_path):
    """A Linux path as Wine programs name it (drive Z: is /)."""
    return "Z:" + unix_path.replace("/", "\\")


def windows_temp():
    """TEMP as nbq.exe sees it, as a Windows path and as a Linux path."""
    code, shown = run_wine("cmd", "/c", "echo", "%TEMP%")
    if code != 0:
        raise RuntimeError("cannot read TEMP: %s" % shown)
    shown = shown.strip().splitlines()[-1]
    code, unix = run_wine("winepath", "-u", shown)
    if code != 0:
        raise RuntimeError("cannot map %s: %s" % (shown, unix))
    return shown, unix.strip().splitlines()[-1]


def export_notepad(*args):
    """Runs export_notepad.exe (built with the Windows-side tests), which sees
    and closes the Notepad windows; returns (exit code, its last output line)."""
    code, output = run_wine(win_build_file("tests", "win", "export_notepad.exe"), *args)
    lines = output.strip().splitlines()
    return code, lines[-1] if lines else ""


def close_notepads():
    export_notepad("close", 10000)


def drive(*args, pid=None, except_pid=None, timeout=60):
    """Runs one nbqdrive command (on the dialog of process `pid`, or of any
    process but `except_pid`); returns the JSON object it printed."""
    command = [str(a) for a in args]
    if except_pid:
        command = ["--except-pid", str(except_pid)] + command
    if pid:
        command = ["--pid", str(pid)] + command
    returncode, stdout, stderr = run_to_exit(["wine", driver_exe()] + command, timeout)
    stderr = stderr.decode("utf-8", "replace")
    if returncode != 0:
        raise DriverError(command, returncode, stderr)
    lines = stdout.decode("utf-8").strip().splitlines()
    if not lines:
        raise DriverError(command, returncode, "no output; " + stderr)
    return json.loads(lines[-1])


def _printer(*args):
    command = [os.path.join(ROOT, "scripts", "lib", "printer.sh")] + list(args)
    returncode, stdout, stderr = run_to_exit(command, 60)
    if returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), stderr.decode("utf-8", "replace")))
    return stdout.decode("utf-8")


def link_name(serial, vid=SUPPORTED_VID, pid="3301"):
    """The name of the printer's link in the prefix's dosdevices folder."""
    return _printer("link-name", vid, pid, serial).strip()


def attach_printer(serial, pipes, vid=SUPPORTED_VID, pid="3301"):
    _printer("attach", vid, pid, serial, pipes)


def detach_printer(serial):
    _printer("detach", serial)


def start_simulator(pipes, options=(), log_path=None, ready_timeout=10):
    """Starts nbqsim serving the FIFOs in `pipes`; returns once it said ready."""
    log = open(log_path or os.devnull, "wb")
    sim = subprocess.Popen([simulator_exe(), "--pipes", pipes] + [str(o) for o in options],
                           stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
    log.close()
    deadline = time.monotonic() + ready_timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sim.stdout], [], [], left)[0]:
            break
        chunk = os.read(sim.stdout.fileno(), 1)
        if not chunk:
            break
        line += chunk
    if line.strip() != b"ready":
        stop_process(sim)
        raise RuntimeError("nbqsim %s did not get ready (said %r)" % (" ".join(map(str, options)),
                                                                       line))
    # Keep its stdout drained so it never blocks on a full pipe.
    sim.drain = threading.Thread(target=sim.stdout.read, daemon=True)
    sim.drain.start()
    return sim


def start_nbq(exe=None, env=None, cwd=None):
    """nbq.exe (or `exe`) started in `cwd`, which Wine makes its current folder."""
    return subprocess.Popen(["wine", exe or nbq_exe()], env=env or wine_env(), cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def nbq_on_printer(serial, pipes, options, exe=None, env=None):
    """For the scripts outside unittest: a simulated printer SERIAL serving
    `options` from the FIFOs in `pipes`, and nbq.exe (or `exe`) started beside
    it. On the way out, also on failure, both are stopped and the printer is
    detached. Yields the program's process."""
    attach_printer(serial, pipes)
    sim = nbq = None
    try:
        sim = start_simulator(pipes, options)
        nbq = start_nbq(exe, env)
        yield nbq
    finally:
        if nbq is not None:
            stop_process(nbq)
        if sim is not None:
            stop_process(sim)
        detach_printer(serial)


def stop_process(process, grace=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    drain = getattr(process, "drain", None)
    if drain is not None:
        drain.join(5)
    if process.stdout is not None:
        process.stdout.close()


def hold_desktop(probe, work):
    """Brings up Wine's desktop process from nbqprobe, whose output goes to a
    file, and keeps it up until the returned process's stdin is closed
    (release_desktop). The desktop inherits the standard handles of the
    program that starts it; had nbqdrive started it, it would hold the pipe
    that drive() reads."""
    path = os.path.join(work, "desktop-hold.out")
    with open(path, "wb") as out:
        keeper = subprocess.Popen(["wine", probe, "hold", extra_tool("nbqmindlg.exe")],
                                  env=wine_env(), stdin=subprocess.PIPE, stdout=out,
                                  stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and keeper.poll() is None:
        with open(path, "rb") as f:
            if f.read().strip() == b"ready":
                return keeper
        time.sleep(0.05)
    release_desktop(keeper)
    raise RuntimeError("nbqprobe hold did not get ready")


def release_desktop(keeper):
    keeper.stdin.close()
    try:
        keeper.wait(15)
    except subprocess.TimeoutExpired:
        keeper.kill()
        keeper.wait()


def probe_usage(probe, win_pid):
    """nbqprobe's figures (handles, threads, memory, CPU) of a Windows process."""
    returncode, stdout, stderr = run_to_exit(["wine", probe, "usage", str(win_pid)], 60)
    if returncode != 0:
        raise AssertionError("nbqprobe usage %s failed: %s" % (
            win_pid, stderr.decode("utf-8", "replace").strip()))
    return json.loads(stdout.decode("utf-8").strip().splitlines()[-1])


def linux_usage(pid):
    """VmData, VmRSS (bytes) and open descriptors of the Linux process."""
    figures = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmData", "VmRSS"):
                figures[key] = int(value.split()[0]) * 1024
    figures["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    return figures


def pipe_holders(folder):
    """(pid, path) of every open descriptor of a file in `folder`."""
    folder = os.path.realpath(folder) + os.sep
    holders = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            descriptors = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in descriptors:
            try:
                target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith(folder):
                holders.append((int(pid), target))
    return holders


def write_lines(work, name, lines):
    """A report file for nbqsim (one frame per line) from byte strings."""
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(b"\n".join(lines) + b"\n")
    return path


def text_difference(actual, expected, context=40):
    """None when the two texts (both str or both bytes) are equal; otherwise
    a description of where they part: both lengths, the first differing
    offset with its line and column, and up to `context` characters (bytes)
    on each side of it in both texts, so a failure in a 100 KiB report shows
    the spot instead of two walls of text."""
    if actual == expected:
        return None
    offset = len(os.path.commonprefix([actual, expected]))
    newline = b"\n" if isinstance(expected, bytes) else "\n"
    line = expected.count(newline, 0, offset) + 1
    column = offset - (expected.rfind(newline, 0, offset) + 1) + 1
    unit = "bytes" if isinstance(expected, bytes) else "characters"

    def around(text):
        before = text[max(0, offset - context):offset]
        after = text[offset:offset + context]
        return "%s%r | %r%s" % ("..." if offset > context else "", before, after,
                                "..." if len(text) > offset + context else "")

    return ("texts differ: expected %d %s, got %d; first difference at offset %d "
            "(line %d, column %d)\n  expected: %s\n  got:      %s" % (
                len(expected), unit, len(actual), offset, line, column, around(expected),
                around(actual)))


def screenshot(path):
    """Saves the whole (virtual) display as a PNG."""
    subprocess.run(["import", "-window", "root", path], env=wine_env(), check=True,
                   capture_output=True, timeout=60)
    return path


class NbqTestCase(unittest.TestCase):
    """A test case with a fresh work folder and helpers that clean up."""

    def setUp(self):
        base = os.environ.get("NBQ_RUN_DIR") or None
        self.work = tempfile.mkdtemp(prefix="e2e.", dir=base)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.nbq = None
        self.nbq_pid = None
        self._scope = None

    def _defer(self, function, *args):
        """Undo `function(*args)` at the end of the open scope, else of the test."""
        if self._scope is not None:
            self._scope.callback(function, *args)
        else:
            self.addCleanup(function, *args)

    @contextlib.contextmanager
    def scope(self):
        """Everything started inside is undone when the block ends (for subTests)."""
        outer = self._scope
        with contextlib.ExitStack() as stack:
            self._scope = stack
            try:
                yield
            finally:
                self._scope = outer

    def assertTextEqual(self, actual, expected, msg=None):
        """assertEqual for long texts: on failure, where they part (see
        text_difference) instead of both texts whole."""
        difference = text_difference(actual, expected)
        if difference is not None:
            self.fail(difference + ("\n" + msg if msg else ""))

    def write_report(self, text, name="report.txt", encoding="cp1251"):
        """A report file for nbqsim: one line per frame, in the printer's code page."""
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(text.encode(encoding))
        return path

    def attach_simulated_printer(self, *options, serial="SIM0001", vid=SUPPORTED_VID,
                                 pid="3301"):
        """Attaches a printer served by a new nbqsim with `options`.

        Returns the path of the simulator's host log (what nbq.exe sent)."""
        folder = tempfile.mkdtemp(prefix=serial + ".", dir=self.work)
        pipes = os.path.join(folder, "pipes")
        host_log = os.path.join(folder, "host.log")
        attach_printer(serial, pipes, vid, pid)
        self._defer(detach_printer, serial)
        sim = start_simulator(pipes, ["--host-log", host_log] + list(options),
                              os.path.join(folder, "sim.log"))
        self._defer(stop_process, sim)
        return host_log

    def press_export(self, wait_ms=20000):
        """Presses «Открыть отчёт в блокноте» with no other Notepad on screen
        (and none left after the test) and waits up to `wait_ms` for the
        Notepad it opens. Returns %TEMP%\\Info.nbq as Windows and as Linux
        name it, export_notepad.exe's exit code (0: a Notepad came, 2: none)
        and what it saw of that Notepad (its JSON line). A file left from an
        earlier test is removed first, so what is there is this press's."""
        temp, temp_unix = windows_temp()
        path = os.path.join(temp_unix, "Info.nbq")
        if os.path.exists(path):
            os.remove(path)
        close_notepads()
        self.addCleanup(close_notepads)
        self.drive("press", IDC_OPEN_REPORT_BUTTON)
        code, seen = export_notepad("wait", wait_ms)
        return temp + "\\Info.nbq", path, code, seen

    def export_report(self):
        """press_export that requires the Notepad; returns the two names of
        the file and what export_notepad.exe saw."""
        shown_path, path, code, seen = self.press_export()
        self.assertEqual(code, 0, "no Notepad on the export: %s" % seen)
        return shown_path, path, seen

    def start_nbq(self, env=None, exe=None, cwd=None, beside=None):
        """Starts nbq.exe (or a copy of it, `exe`; in `env`, else the
        harness's environment; in the folder `cwd`) and waits for its dialog;
        returns the dialog's state. `beside`: the Windows pid of an NBQ still
        open, whose dialog is not this one's; `drive` works the new one."""
        self.nbq = start_nbq(exe, env, cwd)
        self.nbq_pid = None
        started = {"process": self.nbq, "pid": None}
        self._defer(self._end_nbq, started)
        try:
            state = drive("wait-dialog", 15000, except_pid=beside)
        except DriverError:
            self.fail("no NBQ dialog: nbq.exe %s" % (
                "exited with %s" % self.nbq.returncode if self.nbq.poll() is not None
                else "runs without it"))
        self.nbq_pid = started["pid"] = state["pid"]
        return state

    def _end_nbq(self, started):
        process = started["process"]
        if process.poll() is None and started["pid"]:
            try:
                drive("close", pid=started["pid"], timeout=20)
                process.wait(10)
            except (DriverError, subprocess.TimeoutExpired):
                pass
        stop_process(process)

    def drive(self, *args, **kwargs):
        """nbqdrive against this test's nbq.exe."""
        return drive(*args, pid=self.nbq_pid, **kwargs)

    def state(self):
        return self.drive("state")

    def wait_exit(self, timeout):
        """nbq.exe's exit code, or a failure if it still runs after `timeout` s."""
        try:
            return self.nbq.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("nbq.exe still runs %s s later" % timeout)

    def screenshot(self, name):
        return screenshot(os.path.join(self.work, name))
