# Sourced by the window's tests on a real sound server: a private sound
# server (tests/speaker/sound_server.sh) with a private session bus, a
# private X server with a window manager, the accessibility bus, and a
# watcher of every window mapped (watch_windows). Then the program, its
# players driven with playerctl.
#   require_live_tools pulse|pipewire <tool or python module>...
#                                       exits 77 when one is missing
#   start_live_desktop pulse|pipewire <folder> <watch_windows>
#   stop_live_desktop
#   lose_server pulse|pipewire|pipewire-core   KILLs the server the program
#                                       talks to, or pipewire itself under it
#   bring_back_server                   starts what lose_server killed
#   start_program <program> <file>...   APP and WINDOW; waits for the window
#   wait_for <seconds> <command>...     until the command succeeds; 1 if not
#   set_mark <name>                     waits until the watcher printed it
#   maps_titled <title> [<after mark>]  how many windows with that title were
#                                       mapped (after the mark); call after a
#                                       set_mark
#   expect_exit <what>                  the program's end within 10 s, status 0
#   our_streams, stream_count           the program's streams on the server

. "$(dirname "${BASH_SOURCE[0]}")/../speaker/sound_server.sh"

MAIN_TITLE='Quintune by Harrow (Example 2 - using Tonepath plugins)'
APP=
WINDOW=
desktop_pids=()
live_dir=

# What every live desktop needs, the server's own programs, and the
# caller's: commands, or python modules as python3:<module>.
require_live_tools() {
  local kind=$1 tool
  shift
  local tools="Xvfb openbox xdotool xprop playerctl pactl dbus-daemon /usr/bin/python3 /usr/libexec/at-spi-bus-launcher"
  case $kind in
    pulse) tools+=" pulseaudio" ;;
    pipewire) tools+=" pipewire wireplumber pipewire-pulse" ;;
  esac
  for tool in $tools "$@"; do
    case $tool in
      python3:*) /usr/bin/python3 -c "import ${tool#python3:}" 2>/dev/null ||
        { echo "skipped: python3-${tool#python3:} is missing"; exit 77; } ;;
      *) command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; } ;;
    esac
  done
}

# The command's status within the bound, polled every 0.1 s.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

start_live_desktop() {
  local kind=$1 watcher=$3
  live_dir=$2
  mkdir -p "$live_dir"
  # PipeWire's session manager would move a stream that the test moved
  # back to where another stream of the same name was moved last.
  mkdir -p "$live_dir/sound/config/wireplumber/main.lua.d"
  echo 'stream_defaults.properties["restore-target"] = false' \
    >"$live_dir/sound/config/wireplumber/main.lua.d/41-no-restored-target.lua"
  # The server's rate is the files': nothing is resampled on the way.
  start_sound_server "$kind" "$live_dir/sound" 44100 || return 1
  PIPEWIRE_PID=
  [ "$kind" = pipewire ] && PIPEWIRE_PID=$(for pid in "${sound_pids[@]}"; do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = pipewire ] && echo "$pid"; done)
  # The pulse server brings no bus of its own; the players need one.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
      >"$live_dir/dbus.log" 2>&1 &
    desktop_pids+=("$!")
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    wait_for 5 test -S "$XDG_RUNTIME_DIR/bus" || { echo "the session bus did not start"; return 1; }
  fi
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
  # -noreset: the server does not reset when its last client leaves.
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$live_dir/display" 2>"$live_dir/xvfb.log" &
  desktop_pids+=("$!")
  wait_for 10 test -s "$live_dir/display" || { echo "Xvfb did not start"; cat "$live_dir/xvfb.log"; return 1; }
  export DISPLAY=":$(head -n1 "$live_dir/display")"
  "$watcher" >"$live_dir/windows.log" 2>&1 &
  desktop_pids+=("$!")
  wait_for 10 grep -qx ready "$live_dir/windows.log" || { echo "the window watcher did not start"; return 1; }
  openbox --sm-disable >"$live_dir/openbox.log" 2>&1 &
  desktop_pids+=("$!")
  # The manager has taken the screen once it names itself on the root.
  wait_for 10 eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    { echo "openbox did not start"; cat "$live_dir/openbox.log"; return 1; }
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$live_dir/a11y.log" 2>&1 &
  desktop_pids+=("$!")
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
}

stop_live_desktop() {
  local i
  [ -n "$APP" ] && kill -9 "$APP" 2>/dev/null
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${desktop_pids[$i]}"
  done
  desktop_pids=()
  stop_sound_server
}

lost_kind=
lose_server() {
  lost_kind=$1
  if [ "$lost_kind" = pipewire-core ]; then
    # Its session manager goes with it; pipewire-pulse stays, refusing.
    kill -KILL "$PIPEWIRE_PID"
    wait "$PIPEWIRE_PID" 2>/dev/null
  else
    kill_sound_server
  fi
}

bring_back_server() {
  if [ "$lost_kind" != pipewire-core ]; then
    restart_sound_server || return 1
  else
    stop_pid "$SERVER_PID"
    pipewire >>"$SOUND_DIR/pipewire.log" 2>&1 &
    PIPEWIRE_PID=$!
    sound_pids+=("$PIPEWIRE_PID")
    wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || return 1
    wireplumber >>"$SOUND_DIR/wireplumber.log" 2>&1 &
    sound_pids+=("$!")
    pipewire-pulse >>"$SOUND_DIR/pipewire-pulse.log" 2>&1 &
    SERVER_PID=$!
    sound_pids+=("$SERVER_PID")
    wait_server || return 1
  fi
  [ "$SOUND_KIND" = pulse ] || wait_for 10 pactl set-default-sink quintune_null
}

start_program() {
  local program=$1
  shift
  "$program" "$@" >"$live_dir/program.log" 2>&1 &
  APP=$!
  local exact
  exact="^$(printf '%s' "$MAIN_TITLE" | sed 's/[][().*+?^$|\\{}]/\\&/g')\$"
  WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name "$exact" 2>/dev/null | head -n1)
  [ -n "$WINDOW" ] || { echo "no main window within 20 s"; cat "$live_dir/program.log"; return 1; }
}

# The player's status as playerctl reads it.
status_of() { timeout 5 playerctl -p "quintune.slot$1" status 2>/dev/null; }

# True when the players of slots 1 to 5 all show this status.
all_players() {
  local n
  for n in 1 2 3 4 5; do
    [ "$(status_of "$n")" = "$1" ] || return 1
  done
}

# The program's streams, one line each: "<index> <sink index> <corked yes|no>".
our_streams() {
  timeout 5 pactl list sink-inputs 2>/dev/null | awk -v pid="$APP" '
    function flush() { if (id != "" && owner == pid) print id, sink, corked }
    /^Sink Input #/ { flush(); id = substr($3, 2); owner = ""; sink = ""; corked = "" }
    $1 == "Sink:" { sink = $2 }
    $1 == "Corked:" { corked = $2 }
    $1 == "application.process.id" { owner = $3; gsub(/"/, "", owner) }
    END { flush() }'
}
# The program's streams that the server plays: a stopped slot keeps its
# stream, corked.
stream_count() { our_streams | awk '$3 == "no"' | wc -l; }
streams_are() { [ "$(stream_count)" -eq "$1" ]; }

mark_seen() { grep -qx "mark $1" "$live_dir/windows.log"; }
set_mark() {
  xprop -root -f WATCH_MARK 8s -set WATCH_MARK "$1"
  wait_for 10 mark_seen "$1" || { echo "the window watcher never saw the mark $1"; return 1; }
}

maps_titled() {
  local title=$1 after=${2:-}
  awk -v title="$title" -v after="$after" '
    after != "" && $0 == "mark " after { counting = 1 }
    (after == "" || counting) && $1 == "map" && substr($0, length($1 " " $2 " ") + 1) == title { n++ }
    END { print n + 0 }' "$live_dir/windows.log"
}

expect_exit() {
  local status=
  if wait_for 10 eval '! kill -0 "$APP" 2>/dev/null'; then
    wait "$APP" && status=0 || status=$?
  fi
  if [ -z "$status" ]; then
    echo "the program did not end within 10 s of $1"
    return 1
  fi
  APP=
  echo "the program ended with status $status after $1"
  [ "$status" -eq 0 ] || { cat "$live_dir/program.log"; return 1; }
}
