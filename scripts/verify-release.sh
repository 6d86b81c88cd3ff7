#!/usr/bin/env bash
# Checks a published release against the sources, for a user or an auditor:
#   scripts/verify-release.sh [OPTIONS] ZIP SIG   a signed release and its .sig
#   scripts/verify-release.sh [OPTIONS] ZIP       an unsigned release
# OPTIONS, the values the distributor published beside the files:
#   --sha256 HASH       the zip's SHA-256
#   --kit-sha256 HASH   the check kit's SHA-256
#   --fingerprint FP    the signing certificate's SHA-256 fingerprint (signed)
#   --commit ID         the commit (the zip's readme names it too)
#   --ca FILE           CA certificates (PEM) to judge the signer's trust by
# Run it in a clone of the sources, checked out at the commit the zip names,
# on Debian 12 (the same compiler, binutils and zlib give the same bytes;
# see the README). It changes nothing on the system: a tool it lacks is
# named with its Debian package, and it stops. It builds nbq.exe and
# nbq-check.exe as the release does (scripts/build.sh, the nbq and
# nbq_check targets, in build/verify-release) and prints "ok:" or
# "FAILED:" for each check, then a verdict in two parts, each on a line of
# its own starting with "==":
#   the bytes: the zip holds nbq.exe, readme.txt and SHA256SUMS.txt, the sum
#     names its nbq.exe and the readme this commit; signed: the signature
#     verifies by its arithmetic and holds nothing the release does not
#     make (scripts/lib/authenticode.py), this build with SIG attached is
#     the zip's nbq.exe and the zip's nbq.exe without its signature is this
#     build; unsigned: the zip's nbq.exe is this build; the whole zip is the
#     one this commit's release makes around that exe; the check kit beside
#     ZIP (nbq-check-VERSION-win32.zip, and its .sig when SIG is given) the
#     same way, its nbq.exe the zip's; and the published SHA-256 values.
#     Without --sha256 the zip is "what this commit's release makes", not
#     "the release": the line says to compare its hash with the published one.
#   the signer (signed): with --fingerprint, the signer is the published
#     certificate; with --ca, FILE trusts it for code signing, as Windows
#     judges a signature; otherwise its fingerprint is printed, to compare.
# Exits 1 when a check fails (one that was asked for, in the signer's
# part), 2 on a wrong call or a missing tool.
set -euo pipefail
usage() {
    echo "usage: verify-release.sh [--sha256 HASH] [--kit-sha256 HASH] [--fingerprint FP] [--commit ID] [--ca FILE] ZIP [SIG]" >&2
    exit 2
}
refuse() {
    echo "verify-release.sh: $*" >&2
    exit 2
}
ca="" want_sha="" want_kit_sha="" want_print="" want_commit=""
while [ $# -gt 0 ]; do
    case $1 in
    --ca) [ $# -ge 2 ] || usage; ca=$(realpath -e "$2") || refuse "no file $2"; shift 2 ;;
    --sha256) [ $# -ge 2 ] || usage; want_sha=${2,,}; shift 2 ;;
    --kit-sha256) [ $# -ge 2 ] || usage; want_kit_sha=${2,,}; shift 2 ;;
    --fingerprint) [ $# -ge 2 ] || usage; want_print=$(printf '%s' "$2" | tr -d ': ' | tr a-f A-F); shift 2 ;;
    --commit) [ $# -ge 2 ] || usage; want_commit=${2,,}; shift 2 ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || usage
for hash in "$want_sha" "$want_kit_sha"; do
    [ -z "$hash" ] || [[ $hash =~ ^[0-9a-f]{64}$ ]] || refuse "a SHA-256 is 64 hexadecimal digits, not $hash"
done
[ -z "$want_print" ] || [[ $want_print =~ ^[0-9A-F]{64}$ ]] || refuse "a SHA-256 fingerprint is 32 bytes in hexadecimal"
[ -z "$want_commit" ] || [[ $want_commit =~ ^[0-9a-f]{7,40}$ ]] || refuse "a commit id is 7 to 40 hexadecimal digits"
zip=$(realpath -e "$1") || refuse "no file $1"
sig=""
[ $# -lt 2 ] || sig=$(realpath -e "$2") || refuse "no file $2"
[ -z "$ca$want_print" ] || [ -n "$sig" ] || refuse "--ca and --fingerprint are about a signer: give the release's SIG too"
cd "$(dirname "$0")/.."

# The tools it needs, and the Debian package of each.
missing=()
for pair in git:git cmake:cmake make:make i686-w64-mingw32-g++-posix:g++-mingw-w64-i686 \
        i686-w64-mingw32-windres:binutils-mingw-w64-i686 openssl:openssl; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
for pair in pefile:python3-pefile cryptography:python3-cryptography asn1crypto:python3-asn1crypto; do
    /usr/bin/python3 -c "import ${pair%%:*}" 2>/dev/null || missing+=("${pair#*:}")
done
signer_tool=""
if [ -n "$sig" ]; then
    # The .sig is attached with the program that wrote it, so its version.
    version=$(osslsigncode --version 2>/dev/null | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p') || version=""
    dpkg --compare-versions "${version:-0}" ge 2.9 2>/dev/null || signer_tool="osslsigncode"
fi
if [ ${#missing[@]} -gt 0 ] || [ -n "$signer_tool" ]; then
    echo "verify-release.sh: missing, by Debian package: ${missing[*]}${signer_tool:+ osslsigncode (2.9 or later, from bookworm-backports; found ${version:-none})}" >&2
    echo "verify-release.sh: this check installs nothing; to install them, as root:" >&2
    [ ${#missing[@]} -eq 0 ] || echo "    apt-get install ${missing[*]}" >&2
    [ -z "$signer_tool" ] || echo "    apt-get install -t bookworm-backports osslsigncode   (with bookworm-backports among the APT sources)" >&2
    exit 2
fi
source scripts/lib/release-steps.sh

work=$(mktemp -d /tmp/nbq-verify.XXXXXX)
trap 'rm -rf "$work"' EXIT
bytes_failed=0 signer_failed=0
kit_checked=""
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; bytes_failed=1; }
signer_fail() { echo "FAILED: $*"; signer_failed=1; }

head_commit=$(git rev-parse HEAD)
short=$(git rev-parse --short HEAD)
epoch=$(release_epoch)
echo "== $(basename "$zip")${sig:+ with $(basename "$sig")} against commit $short ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))"
if [ -n "$(git status --porcelain)" ]; then
    echo "note: this clone has uncommitted changes; what is checked is the work tree as it is"
fi

# The commit the zip names: a zip of another commit cannot match this one's.
if named=$(/usr/bin/python3 scripts/lib/release-check.py commit "$zip"); then
    if [ -n "$want_commit" ] && [[ $named != "$want_commit"* ]]; then
        fail "the zip names commit $named, not the published $want_commit"
    fi
    if [ "$named" != "$head_commit" ]; then
        echo "FAILED: the zip names commit $named; this clone is at $head_commit"
        echo "== the bytes: not checked: run git checkout $named, then check again"
        exit 1
    fi
    ok "the zip's readme.txt names this clone's commit, $head_commit"
else
    echo "$named"
    fail "without the commit it names, the zip is checked against this clone's, $short"
fi

# The zip on its own.
if /usr/bin/python3 scripts/lib/release-check.py unpack "$zip" "$work" >"$work/unpack.out"; then
    ok "the zip holds nbq.exe, readme.txt, SHA256SUMS.txt, and SHA256SUMS.txt names its nbq.exe ($(sha256sum "$work/nbq.exe" | cut -d' ' -f1))"
else
    cat "$work/unpack.out"
    bytes_failed=1
fi
[ -f "$work/nbq.exe" ] || { echo "FAILED: nothing more to check without the zip's nbq.exe"; exit 1; }
zipped=$work/nbq.exe

echo "-- building nbq.exe from this clone (build/verify-release)"
rm -rf build/verify-release
if ! scripts/build.sh win build/verify-release nbq nbq_check >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "FAILED: the build failed"
    exit 1
fi
built=build/verify-release/ui/nbq.exe
echo "unsigned build  SHA-256 $(sha256sum "$built" | cut -d' ' -f1)"

# same WHAT A B: ok when A and B are the same bytes, else where they part.
same() {
    local what=$1 a=$2 b=$3 why
    if cmp -s "$a" "$b"; then
        ok "$what"
    else
        why=$(scripts/lib/pe.py compare "$a" "$b" | sed 's/^.* differ: //') || true
        fail "$what: no, $why"
    fi
}

# check_signature EXE WHAT: the signature's arithmetic and contents, and who
# made it, in $work/signature-EXE'S NAME.out; a failure is the bytes'.
check_signature() {
    local out
    out=$work/signature-$(basename "$1").out
    /usr/bin/python3 scripts/lib/release-check.py signature "$1" >"$out" || bytes_failed=1
    sed "s|$work/||; s|signature of $(basename "$1")|signature of $2|" "$out"
}

# check_trust EXE WHAT: whether --ca's FILE trusts EXE's signer; a failure
# is the signer's.
check_trust() {
    local out
    out=$work/trust-$(basename "$1").out
    /usr/bin/python3 scripts/lib/release-check.py trust "$1" "$ca" >"$out" || signer_failed=1
    sed "s|$work/||; s#^\(ok\|FAILED\|note\): #\1: $2: #" "$out"
}

# signed_pair SIG BUILT PUBLISHED OUT BUILT_SAYS PUBLISHED_SAYS IS_SAYS: SIG
# attached to BUILT is PUBLISHED, byte for byte, and PUBLISHED without its
# signature is BUILT; the zip's nbq.exe and the kit's nbq-check.exe alike.
# OUT is BUILT with SIG attached, absent when SIG cannot be attached. The
# *_SAYS are how the lines name BUILT, PUBLISHED, and PUBLISHED after
# "attached is".
signed_pair() {
    local sig=$1 built=$2 published=$3 out=$4 built_says=$5 published_says=$6 is_says=$7
    # attach-signature also checks the chain against the system's CAs and
    # fails on a private CA, yet writes the file: its verdict counts for
    # nothing here, the bytes it writes do (and check_signature, above).
    rm -f "$out"
    osslsigncode attach-signature -sigin "$sig" -in "$built" -out "$out" >"$out.log" 2>&1 || true
    if [ -f "$out" ]; then
        same "$built_says with $(basename "$sig") attached is $is_says, byte for byte" "$out" "$published"
    else
        fail "$(basename "$sig") cannot be attached: it is no signature osslsigncode can read"
    fi
    if osslsigncode remove-signature -in "$published" -out "$out.removed" >"$out.log" 2>&1; then
        same "$published_says without its signature is this build, byte for byte" "$out.removed" "$built"
    else
        fail "$published_says carries no signature to remove"
    fi
}

# published WHAT FILE WANTED: FILE's SHA-256 against the published one, or
# printed to compare with it.
published() {
    local what=$1 file=$2 wanted=$3 hash
    hash=$(sha256sum "$file" | cut -d' ' -f1)
    if [ -z "$wanted" ]; then
        echo "not compared: $what's SHA-256 is $hash: compare with the published SHA-256 of $(basename "$file")"
        return 1
    elif [ "$hash" = "$wanted" ]; then
        ok "$what's SHA-256 is the published one, $hash"
    else
        fail "$what's SHA-256 is $hash, not the published $wanted"
    fi
}

if [ -n "$sig" ]; then
    check_signature "$zipped" "the zip's nbq.exe"
    signed_pair "$sig" "$built" "$zipped" "$work/attached.exe" \
        "this build" "the zip's nbq.exe" "the zip's nbq.exe"
else
    same "the zip's nbq.exe is this build, byte for byte" "$zipped" "$built"
    if command -v osslsigncode >/dev/null &&
            osslsigncode extract-signature -in "$zipped" -out "$work/found.sig" >/dev/null 2>&1; then
        echo "note: the zip's nbq.exe is signed; check it with its .sig: verify-release.sh ZIP SIG"
    fi
fi

# The whole zip as this commit's release makes it around the exe the
# published pieces give: the guide, the dates and the order as well.
remade_exe=$built
[ -z "$sig" ] || remade_exe=$work/attached.exe
if [ ! -f "$remade_exe" ]; then
    fail "the whole zip not checked, for want of a signed build to make it around"
elif release_pack "$remade_exe" "$epoch" "$work/remade.zip" >"$work/pack.out"; then
    if cmp -s "$zip" "$work/remade.zip"; then
        ok "the zip is the one this commit's release makes around that exe, byte for byte"
    else
        /usr/bin/python3 scripts/lib/release-check.py diff "$zip" "$work/remade.zip" |
            sed "s|$work/remade.zip|this commit's|; s|^FAILED: |FAILED: the zip is not the one this commit's release makes: |" || true
        bytes_failed=1
    fi
else
    cat "$work/pack.out" 2>/dev/null || true
    fail "the zip could not be made again here"
fi
zip_compared=yes
published "the zip" "$zip" "$want_sha" || zip_compared=""

# The check kit beside the zip, its programs and the whole zip like the
# release's.
verify_kit() {
    local kit=$1 kit_sig=$2 built_check=build/verify-release/nbqcheck/nbq-check.exe unpacked=$work/kit
    local name remade_check=$built_check
    name=$(basename "$kit")
    mkdir -p "$unpacked"
    if /usr/bin/python3 scripts/lib/release-check.py kit-unpack "$kit" "$unpacked" >"$work/kit.out"; then
        ok "$name holds nbq-check/ with nbq-check.exe, nbq.exe, readme.txt, SHA256SUMS.txt, and its sums match"
    else
        cat "$work/kit.out"
        bytes_failed=1
    fi
    [ -f "$unpacked/nbq.exe" ] && [ -f "$unpacked/nbq-check.exe" ] ||
        { fail "nothing more to check without $name's programs"; return; }
    same "$name's nbq.exe is the zip's, byte for byte" "$unpacked/nbq.exe" "$zipped"
    if [ -n "$kit_sig" ]; then
        check_signature "$unpacked/nbq-check.exe" "$name's nbq-check.exe"
        # One publisher for both: the kit's signer is the zip's.
        local signer
        signer=$(grep '^certificate SHA-256' "$work/signature-nbq-check.exe.out" || true)
        if [ -n "$signer" ] &&
            [ "$signer" = "$(grep '^certificate SHA-256' "$work/signature-nbq.exe.out" || true)" ]; then
            ok "$name's nbq-check.exe is signed by the same certificate as the zip's nbq.exe"
        else
            fail "$name's nbq-check.exe is not signed by the certificate of the zip's nbq.exe"
        fi
        remade_check=$work/kit-attached.exe
        signed_pair "$kit_sig" "$built_check" "$unpacked/nbq-check.exe" "$remade_check" \
            "this build's nbq-check.exe" "$name's nbq-check.exe" "$name's"
    else
        same "$name's nbq-check.exe is this build, byte for byte" "$unpacked/nbq-check.exe" "$built_check"
    fi
    if [ ! -f "$remade_check" ]; then
        fail "the whole of $name not checked, for want of a signed build to make it around"
    elif release_kit_pack "$remade_check" "$zipped" "$epoch" "$work/kit-remade.zip" >"$work/kit-pack.out" &&
            cmp -s "$kit" "$work/kit-remade.zip"; then
        ok "$name is the one this commit's release makes around these programs, byte for byte"
        kit_checked=$name
    else
        fail "$name is not the one this commit's release makes around these programs"
    fi
    published "$name" "$kit" "$want_kit_sha" || zip_compared=""
}

# The kit's name is the release zip's with nbq-check- for nbq-; a zip of
# another name has no kit to look for.
kit=""
case $(basename "$zip") in
nbq-*) kit=$(dirname "$zip")/nbq-check-$(basename "$zip" | sed 's/^nbq-//') ;;
esac
if [ -n "$kit" ] && [ -f "$kit" ]; then
    echo "-- the check kit beside it: $(basename "$kit")"
    kit_sig=""
    if [ -n "$sig" ]; then
        kit_sig=${kit%.zip}.sig
        [ -f "$kit_sig" ] || { fail "no $(basename "$kit_sig") beside $(basename "$kit")"; kit_sig=""; }
    fi
    if [ -z "$sig" ] || [ -n "$kit_sig" ]; then
        verify_kit "$kit" "$kit_sig"
    fi
else
    [ -z "$want_kit_sha" ] || fail "--kit-sha256 given, and no check kit ${kit:+$(basename "$kit") }beside $(basename "$zip")"
    [ -z "$kit" ] || echo "not checked: no check kit $(basename "$kit") beside $(basename "$zip")"
fi

# The signer: the published certificate, and trusted by FILE.
signer_said=""
if [ -n "$sig" ]; then
    print=$(sed -n 's/^certificate SHA-256  //p' "$work/signature-nbq.exe.out" | tr -d :)
    if [ -z "$print" ]; then
        signer_said="none to judge: the signature does not verify"
        [ -z "$ca$want_print" ] || signer_failed=1
    fi
    if [ -n "$print" ] && [ -n "$want_print" ]; then
        if [ "$print" = "$want_print" ]; then
            ok "the signer's certificate has the published fingerprint"
            signer_said="the published certificate (its fingerprint)"
        else
            signer_fail "the signer's certificate has the SHA-256 fingerprint $print, not the published $want_print"
            signer_said="NOT the published certificate"
        fi
    fi
    if [ -n "$print" ] && [ -n "$ca" ]; then
        check_trust "$zipped" "the zip's nbq.exe"
        [ -z "$kit_checked" ] || check_trust "$work/kit/nbq-check.exe" "$kit_checked's nbq-check.exe"
        reasons=$(cat "$work"/trust-*.out | sed -n 's/^FAILED: //p')
        if [ -z "$reasons" ]; then
            said="trusted by $(basename "$ca") for code signing"
        else
            said="NOT trusted by $(basename "$ca") for code signing: $(printf '%s\n' "$reasons" | head -n 1)"
            [ "$(printf '%s\n' "$reasons" | wc -l)" -eq 1 ] || said="$said (and the other FAILED lines above)"
        fi
        signer_said="${signer_said:+$signer_said; }$said"
    elif [ -n "$print" ] && [ -z "$want_print" ]; then
        signer_said="not checked: compare the certificate's SHA-256 above with the published fingerprint (--fingerprint FP), or judge its trust with --ca FILE"
    fi
fi

kit_said=${kit_checked:+, with $kit_checked}
if [ "$bytes_failed" -ne 0 ]; then
    echo "== the bytes: NOT the release of commit $short (the FAILED lines above)"
elif [ -n "$zip_compared" ]; then
    echo "== the bytes: the release of commit $short${sig:+, signed with $(basename "$sig")}$kit_said"
else
    echo "== the bytes: what commit $short's release makes${sig:+, signed with $(basename "$sig")}$kit_said; the release only if the SHA-256 values above are the published ones"
fi
[ -z "$sig" ] || echo "== the signer: $signer_said"
[ "$bytes_failed" -eq 0 ] && [ "$signer_failed" -eq 0 ] || exit 1
