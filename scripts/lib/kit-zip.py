#!/usr/bin/python3
"""Writes and reads the check kit's zip, dist/nbq-check-VERSION-win32.zip,
which the release ships beside its own: nbq-check.exe, nbq.exe (the
release's bytes), readme.txt and SHA256SUMS.txt, in that order. Entries
are dated and flagged as release-zip.py dates and flags the release's, so
the kit is as reproducible as the release.

    kit-zip.py write CHECK NBQ README EPOCH OUT.zip
    kit-zip.py holds ZIP CHECK NBQ     exit 1 unless ZIP holds the four
                                       files, CHECK's and NBQ's bytes and
                                       their sums
    kit-zip.py unpack ZIP DIR          writes the zip's two programs to DIR;
                                       exit 1 unless the zip holds the four
                                       names and its sums match

Every problem is one line on stdout starting with "FAILED:".
"""
import hashlib
import importlib.util
import os
import sys
import zipfile

_spec = importlib.util.spec_from_file_location(
    "release_zip", os.path.join(os.path.dirname(os.path.abspath(__file__)), "release-zip.py"))
release_zip = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(release_zip)

NAMES = ["nbq-check.exe", "nbq.exe", "readme.txt", "SHA256SUMS.txt"]


def sums(check, nbq):
    return "".join("%s  %s\r\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in (("nbq-check.exe", check), ("nbq.exe", nbq))).encode("ascii")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(check_path, nbq_path, readme_path, epoch, out):
    check, nbq = read(check_path), read(nbq_path)
    with open(readme_path, encoding="utf-8") as f:
        readme = release_zip.readme_bytes(f.read())
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, data in zip(NAMES, (check, nbq, readme, sums(check, nbq))):
            z.writestr(release_zip.entry(name, int(epoch)), data, compresslevel=9)
    os.replace(tmp, out)
    return []


def problems_alone(z):
    if z.namelist() != NAMES:
        return ["the kit holds %s, not %s" % (", ".join(z.namelist()) or "nothing",
                                                ", ".join(NAMES))]
    if z.read("SHA256SUMS.txt") != sums(z.read("nbq-check.exe"), z.read("nbq.exe")):
        return ["the kit's SHA256SUMS.txt does not match its programs"]
    return []


def open_zip(path):
    try:
        return zipfile.ZipFile(path), []
    except (OSError, zipfile.BadZipFile) as e:
        return None, ["%s is no readable zip: %s" % (path, e)]


def holds(zip_path, check_path, nbq_path):
    z, problems = open_zip(zip_path)
    if z is None:
        return problems
    problems = problems_alone(z)
    for name, path in (("nbq-check.exe", check_path), ("nbq.exe", nbq_path)):
        if not problems and z.read(name) != read(path):
            problems.append("the kit's %s is not %s" % (name, path))
    return problems


def unpack(zip_path, folder):
    z, problems = open_zip(zip_path)
    if z is None:
        return problems
    for name in ("nbq-check.exe", "nbq.exe"):
        if name in z.namelist():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(z.read(name))
    return problems_alone(z)


def main(argv):
    commands = {("write", 6): write, ("holds", 4): holds, ("unpack", 3): unpack}
    command = commands.get((argv[0] if argv else "", len(argv)))
    if not command:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    problems = command(*argv[1:])
    for p in problems:
        print("FAILED: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
