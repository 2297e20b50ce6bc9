#!/usr/bin/env bash
# whole-bmp.sh FILE: exits 0 when FILE is a whole picture, a BMP whose
# header states the file's own length (avmhost writes each picture under a
# temporary name and renames it once whole); 1 when it is missing, empty,
# not a BMP, cut short or longer than its header says.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: whole-bmp.sh FILE" >&2; exit 2; }
[ -f "$1" ] && [ -s "$1" ] && [ "$(head -c 2 "$1")" = BM ] &&
  [ "$(od -An -tu4 -j2 -N4 "$1" | tr -d ' ')" = "$(stat -c %s "$1")" ]
