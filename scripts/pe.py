#!/usr/bin/env python3
"""Reads the parts of a 32-bit PE image that a release depends on.

    pe.py compare A.exe B.exe   exit 1 and name the first difference (a header
                                field, a section, a resource) when the bytes differ
    pe.py imports EXE LIST      exit 1 when the OS or subsystem version fields
                                differ from LIST's, or when EXE imports anything
                                LIST does not hold (each such import is named)
    pe.py version EXE           print the version the release is named after (the
                                version block's ProductVersion, when the block's
                                strings and fixed versions agree on it)

Only the standard library: the release must not depend on a PE package, and a
parser this small is easier to trust than one whose failures we cannot read.
"""
import struct
import sys

COFF_FIELDS = [  # (name, struct format) after the "PE\0\0" signature
    ("Machine", "H"), ("NumberOfSections", "H"), ("TimeDateStamp", "I"),
    ("PointerToSymbolTable", "I"), ("NumberOfSymbols", "I"),
    ("SizeOfOptionalHeader", "H"), ("Characteristics", "H"),
]
OPTIONAL_FIELDS_PE32 = [
    ("Magic", "H"), ("MajorLinkerVersion", "B"), ("MinorLinkerVersion", "B"),
    ("SizeOfCode", "I"), ("SizeOfInitializedData", "I"),
    ("SizeOfUninitializedData", "I"), ("AddressOfEntryPoint", "I"),
    ("BaseOfCode", "I"), ("BaseOfData", "I"), ("ImageBase", "I"),
    ("SectionAlignment", "I"), ("FileAlignment", "I"),
    ("MajorOperatingSystemVersion", "H"), ("MinorOperatingSystemVersion", "H"),
    ("MajorImageVersion", "H"), ("MinorImageVersion", "H"),
    ("MajorSubsystemVersion", "H"), ("MinorSubsystemVersion", "H"),
    ("Win32VersionValue", "I"), ("SizeOfImage", "I"), ("SizeOfHeaders", "I"),
    ("CheckSum", "I"), ("Subsystem", "H"), ("DllCharacteristics", "H"),
    ("SizeOfStackReserve", "I"), ("SizeOfStackCommit", "I"),
    ("SizeOfHeapReserve", "I"), ("SizeOfHeapCommit", "I"),
    ("LoaderFlags", "I"), ("NumberOfRvaAndSizes", "I"),
]
DATA_DIRECTORIES = [
    "Export", "Import", "Resource", "Exception", "Security", "BaseRelocation",
    "Debug", "Architecture", "GlobalPtr", "TLS", "LoadConfig", "BoundImport",
    "IAT", "DelayImport", "CLRRuntime", "Reserved",
]
SECTION_FIELDS = [
    ("Name", "8s"), ("VirtualSize", "I"), ("VirtualAddress", "I"),
    ("SizeOfRawData", "I"), ("PointerToRawData", "I"),
    ("PointerToRelocations", "I"), ("PointerToLinenumbers", "I"),
    ("NumberOfRelocations", "H"), ("NumberOfLinenumbers", "H"),
    ("Characteristics", "I"),
]
RESOURCE_TYPES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG",
                  6: "STRING", 14: "GROUP_ICON", 16: "VERSION", 24: "MANIFEST"}


class PEError(Exception):
    pass


class Image:
    """Headers, sections and a map of byte ranges to names for one PE32 file."""

    def __init__(self, data, path="image"):
        self.data = data
        self.path = path
        self.regions = []  # (start, end, name), file offsets
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise PEError("%s: no MZ header" % path)
        self.pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
        self.regions.append((0, 0x40, "DOS header"))
        if self.pe_offset > 0x40:
            self.regions.append((0x40, self.pe_offset, "DOS stub"))
        if data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise PEError("%s: no PE signature" % path)
        self.regions.append((self.pe_offset, self.pe_offset + 4, "PE signature"))
        pos = self.pe_offset + 4
        self.coff, pos = self._fields(COFF_FIELDS, pos, "COFF header")
        opt_start = pos
        magic = struct.unpack_from("<H", data, pos)[0]
        if magic != 0x10B:
            raise PEError("%s: not a PE32 image (optional header magic 0x%x)" % (path, magic))
        self.opt, pos = self._fields(OPTIONAL_FIELDS_PE32, pos, "optional header")
        self.directories = []
        for i in range(min(self.opt["NumberOfRvaAndSizes"], 16)):
            rva, size = struct.unpack_from("<II", data, pos)
            name = "data directory %s" % DATA_DIRECTORIES[i]
            self.regions.append((pos, pos + 4, name + " RVA"))
            self.regions.append((pos + 4, pos + 8, name + " size"))
            self.directories.append((rva, size))
            pos += 8
        pos = opt_start + self.coff["SizeOfOptionalHeader"]
        self.sections = []
        for _ in range(self.coff["NumberOfSections"]):
            values = {}
            start = pos
            for fname, fmt in SECTION_FIELDS:
                size = struct.calcsize("<" + fmt)
                values[fname] = struct.unpack_from("<" + fmt, data, pos)[0]
                pos += size
            values["Name"] = values["Name"].rstrip(b"\0").decode("ascii", "replace")
            off = start
            for fname, fmt in SECTION_FIELDS:
                size = struct.calcsize("<" + fmt)
                self.regions.append((off, off + size, "section header %s, field %s" % (values["Name"], fname)))
                off += size
            self.sections.append(values)
        self.regions.append((pos, self.opt["SizeOfHeaders"], "header padding"))
        last = self.opt["SizeOfHeaders"]
        for s in self.sections:
            if s["SizeOfRawData"]:
                a, b = s["PointerToRawData"], s["PointerToRawData"] + s["SizeOfRawData"]
                self.regions.append((a, b, "section %s" % s["Name"]))
                last = max(last, b)
        if last < len(data):
            self.regions.append((last, len(data), "data after the last section"))
        self._map_resources()

    def _fields(self, table, pos, what):
        values = {}
        for name, fmt in table:
            size = struct.calcsize("<" + fmt)
            values[name] = struct.unpack_from("<" + fmt, self.data, pos)[0]
            self.regions.append((pos, pos + size, "%s field %s" % (what, name)))
            pos += size
        return values, pos

    def offset(self, rva):
        for s in self.sections:
            size = max(s["VirtualSize"], s["SizeOfRawData"])
            if s["VirtualAddress"] <= rva < s["VirtualAddress"] + size:
                off = rva - s["VirtualAddress"]
                if off >= s["SizeOfRawData"]:
                    raise PEError("%s: RVA 0x%x has no file data" % (self.path, rva))
                return s["PointerToRawData"] + off
        raise PEError("%s: RVA 0x%x is in no section" % (self.path, rva))

    def cstring(self, rva):
        off = self.offset(rva)
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("ascii", "replace")

    def directory(self, name):
        i = DATA_DIRECTORIES.index(name)
        return self.directories[i] if i < len(self.directories) else (0, 0)

    # Resources: every directory table and every leaf gets its own name, so a
    # difference inside .rsrc says which resource (or which table's time stamp).
    def _map_resources(self):
        self.resources = []  # (path list, data rva, size)
        rva, size = self.directory("Resource")
        if not rva:
            return
        base = self.offset(rva)

        def label(entry_id, is_name, depth):
            if is_name:
                n = struct.unpack_from("<H", self.data, base + entry_id)[0]
                return self.data[base + entry_id + 2:base + entry_id + 2 + 2 * n].decode("utf-16-le", "replace")
            if depth == 0:
                return RESOURCE_TYPES.get(entry_id, str(entry_id))
            return str(entry_id)

        def walk(table_off, path, depth):
            if depth > 3:
                raise PEError("%s: resource tree too deep" % self.path)
            at = base + table_off
            where = "resource directory %s" % ("/".join(path) or "root")
            for fname, a, b in (("Characteristics", 0, 4), ("TimeDateStamp", 4, 8),
                                ("MajorVersion", 8, 10), ("MinorVersion", 10, 12),
                                ("NumberOfNamedEntries", 12, 14), ("NumberOfIdEntries", 14, 16)):
                self.regions.append((at + a, at + b, "%s, field %s" % (where, fname)))
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                e = at + 16 + 8 * i
                name_field, target = struct.unpack_from("<II", self.data, e)
                sub = path + [label(name_field & 0x7FFFFFFF, bool(name_field >> 31), depth)]
                self.regions.append((e, e + 8, "resource directory entry %s" % "/".join(sub)))
                if target >> 31:
                    walk(target & 0x7FFFFFFF, sub, depth + 1)
                else:
                    d = base + target
                    data_rva, data_size = struct.unpack_from("<II", self.data, d)
                    self.regions.append((d, d + 16, "resource data entry %s" % "/".join(sub)))
                    start = self.offset(data_rva)
                    self.regions.append((start, start + data_size, "resource %s" % "/".join(sub)))
                    self.resources.append((sub, data_rva, data_size))

        walk(0, [], 0)

    def describe(self, off):
        """The narrowest named region holding file offset `off`."""
        best = None
        for a, b, name in self.regions:
            if a <= off < b and (best is None or b - a < best[1] - best[0]):
                best = (a, b, name)
        if best is None:
            return "offset 0x%x (outside every known part)" % off
        return "%s (offset 0x%x, byte 0x%x of it)" % (best[2], off, off - best[0])

    def imports(self):
        """[(dll, [function or 'ordinal:N', ...])] from the import and delay-import tables."""
        result = []
        rva, _ = self.directory("Import")
        if rva:
            off = self.offset(rva)
            while True:
                oft, _, _, name_rva, ft = struct.unpack_from("<IIIII", self.data, off)
                if not (oft or name_rva or ft):
                    break
                result.append((self.cstring(name_rva), self._thunks(oft or ft)))
                off += 20
        rva, _ = self.directory("DelayImport")
        if rva:
            off = self.offset(rva)
            while True:
                fields = struct.unpack_from("<8I", self.data, off)
                if not any(fields):
                    break
                attrs, name_rva, int_rva = fields[0], fields[1], fields[4]
                if not attrs & 1:
                    raise PEError("%s: delay-import table of the old, address-based kind" % self.path)
                result.append((self.cstring(name_rva), self._thunks(int_rva)))
                off += 32
        return result

    def _thunks(self, rva):
        names = []
        off = self.offset(rva)
        while True:
            thunk = struct.unpack_from("<I", self.data, off)[0]
            if thunk == 0:
                return names
            if thunk & 0x80000000:
                names.append("ordinal:%d" % (thunk & 0xFFFF))
            else:
                names.append(self.cstring(thunk + 2))
            off += 4

    def version_block(self):
        for path, rva, size in self.resources:
            if path and path[0] == "VERSION":
                return self.data[self.offset(rva):self.offset(rva) + size]
        return None

    def fixed_versions(self):
        """(file version, product version) of VS_FIXEDFILEINFO as 4-tuples, or None."""
        block = self.version_block()
        at = block.find(struct.pack("<I", 0xFEEF04BD)) if block else -1
        if at < 0:
            return None
        fms, fls, pms, pls = struct.unpack_from("<4I", block, at + 8)
        split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        return split(fms, fls), split(pms, pls)

    def version_string(self, key="ProductVersion"):
        """A string of the version block (RT_VERSION), or None."""
        block = self.version_block()
        needle = (key + "\0").encode("utf-16-le")
        at = block.find(needle) if block else -1
        if at < 0 or at % 2:
            return None
        # The value follows its key on the next 32-bit boundary of the block
        # (the block itself starts on one).
        start = at + len(needle)
        start += (-start) % 4
        end = start
        while end + 2 <= len(block) and block[end:end + 2] != b"\0\0":
            end += 2
        return block[start:end].decode("utf-16-le")


def load(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise PEError("%s: %s" % (path, e.strerror))
    return Image(data, path)


def compare(path_a, path_b):
    """None when the files are byte-identical, else a sentence naming the first difference."""
    a, b = load(path_a), load(path_b)
    if a.data == b.data:
        return None
    n = min(len(a.data), len(b.data))
    first = next((i for i in range(n) if a.data[i] != b.data[i]), n)
    count = sum(1 for i in range(n) if a.data[i] != b.data[i]) + abs(len(a.data) - len(b.data))
    where = a.describe(first) if first < len(a.data) else b.describe(first)
    text = "first difference at %s; %d byte(s) differ" % (where, count)
    if len(a.data) != len(b.data):
        text += "; sizes %d and %d" % (len(a.data), len(b.data))
    return text


def release_version(image):
    """(the version the release is named after, None) or (None, what disagrees).

    The version block states it four times; a release is named only when the
    two strings and the first three numbers of both fixed versions agree."""
    product = image.version_string("ProductVersion")
    file_text = image.version_string("FileVersion")
    fixed = image.fixed_versions()
    if not product or not file_text or not fixed:
        return None, "the version block lacks ProductVersion, FileVersion or its fixed part"
    texts = {"ProductVersion": product, "FileVersion": file_text,
             "fixed FILEVERSION": "%d.%d.%d" % fixed[0][:3],
             "fixed PRODUCTVERSION": "%d.%d.%d" % fixed[1][:3]}
    if len(set(texts.values())) != 1:
        return None, "the version block disagrees with itself: " + ", ".join(
            "%s %s" % kv for kv in texts.items())
    return product, None


def read_allowed(path):
    """The list file: 'os-version X.Y', 'subsystem-version X.Y', '[dll]' then names."""
    versions, allowed, dll = {}, {}, None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                dll = line[1:-1].strip().lower()
                allowed.setdefault(dll, set())
            elif line.split()[0] in ("os-version", "subsystem-version"):
                key, value = line.split()
                major, minor = value.split(".")
                versions[key] = (int(major), int(minor))
            elif dll is None:
                raise PEError("%s:%d: function outside a [dll] section" % (path, number))
            else:
                allowed[dll].add(line)
    for key in ("os-version", "subsystem-version"):
        if key not in versions:
            raise PEError("%s: no %s line" % (path, key))
    return versions, allowed


def check_imports(exe_path, list_path):
    """The problems found, one sentence each; empty when the exe fits the list."""
    versions, allowed = read_allowed(list_path)
    image = load(exe_path)
    problems = []
    if image.coff["Machine"] != 0x14C:
        problems.append("machine 0x%x is not i386" % image.coff["Machine"])
    if image.opt["Subsystem"] != 2:
        problems.append("subsystem %d is not Windows GUI (2)" % image.opt["Subsystem"])
    for key, prefix in (("os-version", "OperatingSystem"), ("subsystem-version", "Subsystem")):
        have = (image.opt["Major%sVersion" % prefix], image.opt["Minor%sVersion" % prefix])
        if have != versions[key]:
            problems.append("%sVersion fields say %d.%d, the list is for %d.%d" % (
                prefix, have[0], have[1], versions[key][0], versions[key][1]))
    tables = image.imports()
    if not tables or not any(names for _, names in tables):
        problems.append("no imports found: the import table is empty or missing")
    for dll, names in tables:
        known = allowed.get(dll.lower())
        if known is None:
            problems.append("%s: the whole DLL is not in the list (%s)" % (dll, ", ".join(names) or "no functions"))
            continue
        for name in names:
            if name not in known:
                problems.append("%s!%s is not in the list" % (dll, name))
    return problems


def main(argv):
    try:
        if len(argv) == 3 and argv[0] == "compare":
            diff = compare(argv[1], argv[2])
            if diff:
                print("%s and %s differ: %s" % (argv[1], argv[2], diff))
                return 1
            print("identical: %s and %s" % (argv[1], argv[2]))
            return 0
        if len(argv) == 3 and argv[0] == "imports":
            problems = check_imports(argv[1], argv[2])
            for p in problems:
                print("%s: %s" % (argv[1], p))
            if problems:
                return 1
            count = sum(len(n) for _, n in load(argv[1]).imports())
            print("%s: %d imports, all in %s" % (argv[1], count, argv[2]))
            return 0
        if len(argv) == 2 and argv[0] == "version":
            value, problem = release_version(load(argv[1]))
            if problem:
                print("%s: %s" % (argv[1], problem), file=sys.stderr)
                return 1
            print(value)
            return 0
    except PEError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
