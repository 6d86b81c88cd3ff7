# Wine harness, sourced by the test and run scripts.
#
#   harness_start DIR   fresh prefix under DIR in the configuration below
#                       (unmanaged X11 windows), one persistent wineserver,
#                       an Xvfb display of its own
#   harness_describe    the configuration as the prefix reports it, e.g.
#                       "32-bit prefix, Windows 7, ru_RU.UTF-8, 96 DPI"
#   harness_stop        stops the server and the display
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
# harness_start exports NBQ_WINE_ACP, the ANSI code page the prefix chose.
#
# Everything lives under DIR, so nothing from an earlier run is reused, and
# several harnesses with different DIRs run side by side without meeting.

_harness_xvfb_pid=""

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
# same moment never race for one number.
_harness_start_display() {
    local fifo=$NBQ_RUN_DIR/display-number n=""
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" \
        >"$NBQ_RUN_DIR/xvfb.log" 2>&1 &
    _harness_xvfb_pid=$!
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$n" ]; then
        echo "Xvfb did not start:" >&2
        cat "$NBQ_RUN_DIR/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$n"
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
    export WINEPREFIX="$NBQ_RUN_DIR/prefix"
    rm -rf "$WINEPREFIX"

    if [ -z "${NBQ_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
        _harness_start_display || return
    fi

    wineboot -i >"$NBQ_RUN_DIR/wineboot.log" 2>&1
    wineserver -w
    # Without a window manager, closing a managed top-level window costs 2 s.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    # Each Wine process reads the resolution when it starts.
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "${NBQ_WINE_DPI:-96}" /f >/dev/null 2>&1
    if [ -n "$version" ]; then
        wine winecfg -v "$version" >/dev/null 2>&1
        if [ "$(_harness_query winecfg -v)" != "$version" ]; then
            echo "Wine does not report $version after winecfg -v $version" >&2
            return 1
        fi
    fi
    wineserver -w
    wineserver -p
    # The first program on a fresh server starts Wine's own services, which
    # inherit its standard handles and live as long as the server. Start
    # them here, on /dev/null, so they never hold a test's output pipe open
    # (CTest waits for that pipe to close).
    wine reg query 'HKCU\Software\Wine\X11 Driver' </dev/null >/dev/null 2>&1
    export NBQ_WINE_ACP
    NBQ_WINE_ACP=$(_harness_reg_value 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' ACP)
}

# A Wine program's output, its carriage returns dropped.
_harness_query() {
    wine "$@" </dev/null 2>/dev/null | tr -d '\r'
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

harness_stop() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k >/dev/null 2>&1 || true
        # Gone for good before returning, so a harness_start that follows
        # at once finds no old server for the same prefix.
        wineserver -w >/dev/null 2>&1 || true
    fi
    if [ -n "$_harness_xvfb_pid" ]; then
        kill "$_harness_xvfb_pid" >/dev/null 2>&1 || true
        wait "$_harness_xvfb_pid" 2>/dev/null || true
        _harness_xvfb_pid=""
    fi
}

# Simulated USB printers. Wine's SetupAPI lists a present USB printer
# interface when four registry keys exist, and opens DevicePath\PIPE0x through
# a lower-case symlink in dosdevices; the symlink points at a directory whose
# FIFOs PIPE00/PIPE01 the simulator (or a test) serves.
#
#   harness_printer_attach VID PID SERIAL DIR [VID PID SERIAL DIR ...]
#   harness_printer_detach SERIAL [SERIAL ...]
#   harness_printer_detach_all
#
# Each call is one `wine reg import` against the running server, so the next
# Wine process sees the change at once. What is attached is recorded under
# $WINEPREFIX/nbq-printers (one file per serial) so detach knows what to undo.

_harness_usbprint_class='{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}'
_harness_usbprint_iface='{28d78fad-5a12-11d1-ae5b-0000f803a8c2}'
_harness_hklm_ccs='HKEY_LOCAL_MACHINE\System\CurrentControlSet'

_harness_lower() {
    printf '%s' "$1" | tr '[:upper:]' '[:lower:]'
}

_harness_upper() {
    printf '%s' "$1" | tr '[:lower:]' '[:upper:]'
}

# Path of a Linux file as Wine programs see it (drive Z: is /).
_harness_win_path() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}

# Imports a generated .reg file into the running server.
_harness_reg_import() {
    local file=$1
    if ! wine reg import "$(_harness_win_path "$file")" >"$file.log" 2>&1; then
        echo "wine reg import failed:" >&2
        cat "$file.log" >&2
        return 1
    fi
}

_harness_printer_records() {
    printf '%s/nbq-printers' "$WINEPREFIX"
}

# Name shared by the interface key and the dosdevices symlink, without "##?#":
#   harness_printer_link_name VID PID SERIAL
# Wine lower-cases the device path's first component before it looks in
# dosdevices, so the name is all lower case.
harness_printer_link_name() {
    local vid pid serial
    vid=$(_harness_lower "$1")
    pid=$(_harness_lower "$2")
    serial=$(_harness_lower "$3")
    printf 'usb#vid_%s&pid_%s#%s#%s' "$vid" "$pid" "$serial" "$_harness_usbprint_iface"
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
        local vid pid serial dir instance name key
        vid=$(_harness_upper "${args[i]}")
        pid=$(_harness_upper "${args[i + 1]}")
        serial=${args[i + 2]}
        dir=${args[i + 3]}
        mkdir -p "$dir" || return 1
        dir=$(cd "$dir" && pwd)
        instance="USB\\VID_${vid}&PID_${pid}\\${serial}"
        name=$(harness_printer_link_name "$vid" "$pid" "$serial")
        key="${_harness_hklm_ccs}\\Control\\DeviceClasses\\${_harness_usbprint_class}\\##?#${name}"
        {
            printf '[%s\\Enum\\%s]\r\n' "$_harness_hklm_ccs" "$instance"
            # Any class GUID will do; this is the printer class.
            printf '"ClassGUID"="{4d36e979-e325-11ce-bfc1-08002be10318}"\r\n\r\n'
            printf '[%s]\r\n"DeviceInstance"="%s"\r\n\r\n' "$key" "${instance//\\/\\\\}"
            printf '[%s\\#]\r\n\r\n' "$key"
            # Without Linked=1 the interface is not "present".
            printf '[%s\\#\\Control]\r\n"Linked"=dword:00000001\r\n\r\n' "$key"
        } >>"$reg"
        # A name over 255 bytes cannot be a symlink; such a printer is only
        # ever seen through SetupAPI (its path does not fit the detail record).
        if [ ${#name} -le 255 ]; then
            ln -sfn "$dir" "$WINEPREFIX/dosdevices/$name" || return 1
        fi
        printf '%s\n%s\n%s\n%s\n' "$vid" "$pid" "$serial" "$dir" \
            >"$records/$(_harness_lower "$serial")"
    done
    _harness_reg_import "$reg" || return 1
    rm -f "$reg" "$reg.log"
}

# Appends the deletions for one recorded printer to a .reg file.
_harness_printer_forget() {
    local record=$1 reg=$2 vid pid serial dir name
    { read -r vid; read -r pid; read -r serial; read -r dir; } <"$record"
    name=$(harness_printer_link_name "$vid" "$pid" "$serial")
    printf '[-%s\\Enum\\USB\\VID_%s&PID_%s\\%s]\r\n\r\n' "$_harness_hklm_ccs" "$vid" "$pid" \
        "$serial" >>"$reg"
    printf '[-%s\\Control\\DeviceClasses\\%s\\##?#%s]\r\n\r\n' "$_harness_hklm_ccs" \
        "$_harness_usbprint_class" "$name" >>"$reg"
    rm -f "$WINEPREFIX/dosdevices/$name" "$record"
}

harness_printer_detach() {
    : "${WINEPREFIX:?WINEPREFIX is not set: call harness_start first}"
    local records reg serial record found=0 missing=0
    records=$(_harness_printer_records)
    mkdir -p "$records"
    reg=$(mktemp "$records/detach.XXXXXX.reg")
    printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$reg"
    for serial in "$@"; do
        record="$records/$(_harness_lower "$serial")"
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
