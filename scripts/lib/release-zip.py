#!/usr/bin/python3
"""Writes the two zips a release publishes (the commands: USAGE below):

    the release   nbq.exe, readme.txt, SHA256SUMS.txt, in that order
    the kit       the same four names in a folder of its own, nbq-check/:
                  nbq-check.exe, nbq.exe, readme.txt, SHA256SUMS.txt, so
                  that unpacked into NBQ's folder it replaces none of the
                  release's files; nbq-check.exe finds nbq.exe and the sums
                  beside itself

README is a readme's source (UTF-8, any line ends); readme.txt gets it as
UTF-8 with a byte-order mark and CRLF line ends, which Notepad reads as
Cyrillic on every Windows from XP on, whatever the system's ANSI code page,
and a last line naming COMMIT, the commit the zip was made from, so that
whoever checks the zip knows what to check out. EPOCH (seconds, normally
the last commit's time) dates every entry, in UTC, so the zip depends on
its inputs alone: not on the clock, the time zone, the umask or the files'
modes. Prints the SHA-256 of each program and of the zip.
"""
import hashlib
import os
import sys
import time
import zipfile

USAGE = """\
usage: release-zip.py release EXE README COMMIT EPOCH OUT.zip
       release-zip.py kit CHECK NBQ README COMMIT EPOCH OUT.zip"""

KIT_FOLDER = "nbq-check/"
# The readme's last line; release-check.py reads the commit back from it.
COMMIT_LINE = "Коммит исходного кода (source commit): %s"


def readme_bytes(source_text, commit):
    lines = source_text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines += ["", COMMIT_LINE % commit]
    return b"\xef\xbb\xbf" + "".join(line + "\r\n" for line in lines).encode("utf-8")


def sums_bytes(programs):
    """SHA256SUMS.txt for [(name, bytes)], in sha256sum's format, CRLF."""
    return "".join("%s  %s\r\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in programs).encode("ascii")


def entry(name, epoch):
    # A zip stores local time with 2-second steps and nothing before 1980.
    stamp = time.gmtime(max(epoch, 315532800))
    info = zipfile.ZipInfo(name, date_time=stamp[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0  # MS-DOS: no Unix mode bits are stored
    info.external_attr = 0x20  # the archive attribute, as Windows sets it
    return info


def read(path):
    with open(path, "rb") as f:
        return f.read()


def contents(programs, readme_path, commit, folder=""):
    """[(name in the zip, bytes)]: the programs [(name, path)], the readme
    and the sums, in that order."""
    loaded = [(name, read(path)) for name, path in programs]
    with open(readme_path, encoding="utf-8") as f:
        readme = readme_bytes(f.read(), commit)
    files = loaded + [("readme.txt", readme), ("SHA256SUMS.txt", sums_bytes(loaded))]
    return [(folder + name, data) for name, data in files]


def release_contents(exe, readme, commit):
    return contents([("nbq.exe", exe)], readme, commit)


def kit_contents(check, nbq, readme, commit):
    return contents([("nbq-check.exe", check), ("nbq.exe", nbq)], readme, commit, KIT_FOLDER)


def write(files, epoch, out):
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, data in files:
            z.writestr(entry(name, epoch), data, compresslevel=9)
    os.replace(tmp, out)


def main(argv):
    if len(argv) == 6 and argv[0] == "release":
        files = release_contents(argv[1], argv[2], argv[3])
    elif len(argv) == 7 and argv[0] == "kit":
        files = kit_contents(argv[1], argv[2], argv[3], argv[4])
    else:
        print(USAGE, file=sys.stderr)
        return 2
    out = argv[-1]
    write(files, int(argv[-2]), out)
    for name, data in files:
        if name.endswith(".exe"):
            print("%s  %s" % (hashlib.sha256(data).hexdigest(), name))
    print("%s  %s" % (hashlib.sha256(read(out)).hexdigest(), os.path.basename(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
