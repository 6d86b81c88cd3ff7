#!/usr/bin/python3
"""What a release needs to know of a 32-bit PE image, read through pefile
(the commands: USAGE below).

pefile (Debian's python3-pefile) parses the image; this module only names
byte ranges after the structures pefile found, and holds the release's
rules. The release tests import it from this folder.
"""
import struct
import sys

import pefile

USAGE = """\
usage: pe.py compare A.exe B.exe   exit 1 and name the first difference (a header
                                   field, a section, a resource) when the bytes differ
       pe.py imports EXE LIST      exit 1 when the OS or subsystem version fields
                                   differ from LIST's, or when EXE imports anything
                                   LIST does not hold (each such import is named)
       pe.py version EXE           print the version the release is named after (the
                                   version block's ProductVersion, when the block's
                                   strings and fixed versions agree on it)"""


class PEError(Exception):
    pass


def _type_name(entry_id):
    name = pefile.RESOURCE_TYPE.get(entry_id)
    return name[len("RT_"):] if name else str(entry_id)


class Image:
    """One PE32 file as pefile parsed it, and a map of its byte ranges to names."""

    def __init__(self, data, path="image"):
        self.data = data
        self.path = path
        try:
            self.pe = pefile.PE(data=data)
        except pefile.PEFormatError as e:
            raise PEError("%s: %s" % (path, e.value))
        if self.pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
            raise PEError("%s: not a PE32 image (optional header magic 0x%x)"
                          % (path, self.pe.OPTIONAL_HEADER.Magic))
        self.regions = []  # (start, end, name), file offsets
        self._map_headers()
        self._map_resources()

    def _add(self, start, end, name):
        self.regions.append((start, end, name))

    def _add_fields(self, structure, what):
        """One region per field of a pefile structure, named WHAT field NAME.

        dump_dict() lists the fields in their order with their offsets; of
        the names a union gives one offset, the first is kept."""
        base = structure.get_file_offset()
        names = {}
        for name, field in structure.dump_dict().items():
            if isinstance(field, dict) and "Offset" in field:
                names.setdefault(field["Offset"], name)
        offsets = sorted(names)
        ends = offsets[1:] + [structure.sizeof()]
        for offset, end in zip(offsets, ends):
            self._add(base + offset, base + end, "%s field %s" % (what, names[offset]))

    def _map_headers(self):
        pe = self.pe
        self._add(0, pe.DOS_HEADER.sizeof(), "DOS header")
        signature = pe.NT_HEADERS.get_file_offset()
        if signature > pe.DOS_HEADER.sizeof():
            self._add(pe.DOS_HEADER.sizeof(), signature, "DOS stub")
        self._add(signature, signature + 4, "PE signature")
        self._add_fields(pe.FILE_HEADER, "COFF header")
        self._add_fields(pe.OPTIONAL_HEADER, "optional header")
        for directory in pe.OPTIONAL_HEADER.DATA_DIRECTORY:
            name = directory.name[len("IMAGE_DIRECTORY_ENTRY_"):]
            self._add_fields(directory, "data directory %s," % name)
        end_of_headers = pe.OPTIONAL_HEADER.SizeOfHeaders
        last = end_of_headers
        for section in pe.sections:
            name = self.section_name(section)
            self._add_fields(section, "section header %s," % name)
            if section.SizeOfRawData:
                start = section.PointerToRawData
                self._add(start, start + section.SizeOfRawData, "section %s" % name)
                last = max(last, start + section.SizeOfRawData)
        if pe.sections:
            table_end = pe.sections[-1].get_file_offset() + pe.sections[-1].sizeof()
            self._add(table_end, end_of_headers, "header padding")
        if last < len(self.data):
            self._add(last, len(self.data), "data after the last section")

    @staticmethod
    def section_name(section):
        return section.Name.rstrip(b"\0").decode("ascii", "replace")

    # Every resource directory table and every leaf gets its own name, so a
    # difference inside .rsrc says which resource (or which table's time stamp).
    def _map_resources(self):
        self.resources = []  # (path list, data rva, size)
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        if root is None:
            return

        def walk(directory, path):
            self._add_fields(directory.struct, "resource directory %s," % ("/".join(path) or "root"))
            for entry in directory.entries:
                if entry.name is not None:
                    label = str(entry.name)
                elif not path:
                    label = _type_name(entry.id)
                else:
                    label = str(entry.id)
                sub = path + [label]
                where = "/".join(sub)
                start = entry.struct.get_file_offset()
                self._add(start, start + entry.struct.sizeof(), "resource directory entry %s" % where)
                if hasattr(entry, "directory"):
                    walk(entry.directory, sub)
                    continue
                leaf = entry.data.struct
                start = leaf.get_file_offset()
                self._add(start, start + leaf.sizeof(), "resource data entry %s" % where)
                start = self.pe.get_offset_from_rva(leaf.OffsetToData)
                self._add(start, start + leaf.Size, "resource %s" % where)
                self.resources.append((sub, leaf.OffsetToData, leaf.Size))

        walk(root, [])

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
        tables = (getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []) +
                  getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
        found = [(table.dll.decode("ascii", "replace"),
                  [i.name.decode("ascii", "replace") if i.name else "ordinal:%d" % i.ordinal
                   for i in table.imports])
                 for table in tables]
        if not getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", None):
            found += self._unlisted_delay_imports()
        return found

    def _unlisted_delay_imports(self):
        """Delay-import descriptors that the header's directory does not list.

        GNU ld (2.40) links dlltool's delay-import libraries but leaves the
        delay-import directory empty, so pefile sees none of them. Each
        descriptor is eight words: attributes 1 (addresses are RVAs), the
        RVAs of the DLL's name, its handle, its address table and its name
        table, three more words and a zero time stamp. Every such record in
        the image whose name is a DLL's and whose name table holds names is
        taken as one."""
        image = self.pe.get_memory_mapped_image()
        size = len(image)

        def word(rva):
            return struct.unpack_from("<I", image, rva)[0] if 0 <= rva <= size - 4 else None

        def text(rva, limit=256):
            end = image.find(b"\0", rva, rva + limit) if 0 < rva < size else -1
            value = image[rva:end] if end > rva else b""
            return value.decode("ascii") if value and all(32 < c < 127 for c in value) else None

        found = []
        for section in self.pe.sections:
            start = section.VirtualAddress
            for rva in range(start, start + section.Misc_VirtualSize - 31, 4):
                if image[rva:rva + 4] != b"\1\0\0\0" or word(rva + 28) != 0:
                    continue
                dll = text(word(rva + 4))
                names_at = word(rva + 16)
                if not dll or not dll.lower().endswith(".dll") or not names_at:
                    continue
                names = []
                while True:
                    entry = word(names_at + 4 * len(names))
                    if not entry:
                        break
                    name = ("ordinal:%d" % (entry & 0xFFFF) if entry & 0x80000000
                            else text(entry + 2))
                    if name is None:
                        names = None
                        break
                    names.append(name)
                if names:
                    found.append((dll, names))
        return found

    def fixed_versions(self):
        """(file version, product version) of VS_FIXEDFILEINFO as 4-tuples, or None."""
        fixed = getattr(self.pe, "VS_FIXEDFILEINFO", None)
        if not fixed:
            return None
        split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        return (split(fixed[0].FileVersionMS, fixed[0].FileVersionLS),
                split(fixed[0].ProductVersionMS, fixed[0].ProductVersionLS))

    def version_string(self, key="ProductVersion"):
        """A string of the version block's string tables, or None."""
        for block in getattr(self.pe, "FileInfo", []):
            for info in block:
                for table in getattr(info, "StringTable", []):
                    value = table.entries.get(key.encode("ascii"))
                    if value is not None:
                        return value.decode("utf-8", "replace")
        return None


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
    """The list file: 'os-version X.Y', 'subsystem-version X.Y', optionally
    'static DLL...' (the only DLLs the import table may name; the others
    must be delay imports), '[dll]' then names."""
    versions, allowed, dll = {}, {}, None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                dll = line[1:-1].strip().lower()
                allowed.setdefault(dll, set())
            elif line.split()[0] == "static" and dll is None:
                versions["static"] = {name.lower() for name in line.split()[1:]}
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
    header, optional = image.pe.FILE_HEADER, image.pe.OPTIONAL_HEADER
    problems = []
    if header.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        problems.append("machine 0x%x is not i386" % header.Machine)
    if optional.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        problems.append("subsystem %d is not Windows GUI (2)" % optional.Subsystem)
    for key, prefix in (("os-version", "OperatingSystem"), ("subsystem-version", "Subsystem")):
        have = (getattr(optional, "Major%sVersion" % prefix), getattr(optional, "Minor%sVersion" % prefix))
        if have != versions[key]:
            problems.append("%sVersion fields say %d.%d, the list is for %d.%d" % (
                prefix, have[0], have[1], versions[key][0], versions[key][1]))
    tables = image.imports()
    static = getattr(image.pe, "DIRECTORY_ENTRY_IMPORT", [])
    if not static or not any(table.imports for table in static):
        problems.append("no imports found: the import table is empty or missing")
    only_static = versions.get("static")
    if only_static is not None:
        for table in static:
            dll = table.dll.decode("ascii", "replace")
            if dll.lower() not in only_static:
                problems.append("%s is a static import: only %s may be, the others come "
                                "through the delay-import tables" % (dll, ", ".join(sorted(only_static))))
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
    print(USAGE, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
