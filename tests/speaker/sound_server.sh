# Sourced by the sound tests: starts a private sound server of the given
# kind with a null sink "quintune_null" and its monitor, and stops it again.
#   start_sound_server pulse|pipewire|pipewire-silent <folder>
#                                                exports the client's setting;
#                                                pipewire-silent: no session
#                                                manager, so no stream is linked
#   stop_sound_server
#   kill_sound_server                            KILLs the server (a lost server)
# SERVER_PID is the process that speaks the native protocol.

sound_pids=()
SERVER_PID=

# Ends a process of ours by its pid: TERM, then KILL after 5 s.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# The properties of the first sink input of application name $1, one
# "key = value" a line; empty when there is none.
sink_input_of() {
  timeout 5 pactl list sink-inputs 2>/dev/null | awk -v app="application.name = \"$1\"" '
    /^Sink Input #/ { if (mine) { printf "%s", block; exit } block = ""; mine = 0 }
    /=/ { sub(/^[ \t]+/, ""); block = block $0 "\n"; if ($0 == app) mine = 1 }
    END { if (mine) printf "%s", block }'
}

# Waits up to 10 s for such a sink input and prints its properties.
wait_sink_input() {
  local shown
  for _ in $(seq 100); do
    shown=$(sink_input_of "$1")
    [ -n "$shown" ] && break
    sleep 0.1
  done
  printf '%s\n' "$shown"
}

wait_server() {
  for _ in $(seq 100); do
    if timeout 2 pactl info >/dev/null 2>&1; then return 0; fi
    kill -0 "$SERVER_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_sound_server() {
  local kind=$1 dir=$2 rate=${3:-48000}
  mkdir -p "$dir/home" "$dir/runtime" "$dir/config"
  chmod 700 "$dir/runtime"
  export HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config
  export PULSE_RUNTIME_PATH=$dir/runtime/pulse PULSE_SERVER=unix:$dir/runtime/pulse/native
  mkdir -p "$PULSE_RUNTIME_PATH"
  unset QUINTUNE_SPEAKER_SINK QUINTUNE_SPEAKER_SINK_FAST SDL_AUDIO_DEVICE_NAME DBUS_SESSION_BUS_ADDRESS
  SOUND_KIND=$kind SOUND_DIR=$dir SOUND_RATE=$rate
  case $kind in
    pulse)
      cat >"$dir/default.pa" <<PA
load-module module-null-sink sink_name=quintune_null rate=$rate channels=2
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/pulse/native
set-default-sink quintune_null
PA
      pulseaudio --system=false -n --daemonize=no --exit-idle-time=-1 --enable-memfd=no \
        -F "$dir/default.pa" >"$dir/server.log" 2>&1 &
      SERVER_PID=$!
      sound_pids+=("$SERVER_PID")
      ;;
    pipewire|pipewire-silent)
      # A private bus first: wireplumber links streams through it.
      dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/runtime/bus" >"$dir/dbus.log" 2>&1 &
      sound_pids+=("$!")
      export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/runtime/bus
      for _ in $(seq 50); do [ -S "$dir/runtime/bus" ] && break; sleep 0.1; done
      export PIPEWIRE_RUNTIME_DIR=$dir/runtime
      mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/pipewire/pipewire-pulse.conf.d"
      cat >"$dir/config/pipewire/pipewire.conf.d/quintune.conf" <<PW
context.properties = { default.clock.rate = $rate }
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = quintune_null
             media.class = Audio/Sink object.linger = true audio.position = [ FL FR ]
             audio.rate = $rate monitor.channel-volumes = true } }
]
PW
      cat >"$dir/config/pipewire/pipewire-pulse.conf.d/quintune.conf" <<PW
pulse.properties = { server.address = [ "unix:$dir/runtime/pulse/native" ] }
PW
      pipewire >"$dir/pipewire.log" 2>&1 &
      sound_pids+=("$!")
      for _ in $(seq 50); do [ -S "$dir/runtime/pipewire-0" ] && break; sleep 0.1; done
      if [ "$kind" = pipewire ]; then
        wireplumber >"$dir/wireplumber.log" 2>&1 &
        sound_pids+=("$!")
      fi
      pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
      SERVER_PID=$!
      sound_pids+=("$SERVER_PID")
      ;;
  esac
  if ! wait_server; then
    echo "the $kind server did not come up:"; cat "$dir"/*.log
    return 1
  fi
  if [ "$kind" = pipewire ]; then
    # wireplumber picks the default sink once it has seen the node.
    for _ in $(seq 100); do
      pactl set-default-sink quintune_null 2>/dev/null && pactl info 2>/dev/null | grep -q "Default Sink: quintune_null" && break
      sleep 0.1
    done
  fi
  return 0
}

kill_sound_server() {
  kill -KILL "$SERVER_PID" 2>/dev/null
  wait "$SERVER_PID" 2>/dev/null
  return 0
}

# A server that was killed comes back the same way.
restart_sound_server() {
  case $SOUND_KIND in
    pulse)
      pulseaudio --system=false -n --daemonize=no --exit-idle-time=-1 --enable-memfd=no \
        -F "$SOUND_DIR/default.pa" >>"$SOUND_DIR/server.log" 2>&1 &
      ;;
    pipewire*)
      pipewire-pulse >>"$SOUND_DIR/pipewire-pulse.log" 2>&1 &
      ;;
  esac
  SERVER_PID=$!
  sound_pids+=("$SERVER_PID")
  wait_server
}

stop_sound_server() {
  local i
  for ((i = ${#sound_pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${sound_pids[$i]}"
  done
  sound_pids=()
}
