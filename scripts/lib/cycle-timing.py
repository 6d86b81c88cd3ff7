"""The measuring half of scripts/cycle-timing.sh: runs nbq_cycle_timing.exe
under Wine against the simulated printer serving one report, presses
«Получить данные» RUNS times through nbqdrive, and prints where each cycle's
time went, step by step, as the median over the cycles (a Markdown table).

    cycle-timing.py REPORT_FILE

The steps come from the timed build's notes (tools/win/cycle_timing): the
request is made when the dialog's thread has cleared the fields and
disabled the buttons; every later step is one call of the worker's cycle.
Expects the environment of harness_start plus NBQ_NATIVE_BUILD and
NBQ_WIN_BUILD.
"""

import os
import shutil
import statistics
import sys
import tempfile

import nbq_e2e

ROOT = nbq_e2e.ROOT

RUNS = int(os.environ.get("NBQ_CYCLE_RUNS", "15"))
SERIAL = "CYC0001"

# (row, worker call the step is, which occurrence of it in the cycle)
STEPS = [
    ("status «Чтение данных из принтера...»", "set_text.status", 0),
    ("open the link (SetupAPI lookup, two pipes)", "open_link", 0),
    ("exchange with the printer", "exchange", 0),
    ("formatting (and the summary fields)", "format", 0),
    ("report text into the pane", "set_text.pane", 0),
    ("status «Получение данных выполнено.»", "set_text.status", 1),
    ("close the link", "close_link", 0),
    ("read back the pane's text length", "text_length.pane", 0),
    ("re-enable the buttons", "enable.get_button", 0),
    ("", "enable.open_button", 0),
]


def cycles(path):
    by_cycle = {}
    with open(path) as f:
        for line in f:
            cycle, thread, what, start, end = line.split()
            by_cycle.setdefault(int(cycle), []).append((thread, what, int(start), int(end)))
    return [sorted(notes, key=lambda n: n[2]) for _, notes in sorted(by_cycle.items())]


def breakdown(notes):
    """Milliseconds per row of one cycle."""
    worker = [n for n in notes if n[0] == "worker"]
    ui_before = [n for n in notes if n[0] == "ui" and n[3] <= worker[0][2]]
    request = ui_before[-1][3]
    rows = {"request picked up by the worker (10 ms poll)": (worker[0][2] - request) / 1000.0}
    accounted = rows["request picked up by the worker (10 ms poll)"]
    for name, what, occurrence in STEPS:
        found = [n for n in worker if n[1] == what][occurrence]
        ms = (found[3] - found[2]) / 1000.0
        key = name or STEPS[STEPS.index((name, what, occurrence)) - 1][0]
        rows[key] = rows.get(key, 0.0) + ms
        accounted += ms
    total = (worker[-1][3] - request) / 1000.0
    rows["between the steps (buffers, flags)"] = total - accounted
    rows["request to buttons re-enabled"] = total
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    report = sys.argv[1]
    exe = os.path.join(os.environ["NBQ_WIN_BUILD"], "tools", "win", "cycle_timing",
                       "nbq_cycle_timing.exe")
    work = tempfile.mkdtemp(prefix="cycle.", dir=os.environ.get("NBQ_RUN_DIR"))
    log = os.path.join(work, "cycle.log")
    pipes = os.path.join(work, "printer")
    env = nbq_e2e.wine_env()
    env["NBQ_CYCLE_LOG"] = nbq_e2e.wine_path(log)
    drive_ms = []
    try:
        with nbq_e2e.nbq_on_printer(SERIAL, pipes, ["--report", report], exe, env) as nbq:
            pid = nbq_e2e.drive("wait-dialog", 15000)["pid"]
            nbq_e2e.drive("acquire", 30000, pid=pid)  # the first cycle loads what later ones reuse
            for _ in range(RUNS):
                seen = nbq_e2e.drive("acquire", 30000, pid=pid)
                if seen["state"]["status"] != nbq_e2e.DONE or not seen["state"]["report"]:
                    sys.exit("acquisition did not succeed: %s" % seen["state"])
                drive_ms.append(seen["elapsed_ms"])
            nbq_e2e.drive("close", pid=pid)
            nbq.wait(15)
            measured = [breakdown(c) for c in cycles(log)[1:]]
    finally:
        shutil.rmtree(work, True)

    lines = sum(1 for line in open(report, encoding="utf-8", errors="replace") if line.strip())
    print("| Step of one acquisition (%s, %d lines; median of %d cycles) | ms |"
          % (os.path.relpath(report, ROOT), lines, len(measured)))
    print("|---|---|")
    for name in measured[0]:
        values = [m[name] for m in measured]
        print("| %s | %.2f (%.2f–%.2f) |" % (name, statistics.median(values), min(values),
                                               max(values)))
    print("| nbqdrive's clock, press to the end of the cycle | %.0f (%d–%d) |"
          % (statistics.median(drive_ms), min(drive_ms), max(drive_ms)))


if __name__ == "__main__":
    main()
