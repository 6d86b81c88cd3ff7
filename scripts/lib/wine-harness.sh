# Wine harness, sourced by the test and run scripts.
#
#   harness_start DIR   fresh prefix under DIR in the configuration below
#                       (unmanaged X11 windows, no crash dialog), one
#                       persistent wineserver, an Xvfb display of its own;
#                       first ends whatever an earlier run left in DIR
#   harness_describe    the configuration as the prefix reports it, e.g.
#                       "32-bit prefix, Windows 7, ru_RU.UTF-8, 96 DPI"
#   harness_save_env    writes the harness's environment to DIR/harness.env,
#                       for processes that join it later (wine-fixture.sh)
#   harness_stop        ends the server, the display and every process
#                       started inside the harness (harness_reap DIR)
#   harness_reap DIR... ends every process whose environment says it was
#                       started in the harness of DIR or of a folder below it,
#                       unmounts what a killed test left mounted there and
#                       removes the Wine servers' folders under /tmp
#
# The configuration comes from the environment; unset, it is the prefix the
# tests always ran in (32-bit, Wine's default version, Russian, 96 DPI):
#   NBQ_WINE_ARCH     32, or 64: a win64 prefix, where 32-bit programs such
#                     as nbq.exe run in WoW64
#   NBQ_WINE_WINDOWS  the Windows version Wine reports: xp, vista, 7, 8, 8.1
#                     or 10 (Wine 8 knows no Windows 11); empty: Wine's default
#   NBQ_WINE_LOCALE   the locale Wine runs in (ru_RU.UTF-8); its language sets
#                     the ANSI code page (1251 for Russian, 1252 for en_US)
#   NBQ_WINE_DPI      the screen resolution in dots per inch (96)
# harness_settings names them, for the scripts that clear them so that their
# configurations come from no caller (./test, scripts/compat.sh).
# harness_start exports NBQ_WINE_ACP, the ANSI code page the prefix chose,
# and NBQ_RUN_DIR, DIR as an absolute path. Every process started inside the
# harness inherits NBQ_RUN_DIR (Wine's server and services included), which
# is how harness_reap finds them, even after the shell that started them is
# gone.
#
# Every Wine step has a time limit (limited, scripts/lib/limited.sh), so a
# prefix that hangs fails the start, named, instead of waiting for ever.
# Every Wine step reads /dev/null.
#
# Everything lives under DIR, so nothing from an earlier run is reused, and
# several harnesses with different DIRs run side by side without meeting.

# The settings above; a new one is added here, and the scripts that clear
# them all (./test, scripts/compat.sh) follow.
harness_settings=(NBQ_WINE_ARCH NBQ_WINE_WINDOWS NBQ_WINE_LOCALE NBQ_WINE_DPI)

# shellcheck source=limited.sh
source "$(dirname "${BASH_SOURCE[0]}")/limited.sh"

harness_env() {
    case ${NBQ_WINE_ARCH:-32} in
    32) export WINEARCH=win32 ;;
    64) export WINEARCH=win64 ;;
    *) echo "NBQ_WINE_ARCH must be 32 or 64, not ${NBQ_WINE_ARCH}" >&2; return 2 ;;
    esac
    local locale=${NBQ_WINE_LOCALE:-ru_RU.UTF-8}
    export WINEDEBUG=-all LANG=$locale LC_ALL=$locale
    export WINEDLLOVERRIDES="mscoree,mshtml="
}

# winecfg's name of a Windows version; XP in a 64-bit prefix is XP x64.
_harness_winecfg_version() {
    case $1 in
    xp) [ "$WINEARCH" = win64 ] && echo winxp64 || echo winxp ;;
    vista) echo vista ;;
    7) echo win7 ;;
    8) echo win8 ;;
    8.1) echo win81 ;;
    10) echo win10 ;;
    *) echo "NBQ_WINE_WINDOWS: no Windows version '$1' (xp, vista, 7, 8, 8.1, 10)" >&2; return 2 ;;
    esac
}

# Xvfb on a display it picks itself (-displayfd), so harnesses started at the
# same moment never race for one number. It holds none of the caller's
# descriptors, so it may outlive the shell that started it (a CTest set-up).
_harness_start_display() {
    local fifo=$NBQ_RUN_DIR/display-number n=""
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" \
        </dev/null >"$NBQ_RUN_DIR/xvfb.log" 2>&1 &
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$n" ]; then
        echo "Xvfb did not start within 20 s:" >&2
        cat "$NBQ_RUN_DIR/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$n"
}

# A registry value set in the running prefix.
_harness_reg_add() {
    limited 60 "wine reg add $1 /v $2" wine reg add "$1" /v "$2" /t "$3" /d "$4" /f \
        </dev/null >/dev/null 2>&1
}

harness_start() {
    local dir=$1
    harness_env || return
    local version=""
    if [ -n "${NBQ_WINE_WINDOWS:-}" ]; then
        version=$(_harness_winecfg_version "$NBQ_WINE_WINDOWS") || return
    fi
    mkdir -p "$dir"
    export NBQ_RUN_DIR
    NBQ_RUN_DIR=$(cd "$dir" && pwd)
    harness_reap "$NBQ_RUN_DIR"
    export WINEPREFIX="$NBQ_RUN_DIR/prefix"
    rm -rf "$WINEPREFIX" "$NBQ_RUN_DIR/harness.env"

    if [ -z "${NBQ_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
        _harness_start_display || return
    fi

    limited 120 "wineboot -i (a new prefix)" wineboot -i \
        </dev/null >"$NBQ_RUN_DIR/wineboot.log" 2>&1 || { cat "$NBQ_RUN_DIR/wineboot.log" >&2; return 1; }
    limited 60 "wineserver -w after wineboot" wineserver -w </dev/null || return
    # Without a window manager, closing a managed top-level window costs 2 s.
    _harness_reg_add 'HKCU\Software\Wine\X11 Driver' Managed REG_SZ N || return
    # A program that crashes ends at once, with a backtrace on its error
    # output, instead of waiting for a click in Wine's crash dialog.
    _harness_reg_add 'HKCU\Software\Wine\WineDbg' ShowCrashDialog REG_DWORD 0 || return
    # Each Wine process reads the resolution when it starts.
    _harness_reg_add 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "${NBQ_WINE_DPI:-96}" || return
    if [ -n "$version" ]; then
        limited 60 "winecfg -v $version" wine winecfg -v "$version" </dev/null >/dev/null 2>&1 || return
        if [ "$(_harness_query winecfg -v)" != "$version" ]; then
            echo "Wine does not report $version after winecfg -v $version" >&2
            return 1
        fi
    fi
    limited 60 "wineserver -w after the settings" wineserver -w </dev/null || return
    limited 30 "wineserver -p" wineserver -p </dev/null >/dev/null 2>&1 || return
    # The first program on a fresh server starts Wine's own services, which
    # inherit its standard handles and live as long as the server. Start
    # them here, on /dev/null, so they never hold a test's output pipe open
    # (CTest waits for that pipe to close).
    limited 60 "the first Wine program on the new server" \
        wine reg query 'HKCU\Software\Wine\X11 Driver' </dev/null >/dev/null 2>&1 || return
    export NBQ_WINE_ACP
    NBQ_WINE_ACP=$(_harness_reg_value 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' ACP)
    [ -n "$NBQ_WINE_ACP" ] || { echo "the prefix names no ANSI code page" >&2; return 1; }
}

# A Wine program's output, its carriage returns dropped.
_harness_query() {
    limited 60 "wine $*" wine "$@" </dev/null 2>/dev/null | tr -d '\r'
}

# The data of one registry value.
_harness_reg_value() {
    _harness_query reg query "$1" /v "$2" | awk -v name="$2" '$1 == name { print $NF }'
}

harness_describe() {
    local arch=32 version dpi
    [ "$WINEARCH" = win64 ] && arch=64
    case $(_harness_query winecfg -v) in
    winxp | winxp64) version=XP ;;
    vista) version=Vista ;;
    win7) version=7 ;;
    win8) version=8 ;;
    win81) version=8.1 ;;
    win10) version=10 ;;
    *) version="($(_harness_query winecfg -v))" ;;
    esac
    dpi=$(( $(_harness_reg_value 'HKCU\Control Panel\Desktop' LogPixels) ))
    printf '%s-bit prefix, Windows %s, %s, %s DPI\n' "$arch" "$version" "$LANG" "$dpi"
}

harness_save_env() {
    export -p | grep -E '^declare -x (WINE[A-Z]*|DISPLAY|LANG|LC_ALL|NBQ_[A-Z_]*)=' \
        >"$NBQ_RUN_DIR/harness.env"
}

# The pids of this shell and its ancestors, which harness_reap spares.
_harness_own_line() {
    local pid=$BASHPID
    while [ "${pid:-0}" -gt 1 ]; do
        printf '%s\n' "$pid"
        pid=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null) || break
    done
}

# Every other process whose NBQ_RUN_DIR is DIR or lies below it.
_harness_pids_in() {
    local pattern own
    pattern="^NBQ_RUN_DIR=$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')(/.*)?\$"
    own=$(_harness_own_line)
    grep -lzE "$pattern" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 |
        grep -vxF "$own" || true
}

harness_reap() {
    local dir pids left signal prefix prefixes
    for dir in "$@"; do
        [ -d "$dir" ] || continue
        dir=$(cd "$dir" && pwd)
        # A killed test's mount first: nothing below it is touched before.
        _harness_unmount_in "$dir"
        prefixes=$(_harness_prefixes_in "$dir")
        # Wine's server ends its own processes first, when it still answers.
        for prefix in $prefixes; do
            if [ -S "$(_harness_server_socket "$prefix")" ]; then
                WINEPREFIX="$prefix" timeout -k 2 10 wineserver -k >/dev/null 2>&1 || true
            fi
        done
        for signal in TERM KILL; do
            pids=$(_harness_pids_in "$dir")
            [ -n "$pids" ] || break
            # shellcheck disable=SC2086 # one pid a word
            kill -s "$signal" $pids 2>/dev/null || true
            for _ in $(seq 1 30); do
                left=$(for pid in $pids; do if [ -e "/proc/$pid" ]; then echo "$pid"; fi; done)
                [ -n "$left" ] || break
                sleep 0.1
            done
        done
        # A test that was mounting while it was ended.
        _harness_unmount_in "$dir"
        # The servers' folders under /tmp (socket and lock), which a server
        # leaves behind however it ends.
        for prefix in $prefixes; do
            _harness_server_folder "$prefix" | xargs -r rm -rf
        done
    done
}

# The Wine prefixes below DIR, one a line: every harness keeps its own in
# RUN_DIR/prefix, and a prefix that ever had a server holds the file
# "wineserver". (No blanks in these paths.)
_harness_prefixes_in() {
    find "$1" -maxdepth 4 -path '*/prefix/wineserver' -type f -printf '%h\n' 2>/dev/null || true
}

# Debian's Wine 8 keeps a server's socket in a folder it makes with mkdtemp,
# ${TMPDIR:-/tmp}/wine-XXXXXX, whose name it writes into the prefix (the
# file "wineserver"), then in server-DEV-INODE below it, after the prefix's
# device and inode. Prints that folder; nothing when the prefix names none.
_harness_server_folder() {
    local name
    name=$(cat "$1/wineserver" 2>/dev/null) || return 0
    case $name in
    wine-??????) printf '%s/%s\n' "${TMPDIR:-/tmp}" "$name" ;;
    esac
}

# Unmounts what a test mounted below DIR and could not unmount itself,
# having been ended first (the end-to-end test of an export onto a full
# disk mounts a small file system over the prefix's TEMP). mountinfo writes
# a blank in a path as \040; deepest first.
_harness_unmount_in() {
    local escaped=${1// /\\040} target
    D="$escaped/" awk 'index($5, ENVIRON["D"]) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
        while read -r target; do
            umount -l "$(printf '%b' "$target")" 2>/dev/null || true
        done
}

# The socket of the wineserver of a prefix, empty when there is none.
_harness_server_socket() {
    local folder inode
    folder=$(_harness_server_folder "$1")
    [ -n "$folder" ] || return 0
    inode=$(stat -c '%d-%i' "$1" 2>/dev/null | awk -F- '{ printf "%x-%x", $1, $2 }') || return 0
    [ -n "$inode" ] || return 0
    printf '%s/server-%s/socket' "$folder" "$inode"
}

harness_stop() {
    [ -n "${NBQ_RUN_DIR:-}" ] || return 0
    harness_reap "$NBQ_RUN_DIR"
}

# Simulated USB printers, attached as scripts/lib/printer-attachment.txt
# says (the registry keys, and a link in dosdevices to a directory whose
# FIFOs PIPE00/PIPE01 the simulator, or a test, serves).
#
#   harness_printer_attach VID PID SERIAL DIR [VID PID SERIAL DIR ...]
#   harness_printer_detach SERIAL [SERIAL ...]
#   harness_printer_detach_all
#   harness_printer_link_name VID PID SERIAL
#
# Each call is one `wine reg import` against the running server, so the next
# Wine process sees the change at once. What is attached is recorded under
# $WINEPREFIX/nbq-printers (one file per serial) so detach knows what to undo.

declare -A _harness_attachment=()
_harness_attachment_values=()
while read -r _harness_row _harness_text; do
    case $_harness_row in
    '' | '#'*) ;;
    value) _harness_attachment_values+=("$_harness_text") ;;
    *) _harness_attachment[$_harness_row]=$_harness_text ;;
    esac
done <"$(dirname "${BASH_SOURCE[0]}")/printer-attachment.txt"
unset _harness_row _harness_text

# A text of the table with its placeholders filled in for one printer:
#   _harness_fill TEXT VID PID SERIAL
_harness_fill() {
    local text=$1 vid=$2 pid=$3 serial=$4 out="" token name value
    while [[ $text =~ ^([^%]*)%([A-Za-z-]+)%(.*)$ ]]; do
        out+=${BASH_REMATCH[1]}
        token=${BASH_REMATCH[2]}
        text=${BASH_REMATCH[3]}
        name=${token,,}
        case $name in
        vid) value=$vid ;;
        pid) value=$pid ;;
        serial) value=$serial ;;
        *)
            [ -n "${_harness_attachment[$name]+set}" ] ||
                { echo "printer-attachment.txt: no row $name" >&2; return 1; }
            value=$(_harness_fill "${_harness_attachment[$name]}" "$vid" "$pid" "$serial") || return
            ;;
        esac
        if [ "$token" = "${token^^}" ]; then
            value=${value^^}
        elif [ "$token" = "${token,,}" ]; then
            value=${value,,}
        fi
        out+=$value
    done
    printf '%s' "$out$text"
}

# Path of a Linux file as Wine programs see it (drive Z: is /).
_harness_win_path() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}

# Imports a generated .reg file into the running server.
_harness_reg_import() {
    local file=$1
    if ! limited 60 "wine reg import" wine reg import "$(_harness_win_path "$file")" \
        </dev/null >"$file.log" 2>&1; then
        echo "wine reg import failed:" >&2
        cat "$file.log" >&2
        return 1
    fi
}

_harness_printer_records() {
    printf '%s/nbq-printers' "$WINEPREFIX"
}

harness_printer_link_name() {
    _harness_fill "%Link%" "$1" "$2" "$3"
}

# Appends one printer's keys and values to a .reg file.
_harness_printer_reg_values() {
    local vid=$1 pid=$2 serial=$3 reg=$4 row key subkey name type data path
    for row in "${_harness_attachment_values[@]}"; do
        read -r key subkey name type data <<<"$row"
        path=$(_harness_fill "%${key^}%" "$vid" "$pid" "$serial") || return
        [ "$subkey" = . ] || path+="\\$subkey"
        data=$(_harness_fill "$data" "$vid" "$pid" "$serial") || return
        printf '[HKEY_LOCAL_MACHINE\\%s]\r\n' "$path"
        case $type in
        sz) printf '"%s"="%s"\r\n\r\n' "$name" "${data//\\/\\\\}" ;;
        dword) printf '"%s"=dword:%08x\r\n\r\n' "$name" "$data" ;;
        *) echo "printer-attachment.txt: no value type $type" >&2; return 1 ;;
        esac
    done >>"$reg"
}

# Appends the removal of one printer's keys to a .reg file.
_harness_printer_reg_removal() {
    local vid=$1 pid=$2 serial=$3 reg=$4 row key rest seen=" "
    for row in "${_harness_attachment_values[@]}"; do
        read -r key rest <<<"$row"
        case $seen in *" $key "*) continue ;; esac
        seen+="$key "
        printf '[-HKEY_LOCAL_MACHINE\\%s]\r\n\r\n' \
            "$(_harness_fill "%${key^}%" "$vid" "$pid" "$serial")" >>"$reg" || return
    done
}

harness_printer_attach() {
    : "${WINEPREFIX:?WINEPREFIX is not set: call harness_start first}"
    if [ $# -eq 0 ] || [ $(($# % 4)) -ne 0 ]; then
        echo "usage: harness_printer_attach VID PID SERIAL DIR [VID PID SERIAL DIR ...]" >&2
        return 2
    fi
    local records reg
    records=$(_harness_printer_records)
    mkdir -p "$records"
    reg=$(mktemp "$records/attach.XXXXXX.reg")
    printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$reg"
    local args=("$@") i
    for ((i = 0; i < ${#args[@]}; i += 4)); do
        local vid pid serial dir name
        vid=${args[i]}
        pid=${args[i + 1]}
        serial=${args[i + 2]}
        dir=${args[i + 3]}
        mkdir -p "$dir" || return 1
        dir=$(cd "$dir" && pwd)
        _harness_printer_reg_values "$vid" "$pid" "$serial" "$reg" || return 1
        name=$(harness_printer_link_name "$vid" "$pid" "$serial")
        # A name over 255 bytes cannot be a symlink; such a printer is only
        # ever seen through SetupAPI (its path does not fit the detail record).
        if [ ${#name} -le 255 ]; then
            ln -sfn "$dir" "$WINEPREFIX/dosdevices/$name" || return 1
        fi
        printf '%s\n%s\n%s\n%s\n' "$vid" "$pid" "$serial" "$dir" \
            >"$records/${serial,,}"
    done
    _harness_reg_import "$reg" || return 1
    rm -f "$reg" "$reg.log"
}

# Appends the deletions for one recorded printer to a .reg file.
_harness_printer_forget() {
    local record=$1 reg=$2 vid pid serial dir
    { read -r vid; read -r pid; read -r serial; read -r dir; } <"$record"
    _harness_printer_reg_removal "$vid" "$pid" "$serial" "$reg" || return
    rm -f "$WINEPREFIX/dosdevices/$(harness_printer_link_name "$vid" "$pid" "$serial")" "$record"
}

harness_printer_detach() {
    : "${WINEPREFIX:?WINEPREFIX is not set: call harness_start first}"
    local records reg serial record found=0 missing=0
    records=$(_harness_printer_records)
    mkdir -p "$records"
    reg=$(mktemp "$records/detach.XXXXXX.reg")
    printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$reg"
    for serial in "$@"; do
        record="$records/${serial,,}"
        if [ -f "$record" ]; then
            _harness_printer_forget "$record" "$reg"
            found=1
        else
            echo "no simulated printer with serial $serial is attached" >&2
            missing=1
        fi
    done
    if [ $found -eq 1 ]; then
        _harness_reg_import "$reg" || return 1
    fi
    rm -f "$reg" "$reg.log"
    return $missing
}

harness_printer_detach_all() {
    : "${WINEPREFIX:?WINEPREFIX is not set: call harness_start first}"
    local records reg record found=0
    records=$(_harness_printer_records)
    [ -d "$records" ] || return 0
    reg=$(mktemp "$records/detach.XXXXXX.reg")
    printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$reg"
    for record in "$records"/*; do
        case $record in *.reg | *.log) continue ;; esac
        [ -f "$record" ] || continue
        _harness_printer_forget "$record" "$reg"
        found=1
    done
    if [ $found -eq 1 ]; then
        _harness_reg_import "$reg" || return 1
    fi
    rm -f "$reg" "$reg.log"
}
