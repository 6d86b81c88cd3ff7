"""./test's lock (scripts/lib/run-lock.sh) after a run killed outright: it
ends only what that run started, as its mark (NBQ_TEST_LOCK in the
environment) names it, and leaves every other process alone, even one
that has the lock file open or holds the lock."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def holds_lock(lock):
    return subprocess.run(["flock", "-n", lock, "true"], timeout=10).returncode != 0


class RunLockTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nbq-run-lock.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.lock = os.path.join(self.dir, "test.lock")
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.started.append(process)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)

    def test_a_killed_run_leaves_its_own_ended_and_the_others_running(self):
        # case: what holds the lock | marked as the run's | run_lock's exit
        cases = [("the killed run's orphan", True, 0), ("a process of no run's", False, 1)]
        for what, marked, status in cases:
            with self.subTest(what):
                env = dict(os.environ)
                env.pop("NBQ_TEST_LOCK", None)
                if marked:
                    env["NBQ_TEST_LOCK"] = os.path.realpath(self.lock)
                holder = self.start(["bash", "-c", 'exec 9>>"$0" && flock 9 && exec sleep 120', self.lock], env=env)
                deadline = time.monotonic() + 10
                while not holds_lock(self.lock) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(holds_lock(self.lock), "no test: the holder never took the lock")
                # The killed run's own pid, gone, is what the lock names.
                gone = subprocess.Popen(["true"])
                gone.wait(timeout=10)
                with open(self.lock, "w") as f:
                    f.write("%d\n" % gone.pid)
                # Someone watching the lock file in a terminal of their own.
                unmarked = {k: v for k, v in env.items() if k != "NBQ_TEST_LOCK"}
                reader = self.start(["tail", "-f", self.lock], env=unmarked)
                run = subprocess.run(
                    ["bash", "-c", 'source scripts/lib/wine-harness.sh && source scripts/lib/run-lock.sh && '
                     'run_lock "$0" && echo "marked $NBQ_TEST_LOCK"', self.lock],
                    cwd=ROOT, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIsNone(reader.poll(), "the reader of the lock file was ended")
                if marked:
                    self.assertEqual(holder.wait(timeout=10), -signal.SIGTERM)
                    self.assertEqual(run.stdout, "marked %s\n" % os.path.realpath(self.lock))
                else:
                    self.assertIsNone(holder.poll(), "a process of no run's was ended")
                    held = [line for line in run.stderr.splitlines() if "is still held by:" in line]
                    self.assertEqual(len(held), 1, run.stderr)
                    self.assertIn(str(holder.pid), held[0].split(":", 2)[2].split())
                self.end(holder)
                self.end(reader)


if __name__ == "__main__":
    unittest.main()
