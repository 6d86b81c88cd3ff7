#!/usr/bin/env bash
# Builds nbq.exe and nbq-check.exe a second time from a copy of this tree in
# another folder, under another time zone, umask and locale, and fails unless
# the bytes equal those of WIN_BUILD/ui/nbq.exe and
# WIN_BUILD/nbqcheck/nbq-check.exe, naming the first difference. The folder's
# name holds a blank and Cyrillic letters, as a technician's folder may, so
# every test run builds from such a path once.
#   reproducible.sh WIN_BUILD
# Only the two programs are built, so this costs seconds, not a full build. The
# copy holds the files git knows of (tracked and untracked, not ignored), as
# they are in the work tree, so uncommitted changes are compared too.
set -euo pipefail
cd "$(dirname "$0")/../.."
win=$(cd "$1" && pwd)
for first in "$win/ui/nbq.exe" "$win/nbqcheck/nbq-check.exe"; do
    [ -f "$first" ] || { echo "reproducible: no $first to compare with" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/nbq-repro.XXXXXX)
# A stopped run keeps nothing (a failed one keeps the copy to look at).
trap 'rm -rf "$scratch"; exit 143' INT TERM HUP
tree="$scratch/другая папка/nbq tree"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$tree"

# Another zone (UTC+10, no tzdata needed), umask, locale, build folder name.
locale=C.UTF-8
locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$' && locale=ru_RU.UTF-8
if ! (cd "$tree" && umask 077 && TZ=VLA-10 LANG=$locale LC_ALL=$locale \
        scripts/build.sh win "$tree/out-second" nbq nbq_check >"$scratch/build.log" 2>&1); then
    cat "$scratch/build.log" >&2
    echo "reproducible: the second build failed (kept in $scratch)" >&2
    exit 1
fi
for program in ui/nbq.exe nbqcheck/nbq-check.exe; do
    if ! scripts/lib/pe.py compare "$win/$program" "$tree/out-second/$program"; then
        echo "reproducible: $(basename "$program") depends on where, when or how it was built (second build kept in $scratch)" >&2
        exit 1
    fi
done
rm -rf "$scratch"
