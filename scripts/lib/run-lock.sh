# shellcheck shell=bash
# One run at a time in a checkout, sourced by ./test after wine-harness.sh.
#
#   run_lock LOCK DIR...   takes LOCK (a file) on descriptor 9, which
#                          everything the script starts inherits, writes the
#                          script's pid into it and marks the run: it exports
#                          NBQ_TEST_LOCK, LOCK's full path, which every
#                          process the run starts inherits; first, when LOCK
#                          is held, ends what a killed run left, or refuses
#
# A lock that lives in a descriptor lives as long as the last process that
# holds it: a run killed outright (kill -9) leaves its CTest and the tests
# under it running, in sessions of their own, and they keep the lock. The
# next run finds the pid in LOCK gone, so what still holds the lock is
# left over: it ends every process the mark names as that checkout's run's
# (TERM, KILL 5 s later), then whatever they left in the harnesses of DIR...
# (harness_reap: Wine's servers and services, displays, simulators,
# mounts), and goes on. A process without the mark is never ended, even one
# that has LOCK open (a `tail -f` of it in another terminal): it is named,
# and when it holds the lock itself the run refuses. When the pid in LOCK
# still runs and holds the lock, the run is alive: it refuses, naming it
# and how to stop it.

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

# The pids of the processes marked as a run of LOCK's, this shell and its
# ancestors apart.
_run_lock_marked() {
    local own
    own=$(_harness_own_line)
    grep -lzxF "NBQ_TEST_LOCK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 |
        sort -un | grep -vxF "$own" || true
}

run_lock() {
    local lock=$1 path owner holders marked unmarked
    shift
    exec 9>>"$lock"
    path=$(realpath "$lock")
    if ! flock -n 9; then
        owner=$(head -n 1 "$lock" 2>/dev/null || true)
        holders=$(_run_lock_holders "$path")
        if [ -n "$owner" ] && printf '%s\n' "$holders" | grep -qxF "$owner"; then
            echo "./test: an earlier run still runs in this checkout:" >&2
            ps -o pid=,args= -p "$owner" >&2 || true
            echo "./test: stop it with: kill -TERM $owner (it ends all it started), then run again" >&2
            return 1
        fi
        marked=$(_run_lock_marked "$path")
        if [ -n "$marked" ]; then
            echo "== ending what an earlier, killed run left in this checkout:" >&2
            # shellcheck disable=SC2086 # one pid a word
            ps -o pid=,args= -p "$(echo $marked | tr ' ' ,)" >&2 || true
            # shellcheck disable=SC2086
            kill -TERM $marked 2>/dev/null || true
            for _ in $(seq 1 50); do
                [ -n "$(_run_lock_marked "$path")" ] || break
                sleep 0.1
            done
            # shellcheck disable=SC2086
            kill -KILL $(_run_lock_marked "$path") 2>/dev/null || true
        fi
        unmarked=$(_run_lock_holders "$path" | grep -vxF "$(_run_lock_marked "$path")" || true)
        if [ -n "$unmarked" ]; then
            echo "./test: left running, as no run of this checkout's started them: $(echo $unmarked)" >&2
        fi
    fi
    harness_reap "$@"
    if ! flock -w 10 9; then
        echo "./test: $lock is still held by: $(_run_lock_holders "$path" | paste -sd' ' -)" >&2
        return 1
    fi
    printf '%s\n' "$$" >"$lock"
    export NBQ_TEST_LOCK=$path
}
