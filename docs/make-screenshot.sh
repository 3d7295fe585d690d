#!/usr/bin/env bash
# Remakes docs/screenshots/main-window.png from the real window in a private
# X server, with the smoke test's own script: a 128 kbit/s joint-stereo
# fixture opened through the file dialog, the status line showing it.
# usage: docs/make-screenshot.sh [<build folder>]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
exec dbus-run-session -- "$here/../tests/smoke/smoke.sh" window "$build/bin/quintune" "$build/tests/close_window" \
  "$here/screenshots/main-window.png" "$build/fixtures/id3v2.mp3"
