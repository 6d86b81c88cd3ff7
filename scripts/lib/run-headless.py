"""The headless half of ./run: NBQ on the virtual display, worked by nbqdrive.

Attaches a simulated printer serving REPORT, starts nbq.exe, presses
«Получить данные», prints what the dialog then shows, saves a screenshot of
the dialog as PICTURE and closes NBQ. Everything it started is stopped again,
also on failure. Exit code 0 when the report arrived.

    run-headless.py REPORT PICTURE

Expects the environment of harness_start plus NBQ_NATIVE_BUILD and
NBQ_WIN_BUILD (./run provides them).
"""

import os
import shutil
import subprocess
import sys
import tempfile

import nbq_e2e


def show(state):
    print("Статус:  %s" % state["status"])
    print("Модель:  %s" % state["model"])
    print("S/N:     %s" % state["serial"])
    print("Версия:  %s" % state["version"])
    print("CRUM:    %s" % state["crum"])
    print("Отчёт:")
    sys.stdout.write(state["report"].replace("\r\n", "\n"))
    sys.stdout.flush()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    report, picture = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="demo.", dir=os.environ.get("NBQ_RUN_DIR"))
    pipes = os.path.join(work, "printer")
    try:
        with nbq_e2e.nbq_on_printer("DEMO0001", pipes, ["--report", report]) as nbq:
            return acquire_and_show(nbq, picture)
    finally:
        shutil.rmtree(work, True)


def acquire_and_show(nbq, picture):
    pid = nbq_e2e.drive("wait-dialog", 15000)["pid"]
    print("== pressing «Получить данные»")
    seen = nbq_e2e.drive("acquire", 30000, pid=pid)
    state = seen["state"]
    if state["box"]:
        print("== NBQ shows a message box: %s" % state["box"]["text"])
    show(state)
    left, top, right, bottom = state["rect"]
    subprocess.run(["import", "-window", "root", "-crop",
                    "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage",
                    picture], env=nbq_e2e.wine_env(), check=True, timeout=60)
    print("== screenshot of the dialog: %s" % picture)
    if state["box"]:
        nbq_e2e.drive("dismiss", pid=pid)
    nbq_e2e.drive("close", pid=pid)
    print("== NBQ closed with exit code %d" % nbq.wait(15))
    return 0 if state["status"] == nbq_e2e.DONE else 1


if __name__ == "__main__":
    sys.exit(main())
