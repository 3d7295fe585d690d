#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate and starts the program with
# no arguments: it takes no command line, so no %f, %F, %u or %U.
# usage: check-desktop.sh <file.desktop>
set -euo pipefail
file=$1
desktop-file-validate "$file"
exec_line=$(sed -n 's/^Exec=//p' "$file")
[ -n "$exec_line" ] || { echo "check-desktop: no Exec line in $file" >&2; exit 1; }
if [[ "$exec_line" == *%* ]]; then
  echo "check-desktop: Exec passes arguments (\"$exec_line\"), the program takes none" >&2
  exit 1
fi
[ "$exec_line" = quintune ] || { echo "check-desktop: Exec is \"$exec_line\", expected quintune" >&2; exit 1; }
echo "check-desktop: $file is valid, Exec=$exec_line"
