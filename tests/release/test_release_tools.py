"""The release's own tools: the PE module (pe.py, beside this file, over
pefile) that names where two builds differ, the import check that holds the
oldest supported Windows, the version the release is named after, the zip
writers (the release's and the check kit's) and the signature's own check
(authenticode.py). Each is run against the real nbq.exe and nbq-check.exe
(in NBQ_WIN_BUILD) and against copies broken on purpose or small programs
built here; offsets come from the PE format and objdump, not from the module
under test. Last, the guide the zip carries, against the program's own
texts."""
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

import authenticode
import pe
import pefile
from cryptography import x509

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


class ZipTest(Scratch):
    EPOCH = 1766380000  # 2025-12-22 05:06:40 UTC

    def make(self, name, tz, umask):
        out = os.path.join(self.dir, name)
        env = dict(os.environ, TZ=tz)
        script = os.path.join(ROOT, "scripts", "lib", "release-zip.py")
        subprocess.run(["sh", "-c", 'umask %s && exec "$@"' % umask, "sh", sys.executable, script,
                        nbq_exe(), os.path.join(ROOT, "docs", "readme-ru.txt"), str(self.EPOCH), out],
                       env=env, check=True, capture_output=True)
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
        readme = z.read("readme.txt")
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"))
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"))
        self.assertNotIn(b"\r\r", readme)
        with open(os.path.join(ROOT, "docs", "readme-ru.txt"), encoding="utf-8") as f:
            self.assertEqual(readme[3:].decode("utf-8").replace("\r\n", "\n"), f.read())


class SignatureTest(Scratch):
    """authenticode.check against nbq.exe signed here with a throwaway key,
    and against forgeries that each pass every link before the one they
    break: the file, then the signed content, then the signature, then the
    certificate it names."""

    # The messageDigest attribute up to its value: OID, SET, OCTET STRING.
    MESSAGE_DIGEST = bytes.fromhex("06092a864886f70d01090431220420")

    def setUp(self):
        super().setUp()
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=NBQ Unit Test Signer", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, timeout=30)
        signed = os.path.join(self.dir, "signed.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                        "-in", nbq_exe(), "-out", signed], check=True, capture_output=True, timeout=30)
        with open(signed, "rb") as f:
            self.signed = f.read()
        with open(cert, "rb") as f:
            self.cert_der = ssl.PEM_cert_to_DER_cert(f.read().decode("ascii"))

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

    def test_the_signed_file_verifies_and_names_its_certificate(self):
        signer, others, digest = authenticode.check(self.signed)
        self.assertEqual((signer, others, digest), (self.cert_der, [], "sha256"))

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
        script = os.path.join(ROOT, "scripts", "lib", "release-check.py")
        cases = [("its own certificate", os.path.join(self.dir, "cert.pem"), 0, "ok: the signer's certificate chains to cert.pem"),
                 ("another CA", other, 1, "FAILED: the signer's certificate does not chain to other.pem")]
        for what, ca, status, line in cases:
            with self.subTest(what):
                run = subprocess.run([sys.executable, script, "signature", signed, ca], capture_output=True,
                                     text=True, timeout=60, env=dict(os.environ, SSL_CERT_DIR=system))
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(line, run.stdout)

    def test_forgeries(self):
        code = section_offsets(nbq_exe())[".text"] + 0x40
        changed = bytearray(self.signed)
        changed[code] ^= 0x01
        changed = bytes(changed)
        # The changed file's digest stated in the content: the file matches,
        # the signed attributes no longer cover the content.
        restated = self.replace_once(changed, self.digest_of(self.signed), self.digest_of(changed))
        # And the attributes' messageDigest updated to that content: only the
        # signature over them fails.
        content = authenticode.Der(authenticode.pe_signature(restated)[1]).child(1).child(0).child(2).child(1).child(0)
        at = restated.index(self.MESSAGE_DIGEST) + len(self.MESSAGE_DIGEST)
        resigned = restated[:at] + hashlib.sha256(content.value).digest() + restated[at + 32:]
        # The SignerInfo's serial number changed (it follows the
        # certificates): no certificate is named.
        n = x509.load_der_x509_certificate(self.cert_der).serial_number
        serial = n.to_bytes((n.bit_length() + 8) // 8, "big")
        encoded = bytes([0x02, len(serial)]) + serial
        at = self.signed.rindex(encoded) + len(encoded) - 1
        self.assertGreater(at, self.signed.index(self.cert_der) + len(self.cert_der))
        renamed = self.signed[:at] + bytes([self.signed[at] ^ 1]) + self.signed[at + 1:]
        cases = [
            ("one changed byte of code", changed, "the file's Authenticode digest"),
            ("the content restating the changed file", restated,
             "messageDigest (%s) is not the digest of the signed content" % hashlib.sha256(
                 authenticode.Der(authenticode.pe_signature(self.signed)[1]).child(1).child(0).child(2)
                 .child(1).child(0).value).hexdigest()),
            ("the attributes restating that content", resigned,
             "the signature over the signed attributes does not verify"),
            ("bytes after the signature", self.signed + bytes(8), "does not end the file"),
            ("no signature", self.exe, "carries no signature"),
            ("another serial in the SignerInfo", renamed,
             "no certificate with the issuer and serial number its SignerInfo names"),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                self.assertNotEqual(data, self.signed)
                self.assertIn(expected, self.problem(data))


    def with_signature(self, der):
        """The signed file with its PKCS #7 replaced by `der`: the
        certificate table rebuilt around it, the header's entry to match."""
        _, pkcs7 = authenticode.pe_signature(self.signed)
        table = self.signed.index(pkcs7) - 8
        entry = struct.pack("<II", table, len(self.signed) - table)
        length = 8 + len(der)
        padded = struct.pack("<IHH", length, 0x0200, 2) + der + bytes(-length % 8)
        head = self.replace_once(self.signed[:table], entry, struct.pack("<II", table, len(padded)))
        return head + padded

    def test_a_malformed_signature_is_named_as_such(self):
        def der(tag, body):
            size = len(body)
            head = bytes([size]) if size < 0x80 else bytes([0x82]) + size.to_bytes(2, "big")
            return bytes([tag]) + head + body

        signed_data = der(0x06, bytes.fromhex("2a864886f70d010702"))
        content_info = authenticode.Der(authenticode.pe_signature(self.signed)[1]).child(1).child(0).child(2)
        version, algorithms = der(0x02, b"\x01"), der(0x31, b"")
        cases = [
            ("an object identifier cut short", der(0x30, der(0x06, b"\x2a\x86")), "cut short"),
            ("a SignedData of two parts",
             der(0x30, signed_data + der(0xA0, der(0x30, version + algorithms))), "not shaped"),
            ("a SignedData that ends after its content",
             der(0x30, signed_data + der(0xA0, der(0x30, version + algorithms + content_info.encoded))),
             "not shaped"),
        ]
        for what, pkcs7, expected in cases:
            with self.subTest(what):
                self.assertIn(expected, self.problem(self.with_signature(pkcs7)))


class KitZipTest(Scratch):
    """The check kit's zip (scripts/lib/kit-zip.py) around nbq-check.exe and
    nbq.exe: the same bytes under another zone and umask, the four entries,
    and a kit whose programs are not the ones given is refused."""
    EPOCH = ZipTest.EPOCH

    def check_exe(self):
        path = os.path.join(os.environ["NBQ_WIN_BUILD"], "nbqcheck", "nbq-check.exe")
        with open(path, "rb") as f:
            return path, f.read()

    def kit(self, name, tz="UTC0", umask="022", check=None):
        out = os.path.join(self.dir, name)
        script = os.path.join(ROOT, "scripts", "lib", "kit-zip.py")
        subprocess.run(["sh", "-c", 'umask %s && exec "$@"' % umask, "sh", sys.executable, script,
                        "write", check or self.check_exe()[0], nbq_exe(),
                        os.path.join(ROOT, "nbqcheck", "kit-readme.txt"), str(self.EPOCH), out],
                       env=dict(os.environ, TZ=tz), check=True, capture_output=True)
        return out

    def holds(self, kit, check):
        script = os.path.join(ROOT, "scripts", "lib", "kit-zip.py")
        return subprocess.run([sys.executable, script, "holds", kit, check, nbq_exe()],
                              capture_output=True, text=True)

    def test_same_bytes_under_another_zone_and_umask(self):
        with open(self.kit("a.zip"), "rb") as a, open(self.kit("b.zip", "VLA-10", "077"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_contents(self):
        path, check = self.check_exe()
        z = zipfile.ZipFile(self.kit("a.zip"))
        self.assertEqual(z.namelist(), ["nbq-check.exe", "nbq.exe", "readme.txt", "SHA256SUMS.txt"])
        self.assertEqual(z.read("nbq-check.exe"), check)
        self.assertEqual(z.read("nbq.exe"), self.exe)
        self.assertEqual(z.read("SHA256SUMS.txt").decode("ascii"),
                         "%s  nbq-check.exe\r\n%s  nbq.exe\r\n" % (
                             hashlib.sha256(check).hexdigest(), hashlib.sha256(self.exe).hexdigest()))
        self.assertTrue(z.read("readme.txt").startswith(b"\xef\xbb\xbf"))
        self.assertEqual(self.holds(self.kit("b.zip"), path).returncode, 0)

    def test_a_kit_around_another_check_is_refused(self):
        path, check = self.check_exe()
        forged = bytearray(check)
        forged[len(forged) // 2] ^= 1
        forged_path = self.write("forged.exe", bytes(forged))
        # A kit made around the changed exe, its sums made to match it.
        result = self.holds(self.kit("forged.zip", check=forged_path), path)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAILED: the kit's nbq-check.exe is not", result.stdout)


class GuideTest(unittest.TestCase):
    """The guide quotes what the program really shows, and names the zip the
    release really makes."""

    GUIDE = os.path.join("docs", "readme-ru.txt")

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ROOT, cls.GUIDE), encoding="utf-8") as f:
            # A quote may be wrapped onto the next line, indented or not.
            cls.guide = " ".join(f.read().split())
        with open(os.path.join(ROOT, "resources", "nbq.rc"), encoding="utf-8") as f:
            cls.rc = f.read()
        with open(os.path.join(ROOT, "app", "texts.h"), encoding="utf-8") as f:
            cls.texts = f.read()

    def text(self, name):
        return re.search(r'#define %s "([^"]+)"' % name, self.texts).group(1)

    def assertGuideHolds(self, quotes):
        # One line per missing quote, not the whole guide.
        for quote in quotes:
            with self.subTest(quote=quote):
                if quote not in self.guide:
                    self.fail("%s does not hold %s" % (self.GUIDE, quote))

    def test_guide_quotes_the_program(self):
        quotes = ["«%s»" % re.search(r'CONTROL "([^"]+)", %s,' % name, self.rc).group(1)
                  for name in ("IDC_GET_DATA_BUTTON", "IDC_OPEN_REPORT_BUTTON")]
        quotes += ["«%s»" % self.text(n) for n in ("NBQ_TEXT_READING", "NBQ_TEXT_DONE", "NBQ_TEXT_FAILED")]
        for label in ("Модель:", "S/N:", "Версия:", "CRUM:"):
            if '"%s"' % label not in self.rc:
                self.fail("resources/nbq.rc has no label %s" % label)
            quotes.append("(%s)" % label.rstrip(":"))
        version = source_version()
        quotes += ["certutil -hashfile nbq-%s-win32.zip SHA256" % version,
                   "certutil -hashfile nbq.exe SHA256", "%TEMP%\\Info.nbq"]
        self.assertGuideHolds(quotes)

    def test_guide_shows_the_letters_a_windows_without_cyrillic_shows(self):
        done = self.text("NBQ_TEXT_DONE")
        # The program's Windows-1251 bytes as a Western code page (1252) and
        # as the UTF-8 code page show them.
        western = done.encode("cp1251").decode("cp1252")
        utf8 = done.encode("cp1251").decode("utf-8", errors="replace")
        self.assertGuideHolds(["«%s»" % western, "«%s»" % western[:4], "«%s»" % utf8[0],
                               "программ, не поддерживающих Юникод"])


if __name__ == "__main__":
    unittest.main()
