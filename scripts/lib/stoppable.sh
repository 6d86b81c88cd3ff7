# Sourced by scripts that run long commands: a stop (Ctrl-C at a terminal,
# SIGTERM or SIGHUP to the script) ends the command that runs and all it
# started, then the script.
#
#   stoppable COMMAND...   runs COMMAND in a session of its own and returns
#                          its status; on a stop, every process of that
#                          session gets SIGTERM, and SIGKILL if it still
#                          runs 5 s later
#
# The script's EXIT trap runs after the session is gone: the place to end
# what left the session, such as daemons.
#
# A shell that waits for a command in the foreground acts on a trapped signal
# only after that command ends, and a terminal's Ctrl-C reaches only the
# foreground process group; so the command runs in the background, in a
# session of its own, and the trap passes the stop on.

_stoppable_pid=""
# The processes of the session, also those that made a process group of
# their own in it (timeout does).
_stoppable_members() {
    ps -o pid= -s "$_stoppable_pid" 2>/dev/null | tr -d ' ' || true
}

_stoppable_signal() {
    local pids
    pids=$(_stoppable_members)
    # shellcheck disable=SC2086 # one pid a word
    [ -z "$pids" ] || kill -s "$1" $pids 2>/dev/null || true
}

_stoppable_stop() {
    local signal=$1 status=$2
    trap '' INT TERM HUP
    if [ -n "$_stoppable_pid" ]; then
        _stoppable_signal TERM
        for _ in $(seq 1 50); do
            [ -n "$(_stoppable_members)" ] || break
            sleep 0.1
        done
        _stoppable_signal KILL
    fi
    echo "== stopped by SIG$signal" >&2
    exit "$status"
}

trap '_stoppable_stop INT 130' INT
trap '_stoppable_stop TERM 143' TERM
trap '_stoppable_stop HUP 129' HUP

stoppable() {
    local status=0
    # Not a process group leader (a background child of a shell without job
    # control never is), so setsid makes the session without forking: $! is
    # the session's id.
    setsid "$@" &
    _stoppable_pid=$!
    wait "$_stoppable_pid" || status=$?
    _stoppable_pid=""
    return $status
}
