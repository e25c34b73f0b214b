#!/usr/bin/env bash
# Speed of menus made from a template for a disc of 20 titles with chapters, in one run:
#  - the disc: `vexilla disc new` of 20 files of H.264 1920x1080 (the test video, 10 s each,
#    a chapter every 2.5 s), made once and kept in bench-data/ (ignored by git);
#  - timed, each the median of 3 runs:
#      vexilla menu make DISC -o OUT            (20 thumbnails and 4 chapter thumbnails decoded,
#                                                the pictures and text drawn, two PSDs written)
#      vexilla encode OUT/top-menu.psd ...      (both menus imported and encoded as IG streams)
#    and their sum, which the goal wants under 3 s.
# Usage: bench/menu_make.sh   (VEXILLA=path times that program without building)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
bench_start menu-make

disc=$data/menu-make-disc
if [[ ! -f $disc/BDMV/index.bdmv ]]; then
  echo "menu_make: making the disc of 20 titles" >&2
  bench_video 10
  printf ';FFMETADATA1\n' > "$work/chapters.txt"
  for start in 0 2500 5000 7500; do
    printf '[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\n' "$start" $((start + 2500)) \
      >> "$work/chapters.txt"
  done
  ffmpeg -nostdin -v error -y -i "$work/chapters.txt" "${video_args[@]}" -map 1:v -map 2:a \
    -map_chapters 0 -c:a ac3 -b:a 192k "$work/title.mkv"
  inputs=()
  for n in $(seq -w 1 20); do
    ln "$work/title.mkv" "$work/title-$n.mkv"
    inputs+=("$work/title-$n.mkv")
  done
  rm -rf "$disc"
  "$vexilla" disc new "$disc" "${inputs[@]}" > /dev/null
fi

make_menus() { rm -rf "$work/menus"; "$vexilla" menu make "$disc" -o "$work/menus"; }
encode_menus() {
  "$vexilla" encode "$work/menus/top-menu.psd" -o "$work/top.ig" &&
    "$vexilla" encode "$work/menus/popup-menu.psd" -o "$work/popup.ig" --popup 8
}
make_menus > /dev/null
t_make=$(median3 make_menus)
t_encode=$(median3 encode_menus)
awk -v m="$t_make" -v e="$t_encode" 'BEGIN {
  printf "menu make (20 titles, thumbnails, 2 PSDs)  %.2f s\n", m
  printf "encode (both menus)                        %.2f s\n", e
  printf "together                                   %.2f s (goal: under 3 s)\n", m + e
}'
