#!/bin/sh
# Runs a window test program under a private X server (xvfb-run). When no X
# server can be started the program runs without a display and skips its
# window cases.
if command -v xvfb-run >/dev/null 2>&1 && xvfb-run -a true >/dev/null 2>&1; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
fi
echo "run_under_xvfb: no X server could be started; window cases skip" >&2
unset DISPLAY
exec "$@"
