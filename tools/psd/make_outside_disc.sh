#!/usr/bin/env bash
# Makes a small source disc for the menus of tests/fixtures/psd/outside/: one 720x480 title of
# two seconds (SMPTE colour bars) with two chapters and two AC-3 tracks (English, French), made
# by ffmpeg and vexilla disc new. vexilla menu make draws from it a top menu of three pages
# (titles, scenes, audio) and a popup of five buttons; the tests make it afresh.
# Usage: tools/psd/make_outside_disc.sh VEXILLA OUT     (makes OUT/BDMV; OUT must not exist)
set -euo pipefail
vexilla=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\n' \
  >"$work/chapters.txt"
ffmpeg -nostdin -v error -f lavfi -i smptebars=size=720x480:rate=30000/1001:d=2 \
  -f lavfi -i sine=f=440:d=2:r=48000 -f lavfi -i sine=f=660:d=2:r=48000 -i "$work/chapters.txt" \
  -map 0:v -map 1:a -map 2:a -map_chapters 3 -c:v libx264 -preset ultrafast -g 15 -threads 1 \
  -pix_fmt yuv420p -c:a ac3 -b:a 96k -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra \
  -bitexact "$work/film.mkv"
"$vexilla" disc new "$out" "$work/film.mkv" >/dev/null
