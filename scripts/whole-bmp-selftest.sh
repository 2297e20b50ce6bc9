#!/usr/bin/env bash
# whole-bmp-selftest.sh: holds scripts/whole-bmp.sh, the main job's check
# that a picture is whole, to its pictures: a small BMP as written and one
# larger than 64 KB (as every real picture is) are whole; the same pictures
# cut short (a write that stopped), header only, padded (a longer file left
# under the name), empty, missing, a folder, or with another magic are not.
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

# le32 N: N as four little-endian bytes.
le32() {
  local b=
  for s in 0 8 16 24; do b+=$(printf '\\0%03o' $(($1 >> s & 255))); done
  printf '%b' "$b"
}
# A 200 x 120 picture of 24-bit pixels: rows of 600 bytes, 72054 (0x11976)
# bytes in all, so that its length needs more than 16 bits.
{
  printf 'BM'; le32 72054; le32 0; le32 54
  le32 40; le32 200; le32 120; printf '\1\0\030\0'; le32 0; le32 72000; le32 2835; le32 2835; le32 0; le32 0
  head -c 72000 /dev/zero | tr '\0' '\200'
} > "$t/large.bmp"
[ "$(stat -c %s "$t/large.bmp")" = 72054 ] || { echo "whole-bmp-selftest: the large fixture is not 72054 bytes"; exit 1; }
[ "$(od -An -tx1 -N6 "$t/large.bmp" | tr -d ' ')" = 424d76190100 ] ||
  { echo "whole-bmp-selftest: the large fixture's header does not state 72054"; exit 1; }

head -c 69 "$t/whole.bmp" > "$t/cut.bmp"
# Cut short by one byte, and cut to the length's low 16 bits (6518 bytes):
# a reader that takes only those bits would call the latter whole.
head -c 72053 "$t/large.bmp" > "$t/large_cut.bmp"
head -c 6518 "$t/large.bmp" > "$t/large_cut_low16.bmp"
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
large.bmp 0
cut.bmp 1
large_cut.bmp 1
large_cut_low16.bmp 1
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
