# shellcheck shell=bash
# One run at a time in a checkout, sourced by ./test after wine-harness.sh.
#
#   run_lock LOCK DIR...   takes LOCK (a file) on descriptor 9, which
#                          everything the script starts inherits, and
#                          writes the script's pid into it; first, when it
#                          is held, ends what holds it, or refuses
#
# A lock that lives in a descriptor lives as long as the last process that
# holds it: a run killed outright (kill -9) leaves its CTest and the tests
# under it running, in sessions of their own, and they keep the lock. The
# next run finds the pid in LOCK gone, so what still holds the lock is
# left over: it ends those processes' sessions (TERM, KILL 5 s later), then
# whatever they left in the harnesses of DIR... (harness_reap: Wine's
# servers and services, displays, simulators, mounts), and goes on. When
# that pid still runs and holds the lock, the run is alive: it refuses,
# naming it and how to stop it.

# The pids of the processes that hold LOCK open, this shell and its
# ancestors apart.
_run_lock_holders() {
    local own
    own=$(_harness_own_line)
    {
        find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" -printf '%h\n' 2>/dev/null |
            cut -d/ -f3 | sort -un | grep -vxF "$own"
    } 9>&- || true
}

# Every process of the sessions of PIDS but this shell's own session.
_run_lock_sessions() {
    local pid sid own_sid
    own_sid=$(ps -o sid= -p $$ | tr -d ' ')
    for pid in "$@"; do
        sid=$(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ')
        if [ -n "$sid" ] && [ "$sid" != "$own_sid" ]; then
            ps -o pid= -s "$sid" | tr -d ' '
        else
            echo "$pid"
        fi
    done | sort -un | grep -vxF "$(_harness_own_line)" || true
}

run_lock() {
    local lock=$1 owner holders pids
    shift
    exec 9>>"$lock"
    if ! flock -n 9; then
        owner=$(head -n 1 "$lock" 2>/dev/null || true)
        holders=$(_run_lock_holders "$(realpath "$lock")")
        if [ -n "$owner" ] && printf '%s\n' "$holders" | grep -qxF "$owner"; then
            echo "./test: an earlier run still runs in this checkout:" >&2
            ps -o pid=,args= -p "$owner" >&2 || true
            echo "./test: stop it with: kill -TERM $owner (it ends all it started), then run again" >&2
            return 1
        fi
        if [ -n "$holders" ]; then
            pids=$(_run_lock_sessions $holders)
            echo "== ending what an earlier, killed run left in this checkout:" >&2
            # shellcheck disable=SC2086 # one pid a word
            ps -o pid=,args= -p "$(echo $pids | tr ' ' ,)" >&2 || true
            # shellcheck disable=SC2086
            kill -TERM $pids 2>/dev/null || true
            for _ in $(seq 1 50); do
                [ -n "$(_run_lock_holders "$(realpath "$lock")")" ] || break
                sleep 0.1
            done
            # shellcheck disable=SC2086
            kill -KILL $pids 2>/dev/null || true
        fi
    fi
    harness_reap "$@"
    if ! flock -w 10 9; then
        echo "./test: $lock is still held by: $(_run_lock_holders "$(realpath "$lock")" | paste -sd' ' -)" >&2
        return 1
    fi
    printf '%s\n' "$$" >"$lock"
}
