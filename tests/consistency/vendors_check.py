"""Fails when the vendors nbq-check calls supported differ from the ones
nbq.exe takes, or when the tests' vendor ids stop meaning what they say.

nbq.exe's list is supportedVendorIds in link/printer_link.cpp. nbq-check
keeps its own (kSupported in nbqcheck/printer_checks.cpp, with the
vendors' names), because it reports on a real machine which printer NBQ
would take; a vendor added to one list only would make it say so wrongly.
The end-to-end tests' supported vendor (SUPPORTED_VID in
scripts/lib/nbq_e2e.py) must be one of the list, and the tests' one
unsupported example (kUnsupportedVid in tests/win/unsupported_vendor.h)
none of it.

usage: python3 vendors_check.py SOURCE_ROOT
"""

import os
import re
import sys

LINK = os.path.join("link", "printer_link.cpp")
CHECK = os.path.join("nbqcheck", "printer_checks.cpp")
E2E = os.path.join("scripts", "lib", "nbq_e2e.py")
UNSUPPORTED = os.path.join("tests", "win", "unsupported_vendor.h")


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def one(pattern, text, where, problems):
    match = re.search(pattern, text, re.M | re.S)
    if not match:
        problems.append("%s: %s not found" % (where, pattern))
        return None
    return match.group(1)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    problems = []
    ids = one(r"supportedVendorIds\[[^\]]*\]\s*=\s*\{([^}]*)\}", read(root, LINK), LINK, problems)
    program = {v.lower() for v in re.findall(r'"vid_([0-9A-Fa-f]{4})"', ids or "")}
    table = one(r"kSupported\[\]\s*=\s*\{(.*?)\};", read(root, CHECK), CHECK, problems)
    check = {v.lower() for v in re.findall(r'\{L"([0-9A-Fa-f]{4})",\s*L"[^"]+"\}', table or "")}
    e2e = one(r'^SUPPORTED_VID = "([0-9A-Fa-f]{4})"', read(root, E2E), E2E, problems)
    unsupported = one(r'kUnsupportedVid = "([0-9A-Fa-f]{4})"', read(root, UNSUPPORTED),
                      UNSUPPORTED, problems)
    if ids is not None and not program:
        problems.append("%s: no vendor id in supportedVendorIds" % LINK)
    if table is not None and program != check:
        problems.append("%s lists %s, nbq.exe (%s) takes %s" % (
            CHECK, ", ".join(sorted(check)) or "nothing", LINK, ", ".join(sorted(program))))
    if e2e and program and e2e.lower() not in program:
        problems.append("%s: SUPPORTED_VID %s is not supported by %s" % (E2E, e2e, LINK))
    if unsupported and unsupported.lower() in program:
        problems.append("%s: the unsupported example %s is supported by %s: pick another"
                        % (UNSUPPORTED, unsupported, LINK))
    if problems:
        sys.exit("the vendor ids disagree:\n  " + "\n  ".join(problems))
    print("nbq-check and the tests agree with nbq.exe's vendors: %s" % ", ".join(sorted(program)))


if __name__ == "__main__":
    main()
