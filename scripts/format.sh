#!/bin/sh
# Applies the repository's .clang-format to every C and C++ source that git
# tracks. With --check it changes nothing: it lists the files whose layout is
# off and exits non-zero when there is any.
set -eu
cd "$(dirname "$0")/.."
clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "format: $clang_format not found (install clang-format)" >&2
    exit 2
fi
files=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" != "--check" ]; then
    # shellcheck disable=SC2086
    printf '%s\n' $files | xargs "$clang_format" -i
    exit 0
fi
# One clang-format run over all files; its diagnostics name each file that is
# off ("<file>:<line>:<col>: error: code should be clang-formatted").
# shellcheck disable=SC2086
status=0
out=$(printf '%s\n' $files | xargs "$clang_format" --dry-run --Werror 2>&1) || status=$?
off=$(printf '%s\n' "$out" |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$off" ]; then
    printf '%s\n' "$off"
    echo "format-check: the files above differ from .clang-format (make format fixes them)" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    printf '%s\n' "$out" >&2
    echo "format-check: $clang_format failed" >&2
    exit 2
fi
