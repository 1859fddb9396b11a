#!/bin/sh
# Runs every benchmark executable of a build tree; each prints its figures as
# "bench: <name>: <value> <unit>" lines.
set -eu
build_dir="${1:-build}"
found=0
for exe in "$build_dir"/benchmarks/*; do
    [ -x "$exe" ] || continue
    found=1
    "$exe"
done
if [ "$found" -eq 0 ]; then
    echo "run-benchmarks: no benchmarks in $build_dir/benchmarks" >&2
    exit 1
fi
