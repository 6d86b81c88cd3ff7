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
    release-check.py signature EXE [CA]
                                       checks EXE's Authenticode signature by
                                       its arithmetic (authenticode.py: the
                                       file's digest, the signed content, the
                                       signature by the key of the certificate
                                       the SignerInfo names by issuer and
                                       serial) and prints that certificate's
                                       subject, issuer, serial and SHA-256
                                       fingerprint; with CA (PEM), the
                                       certificate must also chain to it

Every problem is one line on stdout starting with "FAILED:".
"""
import hashlib
import os
import ssl
import subprocess
import sys
import tempfile
import zipfile

import authenticode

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
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


def pem(der):
    return ssl.DER_cert_to_PEM_cert(der).encode("ascii")


def signature(exe_path, ca_path=None):
    """The signature's verdict as "ok:" lines and the signer's names; trust
    in the chain only when CA is given."""
    with open(exe_path, "rb") as f:
        data = f.read()
    try:
        signer, others, digest = authenticode.check(data)
    except authenticode.Bad as e:
        return ["the signature of %s does not verify: %s" % (os.path.basename(exe_path), e)]
    print("ok: the signature of %s verifies: its %s digest is the file's, and the key of the "
          "certificate below made it (the certificate its SignerInfo names by issuer and serial)"
          % (os.path.basename(exe_path), digest.upper().replace("SHA", "SHA-")))
    _, names, _ = openssl("x509", "-inform", "DER", "-noout", "-subject", "-issuer", "-serial", data=signer)
    for line in names.splitlines():
        field, _, value = line.partition("=")
        print("certificate %-8s %s" % (field, value.strip()))
    print("certificate SHA-256  " + ":".join("%02X" % b for b in hashlib.sha256(signer).digest()))
    if ca_path is None:
        print("not checked: whether that certificate chains to a CA you trust (--ca FILE)")
        return []
    with tempfile.TemporaryDirectory(prefix="nbq-chain.") as scratch:
        # Only CA counts: not the system's certificates (-no-CApath and
        # -no-CAstore, which SSL_CERT_DIR would otherwise name).
        args = ["verify", "-no-CApath", "-no-CAstore", "-no_check_time", "-CAfile", ca_path]
        if others:
            untrusted = os.path.join(scratch, "untrusted.pem")
            with open(untrusted, "wb") as f:
                f.write(b"".join(pem(c) for c in others))
            args += ["-untrusted", untrusted]
        status, out, err = openssl(*args, data=pem(signer))
    if status != 0 or not out.strip().endswith(": OK"):
        said = [line for line in (out + err).splitlines() if "error" in line.lower()] or [(out + err).strip()]
        return ["the signer's certificate does not chain to %s: %s"
                % (os.path.basename(ca_path), said[0].strip())]
    print("ok: the signer's certificate chains to %s (validity dates aside)" % os.path.basename(ca_path))
    return []


def main(argv):
    commands = {"holds": holds, "unpack": unpack, "diff": diff}
    try:
        if argv[:1] == ["signature"] and len(argv) in (2, 3):
            problems = signature(*argv[1:])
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
