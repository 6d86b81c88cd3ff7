#!/usr/bin/python3
"""Reads the release's zips back, for the release and for whoever checks one.

    release-check.py holds ZIP EXE     exit 1 unless ZIP holds nbq.exe,
                                       readme.txt and SHA256SUMS.txt in that
                                       order, its nbq.exe is EXE's bytes and
                                       SHA256SUMS.txt names their hash
    release-check.py unpack ZIP DIR    writes the zip's nbq.exe to DIR and
                                       checks the zip as far as it can alone
                                       (the three names, SHA256SUMS.txt);
                                       exit 1, saying what is wrong, otherwise
    release-check.py kit-holds ZIP CHECK NBQ
                                       the same for the check kit: its four
                                       files in nbq-check/, CHECK's and NBQ's
                                       bytes and their sums
    release-check.py kit-unpack ZIP DIR
                                       writes the kit's two programs to DIR;
                                       exit 1 unless it holds the four names
                                       and its sums match
    release-check.py commit ZIP        prints the commit ZIP's readme names
    release-check.py diff ZIP_A ZIP_B  exit 1 and name where two zips part (an
                                       entry's name, date, attributes,
                                       compression or bytes) when they differ
    release-check.py signature EXE     checks EXE's Authenticode signature by
                                       its arithmetic and that it holds
                                       nothing the release does not make
                                       (authenticode.py), and prints the
                                       signer's subject, issuer, serial and
                                       SHA-256 fingerprint, and the
                                       timestamp's time
    release-check.py trust EXE CA      whether CA (PEM) trusts the signer of
                                       EXE for code signing, as Windows
                                       judges a signature

Every problem is one line on stdout starting with "FAILED:".
"""
import datetime
import hashlib
import importlib.util
import os
import re
import ssl
import subprocess
import sys
import tempfile
import zipfile

from cryptography import x509
from cryptography.x509.oid import ExtendedKeyUsageOID

import authenticode

_spec = importlib.util.spec_from_file_location(
    "release_zip", os.path.join(os.path.dirname(os.path.abspath(__file__)), "release-zip.py"))
release_zip = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(release_zip)

class Layout:
    """One of the two zips: the folder its files lie in, its programs, and
    its names in order (the programs, readme.txt, SHA256SUMS.txt)."""

    def __init__(self, folder, programs, what):
        self.folder, self.programs, self.what = folder, programs, what
        self.names = [folder + n for n in programs + ["readme.txt", "SHA256SUMS.txt"]]


RELEASE = Layout("", ["nbq.exe"], "the zip")
KIT = Layout(release_zip.KIT_FOLDER, ["nbq-check.exe", "nbq.exe"], "the kit")


class Unreadable(Exception):
    """An input that cannot be read at all: the one problem to report."""


def open_zip(path):
    try:
        return zipfile.ZipFile(path)
    except (OSError, zipfile.BadZipFile) as e:
        raise Unreadable("%s is no readable zip: %s" % (path, e))


def problems_alone(z, layout):
    """What is wrong with a zip on its own: its names, its sums."""
    if z.namelist() != layout.names:
        return ["%s holds %s, not %s" % (layout.what, ", ".join(z.namelist()) or "nothing",
                                         ", ".join(layout.names))]
    found = [(name, z.read(layout.folder + name)) for name in layout.programs]
    sums = z.read(layout.folder + "SHA256SUMS.txt")
    if sums != release_zip.sums_bytes(found):
        return ["%s's SHA256SUMS.txt says %r; its programs have %s" % (
            layout.what, sums.decode("ascii", "replace").strip(),
            ", ".join("%s SHA-256 %s" % (n, hashlib.sha256(d).hexdigest()) for n, d in found))]
    return []


def holds_files(zip_path, layout, paths):
    z = open_zip(zip_path)
    problems = problems_alone(z, layout)
    for name, path in zip(layout.programs, paths):
        if not problems and z.read(layout.folder + name) != release_zip.read(path):
            problems.append("%s's %s is not %s" % (layout.what, name, path))
    return problems


def holds(zip_path, exe_path):
    return holds_files(zip_path, RELEASE, [exe_path])


def kit_holds(zip_path, check_path, nbq_path):
    return holds_files(zip_path, KIT, [check_path, nbq_path])


def unpack_files(zip_path, folder, layout):
    z = open_zip(zip_path)
    for name in layout.programs:
        if layout.folder + name in z.namelist():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(z.read(layout.folder + name))
    return problems_alone(z, layout)


def unpack(zip_path, folder):
    return unpack_files(zip_path, folder, RELEASE)


def kit_unpack(zip_path, folder):
    return unpack_files(zip_path, folder, KIT)


def commit(zip_path):
    z = open_zip(zip_path)
    readme = [n for n in z.namelist() if n.rsplit("/", 1)[-1] == "readme.txt"]
    text = z.read(readme[0]).decode("utf-8", "replace") if len(readme) == 1 else ""
    pattern = re.escape(release_zip.COMMIT_LINE).replace("%s", "([0-9a-f]{40})") + r"\r\n$"
    found = re.search(pattern, text)
    if not found:
        return ["%s's readme.txt names no commit" % os.path.basename(zip_path)]
    print(found.group(1))
    return []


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


def utc(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S UTC")


def names_of(oids):
    return ", ".join(getattr(o, "_name", None) or o.dotted_string for o in oids)


def purpose_problems(cert):
    """Why CERT (cryptography) is no certificate to sign code with, one
    sentence each: Windows wants the code-signing extended key usage,
    digitalSignature when a key usage is stated, and no CA."""
    problems = []
    extensions = {e.oid: e.value for e in cert.extensions}
    usage = extensions.get(x509.ExtendedKeyUsage.oid)
    if usage is None:
        problems.append("the signer's certificate states no extended key usage, so not code signing")
    elif ExtendedKeyUsageOID.CODE_SIGNING not in usage:
        problems.append("the signer's certificate is not for code signing: its extended key usage is %s"
                        % (names_of(usage) or "empty"))
    key_usage = extensions.get(x509.KeyUsage.oid)
    if key_usage is not None and not key_usage.digital_signature:
        stated = [name for field, name in (
            ("content_commitment", "nonRepudiation"), ("key_encipherment", "keyEncipherment"),
            ("data_encipherment", "dataEncipherment"), ("key_agreement", "keyAgreement"),
            ("key_cert_sign", "keyCertSign"), ("crl_sign", "cRLSign")) if getattr(key_usage, field)]
        problems.append("the signer's certificate may not make signatures: its key usage is %s, "
                        "without digitalSignature" % (", ".join(stated) or "empty"))
    constraints = extensions.get(x509.BasicConstraints.oid)
    if constraints is not None and constraints.ca:
        problems.append("the signer's certificate is a CA's (basic constraints CA:TRUE), "
                        "not a code-signing certificate")
    return problems


# openssl verify's errors, in plain words: (error number) -> what of the
# certificate named. The others are passed on with openssl's own text.
CHAIN_ERRORS = {
    2: "was issued by no certificate in %(ca)s (nor in the signature)",
    20: "was issued by no certificate in %(ca)s (nor in the signature)",
    18: "is self-signed and not in %(ca)s",
    19: "is a self-signed root that %(ca)s does not hold",
    7: "bears a signature that its issuer's key does not verify",
    9: "is not valid yet on %(at)s",
    10: "had expired by %(at)s",
    24: "issues another certificate of the chain but is no CA",
    25: "is further from the signer than its path length allows",
    26: "may not be used for %(purpose)s",
}


def chain_problems(cert_der, others, ca_path, at, purpose, who):
    """Why CERT_DER does not chain to CA_PATH at the moment AT (datetime),
    as openssl verify finds it, one sentence each. PURPOSE: None, or
    openssl's name of one the chain must allow."""
    with tempfile.TemporaryDirectory(prefix="nbq-chain.") as scratch:
        # Only CA counts: not the system's certificates (-no-CApath and
        # -no-CAstore, which SSL_CERT_DIR would otherwise name).
        args = ["verify", "-no-CApath", "-no-CAstore", "-CAfile", ca_path,
                "-attime", str(int(at.timestamp()))]
        if purpose:
            args += ["-purpose", purpose]
        if others:
            untrusted = os.path.join(scratch, "untrusted.pem")
            with open(untrusted, "wb") as f:
                f.write(b"".join(pem(c) for c in others))
            args += ["-untrusted", untrusted]
        status, out, err = openssl(*args, data=pem(cert_der))
    text = (out + "\n" + err).splitlines()
    problems = []
    for i, line in enumerate(text):
        found = re.match(r"error (\d+) at (\d+) depth lookup: (.*)", line.strip())
        if not found:
            continue
        number, depth = int(found.group(1)), int(found.group(2))
        subject = text[i - 1].strip() if i > 0 and not text[i - 1].startswith("error") else "?"
        named = who if depth == 0 else "the CA certificate %s (depth %d of the chain)" % (subject, depth)
        said = CHAIN_ERRORS.get(number)
        words = (said % {"ca": os.path.basename(ca_path), "at": utc(at), "purpose": purpose}
                 if said else "fails: %s (openssl error %d)" % (found.group(3), number))
        problem = "%s %s" % (named, words)
        if problem not in problems:
            problems.append(problem)
    if status != 0 and not problems:
        problems.append("%s does not chain to %s: %s" % (who, os.path.basename(ca_path),
                                                         " ".join(l.strip() for l in text if l.strip())))
    return problems


def signature(exe_path):
    """The signature's verdict as "ok:" lines, the signer's names and the
    timestamp's time; trust is another question (trust, below)."""
    with open(exe_path, "rb") as f:
        data = f.read()
    name = os.path.basename(exe_path)
    try:
        found = authenticode.check(data)
    except authenticode.Bad as e:
        return ["the signature of %s does not verify: %s" % (name, e)]
    print("ok: the signature of %s verifies: the file's %s digest is the one it signs, and the key of "
          "the certificate below made it (the certificate its SignerInfo names by issuer and serial)"
          % (name, found.digest.upper().replace("SHA", "SHA-")))
    stamp = found.timestamp
    print("ok: the signature of %s holds nothing the release does not make (%s; %s; one signer%s)"
          % (name, authenticode.ALGORITHMS, authenticode.VERSIONS,
             "; an RFC 3161 timestamp that verifies" if stamp else ", no timestamp"))
    _, names, _ = openssl("x509", "-inform", "DER", "-noout", "-subject", "-issuer", "-serial",
                          data=found.signer)
    for line in names.splitlines():
        field, _, value = line.partition("=")
        print("certificate %-8s %s" % (field, value.strip()))
    print("certificate SHA-256  " + ":".join("%02X" % b for b in hashlib.sha256(found.signer).digest()))
    if stamp:
        tsa = x509.load_der_x509_certificate(stamp.signer)
        print("timestamp  %s, by %s" % (utc(stamp.time), tsa.subject.rfc4514_string()))
    return []


def trust(exe_path, ca_path):
    """Whether CA trusts the signer of EXE for code signing, as Windows
    judges a signature: a code-signing certificate, its chain valid now, or
    at the time a timestamp states whose authority CA trusts too. Each
    reason against is a line of its own."""
    with open(exe_path, "rb") as f:
        data = f.read()
    try:
        found = authenticode.check(data)
    except authenticode.Bad as e:
        return ["no signer to judge: the signature of %s does not verify: %s" % (os.path.basename(exe_path), e)]
    stamp = found.timestamp
    cert = x509.load_der_x509_certificate(found.signer)
    problems = purpose_problems(cert)
    at, when = datetime.datetime.now(datetime.timezone.utc), "now, for want of a timestamp"
    if stamp:
        untrusted = chain_problems(stamp.signer, stamp.others, ca_path, stamp.time, "timestampsign",
                                   "the timestamp's authority")
        if untrusted:
            print("note: the timestamp does not count, since %s; the dates are judged now"
                  % "; ".join(untrusted))
            when = "now, the timestamp not trusted"
        else:
            at, when = stamp.time, "the time of its timestamp, whose authority %s trusts" % os.path.basename(ca_path)
    start, end = cert.not_valid_before.replace(tzinfo=datetime.timezone.utc), \
        cert.not_valid_after.replace(tzinfo=datetime.timezone.utc)
    if not start <= at <= end:
        problems.append("the signer's certificate is valid from %s to %s, not on %s (%s)"
                        % (utc(start), utc(end), utc(at), when))
    # The signer's own dates are judged above, in full.
    problems += [p for p in chain_problems(found.signer, found.others, ca_path, at, None,
                                           "the signer's certificate")
                 if not p.startswith("the signer's certificate is not valid yet")
                 and not p.startswith("the signer's certificate had expired")]
    if problems:
        return problems
    print("ok: the signer's certificate is for code signing (extended key usage codeSigning, "
          "digitalSignature, not a CA) and chains to %s, every certificate of the chain valid on %s (%s)"
          % (os.path.basename(ca_path), utc(at), when))
    return []


def main(argv):
    commands = {("holds", 3): holds, ("unpack", 3): unpack, ("kit-holds", 4): kit_holds,
                ("kit-unpack", 3): kit_unpack, ("commit", 2): commit, ("diff", 3): diff,
                ("signature", 2): signature, ("trust", 3): trust}
    command = commands.get((argv[0] if argv else "", len(argv)))
    try:
        if command:
            problems = command(*argv[1:])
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
