#!/usr/bin/env bash
# whole-bmp-selftest.sh: holds scripts/whole-bmp.sh, the main job's check
# that a picture is whole, to its pictures: a small BMP as written is whole;
# the same picture cut short (a write that stopped), header only, padded
# (a longer file left under the name), empty, missing, a folder, or with
# another magic is not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT

# A 2 x 2 picture of 24-bit pixels: a 54-byte header, then two rows of
# 6 bytes padded to 8. Its header states its length, 70 (0x46) bytes.
printf 'BM\106\0\0\0\0\0\0\0\066\0\0\0' > "$t/whole.bmp"
printf '\050\0\0\0\2\0\0\0\2\0\0\0\1\0\030\0\0\0\0\0\020\0\0\0\023\013\0\0\023\013\0\0\0\0\0\0\0\0\0\0' \
  >> "$t/whole.bmp"
printf '\377\0\0\0\377\0\0\0\0\0\0\0\377\377\377\0' >> "$t/whole.bmp"
[ "$(stat -c %s "$t/whole.bmp")" = 70 ] || { echo "whole-bmp-selftest: the fixture is not 70 bytes"; exit 1; }

head -c 69 "$t/whole.bmp" > "$t/cut.bmp"
head -c 54 "$t/whole.bmp" > "$t/header.bmp"
{ cat "$t/whole.bmp"; printf '\0'; } > "$t/padded.bmp"
{ cat "$t/whole.bmp"; head -c 4096 /dev/zero; } > "$t/padded_more.bmp"
: > "$t/empty.bmp"
{ printf 'XM'; tail -c +3 "$t/whole.bmp"; } > "$t/magic.bmp"
mkdir "$t/folder.bmp"

fail=0
# name, expected status: 0 whole, 1 not.
while read -r name want; do
  got=0
  bash "$here/whole-bmp.sh" "$t/$name" || got=$?
  if [ "$got" != "$want" ]; then
    echo "whole-bmp.sh $name: exit $got, expected $want"
    fail=1
  fi
done <<'CASES'
whole.bmp 0
cut.bmp 1
header.bmp 1
padded.bmp 1
padded_more.bmp 1
empty.bmp 1
missing.bmp 1
magic.bmp 1
folder.bmp 1
CASES

[ "$fail" -eq 0 ] && echo "whole-bmp.sh: every case as expected"
exit "$fail"
