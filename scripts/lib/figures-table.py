"""The measuring half of scripts/figures.sh: takes the formatter figures from
the saved output of scripts/bench-format.sh, measures nbq.exe under Wine
and prints one Markdown table.

    figures-table.py BENCH_OUTPUT

Under Wine, in the prefix of harness_start:
- acquisition time: nbqdrive's `acquire` clock, from posting the click on
  «Получить данные» to the end of the cycle, with a simulated printer that
  serves a 102,399-byte report without delay; the median of RUNS cycles in
  one nbq.exe;
- idle CPU: CPU time of the threads of the Linux process that runs nbq.exe
  (the wine launcher execs into it), from /proc/PID/task/*/schedstat, over
  10 s with no request, after those cycles; the prefix's wineserver over the
  same 10 s beside it, since Wine threads wait through the server;
- start-up: nbqprobe starts the program inside Wine and polls for its first
  visible top-level window; nbq.exe and the one-empty-dialog nbqmindlg.exe
  take turns, RUNS each, with Wine's desktop already up (held by nbqprobe),
  so neither pays for starting it.

Expects the environment of harness_start plus NBQ_NATIVE_BUILD and
NBQ_WIN_BUILD (scripts/figures.sh provides them).
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import nbq_e2e
import pe

ROOT = nbq_e2e.ROOT

RUNS = int(os.environ.get("NBQ_FIGURES_RUNS", "7"))
IDLE_SECONDS = 10
FULL_REPORT = 102399
SERIAL = "FIG0001"


# The benchmark reports of bench/sample_report.h, in the order of the table.
FORMATTER_REPORTS = [
    ("sample", "the sample report"),
    ("long-key", "the sample report with one 40-byte key"),
    ("three-pairs", "a report of three pairs a line"),
    ("typical", "a typical 16-line report"),
    ("tiny", "20,000 tiny pairs"),
]


def formatter_figures(path):
    """From bench-format.sh's output: its callgrind rows and its Wine rows,
    each {report: {share: {...}}}, and the number of Wine rounds."""
    counts, wine, rounds = {}, {}, None
    section = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Instructions per input byte"):
                section = counts
            elif line.startswith("Nanoseconds per input byte"):
                section = wine
                rounds = int(re.search(r"median of (\d+) rounds", line).group(1))
            m = re.match(r"([a-z-]+)\s+(\d+)%\s+(\d+)\s+(.*)", line)
            if m and section is not None:
                fields = [float(x) for x in m.group(4).split()]
                if section is wine:
                    fields = fields[1:]  # the batch's number of calls
                section.setdefault(m.group(1), {})[int(m.group(2))] = {
                    "bytes": int(m.group(3)), "ours": fields[0], "reference": fields[1],
                    "floor": fields[2]}
    for name, _ in FORMATTER_REPORTS:
        if 100 not in counts.get(name, {}) or 100 not in wine.get(name, {}):
            sys.exit("no callgrind and Wine figures for the %s report in %s" % (name, path))
    return counts, wine, rounds


def thread_cpu_ns(pid):
    """CPU time (user + system, ns) of each thread of a Linux process, from
    schedstat: finer than the 10 ms ticks of /proc/PID/stat."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[tid] = int(f.read().split()[0])
        except OSError:
            continue  # the thread ended meanwhile
    return times


def cpu_spent_ms(pid, before, after):
    """CPU (ms) between two thread_cpu_ns(): all threads, the main thread
    (its tid is the pid; in nbq.exe the UI thread), the others, and how many
    threads there were."""
    spent = {t: (after[t] - before.get(t, 0)) / 1e6 for t in after}
    main = spent.get(str(pid), 0.0)
    total = sum(spent.values())
    return total, main, total - main, len(after)


def prefix_wineserver():
    """The Linux pid of the wineserver serving this run's prefix, or None."""
    prefix = ("WINEPREFIX=%s" % os.environ["WINEPREFIX"]).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if b"wineserver" not in f.read().split(b"\0")[0]:
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if prefix in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def startup_ms(probe, exe):
    returncode, stdout, stderr = nbq_e2e.run_to_exit(["wine", probe, "startup", exe, "20000"], 60)
    if returncode != 0:
        sys.exit("nbqprobe startup %s: %s" % (exe, stderr.decode("utf-8", "replace")))
    seen = json.loads(stdout.decode("utf-8").strip().splitlines()[-1])
    if not seen["closed"] or seen["exit_code"] != 0:
        sys.exit("%s did not close normally after start-up: %s" % (exe, seen))
    return seen["visible_ms"]


def imports(exe):
    """The DLLs of the static imports, then those of the delay-import tables
    (which nbq.exe fills itself after restricting the DLL search)."""
    image = pe.load(exe)
    static = [table.dll.decode("ascii") for table in image.pe.DIRECTORY_ENTRY_IMPORT]
    delayed = sorted(dll for dll, _ in image.imports() if dll not in static)
    return ", ".join(static) + ("; delay-loaded from the system folder: " + ", ".join(delayed)
                                if delayed else "")


def measure_acquisition_and_idle(work):
    pipes = os.path.join(work, "printer")
    with nbq_e2e.nbq_on_printer(SERIAL, pipes, ["--filler", FULL_REPORT]) as nbq:
        pid = nbq_e2e.drive("wait-dialog", 15000)["pid"]
        times = []
        for _ in range(RUNS):
            seen = nbq_e2e.drive("acquire", 30000, pid=pid)
            state = seen["state"]
            if state["status"] != nbq_e2e.DONE or not state["report"]:
                sys.exit("acquisition of the full report did not succeed: %s"
                         % {k: state[k] for k in ("status", "box")})
            times.append(seen["elapsed_ms"])

        server = prefix_wineserver()
        time.sleep(1)  # the last cycle's window traffic dies down
        before = thread_cpu_ns(nbq.pid)
        server_before = thread_cpu_ns(server) if server else None
        time.sleep(IDLE_SECONDS)
        idle = cpu_spent_ms(nbq.pid, before, thread_cpu_ns(nbq.pid))
        server_ms = (cpu_spent_ms(server, server_before, thread_cpu_ns(server))[0] if server
                     else None)

        nbq_e2e.drive("close", pid=pid)
        nbq.wait(15)
        return times, idle, server_ms


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    counts, wine_times, rounds = formatter_figures(sys.argv[1])
    nbq = nbq_e2e.nbq_exe()
    probe = nbq_e2e.extra_tool("nbqprobe.exe")
    mindlg = nbq_e2e.extra_tool("nbqmindlg.exe")
    work = tempfile.mkdtemp(prefix="figures.", dir=os.environ.get("NBQ_RUN_DIR"))
    keeper = nbq_e2e.hold_desktop(probe, work)
    try:
        starts = {nbq: [], mindlg: []}
        for _ in range(RUNS):
            for exe in (mindlg, nbq):
                starts[exe].append(startup_ms(probe, exe))
        acquisitions, idle, server_ms = measure_acquisition_and_idle(work)
    finally:
        nbq_e2e.release_desktop(keeper)
        shutil.rmtree(work, True)

    nbq_start = statistics.median(starts[nbq])
    min_start = statistics.median(starts[mindlg])
    acquisition = statistics.median(acquisitions)
    size = os.path.getsize(nbq)
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()

    table = []
    for name, what in FORMATTER_REPORTS:
        count, time_ = counts[name][100], wine_times[name][100]
        table.append((
            "Formatter on %s (%s bytes): instructions per byte (callgrind, 32-bit stand-in); "
            "ns per byte (Wine, median of %d rounds)" % (what, format(count["bytes"], ","), rounds),
            "%.2f (reference %.2f, floor %.2f); %.2f ns (reference %.2f, floor %.2f)"
            % (count["ours"], count["reference"], count["floor"], time_["ours"],
               time_["reference"], time_["floor"])))
    grown = [name for name, _ in FORMATTER_REPORTS if 25 in counts[name]]
    table.append((
        "Formatter growth: instructions per byte at 25 %% over 100 %% (%s)" % ", ".join(grown),
        "%s (1 = linear)" % " / ".join(
            "%.3f" % (counts[n][25]["ours"] / counts[n][100]["ours"]) for n in grown)))
    table += [
        ("Acquisition of a %s-byte report, press to success status (median of %d; min–max)"
         % (format(FULL_REPORT, ","), RUNS),
         "%d ms (%d–%d)" % (acquisition, min(acquisitions), max(acquisitions))),
        ("Idle CPU of nbq.exe over %d s without a request (%d threads: UI thread; others, "
         "the worker among them)" % (IDLE_SECONDS, idle[3]),
         "%.1f ms = %.2f %% of one CPU (UI %.1f ms; others %.1f ms)"
         % (idle[0], idle[0] / (IDLE_SECONDS * 10.0), idle[1], idle[2])),
    ]
    if server_ms is not None:
        table.append(("wineserver CPU over the same %d s (Wine threads wait through it)"
                      % IDLE_SECONDS, "%.1f ms" % server_ms))
    table += [
        ("nbq.exe size", "%s bytes (%.0f KiB)" % (format(size, ","), size / 1024.0)),
        ("nbq.exe imports", imports(nbq)),
        ("Start-up to visible dialog, nbq.exe (median of %d)" % RUNS, "%.0f ms" % nbq_start),
        ("Start-up to visible dialog, one-empty-dialog program (median of %d)" % RUNS,
         "%.0f ms" % min_start),
        ("NBQ's own start-up work (difference of the medians)", "%.0f ms" % (nbq_start - min_start)),
    ]

    print("| Figure | Value |")
    print("|---|---|")
    for name, value in table:
        print("| %s | %s |" % (name, value))
    print()
    print("Measured by `scripts/figures.sh` under %s, %d-bit prefix, on %s." % (
        wine, 32, cpu_model()))


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return "%s (%d CPUs)" % (line.split(":", 1)[1].strip(), os.cpu_count())
    except OSError:
        pass
    return "%d CPUs" % os.cpu_count()


if __name__ == "__main__":
    main()
