#!/usr/bin/python3
"""Runs the Python tests of one folder and fails unless tests ran and passed.

    run-unittests.py DIR [PATTERN]      (PATTERN default test_*.py)

unittest alone reports success when it finds nothing; here a folder without
test files, a test file that contributes no test, or a test case class
without a test method is a failure, so the run cannot shrink without anyone
seeing it.

The tests import the libraries that lie beside this runner (nbq_e2e, pe)
as plain modules: Python puts the folder of the script it runs first on
its path, so no test edits the path itself.
"""
import glob
import inspect
import os
import sys
import unittest


def tests_of(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from tests_of(item)
        else:
            yield item


def main():
    folder = sys.argv[1]
    pattern = sys.argv[2] if len(sys.argv) > 2 else "test_*.py"
    files = sorted(glob.glob(os.path.join(folder, pattern)))
    if not files:
        print("FAILED: no %s in %s" % (pattern, folder), file=sys.stderr)
        return 1
    suite = unittest.defaultTestLoader.discover(folder, pattern=pattern)
    # A file that fails to import shows up as a failing test named after it.
    modules = {test._testMethodName if type(test).__name__ == "_FailedTest" else type(test).__module__
               for test in tests_of(suite)}
    empty = [f for f in files if os.path.splitext(os.path.basename(f))[0] not in modules]
    if empty:
        print("FAILED: no test in %s" % ", ".join(empty), file=sys.stderr)
        return 1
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
        return 1
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        print("FAILED: no test ran", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
