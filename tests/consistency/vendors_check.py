"""Fails when the tests' vendor ids stop meaning what they say, or when a
vendor id has no name to be shown by.

The one list is supportedVendorIds in link/vendor_match.cpp, which nbq.exe
and nbq-check both build from (nbq-check names the vendors by
supportedVendorNames beside it). The end-to-end tests' supported vendor (SUPPORTED_VID in
scripts/lib/nbq_e2e.py) must be one of the list, and the tests' one
unsupported example (kUnsupportedVid in tests/win/unsupported_vendor.h)
none of it.

usage: python3 vendors_check.py SOURCE_ROOT
"""

import os
import re
import sys

LINK = os.path.join("link", "vendor_match.cpp")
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
    names = one(r"supportedVendorNames\[[^\]]*\]\s*=\s*\{([^}]*)\}", read(root, LINK), LINK,
                problems)
    e2e = one(r'^SUPPORTED_VID = "([0-9A-Fa-f]{4})"', read(root, E2E), E2E, problems)
    unsupported = one(r'kUnsupportedVid = "([0-9A-Fa-f]{4})"', read(root, UNSUPPORTED),
                      UNSUPPORTED, problems)
    if ids is not None and not program:
        problems.append("%s: no vendor id in supportedVendorIds" % LINK)
    if names is not None and len(re.findall(r'"[^"]+"', names)) != len(re.findall(r'"vid_', ids or "")):
        problems.append("%s: supportedVendorNames does not name each of supportedVendorIds" % LINK)
    if e2e and program and e2e.lower() not in program:
        problems.append("%s: SUPPORTED_VID %s is not supported by %s" % (E2E, e2e, LINK))
    if unsupported and unsupported.lower() in program:
        problems.append("%s: the unsupported example %s is supported by %s: pick another"
                        % (UNSUPPORTED, unsupported, LINK))
    if problems:
        sys.exit("the vendor ids disagree:\n  " + "\n  ".join(problems))
    print("the tests' vendor ids agree with nbq.exe's vendors: %s" % ", ".join(sorted(program)))


if __name__ == "__main__":
    main()
