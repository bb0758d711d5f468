#!/bin/bash
# Instruction counts per iteration of the fast-path rows, from callgrind (steady where wall-clock
# figures are not, e.g. on a loaded machine). Usage, from the build folder of the `bench` preset:
#   bash ../../bench/fastpath_instructions.sh [bench-folder]
# Prints "<row> <instructions per iteration>" for every row of the bench_fastpath_* programs. Each
# row runs twice, with N and 3N iterations, and the difference is divided by 2N, so that set-up
# (connections, documents, first use of a library) is left out.
set -euo pipefail
dir=${1:-bench}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # program row iterations -> instructions spent inside the row's function
    VEXA_BENCH_ITERATIONS=$3 valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="*${2}(*" \
        "$1" --benchmark_filter="^${2}(/|\$)" > /dev/null 2>&1
    callgrind_annotate "$out/cg" 2> /dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}
for program in "$dir"/bench_fastpath_*; do
    for row in $("$program" --benchmark_list_tests | sed 's|/.*||' | sort -u); do
        case $row in *Json* | *Cbor*) n=2 ;; *) n=200 ;; esac
        low=$(count "$program" "$row" "$n")
        high=$(count "$program" "$row" $((3 * n)))
        echo "$row $(((high - low) / (2 * n)))"
    done
done
