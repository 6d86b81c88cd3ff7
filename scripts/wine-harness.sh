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
}

harness_stop() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ -n "$_harness_xvfb_pid" ]; then
        kill "$_harness_xvfb_pid" >/dev/null 2>&1 || true
        wait "$_harness_xvfb_pid" 2>/dev/null || true
        _harness_xvfb_pid=""
    fi
}
