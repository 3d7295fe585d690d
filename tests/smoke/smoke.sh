#!/usr/bin/env bash
# Starts the built program as a desktop would and ends it, then checks that
# it ended with status 0. Runs under a private session bus (dbus-run-session),
# on which it starts the accessibility bus to read the window as a screen
# reader does.
#   smoke.sh window <program> <close_window helper> <screenshot file> <audio file>
#     in a private X server, with its plug-ins: the main window, its client
#     area and icon, the file opened through the real file dialog, a
#     screenshot; and in a fresh home folder nothing written by the program
#     or by Qt.
#   smoke.sh files <program> <close_window helper> <audio file>...
#     in a private X server: the files of the command line playing in the
#     slots, each an MPRIS player that playerctl lists, paused and resumed
#     all at once, and a seek from the bus announced; files that outlast
#     the test.
#   smoke.sh second <program> <close_window helper> <version> <audio file>
#     in a private X server, one program per session: a second start hands
#     its files to the first, where they play in the free slots, and ends
#     with status 0; no player is left of it. A start with --new-window
#     runs beside it, its players named after its process id; a start
#     without files brings the first window forward. --version prints the
#     version without a display. The audio file, copied under several
#     names, outlasts the test.
#   smoke.sh missing <program> <close_window helper>
#     a copy of the program without plug-ins: the "Can't load" box, and
#     once it is closed the program ends by itself.
#   smoke.sh refused <program> <close_window helper> <fake plug-in folder>
#     a copy of the program beside the fake plug-ins, whose output's GetInfo
#     writes past its record, or gives a name that runs into an unmapped
#     page: the "Can't load Speaker.tpx" box, the reason on standard
#     error, and once the box is closed the program ends with status 0.
#   smoke.sh ending <program> <close_window helper> <audio file> <bad file>
#     in a private X server: a close of the window while the bad file's
#     box blocks it ends the program; SIGTERM, SIGINT and SIGHUP each end
#     it with status 0 while a slot plays, its WAV file whole.
#   smoke.sh wayland <program>
#     natively on a headless Wayland compositor: the window, its size and
#     five entries, the About box and the file dialog, and status 0 when the
#     compositor goes.
set -euo pipefail
mode=$1
program=$2
closer=${3:-}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)

tools=(timeout /usr/bin/python3 /usr/libexec/at-spi-bus-launcher)
case $mode in
wayland) tools+=(weston) ;;
*) tools+=(Xvfb xdotool xwininfo xprop import) ;;
esac
case $mode in files|ending|second) tools+=(playerctl od gdbus) ;; esac
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool is missing" >&2; exit 1; }
done
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "smoke: no session bus; run under dbus-run-session" >&2; exit 1; }
/usr/bin/python3 -c 'import pyatspi' || { echo "smoke: python3-pyatspi is missing" >&2; exit 1; }

work=$(mktemp -d)
server=
app=
beside=
a11y=
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null || true
  [ -n "$beside" ] && kill -9 "$beside" 2>/dev/null || true
  [ -n "$a11y" ] && kill "$a11y" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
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

# Waits (bounded) for the program's end and expects status 0.
expect_exit() {
  local status=
  for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then
      wait "$app" && status=0 || status=$?
      break
    fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    echo "smoke: the program did not end within 10 s of $1" >&2
    return 1
  fi
  app=
  echo "smoke: exit status $status"
  [ "$status" -eq 0 ] || { cat "$work/program.log" >&2; return 1; }
}

# Closes the window as a window manager would.
close_and_expect_exit() {
  "$closer" "$1"
  expect_exit "the close request"
}

# The window as the accessibility bus shows it: read_window.py's lines.
read_window() { timeout 60 /usr/bin/python3 "$here/read_window.py" "$@"; }

unset WAYLAND_DISPLAY DISPLAY QT_QPA_PLATFORM XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
# A home and a runtime folder no run has used yet; the sound goes to files.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUINTUNE_SPEAKER_SINK=$work/sink
mkdir -m 700 "$HOME" "$XDG_RUNTIME_DIR"
mkdir "$QUINTUNE_SPEAKER_SINK"

if [ "$mode" = wayland ]; then
  # The headless backend draws into memory; the socket is ours alone.
  weston --backend=headless-backend.so --socket=wayland-smoke --idle-time=0 --no-config \
    >"$work/weston.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/wayland-smoke" ] && break
    sleep 0.1
  done
  [ -S "$XDG_RUNTIME_DIR/wayland-smoke" ] || { echo "smoke: weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }
  # The headless compositor has no seat, where Qt's Wayland text input
  # would crash in the file dialog: the program itself then chooses no input
  # method, so none is set here.
  unset QT_IM_MODULE
  export WAYLAND_DISPLAY=wayland-smoke QT_QPA_PLATFORM=wayland
else
  # -displayfd picks a free display and writes its number once it is ready.
  # Without -noreset the server resets whenever its last client leaves (the
  # accessibility launcher sets its root property and goes), dropping a
  # client that connects at that moment.
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  server=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "smoke: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
fi

# The accessibility bus, as a desktop session starts it; Qt exposes its
# widgets there once asked to.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/a11y.log" 2>&1 &
a11y=$!
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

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
  shot=$1 audio=$2
  [ -f "$audio" ] || { echo "smoke: no audio file \"$audio\"" >&2; exit 1; }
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
  xprop -id "$window" _NET_WM_ICON >"$work/icon.txt"
  grep -q 'Icon (16 x 16)' "$work/icon.txt" || { echo "smoke: the window has no 16 by 16 icon: $(head -c 200 "$work/icon.txt")" >&2; exit 1; }
  echo "smoke: the window carries its icon"
  # Enter on the default button opens the real dialog; the file name is
  # typed into it as a user would.
  xdotool windowfocus --sync "$window" key Return
  others() { xdotool search --onlyvisible --class '^quintune$' 2>/dev/null | grep -vx "$window" || true; }
  # Waits (bounded) until the X server sends keys to one of those.
  dialog_has_focus() {
    local focus
    for _ in $(seq 200); do
      focus=$(xdotool getwindowfocus 2>/dev/null || true)
      [ -n "$focus" ] && others | grep -x "$focus" >/dev/null && return 0
      sleep 0.1
    done
    echo "smoke: the keyboard focus is on ${focus:-no window}, not the file dialog, after 20 s" >&2
    return 1
  }
  for _ in $(seq 200); do
    [ -n "$(others)" ] && break
    sleep 0.1
  done
  [ -n "$(others)" ] || { echo "smoke: no file dialog within 20 s" >&2; exit 1; }
  # Keys typed before the name field has the focus are lost: wait until
  # the server sends keys to the dialog and the field takes them, and until
  # the field shows every key typed before Return.
  dialog_has_focus || exit 1
  read_window field Open 20 >/dev/null || exit 1
  echo "smoke: the dialog's name field has the focus"
  xdotool type --delay 2 "$audio"
  read_window field Open 20 "$audio" >/dev/null || exit 1
  echo "smoke: the name field shows the path typed"
  xdotool key Return
  for _ in $(seq 100); do
    [ -z "$(others)" ] && break
    sleep 0.1
  done
  [ -z "$(others)" ] || { echo "smoke: the dialog stayed open" >&2; exit 1; }
  read_window 5 20 ', Time: ' >"$work/read.txt" || { cat "$work/read.txt"; exit 1; }
  sed 's/^/smoke: read: /' "$work/read.txt"
  grep -qx "entry stopped $(basename "$audio")" "$work/read.txt" || { echo "smoke: the file is not in the first entry" >&2; exit 1; }
  # Two ticks of the status line before the picture is taken.
  sleep 0.6
  import -window "$window" "$shot"
  echo "smoke: screenshot in $shot"
  close_and_expect_exit "$window"
  check_home_untouched
  ;;
files)
  # The first file by a name relative to its folder, which the program
  # starts in: the players show it by its whole path.
  folder=$(cd "$(dirname "$1")" && pwd -P)
  (cd "$folder" && exec "$program" "$(basename "$1")" "${@:2}") >"$work/program.log" 2>&1 &
  app=$!
  window=$(find_window 'Quintune by Harrow (Example 2 - using Tonepath plugins)')
  read_window 5 20 >"$work/read.txt" || { cat "$work/read.txt"; exit 1; }
  sed 's/^/smoke: read: /' "$work/read.txt"
  i=0
  for f in "$@"; do
    i=$((i + 1))
    [ $i -le 5 ] || break
    grep -qx "entry playing $(basename "$f")" "$work/read.txt" ||
      { echo "smoke: $(basename "$f") is not in the entries" >&2; exit 1; }
  done
  players=$(timeout 20 playerctl --list-all 2>/dev/null | grep '^quintune\.' | tr '\n' ' ' || true)
  echo "smoke: playerctl --list-all: $players"
  expected=$(for n in $(seq "$i"); do printf 'quintune.slot%d ' "$n"; done)
  [ "$players" = "$expected" ] || { echo "smoke: expected the players $expected" >&2; exit 1; }
  url=$(timeout 5 playerctl -p quintune.slot1 metadata xesam:url 2>/dev/null || true)
  [ "$url" = "file://$folder/$(basename "$1")" ] ||
    { echo "smoke: slot 1's url is \"$url\", not file://$folder/$(basename "$1")" >&2; exit 1; }
  # Paused all, then one play for all resumes every one.
  all_status() {
    local want=$1 n
    for _ in $(seq 100); do
      for n in $(seq "$i"); do
        [ "$(timeout 5 playerctl -p "quintune.slot$n" status 2>/dev/null)" = "$want" ] || continue 2
      done
      return 0
    done
    echo "smoke: not every player is $want within 20 s" >&2
    return 1
  }
  timeout 10 playerctl --all-players pause && all_status Paused || exit 1
  timeout 10 playerctl --all-players play && all_status Playing || exit 1
  echo "smoke: playerctl --all-players pause, then play: every player is Playing again"
  # A seek from the bus is announced with where it went.
  gdbus monitor --session --dest org.mpris.MediaPlayer2.quintune.slot1 >"$work/monitor.txt" 2>&1 &
  monitor=$!
  for _ in $(seq 100); do grep -q '^Monitoring' "$work/monitor.txt" && break; sleep 0.1; done
  timeout 10 playerctl -p quintune.slot1 position 2 || { echo "smoke: playerctl position failed" >&2; exit 1; }
  for _ in $(seq 100); do grep -q 'Player.Seeked (int64 2000000,)' "$work/monitor.txt" && break; sleep 0.1; done
  kill "$monitor" 2>/dev/null || true
  grep -q 'Player.Seeked (int64 2000000,)' "$work/monitor.txt" ||
    { echo "smoke: no Seeked to 2 s within 10 s" >&2; cat "$work/monitor.txt" >&2; exit 1; }
  echo "smoke: playerctl position 2: Seeked to 2000000 us"
  close_and_expect_exit "$window"
  ;;
second)
  version=$1 audio=$2
  title='Quintune by Harrow (Example 2 - using Tonepath plugins)'
  music=$work/music
  mkdir "$music"
  for name in first.mp3 second.mp3 'third 100%.mp3' fourth.mp3; do cp "$audio" "$music/$name"; done
  out=$(env -u DISPLAY timeout 10 "$program" --version) ||
    { echo "smoke: --version ended with status $?" >&2; exit 1; }
  [ "$out" = "quintune $version" ] || { echo "smoke: --version printed \"$out\"" >&2; exit 1; }
  echo "smoke: --version prints \"$out\" and ends with status 0"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$program" --help) ||
    { echo "smoke: --help ended with status $?" >&2; exit 1; }
  case $out in Usage:*--new-window*) ;; *) echo "smoke: --help printed \"$out\"" >&2; exit 1 ;; esac
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$program" --bogus "$audio" >"$work/bogus.out" 2>"$work/bogus.err" || status=$?
  [ "$status" -eq 2 ] && [ ! -s "$work/bogus.out" ] && [ "$(wc -l <"$work/bogus.err")" -eq 1 ] &&
    grep -F bogus "$work/bogus.err" >/dev/null ||
    { echo "smoke: --bogus ended with status $status:" >&2; cat "$work/bogus.out" "$work/bogus.err" >&2; exit 1; }
  echo "smoke: --help and an unknown option need no display; the unknown one ends with status 2"
  "$program" "$music/first.mp3" >"$work/program.log" 2>&1 &
  app=$!
  window=$(find_window "$title")
  READ_WINDOW_PID=$app read_window entries 20 'playing first.mp3' 'empty <empty>' 'empty <empty>' 'empty <empty>' \
    'empty <empty>' >/dev/null || exit 1
  # From the files' own folder: the names are relative to it.
  started=$(date +%s%N)
  status=0
  (cd "$music" && exec timeout 20 "$program" second.mp3 'third 100%.mp3') >"$work/second.log" 2>&1 || status=$?
  took=$(( ($(date +%s%N) - started) / 1000000 ))
  [ "$status" -eq 0 ] || { echo "smoke: the second start ended with status $status" >&2; cat "$work/second.log" >&2; exit 1; }
  echo "smoke: the second start ended with status 0 after $took ms"
  READ_WINDOW_PID=$app read_window entries 20 'playing first.mp3' 'playing second.mp3' 'playing third 100%.mp3' \
    'empty <empty>' 'empty <empty>' >"$work/read.txt" || { cat "$work/read.txt" "$work/program.log"; exit 1; }
  sed 's/^/smoke: read: /' "$work/read.txt"
  players() { timeout 20 playerctl --list-all 2>/dev/null | grep '^quintune\.' | sort | tr '\n' ' ' || true; }
  expected='quintune.slot1 quintune.slot2 quintune.slot3 '
  [ "$(players)" = "$expected" ] || { echo "smoke: the players are $(players), not $expected" >&2; exit 1; }
  echo "smoke: playerctl --list-all: $(players)"
  # Another window, beside the first.
  "$program" --new-window "$music/fourth.mp3" >"$work/beside.log" 2>&1 &
  beside=$!
  other=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$beside" --name "$(exact "$title")" | head -n1) ||
    { echo "smoke: no window of --new-window within 20 s" >&2; cat "$work/beside.log" >&2; exit 1; }
  READ_WINDOW_PID=$beside read_window entries 20 'playing fourth.mp3' 'empty <empty>' 'empty <empty>' \
    'empty <empty>' 'empty <empty>' >/dev/null || { cat "$work/beside.log"; exit 1; }
  expected="quintune.slot1 quintune.slot1.instance$beside quintune.slot2 quintune.slot3 "
  for _ in $(seq 100); do
    [ "$(players)" = "$expected" ] && break
    sleep 0.1
  done
  [ "$(players)" = "$expected" ] || { echo "smoke: the players are $(players), not $expected" >&2; exit 1; }
  echo "smoke: with --new-window beside it, playerctl --list-all: $(players)"
  READ_WINDOW_PID=$app read_window entries 20 'playing first.mp3' 'playing second.mp3' 'playing third 100%.mp3' \
    'empty <empty>' 'empty <empty>' >/dev/null || exit 1
  # A start without files: the first window takes the focus back.
  xdotool windowfocus --sync "$other"
  status=0
  timeout 20 "$program" >"$work/third.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { echo "smoke: the start without files ended with status $status" >&2; cat "$work/third.log" >&2; exit 1; }
  focus=
  for _ in $(seq 100); do
    focus=$(xdotool getwindowfocus 2>/dev/null || true)
    [ "$focus" = "$window" ] && break
    sleep 0.1
  done
  [ "$focus" = "$window" ] || { echo "smoke: the focus is on ${focus:-no window}, not the first window ($window)" >&2; exit 1; }
  echo "smoke: a start without files gave the first window the focus"
  close_and_expect_exit "$window"
  app=$beside beside=
  close_and_expect_exit "$other"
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
refused)
  fakes=$1
  mkdir "$work/beside"
  cp "$program" "$work/beside/quintune"
  cp "$fakes/Feeder.tpx" "$fakes/Unpacker.tpx" "$fakes/Speaker.tpx" "$work/beside/"
  for case in "past-the-record:its GetInfo wrote past the end of the record" \
              "unterminated-name:its Name is not terminated within 256 bytes"; do
    fault=${case%%:*} reason=${case#*:}
    (cd "$work/beside" && exec env -u LD_LIBRARY_PATH FAKE_FAULT="$fault" ./quintune --new-window) \
      >"$work/program.log" 2>&1 &
    app=$!
    box=$(find_window 'Error')
    close_and_expect_exit "$box"
    grep -qxF "quintune: can't load Speaker.tpx: $reason" "$work/program.log" || {
      echo "smoke: $fault: no reason \"$reason\" on standard error" >&2
      cat "$work/program.log" >&2
      exit 1
    }
    app=
  done
  ;;
ending)
  good=$1 bad=$2
  # A close of the window while a box blocks it: the box goes, the program ends.
  "$program" "$bad" >"$work/program.log" 2>&1 &
  app=$!
  window=$(find_window 'Quintune by Harrow (Example 2 - using Tonepath plugins)')
  find_window 'Quintune Unpacker 1.0' >/dev/null
  close_and_expect_exit "$window"
  echo "smoke: a close while the box was open ended the program"
  # Each signal a session sends: the slot's stop and close run, so the
  # sink's WAV file is whole.
  for signal in TERM INT HUP; do
    rm -f "$QUINTUNE_SPEAKER_SINK"/*
    "$program" "$good" >"$work/program.log" 2>&1 &
    app=$!
    find_window 'Quintune by Harrow (Example 2 - using Tonepath plugins)' >/dev/null
    for _ in $(seq 100); do
      timeout 5 playerctl -p quintune.slot1 play 2>/dev/null &&
        [ "$(timeout 5 playerctl -p quintune.slot1 status 2>/dev/null)" = Playing ] && break
      sleep 0.1
    done
    [ "$(timeout 5 playerctl -p quintune.slot1 status 2>/dev/null)" = Playing ] ||
      { echo "smoke: slot 1 does not play" >&2; exit 1; }
    kill -s "$signal" "$app"
    expect_exit "SIG$signal"
    wav=$(ls "$QUINTUNE_SPEAKER_SINK"/*.wav)
    size=$(stat -c %s "$wav")
    data=$(od -An -t u4 -j 40 -N 4 "$wav" | tr -d ' ')
    [ "$data" -gt 0 ] && [ "$data" -eq $((size - 44)) ] ||
      { echo "smoke: after SIG$signal the WAV says $data bytes of $((size - 44))" >&2; exit 1; }
    echo "smoke: SIG$signal closed the program; its WAV holds $data bytes"
  done
  ;;
wayland)
  "$program" >"$work/program.log" 2>&1 &
  app=$!
  read_window 5 20 >"$work/read.txt" || { cat "$work/read.txt" "$work/program.log"; exit 1; }
  sed 's/^/smoke: read: /' "$work/read.txt"
  [ "$(grep -c '^entry empty <empty>$' "$work/read.txt")" = 5 ] || { echo "smoke: not five empty entries" >&2; exit 1; }
  grep -qx 'window 651x79' "$work/read.txt" || { echo "smoke: the window is not 651 by 79" >&2; exit 1; }
  # A box, shown and closed there too.
  read_window press About 'Plugins by plugins@quintune.invalid' 20 >"$work/box.txt" ||
    { cat "$work/box.txt" "$work/program.log"; exit 1; }
  sed 's/^/smoke: /' "$work/box.txt"
  grep -q 'Reader: ' "$work/box.txt" || { echo "smoke: the About box does not name the reader" >&2; exit 1; }
  # The file dialog, opened and cancelled.
  read_window press Open Open 20 Cancel >"$work/dialog.txt" || { cat "$work/dialog.txt" "$work/program.log"; exit 1; }
  echo "smoke: the file dialog opened and was cancelled"
  # The compositor goes away, as when the session ends.
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
  expect_exit "the compositor's end"
  ;;
*)
  echo "smoke: unknown mode $mode" >&2
  exit 2
  ;;
esac
