"""Fails when the option table of tools/simprinter/README.md and nbqsim's own
option table (as `nbqsim --help` prints it) list different options.

Each option is compared with its value placeholder ("--lie-length K:N"), so
a renamed value or a new value form shows up as well as a new or dropped
option. The README's descriptions are its own, shorter words; only the
options themselves must match.

usage: python3 readme_options_check.py NBQSIM README
"""

import re
import subprocess
import sys

HELP_LINE = re.compile(r"^  (--[a-z0-9-]+)(?: ([^ ]+))?(?:  |$)")
CODE = re.compile(r"`([^`]+)`")


def help_options(nbqsim):
    shown = subprocess.run([nbqsim, "--help"], capture_output=True, text=True, timeout=30,
                           check=True).stdout
    options = set()
    for line in shown.splitlines():
        match = HELP_LINE.match(line)
        if match:
            options.add(" ".join(filter(None, match.groups())))
    return options


def readme_options(readme):
    """The code spans of the first column of the table headed | Option |."""
    options = set()
    in_table = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("| Option |"):
                in_table = True
                continue
            if in_table:
                if not line.startswith("|"):
                    break
                first = line.split("|")[1]
                options.update(span.strip() for span in CODE.findall(first))
    options.discard("---")
    return {o for o in options if o.startswith("--")}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    in_help = help_options(sys.argv[1])
    in_readme = readme_options(sys.argv[2])
    if not in_help:
        sys.exit("no options found in nbqsim --help")
    if not in_readme:
        sys.exit("no | Option | table found in %s" % sys.argv[2])
    problems = ["in --help, not in the README: %s" % o for o in sorted(in_help - in_readme)]
    problems += ["in the README, not in --help: %s" % o for o in sorted(in_readme - in_help)]
    if problems:
        sys.exit("README option table and nbqsim's option table differ:\n  " +
                 "\n  ".join(problems))
    print("%d options, the same in --help and the README" % len(in_help))


if __name__ == "__main__":
    main()
