#!/usr/bin/env bash
# The desktop entry as desktops read it: through GIO, from a private data
# folder, with a stub `quintune` on PATH that records what it is given.
# GIO must accept the entry, offer it for MP3 and MP2 files, and
# `gio open` on a file must start the program with that file.
# usage: check-desktop-gio.sh <file.desktop>
set -euo pipefail
entry=$1
name=$(basename "$entry")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check-desktop-gio: $*" >&2; exit 1; }

mkdir -p "$tmp/data/applications" "$tmp/config" "$tmp/bin" "$tmp/music"
cp "$entry" "$tmp/data/applications/"
# GIO finds an entry's file types in the folder's index, which an install
# renews (dpkg's trigger runs this).
update-desktop-database "$tmp/data/applications"
cat > "$tmp/bin/quintune" <<STUB
#!/bin/sh
printf '%s\n' "\$@" > "$tmp/args.part" && mv "$tmp/args.part" "$tmp/args"
STUB
chmod +x "$tmp/bin/quintune"
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config PATH=$tmp/bin:$PATH
export XDG_DATA_DIRS=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}

/usr/bin/python3 - "$tmp/data/applications/$name" <<'PY' || fail "GIO rejects the entry"
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
sys.exit(0 if info is not None and info.should_show() else 1)
PY

for type in audio/mpeg audio/mp2; do
  # Listed as registered for the type (a tab-indented line), not only as a default.
  # grep reads on to the end: with pipefail, an early exit would fail gio on SIGPIPE.
  gio mime "$type" | grep -xF "$(printf '\t%s' "$name")" >/dev/null || fail "gio mime $type does not offer $name: $(gio mime "$type" 2>&1)"
done

# Our player as the default, as the user's choice would make it, whatever
# other players the machine has.
printf '[Default Applications]\naudio/mpeg=%s\n' "$name" > "$tmp/config/mimeapps.list"
song="$tmp/music/a song.mp3"
printf 'ID3' > "$song"
gio open "$song" || fail "gio open failed"
for _ in $(seq 100); do
  [ -f "$tmp/args" ] && break
  sleep 0.05
done
[ -f "$tmp/args" ] || fail "gio open did not start quintune within 5 s"
[ "$(cat "$tmp/args")" = "$song" ] || fail "quintune was given \"$(cat "$tmp/args")\", not \"$song\""
echo "check-desktop-gio: GIO accepts $name, offers it for audio/mpeg and audio/mp2, and gio open hands it the file"
