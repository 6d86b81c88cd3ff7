#!/usr/bin/env bash
# Checks a published release against the sources, for a user or an auditor:
#   scripts/verify-release.sh [--ca FILE] ZIP SIG   a signed release and its .sig
#   scripts/verify-release.sh ZIP                   an unsigned release
# Run it in a clean clone at the release's commit, on Debian 12 (the same
# compiler, binutils and zlib give the same bytes; see the README). It builds
# nbq.exe and nbq-check.exe as the release does (scripts/build.sh, the nbq
# and nbq_check targets, in build/verify-release) and checks, printing "ok:"
# or "FAILED:" for each:
#   - the zip holds nbq.exe, readme.txt and SHA256SUMS.txt, and the sum
#     names the zip's nbq.exe;
#   - signed: the signature of the zip's nbq.exe verifies by its arithmetic
#     (scripts/lib/authenticode.py: the file's digest, the signed content,
#     the signature by the key of the certificate the SignerInfo names by
#     issuer and serial), and it prints that certificate's subject, issuer,
#     serial and SHA-256 fingerprint, to compare with the ones the
#     distributor published; with --ca FILE (PEM), that certificate must
#     also chain to a CA in FILE, otherwise trust is not checked;
#   - signed: this build with SIG attached is the zip's nbq.exe, byte for
#     byte, and the zip's nbq.exe without its signature is this build;
#     unsigned: the zip's nbq.exe is this build, byte for byte;
#   - the whole zip is the one this commit's release makes around that exe;
#   - the check kit lying beside ZIP (nbq-check-VERSION-win32.zip, and its
#     .sig beside it when SIG is given): its nbq.exe is the zip's, its
#     nbq-check.exe this build's (signed: its signature verified like
#     nbq.exe's, by the same certificate, with the kit's .sig attached, and
#     without its signature), the whole kit this commit's. Without a kit
#     beside ZIP it says so and checks the rest.
# Where the bytes differ it names the first difference. Exits 1 when a check
# fails.
set -euo pipefail
usage() {
    echo "usage: verify-release.sh [--ca FILE] ZIP [SIG]" >&2
    exit 2
}
ca=""
if [ "${1:-}" = --ca ]; then
    [ $# -ge 2 ] || usage
    ca=$(realpath -e "$2")
    shift 2
fi
[ $# -ge 1 ] && [ $# -le 2 ] || usage
zip=$(realpath -e "$1")
sig=""
[ $# -lt 2 ] || sig=$(realpath -e "$2")
[ -z "$ca" ] || [ -n "$sig" ] || { echo "verify-release.sh: --ca needs a signed release and its SIG" >&2; exit 2; }
cd "$(dirname "$0")/.."
source scripts/lib/release-steps.sh
scripts/setup.sh >&2

work=$(mktemp -d /tmp/nbq-verify.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
kit_checked=""
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failed=1; }

epoch=$(release_epoch)
echo "== $(basename "$zip")${sig:+ with $(basename "$sig")} against commit $(git rev-parse --short HEAD) ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))"
if [ -n "$(git status --porcelain)" ]; then
    echo "note: this clone has uncommitted changes; what is checked is the work tree as it is"
fi

# The zip on its own.
if /usr/bin/python3 scripts/lib/release-check.py unpack "$zip" "$work" >"$work/unpack.out"; then
    ok "the zip holds nbq.exe, readme.txt, SHA256SUMS.txt, and SHA256SUMS.txt names its nbq.exe ($(sha256sum "$work/nbq.exe" | cut -d' ' -f1))"
else
    cat "$work/unpack.out"
    failed=1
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

# check_signature EXE WHAT: the signature's own verdict and who made it, in
# $work/signature-EXE'S NAME.out.
check_signature() {
    local out
    out=$work/signature-$(basename "$1").out
    /usr/bin/python3 scripts/lib/release-check.py signature "$1" ${ca:+"$ca"} >"$out" || failed=1
    sed "s|$work/||; s|signature of $(basename "$1")|signature of $2|" "$out"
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

check_unsigned() {
    same "the zip's nbq.exe is this build, byte for byte" "$zipped" "$built"
    if osslsigncode extract-signature -in "$zipped" -out "$work/found.sig" >/dev/null 2>&1; then
        echo "note: the zip's nbq.exe is signed; check it with its .sig: verify-release.sh ZIP SIG"
    fi
}

if [ -n "$sig" ]; then
    check_signature "$zipped" "the zip's nbq.exe"
    signed_pair "$sig" "$built" "$zipped" "$work/attached.exe" \
        "this build" "the zip's nbq.exe" "the zip's nbq.exe"
else
    check_unsigned
fi

# The whole zip as this commit's release makes it around the exe the
# published pieces give: the guide, the dates and the order as well.
remade_exe=$built
[ -z "$sig" ] || remade_exe=$work/attached.exe
if [ ! -f "$remade_exe" ]; then
    echo "not checked: the whole zip, for want of a signed build to make it around"
elif release_pack "$remade_exe" "$epoch" "$work/remade.zip" >"$work/pack.out"; then
    if cmp -s "$zip" "$work/remade.zip"; then
        ok "the zip is the one this commit's release makes, byte for byte ($(sha256sum "$zip" | cut -d' ' -f1))"
    else
        /usr/bin/python3 scripts/lib/release-check.py diff "$zip" "$work/remade.zip" |
            sed "s|$work/remade.zip|this commit's|; s|^FAILED: |FAILED: the zip is not the one this commit's release makes: |" || true
        failed=1
    fi
else
    cat "$work/pack.out" 2>/dev/null || true
    fail "the zip could not be made again here"
fi

# The check kit beside the zip, its programs and the whole zip like the
# release's.
verify_kit() {
    local kit=$1 kit_sig=$2 built_check=build/verify-release/nbqcheck/nbq-check.exe unpacked=$work/kit
    local name remade_check=$built_check
    name=$(basename "$kit")
    mkdir -p "$unpacked"
    if /usr/bin/python3 scripts/lib/kit-zip.py unpack "$kit" "$unpacked" >"$work/kit.out"; then
        ok "$name holds nbq-check.exe, nbq.exe, readme.txt, SHA256SUMS.txt, and its sums match"
    else
        cat "$work/kit.out"
        failed=1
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
    [ -f "$remade_check" ] || { echo "not checked: the whole of $name"; return; }
    if release_kit_pack "$remade_check" "$zipped" "$epoch" "$work/kit-remade.zip" >"$work/kit-pack.out" &&
            cmp -s "$kit" "$work/kit-remade.zip"; then
        ok "$name is the one this commit's release makes, byte for byte ($(sha256sum "$kit" | cut -d' ' -f1))"
        kit_checked=$name
    else
        fail "$name is not the one this commit's release makes around these programs"
    fi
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
elif [ -n "$kit" ]; then
    echo "not checked: no check kit $(basename "$kit") beside $(basename "$zip")"
fi

if [ "$failed" -ne 0 ]; then
    echo "== $(basename "$zip"): NOT the release of commit $(git rev-parse --short HEAD)"
    exit 1
fi
kit_said=${kit_checked:+, with $kit_checked}
if [ -z "$sig" ]; then
    echo "== $(basename "$zip"): the release of commit $(git rev-parse --short HEAD)$kit_said"
elif [ -z "$ca" ]; then
    echo "== $(basename "$zip"): the release of commit $(git rev-parse --short HEAD), signed with $(basename "$sig") by the certificate above (its trust not checked)$kit_said"
else
    echo "== $(basename "$zip"): the release of commit $(git rev-parse --short HEAD), signed with $(basename "$sig") by the certificate above, which chains to $(basename "$ca")$kit_said"
fi
