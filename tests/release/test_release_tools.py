"""The release's own tools: the PE module (pe.py, beside this file, over
pefile) that names where two builds differ, the import check that holds the
oldest supported Windows, the version the release is named after, the zip
writers (the release's and the check kit's) and the signature's own check
(authenticode.py). Each is run against the real nbq.exe and nbq-check.exe
(in NBQ_WIN_BUILD) and against copies broken on purpose or small programs
built here; offsets come from the PE format and objdump, not from the module
under test. The guide the zip carries is held to the program's texts by
tests/consistency/guide_check.py."""
import hashlib
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import datetime

import authenticode
import pe
import pefile
from asn1crypto import cms, core
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.asymmetric import rsa as asym_rsa

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

XP_LIST = os.path.join(ROOT, "tests", "release", "winxp-sp3-imports.txt")
XP_LINK = ["-Wl,--major-os-version,5", "-Wl,--minor-os-version,1",
           "-Wl,--major-subsystem-version,5", "-Wl,--minor-subsystem-version,1"]


def nbq_exe():
    path = os.path.join(os.environ["NBQ_WIN_BUILD"], "ui", "nbq.exe")
    if not os.path.isfile(path):
        raise unittest.SkipTest("no %s" % path)  # never reached from ./test: run.sh checks first
    return path


def section_offsets(path):
    """{section name: file offset} as objdump -h reads them."""
    out = subprocess.run(["i686-w64-mingw32-objdump", "-h", path], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for m in re.finditer(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", out, re.M):
        found[m.group(1)] = int(m.group(2), 16)
    return found


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nbq-release-test.")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(nbq_exe(), "rb") as f:
            self.exe = f.read()
        self.pe_offset = struct.unpack_from("<I", self.exe, 0x3C)[0]

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def build(self, name, source, flags):
        """A small GUI program built with the toolchain nbq.exe uses."""
        src = self.write(name + ".c", source.encode())
        out = os.path.join(self.dir, name + ".exe")
        subprocess.run(["i686-w64-mingw32-gcc-posix", "-O1", "-mwindows", "-static", "-s",
                        src, "-o", out] + flags, check=True)
        return out


def source_version():
    """The version both programs are built with (resources/version.h)."""
    with open(os.path.join(ROOT, "resources", "version.h"), encoding="utf-8") as f:
        return re.search(r'^#define NBQ_VERSION_TEXT "([^"]+)"', f.read(), re.M).group(1)


class CompareTest(Scratch):
    def test_identical_copies_compare_equal(self):
        self.assertIsNone(pe.compare(nbq_exe(), self.write("copy.exe", self.exe)))

    def test_first_difference_is_named(self):
        sections = section_offsets(nbq_exe())
        cases = [
            ("build time", self.pe_offset + 8, "COFF header field TimeDateStamp"),
            ("checksum", self.pe_offset + 24 + 64, "optional header field CheckSum"),
            ("code", sections[".text"] + 0x10, "section .text"),
            ("resource time stamp", sections[".rsrc"] + 4,
             "resource directory root, field TimeDateStamp"),
            ("manifest", self.exe.index(b"asInvoker"), "resource MANIFEST/1/1049"),
            ("dialog caption", self.exe.index("NBQ — ".encode("utf-16-le")), "resource DIALOG/100/1049"),
        ]
        for what, offset, expected in cases:
            with self.subTest(what):
                changed = bytearray(self.exe)
                changed[offset] ^= 0x01
                diff = pe.compare(nbq_exe(), self.write("changed.exe", bytes(changed)))
                self.assertIsNotNone(diff)
                self.assertIn("first difference at " + expected, diff)
                self.assertIn("offset 0x%x" % offset, diff)
                self.assertIn("1 byte(s) differ", diff)

    def test_a_longer_file_is_named(self):
        diff = pe.compare(nbq_exe(), self.write("longer.exe", self.exe + b"\0"))
        self.assertIn("data after the last section", diff)
        self.assertIn("sizes %d and %d" % (len(self.exe), len(self.exe) + 1), diff)

    def test_command_fails_on_a_difference(self):
        changed = bytearray(self.exe)
        changed[self.pe_offset + 8] ^= 0xFF
        run = subprocess.run([sys.executable, pe.__file__, "compare",
                              nbq_exe(), self.write("changed.exe", bytes(changed))],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("TimeDateStamp", run.stdout)


class ImportsTest(Scratch):
    def problems(self, exe, list_text=None):
        path = XP_LIST
        if list_text is not None:
            path = self.write("list.txt", list_text.encode())
        return pe.check_imports(exe, path)

    def test_nbq_fits_the_xp_list(self):
        self.assertEqual(self.problems(nbq_exe()), [])

    def test_nbq_check_fits_the_xp_list(self):
        check = os.path.join(os.environ["NBQ_WIN_BUILD"], "nbqcheck", "nbq-check.exe")
        self.assertEqual(self.problems(check), [])

    def test_reader_sees_what_objdump_sees(self):
        out = subprocess.run(["i686-w64-mingw32-objdump", "-p", nbq_exe()], check=True,
                             capture_output=True, text=True).stdout
        theirs, dll = {}, None
        for line in out[out.index("The Import Tables"):].splitlines():
            m = re.match(r"\s*DLL Name: (\S+)", line)
            if m:
                dll = m.group(1)
                theirs[dll] = []
            elif dll and re.match(r"\s+[0-9a-f]+\s+\d+\s+\S+$", line):
                theirs[dll].append(line.split()[-1])
            elif line.startswith("The ") and dll:
                break
        # objdump lists the static imports only; the delay imports come next.
        ours = dict(pe.load(nbq_exe()).imports())
        self.assertEqual({dll: ours.get(dll) for dll in theirs}, theirs)
        self.assertGreater(sum(len(n) for n in theirs.values()), 50)

    def test_delay_imports_are_read_without_the_directory(self):
        # GNU ld leaves the delay-import directory empty (objdump -p shows
        # none); the check must see the delay-loaded functions all the same.
        definition = self.write("user32.def", b"LIBRARY USER32.dll\nEXPORTS\nMessageBoxA@16\n")
        library = os.path.join(self.dir, "libdelayuser32.a")
        subprocess.run(["i686-w64-mingw32-dlltool", "--input-def", definition, "--dllname",
                        "USER32.dll", "--kill-at", "--output-delaylib", library], check=True)
        exe = self.build("delayed", """
            #include <windows.h>
            int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)
            { return MessageBoxA(0, "", "", 0); }""", XP_LINK + [library])
        image = pe.load(exe)
        self.assertFalse(getattr(image.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", None))
        self.assertIn(("USER32.dll", ["MessageBoxA"]), image.imports())
        self.assertIn("USER32.dll!MessageBoxA is not in the list",
                      self.problems(exe, "os-version 5.1\nsubsystem-version 5.1\n[user32.dll]\n"))

    def test_an_import_missing_from_the_list_is_named(self):
        with open(XP_LIST, encoding="utf-8") as f:
            text = f.read()
        cases = [
            ("ShellExecuteA\n", "SHELL32.dll!ShellExecuteA is not in the list"),
            ("_beginthread\n", "msvcrt.dll!_beginthread is not in the list"),
            ("SetWindowTextA\n", "USER32.dll!SetWindowTextA is not in the list"),
            ("[comctl32.dll]\n", "COMCTL32.dll: the whole DLL is not in the list (InitCommonControls)"),
        ]
        for line, expected in cases:
            with self.subTest(line.strip()):
                self.assertIn(line, text)
                self.assertEqual(self.problems(nbq_exe(), text.replace(line, "", 1)), [expected])

    def test_a_static_import_but_kernel32_and_msvcrt_fails(self):
        # A static import is resolved before the program's code runs, so
        # by the system's search, from the program's folder first.
        exe = self.build("static-user32", """
            #include <windows.h>
            int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)
            { return MessageBoxA(0, "", "", 0); }""", XP_LINK + ["-luser32"])
        self.assertIn("USER32.dll is a static import: only kernel32.dll, msvcrt.dll may be, "
                      "the others come through the delay-import tables", self.problems(exe))

    def test_a_vista_function_fails(self):
        exe = self.build("vista", """
            #include <windows.h>
            int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)
            { return (int)(GetTickCount64() & 1); }""", XP_LINK)
        self.assertIn("KERNEL32.dll!GetTickCount64 is not in the list", self.problems(exe))

    def test_version_fields_must_say_xp(self):
        exe = self.build("default", """
            #include <windows.h>
            int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)
            { Sleep(0); return 0; }""", [])
        found = pe.load(exe).pe.OPTIONAL_HEADER
        self.assertNotEqual((found.MajorSubsystemVersion, found.MinorSubsystemVersion), (5, 1))
        problems = self.problems(exe)
        self.assertTrue(any(p.startswith("OperatingSystemVersion fields say") for p in problems), problems)
        self.assertTrue(any(p.startswith("SubsystemVersion fields say") for p in problems), problems)

    def test_an_empty_import_table_fails(self):
        changed = bytearray(self.exe)
        import_entry = self.pe_offset + 24 + 96 + 8  # data directory 1
        changed[import_entry:import_entry + 8] = bytes(8)
        self.assertEqual(self.problems(self.write("noimports.exe", bytes(changed))),
                         ["no imports found: the import table is empty or missing"])

    def test_command_fails_without_an_exe(self):
        run = subprocess.run([sys.executable, pe.__file__, "imports",
                              os.path.join(self.dir, "missing.exe"), XP_LIST],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("missing.exe", run.stderr)


class VersionTest(Scratch):
    def test_release_version_is_the_source_version_in_both_programs(self):
        check = os.path.join(os.environ["NBQ_WIN_BUILD"], "nbqcheck", "nbq-check.exe")
        for exe in (nbq_exe(), check):
            with self.subTest(exe=os.path.basename(exe)):
                self.assertEqual(pe.release_version(pe.load(exe)), (source_version(), None))

    def test_both_programs_carry_the_same_manifest(self):
        # asInvoker and no DPI awareness: nbq-check measures what nbq.exe shows.
        def manifest(path):
            image = pe.load(path).pe
            resources = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
            for kind in resources.entries if resources else []:
                if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
                    data = kind.directory.entries[0].directory.entries[0].data.struct
                    return image.get_data(data.OffsetToData, data.Size)
            return None
        check = os.path.join(os.environ["NBQ_WIN_BUILD"], "nbqcheck", "nbq-check.exe")
        ours = manifest(nbq_exe())
        self.assertIn(b'level="asInvoker"', ours)
        self.assertNotIn(b"dpiAware", ours)
        self.assertEqual(manifest(check), ours)

    def test_a_block_that_disagrees_names_no_version(self):
        key = "FileVersion\0".encode("utf-16-le")
        at = self.exe.index(key)
        value = at + len(key) + (-(at + len(key))) % 4
        changed = bytearray(self.exe)
        changed[value + 8] = ord("9")  # UTF-16 "1.0.0" -> "1.0.9"
        version, problem = pe.release_version(pe.Image(bytes(changed)))
        self.assertIsNone(version)
        self.assertIn("FileVersion 1.0.9", problem)


COMMIT = "0123456789abcdef0123456789abcdef01234567"
RELEASE_ZIP = os.path.join(ROOT, "scripts", "lib", "release-zip.py")
RELEASE_CHECK = os.path.join(ROOT, "scripts", "lib", "release-check.py")


def readme_of(source):
    """What the zips' readme.txt holds for a readme source: UTF-8 with a
    byte-order mark, CRLF, and the commit named on the last line."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    return ("\ufeff" + text + "\nКоммит исходного кода (source commit): %s\n" % COMMIT).replace(
        "\n", "\r\n").encode("utf-8")


class ZipTest(Scratch):
    EPOCH = 1766380000  # 2025-12-22 05:06:40 UTC

    def make(self, name, tz, umask):
        out = os.path.join(self.dir, name)
        env = dict(os.environ, TZ=tz)
        subprocess.run(["sh", "-c", 'umask %s && exec "$@"' % umask, "sh", sys.executable, RELEASE_ZIP,
                        "release", nbq_exe(), os.path.join(ROOT, "docs", "readme-ru.txt"), COMMIT,
                        str(self.EPOCH), out], env=env, check=True, capture_output=True, timeout=60)
        with open(out, "rb") as f:
            return f.read()

    def test_same_bytes_under_another_zone_and_umask(self):
        self.assertEqual(self.make("a.zip", "UTC0", "022"), self.make("b.zip", "VLA-10", "077"))

    def test_contents(self):
        data = self.make("a.zip", "VLA-10", "077")
        z = zipfile.ZipFile(self.write("check.zip", data))
        self.assertEqual(z.namelist(), ["nbq.exe", "readme.txt", "SHA256SUMS.txt"])
        for info in z.infolist():
            self.assertEqual(info.date_time, (2025, 12, 22, 5, 6, 40), info.filename)
            self.assertEqual(info.external_attr >> 16, 0, "Unix mode stored for " + info.filename)
        self.assertEqual(z.read("nbq.exe"), self.exe)
        self.assertEqual(z.read("SHA256SUMS.txt").decode("ascii"),
                         hashlib.sha256(self.exe).hexdigest() + "  nbq.exe\r\n")
        self.assertEqual(z.read("readme.txt"), readme_of(os.path.join(ROOT, "docs", "readme-ru.txt")))

    def test_the_commit_is_read_back(self):
        path = self.write("a.zip", self.make("a.zip", "UTC0", "022"))
        run = subprocess.run([sys.executable, RELEASE_CHECK, "commit", path],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout), (0, COMMIT + "\n"), run.stderr)


def der(tag, body):
    """One DER element."""
    size = len(body)
    head = bytes([size]) if size < 0x80 else bytes([0x80 | ((size.bit_length() + 7) // 8)]) + \
        size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag]) + head + body


def oid_der(dotted):
    return core.ObjectIdentifier(dotted).dump()


class SignatureTest(Scratch):
    """authenticode.check against nbq.exe signed here with a throwaway key,
    and against forgeries: each of the first ones breaks one link of the
    signature's arithmetic and passes every link before it; the others keep
    the arithmetic whole (what they change is outside the signed bytes, or
    signed again with the key) and hold what the release never makes."""

    def setUp(self):
        super().setUp()
        self.key_path, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=NBQ Unit Test Signer",
                        "-addext", "basicConstraints=critical,CA:FALSE",
                        "-addext", "keyUsage=critical,digitalSignature",
                        "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", self.key_path, "-out", cert], check=True, capture_output=True, timeout=30)
        self.signed = self.sign("signed.exe", "sha256")
        with open(cert, "rb") as f:
            self.cert_der = ssl.PEM_cert_to_DER_cert(f.read().decode("ascii"))
        with open(self.key_path, "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), None)

    def sign(self, name, digest, extra=(), source=None):
        out = os.path.join(self.dir, name)
        subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(self.dir, "cert.pem"),
                        "-key", self.key_path, "-h", digest] + list(extra) +
                       ["-in", source or nbq_exe(), "-out", out], check=True, capture_output=True, timeout=30)
        with open(out, "rb") as f:
            return f.read()

    def digest_of(self, data):
        ranges, _ = authenticode.pe_signature(data)
        return hashlib.sha256(b"".join(data[a:b] for a, b in ranges)).digest()

    def replace_once(self, data, old, new):
        self.assertEqual(data.count(old), 1)
        return data.replace(old, new)

    def problem(self, data):
        with self.assertRaises(authenticode.Bad) as caught:
            authenticode.check(data)
        return str(caught.exception)

    def pkcs7(self, data=None):
        return cms.ContentInfo.load(authenticode.pe_signature(data or self.signed)[1])

    def with_signature(self, der_bytes, data=None):
        """The signed file with its PKCS #7 replaced by DER_BYTES: the
        certificate table rebuilt around it, the header's entry to match."""
        data = data or self.signed
        _, pkcs7 = authenticode.pe_signature(data)
        table = data.index(pkcs7) - 8
        entry = struct.pack("<II", table, len(data) - table)
        length = 8 + len(der_bytes)
        padded = struct.pack("<IHH", length, 0x0200, 2) + der_bytes + bytes(-length % 8)
        head = self.replace_once(data[:table], entry, struct.pack("<II", table, len(padded)))
        return head + padded

    def changed(self, change, data=None):
        """The signed file with CHANGE(SignedData) made to its PKCS #7."""
        top = self.pkcs7(data)
        change(top["content"])
        return self.with_signature(top.dump(), data)

    def resigned(self, signer_info, content_bytes):
        """SIGNER_INFO's messageDigest set to SHA-256 of CONTENT_BYTES and
        its attributes signed again with the key, as a forger who holds
        one would: the arithmetic verifies."""
        for attribute in signer_info["signed_attrs"]:
            if attribute["type"].native == "message_digest":
                attribute["values"] = [hashlib.sha256(content_bytes).digest()]
        signer_info["signed_attrs"] = signer_info["signed_attrs"].copy()
        to_sign = b"\x31" + signer_info["signed_attrs"].dump()[1:]
        signer_info["signature"] = self.key.sign(to_sign, asym_padding.PKCS1v15(), hashes.SHA256())

    def test_the_signed_file_verifies_and_names_its_certificate(self):
        found = authenticode.check(self.signed)
        self.assertEqual((found.signer, found.others, found.digest, found.timestamp),
                         (self.cert_der, [], "sha256", None))

    def test_trust_comes_from_the_given_ca_alone(self):
        """The signer's own (self-signed) certificate is the CA that trusts it;
        another CA does not, even when the system's certificate folder holds
        the signer's."""
        signed = self.write("signed.exe", self.signed)
        other_key, other = os.path.join(self.dir, "other.key"), os.path.join(self.dir, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=NBQ Unit Test Other CA", "-keyout", other_key, "-out", other],
                       check=True, capture_output=True, timeout=30)
        system = os.path.join(self.dir, "system-certs")
        os.mkdir(system)
        shutil.copy(os.path.join(self.dir, "cert.pem"), system)
        subprocess.run(["openssl", "rehash", system], check=True, capture_output=True, timeout=30)
        cases = [("its own certificate", os.path.join(self.dir, "cert.pem"), 0,
                  "ok: the signer's certificate is for code signing (extended key usage codeSigning, "
                  "digitalSignature, not a CA) and chains to cert.pem"),
                 ("another CA", other, 1,
                  "FAILED: the signer's certificate is self-signed and not in other.pem")]
        for what, ca, status, line in cases:
            with self.subTest(what):
                run = subprocess.run([sys.executable, RELEASE_CHECK, "trust", signed, ca], capture_output=True,
                                     text=True, timeout=60, env=dict(os.environ, SSL_CERT_DIR=system))
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(line, run.stdout)

    def test_forgeries_of_the_arithmetic(self):
        code = section_offsets(nbq_exe())[".text"] + 0x40
        changed = bytearray(self.signed)
        changed[code] ^= 0x01
        changed = bytes(changed)
        # The changed file's digest stated in the content: the file matches,
        # the signed attributes no longer cover the content.
        restated = self.replace_once(changed, self.digest_of(self.signed), self.digest_of(changed))
        content = self.pkcs7(restated)["content"]["encap_content_info"]["content"]
        original = self.pkcs7()["content"]["encap_content_info"]["content"]
        # And the attributes' messageDigest updated to that content: only the
        # signature over them fails.
        old_digest = hashlib.sha256(original.contents).digest()
        resigned = self.replace_once(restated, old_digest, hashlib.sha256(content.contents).digest())
        # The SignerInfo's serial number changed: no certificate is named.
        def renumber(signed_data):
            signer_info = signed_data["signer_infos"][0]
            named = signer_info["sid"].chosen
            signer_info["sid"] = cms.SignerIdentifier({"issuer_and_serial_number": {
                "issuer": named["issuer"], "serial_number": named["serial_number"].native ^ 1}})
        cases = [
            ("one changed byte of code", changed, "the file's Authenticode digest"),
            ("the content restating the changed file", restated,
             "messageDigest (%s) is not the digest of the signed content" % old_digest.hex()),
            ("the attributes restating that content", resigned,
             "the signature over the signer's signed attributes does not verify"),
            ("bytes after the signature", self.signed + bytes(8), "does not end the file"),
            ("no signature", self.exe, "carries no signature"),
            ("another serial in the SignerInfo", self.changed(renumber),
             "no certificate in the bag has the issuer and serial number the signer's SignerInfo names"),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                self.assertTrue(data != self.signed, "no test: the forgery is the signed file")
                self.assertIn(expected, self.problem(data))

    def impostor(self):
        """A certificate of a key of its own with the signer's issuer and
        serial number (a self-made root's, say): the one a search by issuer
        and serial may find instead of the signer's."""
        real = x509.load_der_x509_certificate(self.cert_der)
        key = asym_rsa.generate_private_key(public_exponent=65537, key_size=2048)
        now = datetime.datetime.now(datetime.timezone.utc)
        return (x509.CertificateBuilder().subject_name(real.subject).issuer_name(real.issuer)
                .serial_number(real.serial_number).public_key(key.public_key())
                .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=1))
                .sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))

    def test_what_the_release_never_makes(self):
        """Each forgery keeps the signature's arithmetic whole, and each is
        refused, naming what it holds."""
        def unsigned(*attributes):
            def change(signed_data):
                signer_info = signed_data["signer_infos"][0]
                signer_info["unsigned_attrs"] = cms.CMSAttributes.load(der(0x31, b"".join(attributes)))
            return change

        def attribute(dotted, *values):
            return der(0x30, oid_der(dotted) + der(0x31, b"".join(values)))

        garbage = der(0x30, oid_der("1.2.840.113549.1.7.1") + der(0xA0, der(0x04, b"not a timestamp")))

        def field(path, value):
            def change(signed_data):
                target = signed_data
                for step in path[:-1]:
                    target = target[step]
                target[path[-1]] = value
            return change

        def digest_mix():
            # A file digest of SHA-1 under a SignerInfo of SHA-256, signed
            # again with the key: the arithmetic holds with both digests.
            sha1 = self.sign("sha1.exe", "sha1")
            top = self.pkcs7(sha1)
            signed_data = top["content"]
            signed_data["digest_algorithms"] = [{"algorithm": "sha256"}]
            signer_info = signed_data["signer_infos"][0]
            signer_info["digest_algorithm"] = {"algorithm": "sha256"}
            signer_info["signature_algorithm"] = {"algorithm": "rsassa_pkcs1v15"}
            self.resigned(signer_info, signed_data["encap_content_info"]["content"].contents)
            return self.with_signature(top.dump(), sha1)

        def bag(signed_data):
            signed_data["certificates"] = list(signed_data["certificates"]) + [
                cms.CertificateChoices({"certificate": asn1_x509.Certificate.load(self.impostor())})]

        # A second signature, nested as osslsigncode -nest makes it, by a
        # certificate of its own.
        nest_key, nest_cert = os.path.join(self.dir, "nest.key"), os.path.join(self.dir, "nest.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=NBQ Unit Test Signer", "-keyout", nest_key, "-out", nest_cert],
                       check=True, capture_output=True, timeout=30)
        nested = os.path.join(self.dir, "nested.exe")
        subprocess.run(["osslsigncode", "sign", "-nest", "-certs", nest_cert, "-key", nest_key, "-h", "sha256",
                        "-in", self.write("to-nest.exe", self.signed), "-out", nested],
                       check=True, capture_output=True, timeout=30)
        with open(nested, "rb") as f:
            nested = f.read()
        cases = [
            ("a nested second signature", nested, "a second, nested signature"),
            ("a garbage RFC 3161 timestamp", self.changed(unsigned(attribute("1.3.6.1.4.1.311.3.3.1", garbage))),
             "the signature's timestamp does not verify: the timestamp is no SignedData"),
            ("a garbage countersignature", self.changed(unsigned(attribute("1.2.840.113549.1.9.6", der(0x04, b"x")))),
             "an unsigned attribute counter_signature (1.2.840.113549.1.9.6)"),
            ("a 1 MB unsigned attribute", self.changed(unsigned(attribute("1.2.3.4.5", der(0x04, bytes(1 << 20))))),
             "an unsigned attribute 1.2.3.4.5 (1048"),
            ("the signature algorithm 1.2.3.4",
             self.changed(field(["signer_infos", 0, "signature_algorithm"], {"algorithm": "1.2.3.4"})),
             "the signer's signature algorithm is 1.2.3.4, not one this check takes"),
            ("the signature algorithm md5WithRSA",
             self.changed(field(["signer_infos", 0, "signature_algorithm"], {"algorithm": "md5_rsa"})),
             "signature algorithm is md5_rsa (1.2.840.113549.1.1.4), not one"),
            ("the SignedData's digest algorithms MD5 only",
             self.changed(field(["digest_algorithms"], [{"algorithm": "md5"}])),
             "a digest algorithm of the SignedData is md5 (1.2.840.113549.2.5), not SHA-256"),
            ("the SignedData's version 99", self.changed(field(["version"], 99)),
             "the SignedData is version 99, not 1"),
            ("the SignerInfo's version 99", self.changed(field(["signer_infos", 0, "version"], 99)),
             "the signer's SignerInfo is version 99, not 1"),
            ("an impostor of the signer's issuer and serial after it", self.changed(bag),
             "holds two certificates with issuer Common Name: NBQ Unit Test Signer and serial number"),
            ("a SHA-1 file digest under a SHA-256 signer", digest_mix(),
             "the file digest's algorithm is sha1 (1.3.14.3.2.26), not SHA-256"),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                self.assertTrue(data != self.signed, "no test: the forgery is the signed file")
                self.assertIn(expected, self.problem(data))

    def test_a_malformed_signature_is_named_as_such(self):
        signed_data = oid_der("1.2.840.113549.1.7.2")
        content_info = self.pkcs7()["content"]["encap_content_info"].dump()
        version, algorithms = der(0x02, b"\x01"), der(0x31, b"")
        cases = [
            ("an object identifier cut short", der(0x30, der(0x06, b"\x2a\x86")), "is no PKCS #7 SignedData"),
            ("a SignedData of two parts",
             der(0x30, signed_data + der(0xA0, der(0x30, version + algorithms))), "malformed"),
            ("a SignedData that ends after its content",
             der(0x30, signed_data + der(0xA0, der(0x30, version + algorithms + content_info))),
             "malformed"),
        ]
        for what, pkcs7, expected in cases:
            with self.subTest(what):
                self.assertIn(expected, self.problem(self.with_signature(pkcs7)))


class KitZipTest(Scratch):
    """The check kit's zip (scripts/lib/release-zip.py kit) around
    nbq-check.exe and nbq.exe: the same bytes under another zone and umask,
    the four entries in a folder of their own, none of the release's names
    at the top, and a kit whose programs are not the ones given is refused."""
    EPOCH = ZipTest.EPOCH

    def check_exe(self):
        path = os.path.join(os.environ["NBQ_WIN_BUILD"], "nbqcheck", "nbq-check.exe")
        with open(path, "rb") as f:
            return path, f.read()

    def kit(self, name, tz="UTC0", umask="022", check=None):
        out = os.path.join(self.dir, name)
        subprocess.run(["sh", "-c", 'umask %s && exec "$@"' % umask, "sh", sys.executable, RELEASE_ZIP,
                        "kit", check or self.check_exe()[0], nbq_exe(),
                        os.path.join(ROOT, "nbqcheck", "kit-readme.txt"), COMMIT, str(self.EPOCH), out],
                       env=dict(os.environ, TZ=tz), check=True, capture_output=True, timeout=60)
        return out

    def holds(self, kit, check):
        return subprocess.run([sys.executable, RELEASE_CHECK, "kit-holds", kit, check, nbq_exe()],
                              capture_output=True, text=True, timeout=60)

    def test_same_bytes_under_another_zone_and_umask(self):
        with open(self.kit("a.zip"), "rb") as a, open(self.kit("b.zip", "VLA-10", "077"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_contents(self):
        path, check = self.check_exe()
        z = zipfile.ZipFile(self.kit("a.zip"))
        self.assertEqual(z.namelist(), ["nbq-check/nbq-check.exe", "nbq-check/nbq.exe",
                                        "nbq-check/readme.txt", "nbq-check/SHA256SUMS.txt"])
        self.assertEqual(z.read("nbq-check/nbq-check.exe"), check)
        self.assertEqual(z.read("nbq-check/nbq.exe"), self.exe)
        self.assertEqual(z.read("nbq-check/SHA256SUMS.txt").decode("ascii"),
                         "%s  nbq-check.exe\r\n%s  nbq.exe\r\n" % (
                             hashlib.sha256(check).hexdigest(), hashlib.sha256(self.exe).hexdigest()))
        self.assertEqual(z.read("nbq-check/readme.txt"), readme_of(os.path.join(ROOT, "nbqcheck", "kit-readme.txt")))
        self.assertEqual(self.holds(self.kit("b.zip"), path).returncode, 0)

    def test_unpacked_into_the_release_it_replaces_nothing(self):
        release = os.path.join(self.dir, "release.zip")
        subprocess.run([sys.executable, RELEASE_ZIP, "release", nbq_exe(),
                        os.path.join(ROOT, "docs", "readme-ru.txt"), COMMIT, str(self.EPOCH), release],
                       check=True, capture_output=True, timeout=60)
        folder = os.path.join(self.dir, "NBQ")
        zipfile.ZipFile(release).extractall(folder)
        def files():
            found = {}
            for name in os.listdir(folder):
                if os.path.isfile(os.path.join(folder, name)):
                    with open(os.path.join(folder, name), "rb") as f:
                        found[name] = f.read()
            return found
        before = files()
        zipfile.ZipFile(self.kit("a.zip")).extractall(folder)
        after = files()
        self.assertEqual({n: after[n] for n in before}, before)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "nbq-check"))),
                         ["SHA256SUMS.txt", "nbq-check.exe", "nbq.exe", "readme.txt"])

    def test_a_kit_around_another_program_is_refused(self):
        path, check = self.check_exe()
        forged = bytearray(check)
        forged[len(forged) // 2] ^= 1
        forged_path = self.write("forged.exe", bytes(forged))
        # A kit made around the changed exe, its sums made to match it.
        result = self.holds(self.kit("forged.zip", check=forged_path), path)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAILED: the kit's nbq-check.exe is not", result.stdout)


class ToolCheckTest(unittest.TestCase):
    """verify-release.sh changes nothing on the system: without a tool it
    needs it names the tool's Debian package and stops, before it builds
    or installs anything."""

    def test_missing_tools_are_named_by_package(self):
        scratch = tempfile.mkdtemp(prefix="nbq-tools.")
        self.addCleanup(shutil.rmtree, scratch)
        # Every program of /usr/bin but the two hidden ones (/bin is the same
        # folder on Debian 12, so it is left off the PATH).
        hidden = {"osslsigncode", "i686-w64-mingw32-g++-posix"}
        folder = os.path.join(scratch, "bin")
        os.mkdir(folder)
        for name in os.listdir("/usr/bin"):
            if name not in hidden:
                os.symlink(os.path.join("/usr/bin", name), os.path.join(folder, name))
        zip_path = os.path.join(scratch, "nbq-1.0.0-win32.zip")
        sig = os.path.join(scratch, "nbq-1.0.0-win32.sig")
        for path in (zip_path, sig):
            with open(path, "wb") as f:
                f.write(b"not looked at")
        run = subprocess.run(["/usr/bin/bash", os.path.join(ROOT, "scripts", "verify-release.sh"), zip_path, sig],
                             capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                             env=dict(os.environ, PATH=folder))
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertIn("missing, by Debian package: g++-mingw-w64-i686 osslsigncode (2.9 or later", run.stderr)
        self.assertIn("this check installs nothing", run.stderr)
        self.assertIn("apt-get install g++-mingw-w64-i686\n", run.stderr)
        self.assertIn("apt-get install -t bookworm-backports osslsigncode", run.stderr)


if __name__ == "__main__":
    unittest.main()
