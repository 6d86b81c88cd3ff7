#!/usr/bin/env bash
# Makes the release a technician downloads: dist/nbq-VERSION-win32.zip with
# nbq.exe, readme.txt (the Russian guide, docs/readme-ru.txt) and
# SHA256SUMS.txt. Prints the SHA-256 of nbq.exe and of the zip at the end.
#
# A release is made from a commit: the work tree must be clean. The Windows
# tree is built from scratch and ./test runs every test layer against it; the
# exe packaged is that same file, build/win/ui/nbq.exe, and the script checks
# that the zip holds its bytes. The version comes from the exe's own version
# block (resources/nbq.rc), every date from the last commit, so two runs on
# the same commit give the same zip, wherever and whenever they run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "$(git status --porcelain)" ]; then
    git status --short >&2
    echo "release: the work tree has changes; commit them or stash them first" >&2
    exit 1
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

rm -rf build/win build/run dist
./test

exe=build/win/ui/nbq.exe
version=$(scripts/lib/pe.py version "$exe")
zip="dist/nbq-$version-win32.zip"
mkdir -p dist
echo "== release $version of commit $(git rev-parse --short HEAD)"
/usr/bin/python3 scripts/lib/release-zip.py "$exe" docs/readme-ru.txt "$SOURCE_DATE_EPOCH" "$zip" >/dev/null

# What the zip holds is what was tested: the three files, the exe's bytes, a
# sum that matches them.
/usr/bin/python3 - "$zip" "$exe" <<'EOF'
import hashlib, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names == ["nbq.exe", "readme.txt", "SHA256SUMS.txt"], names
exe = open(sys.argv[2], "rb").read()
assert z.read("nbq.exe") == exe, "the zipped nbq.exe is not the tested one"
line = "%s  nbq.exe\r\n" % hashlib.sha256(exe).hexdigest()
assert z.read("SHA256SUMS.txt").decode("ascii") == line, "SHA256SUMS.txt does not match nbq.exe"
EOF

ls -l "$zip"
echo "nbq.exe  SHA-256 $(sha256sum "$exe" | cut -d' ' -f1)"
echo "$(basename "$zip")  SHA-256 $(sha256sum "$zip" | cut -d' ' -f1)"
