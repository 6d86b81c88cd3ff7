#!/usr/bin/env bash
# Makes the release a technician downloads: dist/nbq-VERSION-win32.zip with
# nbq.exe, readme.txt (the Russian guide, docs/readme-ru.txt, its last line
# naming the commit) and SHA256SUMS.txt. Beside it,
# dist/nbq-check-VERSION-win32.zip, the check kit: in a folder nbq-check/,
# nbq-check.exe, the same nbq.exe bytes, its readme and sums, signed alike
# when the release is (with dist/nbq-check-VERSION-win32.sig). At the end,
# in one block "publish these", what the distributor publishes beside the
# files: the commit, both zips' SHA-256, the certificate's fingerprint when
# signed, and the verify-release.sh command that checks them.
#
# A release is made from a commit: the work tree must be clean. The Windows
# tree is built from scratch and ./test runs every test layer against it; the
# exe packaged is that same file, build/win/ui/nbq.exe, and the script checks
# that the zip holds its bytes. The version comes from the exe's own version
# block (resources/nbq.rc), every date from the last commit, so two runs on
# the same commit give the same zip, wherever and whenever they run.
#
# Signed, when NBQ_SIGN_KEY (a PEM private key) and NBQ_SIGN_CERT (a PEM
# certificate chain, the signing certificate first) name files outside the
# clone: the zip's nbq.exe is the tested one with an Authenticode signature
# (SHA-256, the name NBQ, the commit's time as signing time, an RFC 3161
# timestamp from NBQ_SIGN_TIMESTAMP_URL when that is set), SHA256SUMS.txt
# names the signed file, and dist/nbq-VERSION-win32.sig beside the zip is
# the signature alone, which scripts/verify-release.sh attaches to its own
# unsigned build. Then it also prints the unsigned exe's hash and the
# certificate's subject.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/release-steps.sh

if [ -n "$(git status --porcelain)" ]; then
    git status --short >&2
    echo "release: the work tree has changes; commit them or stash them first" >&2
    exit 1
fi
# Settled before the long test run, so a wrong key fails at once.
asked=0
release_signing || asked=$?
case $asked in
0) signing=yes ;;
1) signing=no ;;
*) exit 1 ;;
esac
SOURCE_DATE_EPOCH=$(release_epoch)
export SOURCE_DATE_EPOCH

rm -rf build/win build/run dist
./test

exe=build/win/ui/nbq.exe
version=$(scripts/lib/pe.py version "$exe")
zip=$(release_zip_name "$exe")
mkdir -p dist
echo "== release $version of commit $(git rev-parse --short HEAD)"

sig=""
if [ "$signing" = yes ]; then
    rm -rf build/release
    packed=build/release/nbq.exe
    sig=${zip%.zip}.sig
    release_publish "$exe" "$SOURCE_DATE_EPOCH" "$zip" build/release
else
    # What the zip holds is what was tested: the three files, the exe's
    # bytes, a sum that matches them.
    release_pack "$exe" "$SOURCE_DATE_EPOCH" "$zip"
fi

# The check kit, around the very nbq.exe the release zip holds.
check=build/win/nbqcheck/nbq-check.exe
kit=$(release_kit_name "$exe")
if [ "$signing" = yes ]; then
    release_kit_publish "$check" "$packed" "$SOURCE_DATE_EPOCH" "$kit" build/release
else
    release_kit_pack "$check" "$exe" "$SOURCE_DATE_EPOCH" "$kit"
fi

ls -l "$zip" "$kit"
if [ "$signing" = yes ]; then
    ls -l "$sig" "${kit%.zip}.sig"
    echo "nbq.exe  SHA-256 $(sha256sum "$packed" | cut -d' ' -f1)  (signed, in the zip)"
    echo "nbq.exe  SHA-256 $(sha256sum "$exe" | cut -d' ' -f1)  (unsigned, as built)"
    release_certificate | grep '^certificate subject'
else
    echo "nbq.exe  SHA-256 $(sha256sum "$exe" | cut -d' ' -f1)"
fi

release_publish_these "$zip" "$kit" ${sig:+"$sig"}
