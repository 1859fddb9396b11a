#!/bin/sh
# Plays the demo cartridge: in a window when a display is there, headless for a
# bounded number of frames otherwise.
set -eu
build_dir="${1:-build}"
exe="$build_dir/gbaostrel"
if [ ! -x "$exe" ]; then
    echo "run-demo: $exe has not been built yet" >&2
    exit 1
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$exe" --window "$build_dir/game.toml"
fi
echo "run-demo: no display found; playing 600 frames headless" >&2
exec "$exe" --frames 600 "$build_dir/game.toml"
