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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import nbq_e2e  # noqa: E402

RUNS = int(os.environ.get("NBQ_FIGURES_RUNS", "7"))
IDLE_SECONDS = 10
FULL_REPORT = 102399
SERIAL = "FIG0001"


def formatter_figures(path):
    """Rows of bench-format.sh's callgrind table by input ("sample",
    "tiny-pairs"), and the benchmark's time for the full sample report."""
    rows = {}
    full_time = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"(sample|tiny-pairs)\s+(\d+)%\s+(\d+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)",
                         line)
            if m:
                rows.setdefault(m.group(1), []).append(
                    {"share": int(m.group(2)), "bytes": int(m.group(3)),
                     "instructions": int(m.group(4)), "per_byte": float(m.group(5)),
                     "floor": float(m.group(6))})
            m = re.match(r"BM_FormatReport/100\s+\S+ \S+\s+([\d.]+) (\S+)", line)
            if m:
                full_time = "%s %s" % (m.group(1), m.group(2))
    if "sample" not in rows or "tiny-pairs" not in rows:
        sys.exit("no callgrind figures for both inputs in %s" % path)
    return rows, full_time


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
    # objdump's headings follow the locale, and the harness's is Russian.
    done = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          check=True, text=True, env=dict(os.environ, LC_ALL="C", LANG="C"))
    return re.findall(r"DLL Name: (\S+)", done.stdout)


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
    rows, full_time = formatter_figures(sys.argv[1])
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

    sample, tiny = rows["sample"], rows["tiny-pairs"]
    nbq_start = statistics.median(starts[nbq])
    min_start = statistics.median(starts[mindlg])
    acquisition = statistics.median(acquisitions)
    size = os.path.getsize(nbq)
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()

    def per_byte(name, report):
        return ("Formatter, instructions per input byte on %s (callgrind; %s of %s bytes)"
                % (name, " / ".join("%d %%" % r["share"] for r in report),
                   format(report[-1]["bytes"], ",")),
                "%s (floor %s)" % (" / ".join("%.2f" % r["per_byte"] for r in report),
                                   " / ".join("%.2f" % r["floor"] for r in report)))

    def growth(name, report):
        return ("Formatter growth on %s: instructions per byte at %d %% over %d %%"
                % (name, report[-1]["share"], report[0]["share"]),
                "%.3f (1 = linear)" % (report[-1]["per_byte"] / report[0]["per_byte"]))

    table = [
        per_byte("the sample report", sample),
        growth("the sample report", sample),
        per_byte("20,000 tiny pairs", tiny),
        growth("20,000 tiny pairs", tiny),
    ]
    if full_time:
        table.append(("Formatter time for %s bytes (Google Benchmark, CPU)"
                      % format(sample[-1]["bytes"], ","), full_time))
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
        ("nbq.exe imports", ", ".join(imports(nbq))),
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
