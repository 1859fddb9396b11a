#!/bin/sh
# Runs every libFuzzer program of a fuzz build for a set time each:
#   scripts/run-fuzz.sh <fuzz build dir> [seconds per target] [target...]
# Each target starts from its generated seeds and its seed files (copied into
# <build>/fuzz/corpus/<name>, which keeps what libFuzzer adds between runs);
# a crashing input is kept in <build>/fuzz/findings/<name>/. Prints one line
# per target with its executions and findings; exits non-zero when any
# target found something.
set -eu
build=${1:?usage: run-fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
only=" $* "
list="$build/fuzz/targets.txt"
[ -s "$list" ] || { echo "run-fuzz: no targets in $list (configure with -DGBAOSTREL_FUZZ=ON)" >&2; exit 2; }

status=0
while read -r name seeds; do
    if [ "$only" != "  " ] && [ "${only#* $name }" = "$only" ]; then
        continue
    fi
    corpus="$build/fuzz/corpus/$name"
    findings="$build/fuzz/findings/$name"
    mkdir -p "$corpus" "$findings"
    "$build/fuzz/fuzz_${name}_replay" --write-seeds "$corpus"
    if [ -n "$seeds" ]; then
        echo "$seeds" | tr '|' '\n' | while read -r seed; do
            [ -n "$seed" ] && cp "$seed" "$corpus/"
        done
    fi
    log="$build/fuzz/$name.log"
    if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
        -close_fd_mask=1 -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$findings/" "$corpus" > "$log" 2>&1; then
        result=ok
    else
        result=FINDING
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(find "$findings" -type f | wc -l)
    echo "fuzz: $name: ${runs:-?} executions, $found findings ($result, log $log)"
done < "$list"
exit $status
