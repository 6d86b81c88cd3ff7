#!/usr/bin/env bash
# The signed release, on the Windows build in WIN_BUILD (and the simulated
# printer of build/native, or NBQ_NATIVE_BUILD_DIR):
#   signing.sh WIN_BUILD
# A throwaway CA and code-signing certificate are made here with openssl;
# the release's own steps (scripts/lib/release-steps.sh) sign nbq.exe and
# publish a zip and its .sig with them. Then: the signature verifies against
# that CA and not another, with SHA-256, the name NBQ and the commit's time;
# signing again gives the same bytes; one changed byte fails verification;
# removing the signature gives the unsigned exe; with a timestamp server (a
# local stand-in, tests/release/local_tsa.py) the signature carries its
# timestamp. scripts/verify-release.sh accepts the published pair (and an
# unsigned zip alone), with and without --ca, timestamped or not, and with
# the published hashes, fingerprint and commit; it refuses each forgery an
# attacker or an accident could publish: a changed signature (also one
# attached and packed to match), a changed exe, a stale sum, another
# signer, another CA, a nested signature, a signer certificate of the
# publisher's CA that is not for code signing (TLS, e-mail, sub-CA,
# expired), a zip of another commit, a published hash, fingerprint or
# commit that is another's, and a check kit signed by another certificate,
# with a changed signature, without its .sig, or around another nbq.exe.
# Each forged file is first checked to be made, to differ from the real
# one, and (where osslsigncode judges it) to be refused by osslsigncode
# verify: a row whose forgery is none fails as "no test". The command the
# release prints to publish is run and passes. The signed exe reads a
# report under Wine. Every step has a time limit; the keys live in a
# scratch folder that is removed on the way out. Exits non-zero when a
# check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
win=$(cd "$1" && pwd)
exe="$win/ui/nbq.exe"
[ -f "$exe" ] || { echo "signing: no $exe" >&2; exit 1; }

scratch=$(mktemp -d /tmp/nbq-signing.XXXXXX)
inside_key=$(pwd)/build/signing-test-key.pem
# Every step runs under limited (scripts/lib/limited.sh), which names it
# when it hangs and lets a stop (TERM, Ctrl-C) reach this script at once;
# the step it was waiting for is stopped with it, Wine and its display
# included.
source scripts/lib/limited.sh
tsa=""
cleanup() {
    [ -z "$tsa" ] || kill -TERM "$tsa" 2>/dev/null || true
    limited_end
    rm -rf "$scratch" "$inside_key"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# flip FILE OFFSET: the byte at OFFSET changed (XOR 1), whatever it was.
flip() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    [ -n "$byte" ] || { echo "flip: $1 has no byte at $2" >&2; return 1; }
    printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# steps SECONDS FUNCTION ARGS...: one of the release's own shell functions.
steps() {
    local seconds=$1
    shift
    limited "$seconds" "the release step $1" bash -c 'source scripts/lib/release-steps.sh && "$@"' steps "$@"
}

# A CA, and a publisher certificate it issued for code signing; a second CA
# whose trust must not verify it. (-subj for the names; no config file.)
make_ca() {
    limited 30 "openssl req" openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$scratch/$1.key" -out "$scratch/$1.pem" 2>/dev/null
}
make_ca ca "NBQ Throwaway Test CA"
make_ca other "NBQ Other Test CA"
limited 30 "openssl req" openssl req -newkey rsa:2048 -nodes -subj "/CN=NBQ Test Publisher/O=Throwaway" \
    -keyout "$scratch/publisher.key" -out "$scratch/publisher.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning \
    >"$scratch/publisher.ext"
limited 30 "openssl x509" openssl x509 -req -in "$scratch/publisher.csr" -CA "$scratch/ca.pem" -CAkey "$scratch/ca.key" \
    -set_serial 0x2c0de -days 2 -extfile "$scratch/publisher.ext" -out "$scratch/publisher.pem" 2>/dev/null
cat "$scratch/publisher.pem" "$scratch/ca.pem" >"$scratch/chain.pem"
export NBQ_SIGN_KEY="$scratch/publisher.key" NBQ_SIGN_CERT="$scratch/chain.pem"
unset NBQ_SIGN_TIMESTAMP_URL

epoch=$(steps 10 release_epoch)
echo "-- what the release accepts as a key and a certificate"
cat "$scratch/ca.pem" "$scratch/publisher.pem" >"$scratch/ca-first.pem"
mkdir -p "$(dirname "$inside_key")"
cp "$NBQ_SIGN_KEY" "$inside_key"
# case: what | NBQ_SIGN_KEY | NBQ_SIGN_CERT | NBQ_SIGN_TIMESTAMP_URL | status | what it says
refusals=(
    "a key without a certificate|$NBQ_SIGN_KEY|||2|signing needs both"
    "a certificate without a key||$NBQ_SIGN_CERT||2|signing needs both"
    "a timestamp server alone|||http://127.0.0.1:9/|2|NBQ_SIGN_TIMESTAMP_URL is set without"
    "another key than the certificate's|$scratch/other.key|$NBQ_SIGN_CERT||2|is not the key of the first certificate"
    "the chain with its CA first|$NBQ_SIGN_KEY|$scratch/ca-first.pem||2|is not the key of the first certificate"
    "a key kept inside the clone|$inside_key|$NBQ_SIGN_CERT||2|lies inside this clone"
    "neither variable||||1|"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r name key cert url want line <<<"$row"
    got=0
    NBQ_SIGN_KEY=$key NBQ_SIGN_CERT=$cert NBQ_SIGN_TIMESTAMP_URL=$url \
        steps 30 release_signing >"$scratch/refusal.out" 2>&1 </dev/null || got=$?
    said=$(cat "$scratch/refusal.out")
    if [ "$got" -ne "$want" ] || { [ -n "$line" ] && [[ $said != *"$line"* ]]; } ||
            { [ -z "$line" ] && [ -n "$said" ]; }; then
        fail "release_signing, $name: status $got (not $want), said: ${said:-nothing}"
    else
        pass "release_signing, $name: status $got${line:+, \"$line\"}"
    fi
done
rm -f "$inside_key"

# The key passes through osslsigncode and openssl, whose core dump would
# land in the clone: the release's steps turn core dumps off, whatever the
# caller allows.
cores=$( (ulimit -S -c "$(ulimit -H -c)" && echo "$(ulimit -c) $(steps 10 ulimit -c)") ) || cores=""
case $cores in
"0 "* | "") echo "note: core dumps cannot be allowed here (hard limit $(ulimit -H -c)): the steps' own limit not tried" ;;
*" 0") pass "the release's steps run with core dumps off (the caller allows ${cores% *})" ;;
*) fail "the release's steps allow core dumps while they hold the key: ulimit -c says ${cores#* }" ;;
esac

echo "-- signing nbq.exe as the release does"
steps 30 release_signing || { echo "FAILED: the release refuses the throwaway key and certificate"; exit 1; }
published=$scratch/published
zip=$published/nbq-1.0.0-win32.zip sig=$published/nbq-1.0.0-win32.sig
steps 60 release_publish "$exe" "$epoch" "$zip" "$scratch/release" >"$scratch/publish.log" 2>&1 ||
    { cat "$scratch/publish.log"; echo "FAILED: the release's signing step"; exit 1; }
signed=$scratch/release/nbq.exe
[ -s "$sig" ] || { echo "FAILED: no $sig beside the zip"; exit 1; }
pass "signed $(basename "$exe") ($(stat -c %s "$exe") -> $(stat -c %s "$signed") bytes), zip and .sig written"

# verify_against CA FILE: osslsigncode's verdict, its output in $scratch/verify.out.
verify_against() {
    limited 30 "osslsigncode verify" osslsigncode verify -CAfile "$1" -in "$2" >"$scratch/verify.out" 2>&1
}
if verify_against "$scratch/ca.pem" "$signed"; then
    pass "the signature verifies against the throwaway CA"
else
    tail -n 5 "$scratch/verify.out"
    fail "the signature does not verify against the CA that issued its certificate"
fi
# What the signature states: osslsigncode prints the time as "Dec 22 10:44:55 2026 GMT".
stated_time=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%b %e %H:%M:%S %Y GMT')
for expected in "Message digest algorithm  : SHA256" "Text description: NBQ" \
        "Signing time: $stated_time" "Subject: /CN=NBQ Test Publisher/O=Throwaway"; do
    if grep -qF -- "$expected" "$scratch/verify.out"; then
        pass "the signature says: $expected"
    else
        fail "the signature does not say \"$expected\"; it says: $(grep -E 'digest algorithm|description|Signing time|Subject' "$scratch/verify.out" | head -n 6 | tr -s ' \t' ' ' | paste -sd ';' -)"
    fi
done
if verify_against "$scratch/other.pem" "$signed"; then
    fail "the signature verifies against a CA that did not issue its certificate"
else
    pass "the signature does not verify against another CA"
fi

# A second later, so that a signing time taken from the clock would show.
sleep 1
steps 30 release_sign "$exe" "$epoch" "$scratch/again.exe"
if cmp -s "$scratch/again.exe" "$signed"; then
    pass "signing the same exe again gives the same bytes"
else
    fail "signing the same exe again gives other bytes: $(scripts/lib/pe.py compare "$signed" "$scratch/again.exe" | sed 's/^.* differ: //' || true)"
fi

# One byte of code changed after signing.
text_at=$(limited 30 "objdump -h" i686-w64-mingw32-objdump -h "$signed" | awk '$2 == ".text" { print $6; exit }')
text_at=$((0x$text_at + 64))
cp "$signed" "$scratch/changed.exe"
flip "$scratch/changed.exe" "$text_at"
if cmp -s "$scratch/changed.exe" "$signed"; then
    fail "the planted byte at $text_at changed nothing"
elif verify_against "$scratch/ca.pem" "$scratch/changed.exe"; then
    fail "a signed exe with one changed byte (offset $text_at) still verifies"
else
    pass "one changed byte (offset $text_at) fails verification: $(grep -m1 'MISMATCH' "$scratch/verify.out" | tr -s ' \t' ' ')"
fi

limited 30 "osslsigncode remove-signature" osslsigncode remove-signature -in "$signed" -out "$scratch/removed.exe" >/dev/null 2>&1 || true
if cmp -s "$scratch/removed.exe" "$exe"; then
    pass "removing the signature gives the unsigned exe, byte for byte"
else
    fail "removing the signature does not give the unsigned exe: $(scripts/lib/pe.py compare "$exe" "$scratch/removed.exe" 2>&1 | sed 's/^.* differ: //' || true)"
fi

echo "-- an RFC 3161 timestamp, from a local stand-in for a time-stamping authority"
make_ca tsa-root "NBQ Local TSA Root"
limited 30 "openssl req" openssl req -newkey rsa:2048 -nodes -subj "/CN=NBQ Local TSA" \
    -keyout "$scratch/tsa.key" -out "$scratch/tsa.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=critical,timeStamping >"$scratch/tsa.ext"
limited 30 "openssl x509" openssl x509 -req -in "$scratch/tsa.csr" -CA "$scratch/tsa-root.pem" -CAkey "$scratch/tsa-root.key" \
    -set_serial 0x75a -days 2 -extfile "$scratch/tsa.ext" -out "$scratch/tsa.pem" 2>/dev/null
echo 01 >"$scratch/tsa.serial"
printf '%s\n' "[ tsa_config ]" "serial = $scratch/tsa.serial" "crypto_device = builtin" \
    "signer_cert = $scratch/tsa.pem" "signer_key = $scratch/tsa.key" "signer_digest = sha256" \
    "default_policy = 1.3.6.1.4.1.55555.1" "digests = sha256" "accuracy = secs:1" \
    "ordering = yes" "tsa_name = no" "ess_cert_id_chain = no" "ess_cert_id_alg = sha256" \
    >"$scratch/tsa.cnf"
timeout 150 /usr/bin/python3 tests/release/local_tsa.py "$scratch/tsa.cnf" 120 \
    >"$scratch/tsa.port" 2>"$scratch/tsa.log" &
tsa=$!
for _ in $(seq 50); do [ -s "$scratch/tsa.port" ] && break; sleep 0.2; done
stamped=$scratch/timestamped
if ! [ -s "$scratch/tsa.port" ]; then
    fail "the local time-stamping authority did not start: $(cat "$scratch/tsa.log")"
elif ! NBQ_SIGN_TIMESTAMP_URL="http://127.0.0.1:$(cat "$scratch/tsa.port")/" \
        steps 60 release_publish "$exe" "$epoch" "$stamped/nbq-1.0.0-win32.zip" "$scratch/stamped-release" \
        >"$scratch/stamped.log" 2>&1; then
    fail "the release's signing step with NBQ_SIGN_TIMESTAMP_URL: $(tail -n 3 "$scratch/stamped.log")"
elif ! limited 30 "osslsigncode verify" osslsigncode verify -CAfile "$scratch/ca.pem" -TSA-CAfile "$scratch/tsa-root.pem" \
        -in "$scratch/stamped-release/nbq.exe" >"$scratch/stamped-verify.out" 2>&1; then
    fail "the timestamped signature does not verify: $(grep -iE 'error|fail' "$scratch/stamped-verify.out" | head -n 3)"
elif ! grep -q "Timestamp Server Signature verification: ok" "$scratch/stamped-verify.out" ||
        ! grep -qF "Signing time: $stated_time" "$scratch/stamped-verify.out"; then
    fail "the signature carries no verified timestamp beside the commit's signing time: $(grep -iE 'timestamp|signing time' "$scratch/stamped-verify.out" | head -n 4 | paste -sd ';' -)"
else
    pass "with NBQ_SIGN_TIMESTAMP_URL the signature carries the authority's verified timestamp and the commit's signing time"
fi
kill -TERM "$tsa" 2>/dev/null || true
wait "$tsa" 2>/dev/null || true
tsa=""

echo "-- scripts/verify-release.sh on the published pair and on forged copies"
# no_test: the rows whose forgery turned out to be none; they fail as such.
no_test=" "
# forgery ROW FORGED REAL [EXE]: the forgery of ROW is a file (FORGED made,
# and not REAL's bytes) and, with EXE (the signed exe it publishes), one
# that osslsigncode verify refuses against the publisher's CA: else the row
# would test nothing, or a forgery any check refuses.
forgery() {
    local row=$1 forged=$2 real=$3 exe=${4:-} why=""
    if [ ! -s "$forged" ]; then
        why="$forged was not made"
    elif cmp -s "$forged" "$real"; then
        why="$(basename "$forged") is $(basename "$real"), byte for byte"
    elif [ -n "$exe" ] && verify_against "$scratch/ca.pem" "$exe"; then
        why="osslsigncode verify accepts $(basename "$exe") against the publisher's CA"
    fi
    if [ -n "$why" ]; then
        no_test+="$row "
        fail "no test for \"$row\": $why"
    fi
}
# The copies an attacker or an accident could publish instead.
mkdir -p "$scratch/bad" "$scratch/unsigned"
cp "$sig" "$scratch/bad/flipped.sig"
size=$(stat -c %s "$sig")
# The signature value ends the DER (no timestamp): change a byte inside it.
flip "$scratch/bad/flipped.sig" $((size - 20))
steps 60 release_pack "$scratch/changed.exe" "$epoch" "$scratch/bad/changed-exe.zip" >/dev/null
NBQ_SIGN_CERT="$scratch/other.pem" NBQ_SIGN_KEY="$scratch/other.key" \
    steps 30 release_sign "$exe" "$epoch" "$scratch/bad/other-signer.exe"
limited 30 "osslsigncode extract-signature" osslsigncode extract-signature -in "$scratch/bad/other-signer.exe" -out "$scratch/bad/other.sig" >/dev/null
# The changed signature attached to the exe (attach-signature says it fails
# to verify, and writes the file all the same) and packed by the release's
# own step: zip, sum and .sig agree byte for byte, only the arithmetic fails.
limited 30 "osslsigncode attach-signature" osslsigncode attach-signature -sigin "$scratch/bad/flipped.sig" -in "$exe" \
    -out "$scratch/bad/flipped.exe" >/dev/null 2>&1 || true
[ ! -f "$scratch/bad/flipped.exe" ] ||
    steps 60 release_pack "$scratch/bad/flipped.exe" "$epoch" "$scratch/bad/flipped.zip" >/dev/null
# Another CA's certificate with the publisher's name and serial number,
# signing with the real publisher's certificate in its chain. Its extra
# extension makes it the longer, so that it sorts after the publisher's in
# the signature's set of certificates, the first a search by serial finds.
limited 30 "openssl req" openssl req -newkey rsa:2048 -nodes -subj "/CN=NBQ Test Publisher/O=Throwaway" \
    -keyout "$scratch/impostor.key" -out "$scratch/impostor.csr" 2>/dev/null
{ cat "$scratch/publisher.ext"; echo "subjectAltName=DNS:impostor.invalid"; } >"$scratch/impostor.ext"
limited 30 "openssl x509" openssl x509 -req -in "$scratch/impostor.csr" -CA "$scratch/other.pem" -CAkey "$scratch/other.key" \
    -set_serial 0x2c0de -days 2 -extfile "$scratch/impostor.ext" -out "$scratch/impostor.pem" 2>/dev/null
cat "$scratch/impostor.pem" "$scratch/publisher.pem" "$scratch/other.pem" >"$scratch/impostor-chain.pem"
NBQ_SIGN_CERT="$scratch/impostor-chain.pem" NBQ_SIGN_KEY="$scratch/impostor.key" \
    steps 60 release_publish "$exe" "$epoch" "$scratch/impostor/nbq-1.0.0-win32.zip" "$scratch/impostor-release" \
    >/dev/null 2>&1 || true
limited 30 "the stale-sum zip" /usr/bin/python3 - "$zip" "$scratch/bad/stale-sum.zip" "$scratch/changed.exe" <<'EOF'
import sys, zipfile
# Every entry kept (names, dates, attributes), nbq.exe swapped, its sum not.
source, out, exe = sys.argv[1:]
with zipfile.ZipFile(source) as z, zipfile.ZipFile(out, "w") as w:
    for info in z.infolist():
        data = open(exe, "rb").read() if info.filename == "nbq.exe" else z.read(info)
        w.writestr(info, data, compresslevel=9)
EOF
steps 60 release_pack "$exe" "$epoch" "$scratch/unsigned/nbq-1.0.0-win32.zip" >/dev/null
cp "$exe" "$scratch/unsigned/changed.exe"
flip "$scratch/unsigned/changed.exe" "$text_at"
steps 60 release_pack "$scratch/unsigned/changed.exe" "$epoch" "$scratch/unsigned/changed.zip" >/dev/null
# A zip that names another commit, its bytes otherwise this one's.
limited 30 "the other commit's zip" /usr/bin/python3 scripts/lib/release-zip.py release "$signed" docs/readme-ru.txt \
    0123456789abcdef0123456789abcdef01234567 "$epoch" "$scratch/bad/other-commit.zip" >/dev/null

# Certificates the publisher's CA may also have issued, each signing a
# release made with the release's own steps: the bytes all check, only
# the signer is no code-signing certificate valid now.
for kind in tls email subca expired; do
    limited 30 "a $kind certificate" /usr/bin/python3 tests/release/make_certificate.py "$scratch/ca.pem" "$scratch/ca.key" \
        "$kind" 0x2c0df "$scratch/$kind.key" "$scratch/$kind.pem"
    cat "$scratch/$kind.pem" "$scratch/ca.pem" >"$scratch/$kind-chain.pem"
    NBQ_SIGN_CERT="$scratch/$kind-chain.pem" NBQ_SIGN_KEY="$scratch/$kind.key" \
        steps 60 release_publish "$exe" "$epoch" "$scratch/$kind/nbq-1.0.0-win32.zip" "$scratch/$kind-release" >/dev/null 2>&1 || true
done
# A second signature nested in the publisher's, as osslsigncode -nest makes
# it, by a self-made root's certificate with the publisher's names and
# serial number: none of the publisher's signed bytes changes.
limited 30 "openssl req" openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=NBQ Test Publisher/O=Throwaway" \
    -set_serial 0x2c0de -keyout "$scratch/nest.key" -out "$scratch/nest.pem" 2>/dev/null
mkdir -p "$scratch/nested"
limited 30 "osslsigncode sign -nest" osslsigncode sign -nest -certs "$scratch/nest.pem" -key "$scratch/nest.key" -h sha256 \
    -time "$epoch" -in "$signed" -out "$scratch/nested/nbq.exe" >/dev/null 2>&1 || true
limited 30 "osslsigncode extract-signature" osslsigncode extract-signature -in "$scratch/nested/nbq.exe" \
    -out "$scratch/nested/nbq-1.0.0-win32.sig" >/dev/null 2>&1 || true
[ ! -f "$scratch/nested/nbq.exe" ] ||
    steps 60 release_pack "$scratch/nested/nbq.exe" "$epoch" "$scratch/nested/nbq-1.0.0-win32.zip" >/dev/null

# Timestamps that do not verify, packed like a timestamped release: the
# timestamped signature's timestamp moved onto another signer's signature
# (it stamps another signature value; onto the publisher's untimestamped
# one it would be no forgery, its signature value being the same bytes),
# and the timestamp with one byte of its authority's signature changed.
mkdir -p "$scratch/moved-stamp" "$scratch/broken-stamp"
limited 30 "the timestamp forgeries" /usr/bin/python3 - "$scratch/bad/other.sig" "$stamped/nbq-1.0.0-win32.sig" \
    "$scratch/moved-stamp/nbq-1.0.0-win32.sig" "$scratch/broken-stamp/nbq-1.0.0-win32.sig" <<'EOF' || true
import sys
from asn1crypto import cms
plain, stamped, moved, broken = sys.argv[1:]
def load(path):
    with open(path, "rb") as f:
        return cms.ContentInfo.load(f.read())
stamp = load(stamped)["content"]["signer_infos"][0]["unsigned_attrs"]
target = load(plain)
target["content"]["signer_infos"][0]["unsigned_attrs"] = stamp
with open(moved, "wb") as f:
    f.write(target.dump())
target = load(stamped)
token = target["content"]["signer_infos"][0]["unsigned_attrs"][0]["values"][0]
authority = token["content"]["signer_infos"][0]
value = bytearray(authority["signature"].native)
value[len(value) // 2] ^= 1
authority["signature"] = bytes(value)
with open(broken, "wb") as f:
    f.write(target.dump(force=True))
EOF
for forged in moved-stamp broken-stamp; do
    limited 30 "osslsigncode attach-signature" osslsigncode attach-signature -sigin "$scratch/$forged/nbq-1.0.0-win32.sig" \
        -in "$exe" -out "$scratch/$forged/nbq.exe" >/dev/null 2>&1 || true
    [ ! -f "$scratch/$forged/nbq.exe" ] ||
        steps 60 release_pack "$scratch/$forged/nbq.exe" "$epoch" "$scratch/$forged/nbq-1.0.0-win32.zip" >/dev/null
done

# The check kit beside a release: published with it, signed by another
# certificate, its changed signature attached and packed to match, without
# its .sig, around another nbq.exe (its sums made to match), and an
# unsigned release with its unsigned kit.
check_exe="$win/nbqcheck/nbq-check.exe"
kit_name=nbq-check-1.0.0-win32
for folder in kit kit-other kit-flipped kit-no-sig kit-other-nbq; do
    mkdir -p "$scratch/$folder"
    cp "$zip" "$sig" "$scratch/$folder/"
done
steps 60 release_kit_publish "$check_exe" "$signed" "$epoch" "$scratch/kit/$kit_name.zip" "$scratch/kit-release" >/dev/null
cp "$scratch/kit/$kit_name.zip" "$scratch/kit-no-sig/"
NBQ_SIGN_CERT="$scratch/other.pem" NBQ_SIGN_KEY="$scratch/other.key" \
    steps 60 release_kit_publish "$check_exe" "$signed" "$epoch" "$scratch/kit-other/$kit_name.zip" \
    "$scratch/kit-other-release" >/dev/null
cp "$scratch/kit/$kit_name.sig" "$scratch/kit-flipped/$kit_name.sig"
kit_sig_size=$(stat -c %s "$scratch/kit-flipped/$kit_name.sig")
flip "$scratch/kit-flipped/$kit_name.sig" $((kit_sig_size - 20))
limited 30 "osslsigncode attach-signature" osslsigncode attach-signature -sigin "$scratch/kit-flipped/$kit_name.sig" \
    -in "$check_exe" -out "$scratch/kit-flipped/flipped-check.exe" >/dev/null 2>&1 || true
[ ! -f "$scratch/kit-flipped/flipped-check.exe" ] ||
    steps 60 release_kit_pack "$scratch/kit-flipped/flipped-check.exe" "$signed" "$epoch" "$scratch/kit-flipped/$kit_name.zip" >/dev/null
steps 60 release_kit_publish "$check_exe" "$scratch/bad/other-signer.exe" "$epoch" "$scratch/kit-other-nbq/$kit_name.zip" \
    "$scratch/kit-other-nbq-release" >/dev/null
mkdir -p "$scratch/unsigned-kit"
cp "$scratch/unsigned/nbq-1.0.0-win32.zip" "$scratch/unsigned-kit/"
steps 60 release_kit_pack "$check_exe" "$exe" "$epoch" "$scratch/unsigned-kit/$kit_name.zip" >/dev/null

# The timestamped pair judged by the publisher's CA and the authority's root.
cat "$scratch/ca.pem" "$scratch/tsa-root.pem" >"$scratch/ca-and-tsa.pem"

fingerprint() { openssl x509 -in "$1" -noout -fingerprint -sha256 | sed 's/^.*=//'; }
publisher_print=$(fingerprint "$scratch/publisher.pem")
impostor_print=$(fingerprint "$scratch/impostor.pem")
impostor_zip=$scratch/impostor/nbq-1.0.0-win32.zip impostor_sig=$scratch/impostor/nbq-1.0.0-win32.sig
zip_hash=$(sha256sum "$zip" | cut -d' ' -f1)
kit_hash=$(sha256sum "$scratch/kit/$kit_name.zip" | cut -d' ' -f1)
other_hash=$(printf 'another zip' | sha256sum | cut -d' ' -f1)
other_print=$(fingerprint "$scratch/other.pem")
short=$(git rev-parse --short HEAD)

forgery "a signature with one changed byte" "$scratch/bad/flipped.sig" "$sig" "$scratch/bad/flipped.exe"
forgery "a changed signature attached and packed to match" "$scratch/bad/flipped.zip" "$zip" "$scratch/bad/flipped.exe"
for row in "another CA's certificate with the publisher's serial" \
        "another CA's certificate with the publisher's serial, and the publisher's CA"; do
    forgery "$row" "$impostor_zip" "$zip" "$scratch/impostor-release/nbq.exe"
done
forgery "another signer's signature" "$scratch/bad/other.sig" "$sig" "$scratch/bad/other-signer.exe"
forgery "an exe with one changed byte, its sum updated" "$scratch/bad/changed-exe.zip" "$zip" "$scratch/changed.exe"
forgery "an exe with one changed byte, its sum stale" "$scratch/bad/stale-sum.zip" "$zip" "$scratch/changed.exe"
forgery "an unsigned zip with one changed byte" "$scratch/unsigned/changed.zip" "$scratch/unsigned/nbq-1.0.0-win32.zip"
forgery "a zip that names another commit" "$scratch/bad/other-commit.zip" "$zip"
forgery "a check kit signed by another certificate" "$scratch/kit-other/$kit_name.zip" "$scratch/kit/$kit_name.zip" \
    "$scratch/kit-other-release/nbq-check.exe"
forgery "a check kit's changed signature attached and packed to match" "$scratch/kit-flipped/$kit_name.zip" \
    "$scratch/kit/$kit_name.zip" "$scratch/kit-flipped/flipped-check.exe"
forgery "a check kit around another nbq.exe, its sums made to match" "$scratch/kit-other-nbq/$kit_name.zip" \
    "$scratch/kit/$kit_name.zip" "$scratch/bad/other-signer.exe"
[ ! -e "$scratch/kit-no-sig/$kit_name.sig" ] ||
    forgery "a signed release whose kit has no .sig beside it" "$scratch/kit-no-sig/$kit_name.sig" "$sig"
# osslsigncode refuses these three as Windows would; a sub-CA's
# certificate it takes (seen), so that row's forgery is only made and new.
forgery "a TLS server certificate of the publisher's CA" "$scratch/tls/nbq-1.0.0-win32.zip" "$zip" "$scratch/tls-release/nbq.exe"
forgery "an e-mail certificate of the publisher's CA" "$scratch/email/nbq-1.0.0-win32.zip" "$zip" "$scratch/email-release/nbq.exe"
forgery "a code-signing certificate valid in 2001 and 2002 only" "$scratch/expired/nbq-1.0.0-win32.zip" "$zip" \
    "$scratch/expired-release/nbq.exe"
forgery "a sub-CA's certificate of the publisher's CA" "$scratch/subca/nbq-1.0.0-win32.zip" "$zip"
forgery "a second, nested signature" "$scratch/nested/nbq-1.0.0-win32.zip" "$zip"
forgery "another signature's timestamp" "$scratch/moved-stamp/nbq-1.0.0-win32.zip" "$zip"
forgery "a timestamp whose authority's signature has one changed byte" "$scratch/broken-stamp/nbq-1.0.0-win32.zip" \
    "$stamped/nbq-1.0.0-win32.zip"

# case: name | options (or -) | zip | sig (or -) | 0 to pass, 1 to fail | a
# line the output must hold | whose fingerprint it must print as the
# signer's (publisher, impostor or -; the other's must not show)
cases=(
    "the published pair|-|$zip|$sig|0|ok: this build with nbq-1.0.0-win32.sig attached is the zip's nbq.exe, byte for byte|publisher"
    "the published pair, its hash not given|-|$zip|$sig|0|== the bytes: what commit $short's release makes, signed with nbq-1.0.0-win32.sig; the release only if the SHA-256 values above are the published ones|publisher"
    "the published pair, trust not checked|-|$zip|$sig|0|== the signer: not checked: compare the certificate's SHA-256 above with the published fingerprint|publisher"
    "the published pair and its CA|--ca $scratch/ca.pem|$zip|$sig|0|ok: the zip's nbq.exe: the signer's certificate is for code signing (extended key usage codeSigning, digitalSignature, not a CA) and chains to ca.pem, every certificate of the chain valid on|publisher"
    "the published pair and another CA|--ca $scratch/other.pem|$zip|$sig|1|FAILED: the zip's nbq.exe: the CA certificate CN = NBQ Throwaway Test CA (depth 1 of the chain) is a self-signed root that other.pem does not hold|publisher"
    "the published pair with the published values|--sha256 $zip_hash --kit-sha256 $kit_hash --fingerprint $publisher_print --commit $short|$scratch/kit/nbq-1.0.0-win32.zip|$scratch/kit/nbq-1.0.0-win32.sig|0|== the bytes: the release of commit $short, signed with nbq-1.0.0-win32.sig, with $kit_name.zip|publisher"
    "a published hash that is another's|--sha256 $other_hash|$zip|$sig|1|FAILED: the zip's SHA-256 is $zip_hash, not the published $other_hash|publisher"
    "a published fingerprint that is another's|--fingerprint $other_print|$zip|$sig|1|FAILED: the signer's certificate has the SHA-256 fingerprint $(printf '%s' "$publisher_print" | tr -d :), not the published|publisher"
    "a published commit that is another's|--commit 0123456|$zip|$sig|1|FAILED: the zip names commit $(git rev-parse HEAD), not the published 0123456|publisher"
    "a zip that names another commit|-|$scratch/bad/other-commit.zip|$sig|1|FAILED: the zip names commit 0123456789abcdef0123456789abcdef01234567; this clone is at|-"
    "a timestamped pair|-|$stamped/nbq-1.0.0-win32.zip|$stamped/nbq-1.0.0-win32.sig|0|ok: the zip is the one this commit's release makes around that exe, byte for byte|publisher"
    "a timestamped pair and the publisher's CA alone|--ca $scratch/ca.pem|$stamped/nbq-1.0.0-win32.zip|$stamped/nbq-1.0.0-win32.sig|0|note: the zip's nbq.exe: the timestamp does not count, since the timestamp's authority was issued by no certificate in ca.pem|publisher"
    "a timestamped pair, its CA and the authority's root|--ca $scratch/ca-and-tsa.pem|$stamped/nbq-1.0.0-win32.zip|$stamped/nbq-1.0.0-win32.sig|0|(the time of its timestamp, whose authority ca-and-tsa.pem trusts)|publisher"
    "a signature with one changed byte|-|$zip|$scratch/bad/flipped.sig|1|FAILED: this build with flipped.sig attached is the zip's nbq.exe, byte for byte: no|-"
    "a changed signature attached and packed to match|-|$scratch/bad/flipped.zip|$scratch/bad/flipped.sig|1|FAILED: the signature of the zip's nbq.exe does not verify: the signature over the signer's signed attributes does not verify|-"
    "another CA's certificate with the publisher's serial|-|$impostor_zip|$impostor_sig|0|certificate issuer   CN = NBQ Other Test CA|impostor"
    "another CA's certificate with the publisher's serial, and the publisher's CA|--ca $scratch/ca.pem|$impostor_zip|$impostor_sig|1|FAILED: the zip's nbq.exe: the CA certificate CN = NBQ Other Test CA (depth 1 of the chain) is a self-signed root that ca.pem does not hold|impostor"
    "another signer's signature|-|$zip|$scratch/bad/other.sig|1|FAILED: this build with other.sig attached is the zip's nbq.exe, byte for byte: no|-"
    "an exe with one changed byte, its sum updated|-|$scratch/bad/changed-exe.zip|$sig|1|FAILED: the signature of the zip's nbq.exe does not verify: the file's Authenticode digest|-"
    "an exe with one changed byte, its sum stale|-|$scratch/bad/stale-sum.zip|$sig|1|FAILED: the zip's SHA256SUMS.txt says|-"
    "a TLS server certificate of the publisher's CA|--ca $scratch/ca.pem|$scratch/tls/nbq-1.0.0-win32.zip|$scratch/tls/nbq-1.0.0-win32.sig|1|FAILED: the zip's nbq.exe: the signer's certificate is not for code signing: its extended key usage is serverAuth|-"
    "an e-mail certificate of the publisher's CA|--ca $scratch/ca.pem|$scratch/email/nbq-1.0.0-win32.zip|$scratch/email/nbq-1.0.0-win32.sig|1|FAILED: the zip's nbq.exe: the signer's certificate is not for code signing: its extended key usage is emailProtection|-"
    "a sub-CA's certificate of the publisher's CA|--ca $scratch/ca.pem|$scratch/subca/nbq-1.0.0-win32.zip|$scratch/subca/nbq-1.0.0-win32.sig|1|FAILED: the zip's nbq.exe: the signer's certificate is a CA's (basic constraints CA:TRUE), not a code-signing certificate|-"
    "a code-signing certificate valid in 2001 and 2002 only|--ca $scratch/ca.pem|$scratch/expired/nbq-1.0.0-win32.zip|$scratch/expired/nbq-1.0.0-win32.sig|1|FAILED: the zip's nbq.exe: the signer's certificate is valid from 2001-01-01 00:00:00 UTC to 2002-12-31 00:00:00 UTC, not on|-"
    "another signature's timestamp|-|$scratch/moved-stamp/nbq-1.0.0-win32.zip|$scratch/moved-stamp/nbq-1.0.0-win32.sig|1|FAILED: the signature of the zip's nbq.exe does not verify: the signature's timestamp does not verify: the timestamp is not over this signature|-"
    "a timestamp whose authority's signature has one changed byte|-|$scratch/broken-stamp/nbq-1.0.0-win32.zip|$scratch/broken-stamp/nbq-1.0.0-win32.sig|1|FAILED: the signature of the zip's nbq.exe does not verify: the signature's timestamp does not verify: the signature over the timestamp's authority's signed attributes does not verify|-"
    "a second, nested signature|-|$scratch/nested/nbq-1.0.0-win32.zip|$scratch/nested/nbq-1.0.0-win32.sig|1|FAILED: the signature of the zip's nbq.exe does not verify: the signature carries a second, nested signature|-"
    "the signed zip without its signature|-|$zip|-|1|FAILED: the zip's nbq.exe is this build, byte for byte: no|-"
    "an unsigned zip alone|-|$scratch/unsigned/nbq-1.0.0-win32.zip|-|0|ok: the zip's nbq.exe is this build, byte for byte|-"
    "an unsigned zip with one changed byte|-|$scratch/unsigned/changed.zip|-|1|FAILED: the zip's nbq.exe is this build, byte for byte: no, first difference at section .text|-"
    "the published pair with its check kit|-|$scratch/kit/nbq-1.0.0-win32.zip|$scratch/kit/nbq-1.0.0-win32.sig|0|ok: $kit_name.zip's nbq-check.exe is signed by the same certificate as the zip's nbq.exe|publisher"
    "a check kit signed by another certificate|-|$scratch/kit-other/nbq-1.0.0-win32.zip|$scratch/kit-other/nbq-1.0.0-win32.sig|1|FAILED: $kit_name.zip's nbq-check.exe is not signed by the certificate of the zip's nbq.exe|-"
    "a check kit's changed signature attached and packed to match|-|$scratch/kit-flipped/nbq-1.0.0-win32.zip|$scratch/kit-flipped/nbq-1.0.0-win32.sig|1|FAILED: the signature of $kit_name.zip's nbq-check.exe does not verify|-"
    "a signed release whose kit has no .sig beside it|-|$scratch/kit-no-sig/nbq-1.0.0-win32.zip|$scratch/kit-no-sig/nbq-1.0.0-win32.sig|1|FAILED: no $kit_name.sig beside $kit_name.zip|publisher"
    "a check kit around another nbq.exe, its sums made to match|-|$scratch/kit-other-nbq/nbq-1.0.0-win32.zip|$scratch/kit-other-nbq/nbq-1.0.0-win32.sig|1|FAILED: $kit_name.zip's nbq.exe is the zip's, byte for byte: no|-"
    "an unsigned zip with its check kit|-|$scratch/unsigned-kit/nbq-1.0.0-win32.zip|-|0|ok: $kit_name.zip is the one this commit's release makes around these programs, byte for byte|-"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name options case_zip case_sig want line signer <<<"$row"
    case $no_test in *" $name "*) continue ;; esac
    args=()
    # shellcheck disable=SC2206 # the options are words without blanks
    [ "$options" = - ] || args+=($options)
    args+=("$case_zip")
    [ "$case_sig" = - ] || args+=("$case_sig")
    got=0
    limited 180 "verify-release.sh, $name" scripts/verify-release.sh "${args[@]}" >"$scratch/verify-release.out" 2>"$scratch/verify-release.err" || got=$?
    cat "$scratch/verify-release.out" "$scratch/verify-release.err" >>"$scratch/printed.txt"
    # Every signer named (the kit's too, when one lies beside the zip).
    named=$(sed -n 's/^certificate SHA-256  //p' "$scratch/verify-release.out" | sort -u)
    case $signer in
    publisher) expected_print=$publisher_print ;;
    impostor) expected_print=$impostor_print ;;
    *) expected_print="" ;;
    esac
    if [ "$got" -eq 124 ]; then
        fail "verify-release.sh, $name: no verdict within 180 s"
    elif { [ "$want" -eq 0 ] && [ "$got" -ne 0 ]; } || { [ "$want" -ne 0 ] && [ "$got" -ne 1 ]; }; then
        sed 's/^/    /' "$scratch/verify-release.out" "$scratch/verify-release.err"
        fail "verify-release.sh, $name: exit $got"
    elif ! grep -qF -- "$line" "$scratch/verify-release.out"; then
        sed 's/^/    /' "$scratch/verify-release.out"
        fail "verify-release.sh, $name: no line \"$line\""
    elif [ -n "$expected_print" ] && [ "$named" != "$expected_print" ]; then
        sed 's/^/    /' "$scratch/verify-release.out"
        fail "verify-release.sh, $name: it names the signer's fingerprint as ${named:-nothing}, not the $signer's $expected_print"
    else
        pass "verify-release.sh, $name: exit $got, \"$line\"${expected_print:+, the fingerprint of the $signer}"
    fi
done

# What the release prints to publish, and the command it prints, run as a
# recipient would: it checks every value against the files.
steps 30 release_publish_these "$scratch/kit/nbq-1.0.0-win32.zip" "$scratch/kit/$kit_name.zip" \
    "$scratch/kit/nbq-1.0.0-win32.sig" >"$scratch/publish-these.out"
command=$(sed -n 's/^check with: //p' "$scratch/publish-these.out")
for expected in "commit  $(git rev-parse HEAD)" "nbq-1.0.0-win32.zip  SHA-256 $zip_hash" \
        "$kit_name.zip  SHA-256 $kit_hash" "certificate SHA-256 fingerprint  $publisher_print"; do
    grep -qxF -- "$expected" "$scratch/publish-these.out" || fail "the release's \"publish these\" has no line \"$expected\""
done
# shellcheck disable=SC2086 # the command's words, as printed
if [ -z "$command" ]; then
    fail "the release's \"publish these\" prints no command to check with"
elif limited 180 "the printed command" $command >"$scratch/printed-command.out" 2>&1 &&
        grep -qxF "== the signer: the published certificate (its fingerprint)" "$scratch/printed-command.out" &&
        grep -qxF "== the bytes: the release of commit $short, signed with nbq-1.0.0-win32.sig, with $kit_name.zip" \
            "$scratch/printed-command.out"; then
    pass "the command the release prints to publish checks the published pair, its kit, hashes and fingerprint"
else
    sed 's/^/    /' "$scratch/printed-command.out"
    fail "the command the release prints to publish does not accept the published pair: $command"
fi
cat "$scratch/publish-these.out" >>"$scratch/printed.txt"

# What release.sh prints of the certificate, and nothing of the key.
steps 30 release_certificate >"$scratch/certificate.out"
if grep -qx "certificate subject  CN = NBQ Test Publisher, O = Throwaway" "$scratch/certificate.out" &&
        grep -qx "certificate SHA-256  $publisher_print" "$scratch/certificate.out"; then
    pass "the release names the certificate by subject and SHA-256 fingerprint"
else
    fail "the release names the certificate as: $(cat "$scratch/certificate.out")"
fi
cat "$scratch/publish.log" "$scratch/certificate.out" >>"$scratch/printed.txt"
if grep -qF -f <(grep -v -- '-----' "$NBQ_SIGN_KEY") "$scratch/printed.txt" ||
        grep -qE 'PRIVATE KEY|BEGIN CERTIFICATE' "$scratch/printed.txt"; then
    fail "the release's steps or verify-release.sh printed the key or a whole certificate"
else
    pass "nothing printed holds the key or a whole certificate ($(wc -l <"$scratch/printed.txt") lines looked at)"
fi

echo "-- the signed nbq.exe under Wine: one acquisition"
if NBQ_SIGNED_EXE="$signed" NBQ_WIN_BUILD_DIR="$win" NBQ_WINE_RUN_DIR=build/signing-run \
        limited 150 "the signed nbq.exe under Wine" scripts/with-wine.sh /usr/bin/python3 scripts/lib/run-unittests.py \
        tests/release signed_acquisition.py >"$scratch/wine.log" 2>&1; then
    pass "the signed nbq.exe reads a report under Wine"
else
    cat "$scratch/wine.log"
    fail "the signed nbq.exe under Wine"
fi

if [ "$failures" -ne 0 ]; then
    echo "signing: $failures check(s) failed" >&2
    exit 1
fi
