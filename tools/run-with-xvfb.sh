#!/usr/bin/env bash
# Runs a command on a private Xvfb server of its own, so that GUI tests can run
# in parallel without sharing windows, focus or a window manager.
#   run-with-xvfb.sh COMMAND [ARGS...]
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-xvfb.XXXXXX") || exit 1
fifo="$dir/displayfd"
mkfifo "$fifo" || exit 1

# -displayfd makes Xvfb choose a free display itself and print its number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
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

DISPLAY=":$display" "$@"
