#!/usr/bin/env bash
# Peak memory of menus made from a template as the number of titles grows:
#  - the discs: `vexilla disc new` of N files of the test video (H.264 1920x1080 with its tone,
#    1 s each), for N = 10, 40 and 100, made once and kept in bench-data/ (ignored by git);
#  - measured: the peak resident set size (/usr/bin/time -v) of
#      vexilla menu make DISC -o OUT               for each N
#      vexilla disc new DEST FILES... --menu       for N = 100 (the disc, its menus and their build)
#    which the goal wants under 200 MB for 100 titles, and not growing with N.
# Usage: bench/menu_make_memory.sh   (VEXILLA=path measures that program without building)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
bench_start menu-memory

title=$data/menu-memory-title.mkv
if [[ ! -f $title ]]; then
  echo "menu_make_memory: making the 1 s title" >&2
  bench_video 1
  ffmpeg -nostdin -v error -y "${video_args[@]}" -c:a ac3 -b:a 192k "$title.part.mkv"
  mv "$title.part.mkv" "$title"
fi

# inputs N : sets the array inputs to N names of the title (hard links in $work).
inputs() {
  inputs=()
  for n in $(seq -w 1 "$1"); do
    ln -f "$title" "$work/title-$n.mkv"
    inputs+=("$work/title-$n.mkv")
  done
}

# peak_rss command... : prints the command's peak resident set size in MB; exits when it fails.
peak_rss() {
  local report=$work/time.txt
  if ! /usr/bin/time -v -o "$report" "$@" > /dev/null 2> "$work/stderr.txt"; then
    echo "failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$report"
}

for count in 10 40 100; do
  disc=$data/menu-memory-disc-$count
  if [[ ! -f $disc/BDMV/index.bdmv ]]; then
    echo "menu_make_memory: making the disc of $count titles" >&2
    inputs "$count"
    rm -rf "$disc"
    "$vexilla" disc new "$disc" "${inputs[@]}" > /dev/null
  fi
  rm -rf "$work/menus"
  printf 'menu make, %3d titles              peak RSS %4d MB\n' "$count" \
    "$(peak_rss "$vexilla" menu make "$disc" -o "$work/menus")"
done
inputs 100
rm -rf "$work/disc" "$work/disc-menus"
printf 'disc new --menu, 100 titles         peak RSS %4d MB\n' \
  "$(peak_rss "$vexilla" disc new "$work/disc" "${inputs[@]}" --menu)"
