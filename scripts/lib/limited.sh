# shellcheck shell=bash
# Sourced by the scripts whose steps each have a time limit (the Wine
# harness, the release checks):
#
#   limited SECONDS WHAT COMMAND...   runs COMMAND under timeout (TERM at
#                                     SECONDS, KILL 5 s later) and returns
#                                     its status; when the limit ended it,
#                                     says "WHAT did not finish within
#                                     SECONDS s" on stderr
#
# COMMAND runs in the background and is waited for, so that a stop reaches
# the caller at once (a shell acts on a trapped signal only between
# foreground commands); _limited_pid names it meanwhile, for the caller's
# clean-up to end. Its standard input stays the caller's (<&0: a background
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
