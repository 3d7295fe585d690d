#!/usr/bin/env bash
# Starts the built program in a private X server and closes it as a window
# manager would, then checks that it ended with status 0.
#   smoke.sh window <program> <close_window helper> <screenshot file> <audio file>
#     with its plug-ins: the main window, its client area, the file opened
#     through the real file dialog, a screenshot; and in a fresh home folder
#     nothing written by the program or by Qt.
#   smoke.sh missing <program> <close_window helper>
#     a copy of the program without plug-ins: the "Can't load" box, and
#     once it is closed the program ends by itself.
set -euo pipefail
mode=$1
program=$2
closer=$3
shot=${4:-}
audio=${5:-}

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

# xdotool matches names as regular expressions.
exact() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][().*+?^$|\\{}]/\\&/g')"; }

# Waits (bounded) for a visible window with exactly this title.
find_window() {
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "$(exact "$1")" | head -n1) || true
  if [ -z "$window" ]; then
    echo "smoke: no window titled \"$1\" within 20 s" >&2
    cat "$work/program.log" >&2
    return 1
  fi
  echo "$window"
}

# Closes the window and waits (bounded) for the program's exit status 0.
close_and_expect_exit() {
  "$closer" "$1"
  local status=
  for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then
      wait "$app" && status=0 || status=$?
      break
    fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    echo "smoke: the program did not end within 10 s of the close request" >&2
    return 1
  fi
  app=
  echo "smoke: exit status $status"
  [ "$status" -eq 0 ] || { cat "$work/program.log" >&2; return 1; }
}

# -displayfd picks a free display and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "smoke: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
# A home and a runtime folder no run has used yet; the sound goes to files.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUINTUNE_SPEAKER_SINK=$work/sink
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"
mkdir "$QUINTUNE_SPEAKER_SINK"

# What the libraries below us keep for themselves is theirs: fontconfig's
# cache, a sound server's cookie.
check_home_untouched() {
  local left
  left=$(cd "$HOME" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' |
         grep -vE '^\.cache/fontconfig/|^\.config/pulse/' || true)
  if [ -n "$left" ]; then
    echo "smoke: the run wrote into the home folder:" >&2
    echo "$left" >&2
    return 1
  fi
  echo "smoke: nothing of ours in the home folder"
}

case $mode in
window)
  "$program" >"$work/program.log" 2>&1 &
  app=$!
  window=$(find_window 'Quintune by Harrow (Example 2 - using Tonepath plugins)')
  info=$(xwininfo -id "$window")
  width=$(sed -n 's/^ *Width: *//p' <<<"$info")
  height=$(sed -n 's/^ *Height: *//p' <<<"$info")
  echo "smoke: window $window, client area ${width}x${height}"
  if [ "$width" != 651 ] || [ "$height" != 79 ]; then
    echo "smoke: client area ${width}x${height}, expected 651x79" >&2
    exit 1
  fi
  # Enter on the default button opens the real dialog; the file name is
  # typed into it as a user would.
  [ -f "$audio" ] || { echo "smoke: no audio file \"$audio\"" >&2; exit 1; }
  xdotool windowfocus --sync "$window" key Return
  others() { xdotool search --onlyvisible --class '^quintune$' 2>/dev/null | grep -vx "$window" || true; }
  for _ in $(seq 200); do
    [ -n "$(others)" ] && break
    sleep 0.1
  done
  [ -n "$(others)" ] || { echo "smoke: no file dialog within 20 s" >&2; exit 1; }
  sleep 0.3
  xdotool type --delay 2 "$audio"
  xdotool key Return
  for _ in $(seq 100); do
    [ -z "$(others)" ] && break
    sleep 0.1
  done
  [ -z "$(others)" ] || { echo "smoke: the dialog stayed open" >&2; exit 1; }
  # Two ticks of the status line before the picture is taken.
  sleep 0.8
  import -window "$window" "$shot"
  echo "smoke: screenshot in $shot"
  close_and_expect_exit "$window"
  check_home_untouched
  ;;
missing)
  # Nothing beside the copy, and nothing in a plug-in folder next to it.
  mkdir "$work/alone"
  cp "$program" "$work/alone/quintune"
  (cd "$work/alone" && exec env -u LD_LIBRARY_PATH ./quintune) >"$work/program.log" 2>&1 &
  app=$!
  box=$(find_window 'Error')
  close_and_expect_exit "$box"
  ;;
*)
  echo "smoke: unknown mode $mode" >&2
  exit 2
  ;;
esac
