#!/usr/bin/python3
"""Runs the Python tests of one folder and fails unless tests ran and passed
(the commands: USAGE below).

unittest alone reports success when it finds nothing; here a folder without
test files, a test file that contributes no test, or a test case class
without a test method is a failure, so the run cannot shrink without anyone
seeing it.

A test's limit is DEFAULT_LIMIT seconds unless its method or class says
otherwise with a `time_limit` attribute (at most MAX_LIMIT). With --one, a
test that reaches it fails with the place it was waiting at, and its
cleanups still run; whoever runs the command (CTest) gives it a little
longer than the limit before ending it from outside.

The tests import the libraries that lie beside this runner (nbq_e2e, pe)
as plain modules: Python puts the folder of the script it runs first on
its path, so no test edits the path itself.
"""
import glob
import inspect
import os
import signal
import sys
import traceback
import unittest

USAGE = """\
usage: run-unittests.py DIR [PATTERN]      every test of DIR's PATTERN files
                                           (default test_*.py), one after another
       run-unittests.py --list DIR         "TEST-ID LIMIT" for each test of DIR's
                                           test_*.py, after the checks
       run-unittests.py --one DIR TEST-ID  one test, failed when it runs longer
                                           than its limit"""

DEFAULT_LIMIT = 60
MAX_LIMIT = 300


def tests_of(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from tests_of(item)
        else:
            yield item


def usage():
    print(USAGE, file=sys.stderr)
    return 2


def checked_suite(folder, pattern):
    """The folder's tests, or None after saying why the folder fails."""
    files = sorted(glob.glob(os.path.join(folder, pattern)))
    if not files:
        print("FAILED: no %s in %s" % (pattern, folder), file=sys.stderr)
        return None
    suite = unittest.defaultTestLoader.discover(folder, pattern=pattern)
    # A file that fails to import shows up as a failing test named after it.
    modules = {test._testMethodName if type(test).__name__ == "_FailedTest" else type(test).__module__
               for test in tests_of(suite)}
    empty = [f for f in files if os.path.splitext(os.path.basename(f))[0] not in modules]
    if empty:
        print("FAILED: no test in %s" % ", ".join(empty), file=sys.stderr)
        return None
    # A case class whose methods were renamed away would just run fewer; a
    # base that other cases of its file derive from holds none on purpose.
    idle = []
    for name in sorted(modules & set(sys.modules)):
        cases = [case for _, case in inspect.getmembers(sys.modules[name], inspect.isclass)
                 if issubclass(case, unittest.TestCase) and case.__module__ == name]
        idle += ["%s.%s" % (name, case.__name__) for case in cases
                 if not unittest.defaultTestLoader.getTestCaseNames(case)
                 and not any(other is not case and issubclass(other, case) for other in cases)]
    if idle:
        print("FAILED: no test method in %s" % ", ".join(idle), file=sys.stderr)
        return None
    return suite


def limit_of(test):
    method = getattr(test, test._testMethodName, None)
    limit = getattr(method, "time_limit", getattr(type(test), "time_limit", DEFAULT_LIMIT))
    if not 0 < limit <= MAX_LIMIT:
        raise ValueError("%s: time_limit %r is not within 1..%d s" % (test.id(), limit, MAX_LIMIT))
    return limit


class TimeLimitReached(Exception):
    pass


def run_one(folder, test_id):
    # The folder goes first on the path, as discovery puts it.
    sys.path.insert(0, os.path.abspath(folder))
    suite = unittest.defaultTestLoader.loadTestsFromName(test_id)
    tests = list(tests_of(suite))
    if len(tests) != 1:
        print("FAILED: %s names %d tests, not one" % (test_id, len(tests)), file=sys.stderr)
        return 1
    limit = limit_of(tests[0])

    def reached(signum, frame):
        where = "".join(traceback.format_stack(frame, limit=4))
        raise TimeLimitReached("%s ran longer than its limit of %d s; it was at:\n%s"
                               % (test_id, limit, where))

    signal.signal(signal.SIGALRM, reached)
    signal.alarm(limit)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    signal.alarm(0)
    if result.testsRun != 1:
        print("FAILED: %s did not run" % test_id, file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


def main(argv):
    if len(argv) == 2 and argv[0] == "--list":
        suite = checked_suite(argv[1], "test_*.py")
        if suite is None:
            return 1
        for test in tests_of(suite):
            print(test.id(), limit_of(test))
        return 0
    if len(argv) == 3 and argv[0] == "--one":
        return run_one(argv[1], argv[2])
    if len(argv) not in (1, 2) or argv[0].startswith("-"):
        return usage()
    suite = checked_suite(argv[0], argv[1] if len(argv) > 1 else "test_*.py")
    if suite is None:
        return 1
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        print("FAILED: no test ran", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
