#!/usr/bin/env bash
# A sound server lost under five playing slots, followed to its end, as a
# user meets it: the window on a private X server with a window manager,
# its players on a private session bus, the real plug-ins on a private
# server. The server is killed: one box "The sound device was lost", not
# one per slot; while it waits, a player's Stop returns at once. The box
# closed, the server back, Play on every player: five streams again. A
# Stop of one slot shows no box, and the window's close ends the program
# with status 0 and no box.
# Usage: server_loss.sh pulse|pipewire|pipewire-core <program>
# <close_window> <watch_windows>. pipewire kills pipewire-pulse,
# pipewire-core pipewire itself under it. Exit 77: cannot run here.
set -u
loss=$1 program=$2 closer=$3 watcher=$4
kind=${loss%-core}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/live_desktop.sh"
require_live_tools "$kind" gdbus sox lame python3:pyatspi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/server-loss-XXXXXX")
cleanup() { stop_live_desktop; rm -rf "$tmp"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "windows mapped:"
  grep '^map 0x[0-9a-f]* .' "$tmp/desktop/windows.log" 2>/dev/null
  exit 1
}

# A file that outlasts the test, made before anything runs.
sox -q -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" synth 90 sine 300-3000 sine 440 gain -12 &&
  lame --quiet -b 96 "$tmp/tone.wav" "$tmp/tone.mp3" && rm "$tmp/tone.wav" || fail "the audio file"
start_live_desktop "$kind" "$tmp/desktop" "$watcher" || fail "the desktop did not start"
read_window() { timeout 60 /usr/bin/python3 "$here/read_window.py" "$@"; }
lost=quintune_lost
speaker='Quintune Speaker 1.0'
box_shown() { [ "$(maps_titled "$speaker")" -ge 1 ]; }

start_program "$program" "$tmp/tone.mp3" "$tmp/tone.mp3" "$tmp/tone.mp3" "$tmp/tone.mp3" "$tmp/tone.mp3" ||
  fail "the program did not start"
wait_for 20 all_players Playing || fail "the five slots do not play"
wait_for 20 streams_are 5 || fail "the server has $(stream_count) streams, not 5"
echo "five slots play, the server has five streams"

echo "== the $loss server is killed"
lose_server "$loss"
wait_for 20 box_shown || fail "no box \"$speaker\" within 20 s"
# A player's method returns while the box waits, doing nothing; playerctl
# may also refuse it, seeing that the player cannot be controlled now.
said=$(timeout 5 playerctl -p quintune.slot1 stop 2>&1)
[ $? -ne 124 ] || fail "playerctl stop on slot 1 did not return within 5 s"
echo "while the box waits, playerctl stop returns${said:+ (\"$said\")}"
# The method itself, called as any client may, whatever the player says it
# can do now.
timeout 5 gdbus call --session --timeout 5 --dest org.mpris.MediaPlayer2.quintune.slot1 \
  --object-path /org/mpris/MediaPlayer2 --method org.mpris.MediaPlayer2.Player.Stop >/dev/null ||
  fail "the player's Stop method did not return within 5 s"
echo "while the box waits, the player's Stop method returns"
read_window answer "$speaker" 20 >"$tmp/box.txt" || { cat "$tmp/box.txt"; fail "the box could not be read and closed"; }
cat "$tmp/box.txt"
grep -qx "box $speaker: The sound device was lost" "$tmp/box.txt" || fail "not the box of a lost device"
# Every slot has reported once each shows it is stopped.
wait_for 20 all_players Stopped || fail "the slots do not all stop after the loss"
set_mark "$lost" || exit 1
boxes=$(maps_titled "$speaker")
[ "$boxes" -eq 1 ] || fail "$boxes boxes \"$speaker\" for one lost server"
echo "one box for five slots, and all five stopped"

echo "== the server comes back"
bring_back_server || fail "the server did not come back"
timeout 5 playerctl --all-players play || fail "playerctl play did not return"
wait_for 20 all_players Playing || fail "the five slots do not play again"
wait_for 20 streams_are 5 || fail "the server has $(stream_count) streams after Play, not 5"
echo "Play: five slots play again, five streams"

echo "== Stop of one slot"
timeout 5 playerctl -p quintune.slot3 stop || fail "playerctl stop on slot 3 did not return"
# A box would hold the slot's run open: the slot would not show it stopped.
stopped_or_box() { [ "$(status_of 3)" = Stopped ] || [ "$(maps_titled "$speaker" "$lost")" -gt 0 ]; }
wait_for 20 stopped_or_box
[ "$(maps_titled "$speaker" "$lost")" -eq 0 ] || fail "a box \"$speaker\" after a Stop"
[ "$(status_of 3)" = Stopped ] || fail "slot 3 does not stop"
wait_for 20 streams_are 4 || fail "the server has $(stream_count) streams after a Stop, not 4"
set_mark stopped || exit 1
boxes=$(maps_titled "$speaker" "$lost")
[ "$boxes" -eq 0 ] || fail "$boxes boxes \"$speaker\" after the server came back"
echo "slot 3 stopped without a box"

echo "== the window's close"
"$closer" "$WINDOW" || fail "the close request was not sent"
expect_exit "the window's close" || exit 1
set_mark ended || exit 1
all=$(grep '^map ' "$tmp/desktop/windows.log" | cut -d' ' -f3- | grep -v '^$' | sort | uniq -c | tr -s ' ' | tr '\n' ';')
echo "windows mapped: $all"
boxes=$(maps_titled "$speaker" "$lost")
[ "$boxes" -eq 0 ] || fail "$boxes boxes \"$speaker\" after the server came back"
echo "the close ended the program with status 0 and no box"
exit 0
