"""Fails when an outside observer's copy of the dialog's ids drifts from the
header the program is built with.

The end-to-end support module (scripts/lib/nbq_e2e.py) keeps its own copy of
the control numbers: Python cannot include the header. (nbqdrive and
nbq-check take them from the header itself, through winshared/nbq_dialog.h.) Every
constant of a copy named like a header id (IDD_, IDI_, IDB_, IDC_) must be
defined in resources/resource_ids.h, with the same number.

usage: python3 control_ids_check.py SOURCE_ROOT
"""

import os
import re
import sys

ID_NAME = r"ID[CDIB]_[A-Z0-9_]+"
HEADER_LINE = re.compile(r"^\s*#\s*define\s+(%s)\s+(\S+)\s*$" % ID_NAME)
# A Python definition of an id-named constant, whatever its value.
PYTHON_DEFINITION = re.compile(r"^(%s)\s*=\s*(.+?)\s*(?:#.*)?$" % ID_NAME)


def number(text):
    try:
        return int(text.strip(), 0)
    except ValueError:
        return None


def read_definitions(path, pattern):
    """{name: (number or None, line number)} of the id definitions in a file,
    and the names defined twice."""
    found, twice = {}, []
    with open(path, encoding="utf-8") as f:
        for line_number, line in enumerate(f, 1):
            match = pattern.match(line)
            if match:
                name, value = match.groups()
                if name in found:
                    twice.append(name)
                found[name] = (number(value), line_number)
    return found, twice


def compare(header, copy_path, copy):
    problems = []
    for name, (value, line) in sorted(copy.items()):
        where = "%s:%d" % (copy_path, line)
        if value is None:
            problems.append("%s: %s is not a plain number" % (where, name))
        elif name not in header:
            problems.append("%s: %s = %d is missing from the header" % (where, name, value))
        elif header[name][0] != value:
            problems.append("%s: %s = %d, the header says %s" % (where, name, value,
                                                                 header[name][0]))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    header_path = os.path.join(root, "resources", "resource_ids.h")
    header, twice = read_definitions(header_path, HEADER_LINE)
    problems = ["%s: %s defined twice" % (header_path, name) for name in twice]
    problems += ["%s: %s is not a plain number" % (header_path, name)
                 for name, (value, _) in header.items() if value is None]
    if not header:
        problems.append("%s: no #define of an id" % header_path)
    copies = [(os.path.join(root, "scripts", "lib", "nbq_e2e.py"), PYTHON_DEFINITION)]
    for path, pattern in copies:
        copy, twice = read_definitions(path, pattern)
        if not copy:
            problems.append("%s: no id constant found (the copy is gone or renamed)" % path)
        problems += ["%s: %s defined twice" % (path, name) for name in twice]
        problems += compare(header, path, copy)
    if problems:
        sys.exit("control ids differ from %s:\n  %s" % (header_path, "\n  ".join(problems)))
    print("ids of the end-to-end tests match %s" % header_path)


if __name__ == "__main__":
    main()
