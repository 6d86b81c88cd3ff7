"""Fails when the includes between the product folders drift from the
README's picture of them, either way: a file that includes a folder its
own folder may not, or a permission in the README that no file uses. The
picture itself must point one way down: no folder may reach itself again
through the folders it includes.

The README holds the picture as a table under the header
"| folder | includes headers of |", one row a folder: `app/` and the folders
whose headers its files include (its own always allowed). Every
`#include "FOLDER/..."` of the folders' sources (.h, .cpp, .rc) is read;
includes in angle brackets are the system's.

usage: python3 includes_check.py SOURCE_ROOT
"""

import os
import re
import sys

FOLDERS = ["app", "link", "protocol", "report", "ui", "buffers", "resources", "nbqcheck",
           "winshared"]
TABLE_HEAD = "| folder | includes headers of |"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')
FOLDER_NAME = re.compile(r"`([a-z]+)/`")


def allowed_from(readme_path):
    """{folder: set of folders}, or a problem when the table is missing or
    names a folder twice or an unknown one."""
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if TABLE_HEAD not in lines:
        return None, ["README.md has no table headed %r" % TABLE_HEAD]
    allowed, problems = {}, []
    for line in lines[lines.index(TABLE_HEAD) + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        names = FOLDER_NAME.findall(cells[0])
        if len(cells) != 2 or len(names) != 1:
            problems.append("README.md: the row %r is not \"| `folder/` | `other/`, ... |\"" % line)
            continue
        folder, targets = names[0], set(FOLDER_NAME.findall(cells[1]))
        for name in [folder] + sorted(targets):
            if name not in FOLDERS:
                problems.append("README.md names %s/, which is no product folder" % name)
        if folder in allowed:
            problems.append("README.md lists %s/ twice" % folder)
        allowed[folder] = targets
    for folder in FOLDERS:
        if folder not in allowed:
            problems.append("README.md's include table has no row for %s/" % folder)
    return allowed, problems


def includes_in(root):
    """{(folder, included folder): [the first file:line that does it]}"""
    found = {}
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".rc")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if match and match.group(1) != folder:
                            found.setdefault((folder, match.group(1)),
                                             "%s:%d" % (os.path.relpath(path, root), number))
    return found


def cycles(allowed):
    """One problem per folder that reaches itself through the table's rows."""
    problems = []
    for start in sorted(allowed):
        seen = set()
        stack = [(start, [start])]
        while stack:
            folder, path = stack.pop()
            for target in sorted(allowed.get(folder, ())):
                if target == start:
                    problems.append("README.md's include table goes round: %s" % " -> ".join(
                        name + "/" for name in path + [start]))
                    stack = []
                    break
                if target not in seen:
                    seen.add(target)
                    stack.append((target, path + [target]))
    return problems


def check(root):
    allowed, problems = allowed_from(os.path.join(root, "README.md"))
    if allowed is None:
        return problems
    problems += cycles(allowed)
    used = includes_in(root)
    for (folder, target), where in sorted(used.items()):
        if target not in allowed.get(folder, set()):
            problems.append("%s includes %s/, which README.md does not allow %s/ (its table: %s)"
                            % (where, target, folder,
                               ", ".join(sorted(allowed.get(folder, set()))) or "nothing"))
    for folder, targets in sorted(allowed.items()):
        for target in sorted(targets):
            if (folder, target) not in used:
                problems.append("README.md allows %s/ to include %s/, which no file of %s/ does"
                                % (folder, target, folder))
    return problems


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(argv[0])
    for problem in problems:
        print("FAILED: " + problem)
    if not problems:
        print("ok: the includes between %s are the README's" % ", ".join(f + "/" for f in FOLDERS))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
