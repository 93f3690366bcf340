#!/usr/bin/env bash
# Runs a command on a private Xvfb server of its own, so that GUI tests can run
# in parallel without sharing windows, focus or a window manager.
#   run-with-xvfb.sh [--screen WxHxD] COMMAND [ARGS...]
# The command sees QX_PRIVATE_DISPLAY=1: the display is its own, nobody else's
# windows, focus or window manager on it.
set -u

screen=1920x1080x24
if [ "${1:-}" = "--screen" ]; then
  screen=$2
  shift 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-xvfb.XXXXXX") || exit 1
fifo="$dir/displayfd"
mkfifo "$fifo" || exit 1

# -displayfd makes Xvfb choose a free display itself and print its number.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

display=""
if ! read -r -t 30 display <"$fifo" || [ -z "$display" ]; then
  echo "run-with-xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

DISPLAY=":$display" QX_PRIVATE_DISPLAY=1 "$@"
