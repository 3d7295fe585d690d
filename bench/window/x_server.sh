# Sourced by the window benchmarks: a private X server, and a window
# manager over it where one is installed.
#   start_x_server <folder>   Xvfb on a free display, DISPLAY exported once
#                             it is ready; false when it is not within 10 s
#   start_window_manager      openbox, once it manages the screen; nothing
#                             where openbox is not installed
#   stop_x_server             ends the window manager, then the server
# X_SERVER_PID and WINDOW_MANAGER_PID are the processes started.

X_SERVER_PID=
WINDOW_MANAGER_PID=

start_x_server() {
  local folder=$1
  # -displayfd picks a free display and writes its number once it is
  # ready. Without -noreset the server resets whenever its last client
  # leaves, dropping a client that connects at that moment.
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$folder/display" 2>/dev/null &
  X_SERVER_PID=$!
  for _ in $(seq 100); do
    [ -s "$folder/display" ] && break
    sleep 0.1
  done
  [ -s "$folder/display" ] || { echo "Xvfb did not start within 10 s" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$folder/display")"
}

start_window_manager() {
  command -v openbox >/dev/null || return 0
  openbox --sm-disable >/dev/null 2>&1 &
  WINDOW_MANAGER_PID=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "openbox did not manage the screen within 10 s" >&2
  return 1
}

stop_x_server() {
  [ -n "$WINDOW_MANAGER_PID" ] && kill "$WINDOW_MANAGER_PID" 2>/dev/null
  [ -n "$X_SERVER_PID" ] && kill "$X_SERVER_PID" 2>/dev/null
  WINDOW_MANAGER_PID= X_SERVER_PID=
  return 0
}
