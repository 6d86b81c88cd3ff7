#!/usr/bin/python3
"""Writes the release zip: nbq.exe, readme.txt, SHA256SUMS.txt, in that order
(the command: USAGE below).

GUIDE is the user guide's source (UTF-8, any line ends); readme.txt gets it
as UTF-8 with a byte-order mark and CRLF line ends, which Notepad reads as
Cyrillic on every Windows from XP on, whatever the system's ANSI code page.
EPOCH (seconds, normally the last commit's time) dates every entry, in UTC,
so the zip depends on its inputs alone: not on the clock, the time zone, the
umask or the files' modes. Prints the SHA-256 of the exe and of the zip.
"""
import hashlib
import os
import sys
import time
import zipfile

USAGE = "usage: release-zip.py EXE GUIDE EPOCH OUT.zip"


def readme_bytes(source_text):
    lines = source_text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return b"\xef\xbb\xbf" + "".join(line + "\r\n" for line in lines).encode("utf-8")


def entry(name, epoch):
    # A zip stores local time with 2-second steps and nothing before 1980.
    stamp = time.gmtime(max(epoch, 315532800))
    info = zipfile.ZipInfo(name, date_time=stamp[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0  # MS-DOS: no Unix mode bits are stored
    info.external_attr = 0x20  # the archive attribute, as Windows sets it
    return info


def write_release(exe, guide, epoch, out):
    with open(exe, "rb") as f:
        exe_data = f.read()
    with open(guide, encoding="utf-8") as f:
        readme = readme_bytes(f.read())
    exe_hash = hashlib.sha256(exe_data).hexdigest()
    sums = ("%s  nbq.exe\r\n" % exe_hash).encode("ascii")
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, data in (("nbq.exe", exe_data), ("readme.txt", readme), ("SHA256SUMS.txt", sums)):
            z.writestr(entry(name, epoch), data, compresslevel=9)
    os.replace(tmp, out)
    with open(out, "rb") as f:
        return exe_hash, hashlib.sha256(f.read()).hexdigest()


def main(argv):
    if len(argv) != 4:
        print(USAGE, file=sys.stderr)
        return 2
    exe_hash, zip_hash = write_release(argv[0], argv[1], int(argv[2]), argv[3])
    print("%s  nbq.exe" % exe_hash)
    print("%s  %s" % (zip_hash, os.path.basename(argv[3])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
