#!/usr/bin/python3
"""Reads a release zip back, for the release and for whoever checks one.

    release-check.py holds ZIP EXE     exit 1 unless ZIP holds nbq.exe,
                                       readme.txt and SHA256SUMS.txt in that
                                       order, its nbq.exe is EXE's bytes and
                                       SHA256SUMS.txt names their hash
    release-check.py unpack ZIP DIR    writes the zip's nbq.exe to DIR and
                                       checks the zip as far as it can alone
                                       (the three names, SHA256SUMS.txt);
                                       exit 1, saying what is wrong, otherwise
    release-check.py diff ZIP_A ZIP_B  exit 1 and name where two zips part (an
                                       entry's name, date, attributes,
                                       compression or bytes) when they differ
    release-check.py signer SIG        prints the subject and the SHA-256
                                       fingerprint of the certificate that
                                       made the detached signature SIG (DER,
                                       as osslsigncode extract-signature
                                       writes it), as release.sh prints them

Every problem is one line on stdout starting with "FAILED:".
"""
import hashlib
import os
import re
import subprocess
import sys
import zipfile

NAMES = ["nbq.exe", "readme.txt", "SHA256SUMS.txt"]


def sums_line(exe_data):
    return "%s  nbq.exe\r\n" % hashlib.sha256(exe_data).hexdigest()


def problems_alone(z):
    """What is wrong with the zip on its own: its names, its sum."""
    names = z.namelist()
    if names != NAMES:
        return ["the zip holds %s, not %s" % (", ".join(names) or "nothing", ", ".join(NAMES))]
    exe = z.read("nbq.exe")
    sums = z.read("SHA256SUMS.txt")
    if sums != sums_line(exe).encode("ascii"):
        return ["SHA256SUMS.txt says %r; the zip's nbq.exe has SHA-256 %s"
                % (sums.decode("ascii", "replace").strip(), hashlib.sha256(exe).hexdigest())]
    return []


class Unreadable(Exception):
    """An input that cannot be read at all: the one problem to report."""


def open_zip(path):
    try:
        return zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as e:
        raise Unreadable("%s is no readable zip: %s" % (path, e))


def holds(zip_path, exe_path):
    z = open_zip(zip_path)
    problems = problems_alone(z)
    with open(exe_path, "rb") as f:
        exe = f.read()
    if not problems and z.read("nbq.exe") != exe:
        problems.append("the zip's nbq.exe is not %s" % exe_path)
    return problems


def unpack(zip_path, folder):
    z = open_zip(zip_path)
    problems = problems_alone(z)
    if "nbq.exe" in z.namelist():
        with open(os.path.join(folder, "nbq.exe"), "wb") as f:
            f.write(z.read("nbq.exe"))
    return problems


def diff(path_a, path_b):
    with open(path_a, "rb") as f:
        a_bytes = f.read()
    with open(path_b, "rb") as f:
        b_bytes = f.read()
    if a_bytes == b_bytes:
        return []
    a, b = open_zip(path_a), open_zip(path_b)
    if a.namelist() != b.namelist():
        return ["the entries are %s in %s and %s in %s" % (
            ", ".join(a.namelist()), path_a, ", ".join(b.namelist()), path_b)]
    for x, y in zip(a.infolist(), b.infolist()):
        for field in ("date_time", "external_attr", "create_system", "compress_type"):
            if getattr(x, field) != getattr(y, field):
                return ["%s: %s is %r in %s and %r in %s" % (
                    x.filename, field, getattr(x, field), path_a, getattr(y, field), path_b)]
        if a.read(x.filename) != b.read(y.filename):
            return ["%s: the contents differ" % x.filename]
    return ["same entries, same contents, other bytes (compression or the archive's own fields)"]


def openssl(*args, data=None):
    run = subprocess.run(["openssl"] + list(args), input=data, capture_output=True, timeout=60)
    if run.returncode != 0:
        raise Unreadable("openssl %s cannot read it: %s" % (
            args[0], run.stderr.decode("utf-8", "replace").strip().splitlines()[0]))
    return run.stdout.decode("utf-8", "replace")


def signer(sig_path):
    """The signing certificate is the one the signer info names by its serial
    number (and issuer); the others in the signature are its chain."""
    try:
        structure = openssl("pkcs7", "-inform", "DER", "-in", sig_path, "-print")
    except Unreadable:
        return ["%s is no PKCS #7 signature openssl can read" % os.path.basename(sig_path)]
    found = re.search(r"signer_info:.*?issuer_and_serial:\s*issuer: *(.*?)\n\s*serial: *(\S+)",
                      structure, re.S)
    if not found:
        return ["%s names no signer" % sig_path]
    issuer, serial = found.group(1).strip(), int(found.group(2), 0)
    certs = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n",
                       openssl("pkcs7", "-inform", "DER", "-in", sig_path, "-print_certs"), re.S)
    for pem in certs:
        fields = openssl("x509", "-noout", "-serial", data=pem.encode("ascii"))
        if int(re.search(r"^serial=(\S+)", fields, re.M).group(1), 16) == serial:
            print(openssl("x509", "-noout", "-subject", data=pem.encode("ascii"))
                  .strip().replace("subject=", "certificate subject  ", 1))
            print(re.sub(r"^.*Fingerprint=", "certificate SHA-256  ",
                         openssl("x509", "-noout", "-fingerprint", "-sha256",
                                 data=pem.encode("ascii")).strip()))
            return []
    return ["%s holds no certificate of its signer (issuer %s, serial %x)" % (sig_path, issuer, serial)]


def main(argv):
    commands = {"holds": holds, "unpack": unpack, "diff": diff}
    try:
        if len(argv) == 2 and argv[0] == "signer":
            problems = signer(argv[1])
        elif len(argv) == 3 and argv[0] in commands:
            problems = commands[argv[0]](argv[1], argv[2])
        else:
            print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
            return 2
    except Unreadable as e:
        problems = [str(e)]
    for p in problems:
        print("FAILED: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
