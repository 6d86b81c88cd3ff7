# Wine harness, sourced by the test and run scripts.
#
#   harness_start DIR   fresh win32 prefix under DIR (Russian locale, unmanaged
#                       X11 windows), one persistent wineserver, an Xvfb display
#   harness_stop        stops the server and the display
#
# Everything lives under DIR, so nothing from an earlier run is reused.

_harness_xvfb_pid=""

harness_env() {
    export WINEARCH=win32 WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml="
}

_harness_free_display() {
    local n
    for n in $(seq 90 199); do
        if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

harness_start() {
    local dir=$1
    harness_env
    mkdir -p "$dir"
    export NBQ_RUN_DIR
    NBQ_RUN_DIR=$(cd "$dir" && pwd)
    export WINEPREFIX="$NBQ_RUN_DIR/prefix"
    rm -rf "$WINEPREFIX"

    if [ -z "${NBQ_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
        local n
        n=$(_harness_free_display)
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$NBQ_RUN_DIR/xvfb.log" 2>&1 &
        _harness_xvfb_pid=$!
        export DISPLAY=":$n"
        local i
        for i in $(seq 1 100); do
            [ -e "/tmp/.X11-unix/X${n}" ] && break
            sleep 0.05
        done
    fi

    wineboot -i >"$NBQ_RUN_DIR/wineboot.log" 2>&1
    wineserver -w
    # Without a window manager, closing a managed top-level window costs 2 s.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
    wineserver -p
    # The first program on a fresh server starts Wine's own services, which
    # inherit its standard handles and live as long as the server. Start
    # them here, on /dev/null, so they never hold a test's output pipe open
    # (CTest waits for that pipe to close).
    wine reg query 'HKCU\Software\Wine\X11 Driver' </dev/null >/dev/null 2>&1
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

# Name shared by the interface key and the dosdevices symlink, without "##?#".
_harness_printer_link_name() {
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
        name=$(_harness_printer_link_name "$vid" "$pid" "$serial")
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
    name=$(_harness_printer_link_name "$vid" "$pid" "$serial")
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
