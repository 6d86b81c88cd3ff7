# shellcheck shell=bash
# The steps a release is made of, sourced from the top of a checkout by
# scripts/release.sh, which makes a release, by scripts/verify-release.sh,
# which makes it again to check a published one, and by the tests that sign.
#
#   release_epoch              the last commit's time (seconds): every date in
#                              the zip and the signing time
#   release_commit             the last commit's id, which both zips' readmes
#                              name
#   release_zip_name EXE       dist/nbq-VERSION-win32.zip, VERSION from EXE's
#                              version block
#   release_pack EXE EPOCH ZIP writes the zip around EXE and fails unless it
#                              holds the three files, EXE's bytes and their sum
#   release_signing            true when NBQ_SIGN_KEY and NBQ_SIGN_CERT are set,
#                              false when neither is; fails, saying why, when
#                              only one is, or when either cannot be used
#   release_sign IN EPOCH OUT  signs IN into OUT with that key and certificate
#   release_certificate        the signing certificate's subject and SHA-256
#                              fingerprint, one line each
#   release_sign_detached EXE EPOCH SIGNED SIG WORK
#                              EXE signed into SIGNED and its signature alone
#                              into SIG; fails unless SIG attached to EXE gives
#                              SIGNED and SIGNED without it gives EXE
#   release_publish EXE EPOCH ZIP WORK
#                              what a signed release publishes: EXE signed
#                              (WORK/nbq.exe) in ZIP, and beside it ZIP's name
#                              with .sig, the signature alone
#   release_publish_these ZIP KIT [SIG]
#                              prints, in one block, what the distributor
#                              publishes beside the files: the commit, both
#                              zips' SHA-256, the certificate's fingerprint
#                              (with SIG), and the verify-release.sh command
#                              that checks them all
#
# The private key is handed to osslsigncode by its file name only: nothing
# here reads it into a variable, prints it or copies it. osslsigncode and
# openssl hold it in memory, though, and a core dump of either would write
# it into the working folder, the clone: whoever sources these steps has
# core dumps off.

ulimit -c 0

release_epoch() {
    git log -1 --format=%ct
}

release_commit() {
    git rev-parse HEAD
}

release_zip_name() {
    local version
    version=$(scripts/lib/pe.py version "$1") || return
    echo "dist/nbq-$version-win32.zip"
}

release_pack() {
    local exe=$1 epoch=$2 zip=$3
    mkdir -p "$(dirname "$zip")"
    /usr/bin/python3 scripts/lib/release-zip.py release "$exe" docs/readme-ru.txt "$(release_commit)" "$epoch" "$zip" \
        >/dev/null || return
    /usr/bin/python3 scripts/lib/release-check.py holds "$zip" "$exe"
}

release_signing() {
    local key=${NBQ_SIGN_KEY:-} cert=${NBQ_SIGN_CERT:-} top name file
    if [ -z "$key" ] && [ -z "$cert" ]; then
        if [ -n "${NBQ_SIGN_TIMESTAMP_URL:-}" ]; then
            echo "release: NBQ_SIGN_TIMESTAMP_URL is set without NBQ_SIGN_KEY and NBQ_SIGN_CERT" >&2
            return 2
        fi
        return 1
    fi
    if [ -z "$key" ] || [ -z "$cert" ]; then
        echo "release: signing needs both NBQ_SIGN_KEY (PEM private key) and NBQ_SIGN_CERT (PEM certificate chain)" >&2
        return 2
    fi
    top=$(pwd -P)
    for name in NBQ_SIGN_KEY NBQ_SIGN_CERT; do
        file=${!name}
        if [ ! -r "$file" ] || [ ! -f "$file" ]; then
            echo "release: $name: no readable file $file" >&2
            return 2
        fi
        # A key or certificate kept in the clone is one `git add` from being
        # committed, and one `rm -rf build dist` from being lost.
        case $(realpath "$file")/ in
        "$top"/*)
            echo "release: $name lies inside this clone ($file); keep it outside" >&2
            return 2
            ;;
        esac
    done
    if ! command -v osslsigncode >/dev/null; then
        echo "release: signing needs osslsigncode (scripts/setup.sh installs it)" >&2
        return 2
    fi
    # The key must be the certificate's: compare the public halves, quietly.
    local from_cert from_key
    from_cert=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) || {
        echo "release: NBQ_SIGN_CERT holds no PEM certificate" >&2
        return 2
    }
    from_key=$(openssl pkey -in "$key" -pubout 2>/dev/null) || {
        echo "release: NBQ_SIGN_KEY is no PEM private key openssl can read" >&2
        return 2
    }
    if [ "$from_cert" != "$from_key" ]; then
        echo "release: NBQ_SIGN_KEY is not the key of the first certificate in NBQ_SIGN_CERT" >&2
        return 2
    fi
    return 0
}

release_sign() {
    local in=$1 epoch=$2 out=$3 log
    local timestamp=()
    [ -z "${NBQ_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$NBQ_SIGN_TIMESTAMP_URL")
    log=$(mktemp)
    rm -f "$out"
    # RSA signatures over the same digest and attributes are the same bytes,
    # so with the signing time pinned to the commit, signing is repeatable;
    # only a timestamp (the server's own time and serial) differs per run.
    if ! osslsigncode sign -certs "$NBQ_SIGN_CERT" -key "$NBQ_SIGN_KEY" -h sha256 -n NBQ \
            -time "$epoch" "${timestamp[@]}" -in "$in" -out "$out" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log" "$out"
        echo "release: signing failed" >&2
        return 1
    fi
    rm -f "$log"
}

release_certificate() {
    openssl x509 -in "$NBQ_SIGN_CERT" -noout -subject |
        sed 's/^subject=/certificate subject  /'
    openssl x509 -in "$NBQ_SIGN_CERT" -noout -fingerprint -sha256 |
        sed 's/^.*Fingerprint=/certificate SHA-256  /'
}

# release_sign_detached EXE EPOCH SIGNED SIG WORK: SIGNED is EXE signed,
# SIG its signature alone, and what is published is checked to give the
# signed file back from the tested one, as its check will: SIG attached to
# EXE, and SIGNED without its signature. (attach-signature also checks the
# chain against the system's CAs and complains, harmlessly, about a private
# CA; only the bytes count here.)
release_sign_detached() {
    local exe=$1 epoch=$2 signed=$3 sig=$4 work=$5 name
    name=$(basename "$signed" .exe)
    mkdir -p "$work" "$(dirname "$sig")"
    release_sign "$exe" "$epoch" "$signed" || return
    rm -f "$sig" "$work/$name-attached.exe" "$work/$name-removed.exe"
    osslsigncode extract-signature -in "$signed" -out "$sig" >"$work/$name-extract.log" 2>&1 ||
        { cat "$work/$name-extract.log" >&2; return 1; }
    osslsigncode attach-signature -sigin "$sig" -in "$exe" -out "$work/$name-attached.exe" \
        >"$work/$name-attach.log" 2>&1 || true
    if ! cmp -s "$work/$name-attached.exe" "$signed"; then
        cat "$work/$name-attach.log" >&2
        echo "release: $sig attached to $exe does not give the signed exe" >&2
        return 1
    fi
    osslsigncode remove-signature -in "$signed" -out "$work/$name-removed.exe" >/dev/null 2>&1 || true
    if ! cmp -s "$work/$name-removed.exe" "$exe"; then
        echo "release: the signed $(basename "$exe") without its signature is not $exe" >&2
        return 1
    fi
}

release_publish() {
    local exe=$1 epoch=$2 zip=$3 work=$4
    release_sign_detached "$exe" "$epoch" "$work/nbq.exe" "${zip%.zip}.sig" "$work" || return
    release_pack "$work/nbq.exe" "$epoch" "$zip"
}

release_publish_these() {
    local zip=$1 kit=$2 sig=${3:-} zip_hash kit_hash print
    zip_hash=$(sha256sum "$zip" | cut -d' ' -f1)
    kit_hash=$(sha256sum "$kit" | cut -d' ' -f1)
    echo "== publish these beside $(basename "$zip"), $(basename "$kit")${sig:+, $(basename "$sig") and $(basename "${kit%.zip}.sig")}:"
    echo "commit  $(release_commit)"
    echo "$(basename "$zip")  SHA-256 $zip_hash"
    echo "$(basename "$kit")  SHA-256 $kit_hash"
    if [ -n "$sig" ]; then
        print=$(release_certificate | sed -n 's/^certificate SHA-256  //p')
        echo "certificate SHA-256 fingerprint  $print"
        echo "check with: scripts/verify-release.sh --sha256 $zip_hash --kit-sha256 $kit_hash --fingerprint $print $zip $sig"
    else
        echo "check with: scripts/verify-release.sh --sha256 $zip_hash --kit-sha256 $kit_hash $zip"
    fi
}

# --- The check kit -----------------------------------------------------------
# dist/nbq-check-VERSION-win32.zip, beside the release: in a folder
# nbq-check/, nbq-check.exe, the release's own nbq.exe bytes, the kit's
# readme (nbqcheck/kit-readme.txt) and their sums (scripts/lib/release-zip.py).
#
#   release_kit_name EXE       dist/nbq-check-VERSION-win32.zip, VERSION from
#                              EXE's version block (nbq.exe's)
#   release_kit_pack CHECK NBQ EPOCH ZIP
#                              writes the kit around CHECK and NBQ and fails
#                              unless it holds their bytes and sums
#   release_kit_publish CHECK NBQ EPOCH ZIP WORK
#                              the signed kit: CHECK signed (WORK/nbq-check.exe)
#                              with the release's key, NBQ (the signed
#                              nbq.exe) beside it, and ZIP's name with .sig
#                              beside ZIP, the signature alone; fails unless
#                              that signature attached to CHECK gives the
#                              signed file and the signed file without it
#                              gives CHECK

release_kit_name() {
    local version
    version=$(scripts/lib/pe.py version "$1") || return
    echo "dist/nbq-check-$version-win32.zip"
}

release_kit_pack() {
    local check=$1 nbq=$2 epoch=$3 zip=$4
    mkdir -p "$(dirname "$zip")"
    /usr/bin/python3 scripts/lib/release-zip.py kit "$check" "$nbq" nbqcheck/kit-readme.txt "$(release_commit)" \
        "$epoch" "$zip" >/dev/null || return
    /usr/bin/python3 scripts/lib/release-check.py kit-holds "$zip" "$check" "$nbq"
}

release_kit_publish() {
    local check=$1 nbq=$2 epoch=$3 zip=$4 work=$5
    release_sign_detached "$check" "$epoch" "$work/nbq-check.exe" "${zip%.zip}.sig" "$work" || return
    release_kit_pack "$work/nbq-check.exe" "$nbq" "$epoch" "$zip"
}
