#!/usr/bin/env bash
# The GUI parent's end in freshly made Wine prefixes, without a display (as
# bench/run's prefix): for each trial and each launcher given, a new prefix
# (made as the tests make theirs), RUNS runs through bench/gui_exit_pipes.py,
# then the prefix is ended and removed. PROBE_ACTION and the like pass
# through to the launchers.
#   usage: bench/gui_exit_fresh_prefix.sh [-n TRIALS] [-r RUNS] EXE...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
trials=2 runs=4
while getopts n:r: option; do
    case $option in n) trials=$OPTARG ;; r) runs=$OPTARG ;; *) exit 2 ;; esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-n TRIALS] [-r RUNS] EXE..." >&2; exit 2; }
unset DISPLAY
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for trial in $(seq "$trials"); do
    for exe in "$@"; do
        export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        mkdir -p "$WINEPREFIX"
        { wineserver -p; wineboot -i; wineserver -p; "$root/scripts/wine-no-crash-debugger"; wine cmd.exe /c exit 0; } \
            >/dev/null 2>&1 || true
        echo "== $exe, trial $trial"
        python3 "$root/bench/gui_exit_pipes.py" "$WINEPREFIX" "$exe" "$runs" | grep '^run'
        wineserver -k || true
        wineserver -w || true
        rm -rf "$WINEPREFIX"
    done
done
