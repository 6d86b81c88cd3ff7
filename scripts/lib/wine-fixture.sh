#!/usr/bin/env bash
# A Wine test environment (scripts/lib/wine-harness.sh) that outlives the
# command that made it, for CTest fixtures: one test starts it, the tests
# that require the fixture run inside it, one test ends it.
#
#   wine-fixture.sh start RUN_DIR [SETTING=VALUE...]
#                                          a fresh harness in RUN_DIR, in the
#                                          configuration the settings give
#                                          (harness_settings, NBQ_WINE_*; the
#                                          caller's own are cleared); prints
#                                          "== Wine: <configuration>"
#   wine-fixture.sh run RUN_DIR COMMAND... COMMAND in that harness's environment
#   wine-fixture.sh stop RUN_DIR           ends every process of the harness
#                                          (also of every harness below
#                                          RUN_DIR: `stop build/tests` ends
#                                          what a stopped ctest of the
#                                          end-to-end layer left)
#
# start first ends what an earlier run left in RUN_DIR, so a run that was
# killed costs the next one nothing. NBQ_NATIVE_BUILD and NBQ_WIN_BUILD, when
# set, are passed on to COMMAND with the rest.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-harness.sh
source "$here/wine-harness.sh"

usage() {
    cat >&2 <<'USAGE'
usage: wine-fixture.sh start RUN_DIR [SETTING=VALUE...]
       wine-fixture.sh run RUN_DIR COMMAND...
       wine-fixture.sh stop RUN_DIR
USAGE
    exit 2
}

[ $# -ge 2 ] || usage
command=$1 dir=$2
shift 2
case $command in
start)
    unset "${harness_settings[@]}"
    for setting in "$@"; do
        case " ${harness_settings[*]} " in
        *" ${setting%%=*} "*) export "${setting?}" ;;
        *) usage ;;
        esac
    done
    harness_start "$dir" || { harness_stop; exit 1; }
    harness_save_env
    echo "== Wine: $(harness_describe) (in $NBQ_RUN_DIR)"
    ;;
run)
    [ $# -ge 1 ] || usage
    env_file="$(cd "$dir" 2>/dev/null && pwd)/harness.env"
    [ -f "$env_file" ] || { echo "wine-fixture.sh: no Wine harness running in $dir" >&2; exit 1; }
    # shellcheck disable=SC1090 # written by harness_save_env
    source "$env_file"
    exec "$@"
    ;;
stop)
    [ $# -eq 0 ] || usage
    [ -d "$dir" ] || exit 0
    rm -f "$dir/harness.env"
    harness_reap "$dir"
    ;;
*) usage ;;
esac
