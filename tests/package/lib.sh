# Shared by the packaging tests: checks on an installed tree under a prefix.

fail() { echo "$name: $*" >&2; exit 1; }

# check_layout <prefix> <plug-in folder relative to prefix> <libdir relative to prefix> <with program: 0|1>
check_layout() {
  local prefix=$1 plugins=$2 libdir=$3 program=$4
  local f
  for f in "$plugins/Feeder.tpx" "$plugins/Unpacker.tpx" "$plugins/Speaker.tpx" \
           "$plugins/tonepath-check" include/tonepath/plugin.h "$libdir/pkgconfig/tonepath.pc" \
           share/applications/org.quintune.Quintune.desktop \
           share/icons/hicolor/scalable/apps/org.quintune.Quintune.svg \
           share/metainfo/org.quintune.Quintune.metainfo.xml \
           share/doc/quintune/copyright share/doc/quintune/changelog.gz \
           share/doc/quintune-dev/copyright share/doc/quintune-dev/changelog.gz \
           share/doc/quintune-dev/plugin-guide.md share/doc/quintune-dev/examples/reader.cpp; do
    [ -f "$prefix/$f" ] || fail "not installed: $prefix/$f"
  done
  [ -x "$prefix/$plugins/tonepath-check" ] || fail "the checker is not executable"
  # A run path left from the build would let the system's search of a plain
  # name reach the build's own plug-ins.
  for f in "$prefix/$plugins"/*.tpx "$prefix/$plugins/tonepath-check" "$prefix/bin/quintune"; do
    [ -e "$f" ] || continue
    if readelf -d "$f" | grep -E 'RPATH|RUNPATH' >/dev/null; then
      fail "$f keeps a run path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
    fi
  done
  if [ "$program" = 1 ]; then
    [ -x "$prefix/bin/quintune" ] || fail "not installed: $prefix/bin/quintune"
    [ -f "$prefix/share/man/man1/quintune.1.gz" ] || fail "no manual page"
    local size png
    for size in 16 22 24 32 48 64 128 256; do
      png=$prefix/share/icons/hicolor/${size}x${size}/apps/org.quintune.Quintune.png
      [ -f "$png" ] || fail "no ${size}x${size} icon"
      file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a ${size}x${size} PNG: $(file -b "$png")"
    done
    # Nothing beside the program: it must find its plug-ins in the plug-in
    # folder, the loader's second place to look.
    [ ! -e "$prefix/bin/Feeder.tpx" ] || fail "a plug-in landed beside the program"
  fi
  echo "$name: layout under $prefix is complete"
}

# check_checker <plug-in folder> <fixture> <work folder>: the installed
# checker passes the installed plug-ins, on the file sink.
check_checker() {
  local plugins=$1 fixture=$2 work=$3
  mkdir -p "$work/sink"
  if ! QUINTUNE_SPEAKER_SINK="$work/sink" timeout 120 "$plugins/tonepath-check" \
       --stop-timeout-ms 3000 "$plugins" "$fixture" >"$work/check.log" 2>&1; then
    cat "$work/check.log" >&2
    fail "the installed checker failed on the installed plug-ins"
  fi
  grep -q '^SUMMARY .* 0 failed' "$work/check.log" || { cat "$work/check.log" >&2; fail "no clean summary"; }
  echo "$name: installed checker: $(grep '^SUMMARY' "$work/check.log")"
}

# check_metainfo <prefix>: the installed desktop entry, icon and metainfo
# belong together.
check_metainfo() {
  local prefix=$1
  timeout 60 appstreamcli validate-tree --no-net --strict "$prefix" || fail "appstreamcli validate-tree failed on $prefix"
  "$source/tests/package/check-desktop.sh" "$prefix/share/applications/org.quintune.Quintune.desktop" ||
    fail "the installed desktop entry is not valid"
}

# run_smoke <program> <smoke script> <close helper> <screenshot> <audio file>
run_smoke() {
  local program=$1 smoke=$2 closer=$3 shot=$4 audio=$5
  # No plug-in from anywhere else: the program's own lookup must find them.
  env -u LD_LIBRARY_PATH dbus-run-session -- "$smoke" window "$program" "$closer" "$shot" "$audio" ||
    fail "the smoke test failed on $program"
}

# check_example <prefix> <plug-in folder> <fixture> <work folder>: the
# example reader under <prefix>/share/doc/quintune-dev/examples builds with
# the command the installed plug-in guide gives for it, against the
# pkg-config file found on PKG_CONFIG_PATH, and passes the installed
# checker beside the installed decoder and output.
check_example() {
  local prefix=$1 plugins=$2 fixture=$3 work=$4
  local doc=$prefix/share/doc/quintune-dev
  # The guide's shell block that builds the example; it names the file
  # where the package puts it, under /usr.
  local command
  command=$(awk '/^```sh$/ { block = ""; inside = 1; next }
                 /^```$/ { if (inside && block ~ /examples\/reader\.cpp/) printf "%s", block; inside = 0; next }
                 inside { block = block $0 "\n" }' "$doc/plugin-guide.md")
  [ -n "$command" ] || fail "the plug-in guide gives no command that builds examples/reader.cpp"
  command=${command//\/usr\/share\/doc\/quintune-dev/$doc}
  mkdir -p "$work/example" "$work/example-sink"
  (cd "$work/example" && bash -euo pipefail -c "$command") >"$work/example.log" 2>&1 ||
    { cat "$work/example.log" >&2; fail "the example does not build with the guide's command: $command"; }
  [ -f "$work/example/Feeder.tpx" ] || fail "the guide's command built no Feeder.tpx"
  cp "$plugins/Unpacker.tpx" "$plugins/Speaker.tpx" "$work/example/"
  QUINTUNE_SPEAKER_SINK="$work/example-sink" timeout 120 "$plugins/tonepath-check" --play-ms 300 \
    "$work/example" "$fixture" >"$work/example-check.log" 2>&1 ||
    { cat "$work/example-check.log" >&2; fail "the installed checker failed on the example reader"; }
  grep -q '^INFO Feeder.tpx is "Example Reader' "$work/example-check.log" ||
    { cat "$work/example-check.log" >&2; fail "the checker did not load the example"; }
  # Built as the guide says, it exports GetInfo alone.
  ! grep -q '^WARN load Feeder.tpx' "$work/example-check.log" ||
    { cat "$work/example-check.log" >&2; fail "the example built as the guide says exports more than GetInfo"; }
  echo "$name: example reader: $(grep '^SUMMARY' "$work/example-check.log")"
}

# copy_source <source> <folder>: the files of the source tree that git
# tracks or would track, as they stand in the work tree (edits not yet
# committed included), copied into a new <folder>: a clean clone of what
# is being tested, without any build folder. Skips (77) outside git.
copy_source() {
  local source=$1 to=$2
  command -v git >/dev/null && git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
    echo "$name: skipped, $source is not a git work tree to copy a clean tree from"
    exit 77
  }
  mkdir -p "$to"
  # Deleted files that git still tracks are left out.
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && while IFS= read -r -d '' f; do
       [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"
     done) |
    tar -C "$source" --null --no-recursion -T - -cf - | tar -C "$to" -xf - ||
    fail "cannot copy $source to $to"
}

# deb_listing <deb>: one line per entry of the package's files, "<mode>
# <owner> <path>[ -> <target>]", sorted by path; without the archive's
# own "./", which dpkg-deb writes and CPack does not.
deb_listing() {
  dpkg-deb --fsys-tarfile "$1" | tar -tvf - --numeric-owner |
    awk '$6 != "./" { line = $1 " " $2; for (i = 6; i <= NF; i++) line = line " " $i; print line }' |
    sort -k3
}

# run_lintian <log> <file>...: Debian's own package checker on the files;
# any error or warning fails, the informational and pedantic tags are
# shown. As root it prints a note without a line of its own, before the
# first tag or after the last: the note is taken off so that every tag
# stands at the start of its line.
run_lintian() {
  local log=$1
  shift
  command -v lintian >/dev/null || fail "lintian is missing"
  timeout 600 lintian --display-info --pedantic --tag-display-limit 0 "$@" 2>&1 |
    sed 's/running with root privileges is not recommended!//; /^$/d' >"$log" || true
  if [ -s "$log" ]; then
    sed "s/^/$name: lintian: /" "$log"
  else
    echo "$name: lintian: no tags"
  fi
  if grep -qE '^[EW]: ' "$log"; then
    fail "lintian reports errors or warnings"
  fi
}
