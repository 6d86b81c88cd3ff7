# shellcheck shell=bash
# Sourced by the scripts whose steps each have a time limit (the Wine
# harness, the release checks):
#
#   limited SECONDS WHAT COMMAND...   runs COMMAND under timeout (TERM at
#                                     SECONDS, KILL 5 s later) and returns
#                                     its status; when the limit ended it,
#                                     says "WHAT did not finish within
#                                     SECONDS s" on stderr
#   limited_end                       ends the step that runs (TERM, which
#                                     timeout passes on) and waits for it:
#                                     for the caller's stop and clean-up
#
# COMMAND runs in the background and is waited for, so that a stop reaches
# the caller at once (a shell acts on a trapped signal only between
# foreground commands); timeout puts it in a process group of its own, out
# of reach of a terminal's Ctrl-C, and nothing ends it when the caller dies:
# a caller that can be stopped ends it with limited_end. Its standard input stays the caller's (<&0: a background
# command of a shell without job control would read /dev/null).

_limited_pid=""
limited() {
    local seconds=$1 what=$2 status=0
    shift 2
    timeout -k 5 "$seconds" "$@" <&0 &
    _limited_pid=$!
    wait "$_limited_pid" || status=$?
    _limited_pid=""
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "$what did not finish within $seconds s" >&2
    fi
    return "$status"
}

limited_end() {
    [ -n "$_limited_pid" ] || return 0
    kill -TERM "$_limited_pid" 2>/dev/null || true
    wait "$_limited_pid" 2>/dev/null || true
    _limited_pid=""
}
