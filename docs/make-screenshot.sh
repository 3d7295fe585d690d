#!/usr/bin/env bash
# Remakes docs/screenshots/main-window.png from the real window in a private
# X server, with the smoke test's own script.
# usage: docs/make-screenshot.sh [<build folder>]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
exec "$here/../tests/smoke/smoke.sh" window "$build/bin/quintune" "$build/tests/close_window" \
  "$here/screenshots/main-window.png"
