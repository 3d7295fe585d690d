#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate, hands the program the
# files it is given (%F: local files, several at once) and offers it for
# MP3 and MP2 files.
# usage: check-desktop.sh <file.desktop>
set -euo pipefail
file=$1
desktop-file-validate "$file"
exec_line=$(sed -n 's/^Exec=//p' "$file")
[ "$exec_line" = "quintune %F" ] || { echo "check-desktop: Exec is \"$exec_line\", expected \"quintune %F\"" >&2; exit 1; }
mime=$(sed -n 's/^MimeType=//p' "$file")
for type in audio/mpeg audio/mp2; do
  [[ ";$mime" == *";$type;"* ]] || { echo "check-desktop: MimeType \"$mime\" lacks $type" >&2; exit 1; }
done
echo "check-desktop: $file is valid, Exec=$exec_line, MimeType=$mime"
