#!/usr/bin/env bash
# Starts the built program with its plug-ins in a private X server, checks
# its window, takes a screenshot and closes it as a window manager would.
# usage: smoke.sh <program> <close_window helper> <screenshot file>
set -euo pipefail
program=$1
closer=$2
shot=$3
title='Quintune by Harrow (Example 2 - using Tonepath plugins)'
# xdotool matches names as regular expressions.
pattern="^$(printf '%s' "$title" | sed 's/[][().*+?^$|\\{}]/\\&/g')\$"

for tool in Xvfb xdotool xwininfo import timeout; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "smoke: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

"$program" >"$work/program.log" 2>&1 &
app=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name "$pattern" | head -n1) || true
if [ -z "$window" ]; then
  echo "smoke: no window titled \"$title\" within 20 s; visible windows:" >&2
  xdotool search --onlyvisible --name '.' getwindowname %@ >&2 2>/dev/null || true
  cat "$work/program.log" >&2
  exit 1
fi

info=$(xwininfo -id "$window")
width=$(sed -n 's/^ *Width: *//p' <<<"$info")
height=$(sed -n 's/^ *Height: *//p' <<<"$info")
echo "smoke: window $window, client area ${width}x${height}"
# Give the window its first paint before the picture is taken.
sleep 0.5
import -window "$window" "$shot"
echo "smoke: screenshot in $shot"
if [ "$width" != 651 ] || [ "$height" != 79 ]; then
  echo "smoke: client area ${width}x${height}, expected 651x79" >&2
  exit 1
fi

"$closer" "$window"
status=
for _ in $(seq 100); do
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app" && status=0 || status=$?
    break
  fi
  sleep 0.1
done
if [ -z "$status" ]; then
  echo "smoke: the program did not end within 10 s of the close request" >&2
  exit 1
fi
app=
echo "smoke: exit status $status"
[ "$status" -eq 0 ] || { cat "$work/program.log" >&2; exit 1; }
