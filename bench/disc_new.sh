#!/usr/bin/env bash
# Speed of `vexilla disc new` beside copying the same bytes and beside ffmpeg's AC-3 encoder, in
# one run:
#  - inputs: H.264 1920x1080 23.976 fps at 30 Mbit/s (x264 ultrafast, level 4.1) in Matroska,
#    about SIZE_MB (default 300), once with AC-3 448 kbit/s (taken as it is) and once with the
#    same tone as AAC stereo 192 kbit/s (converted to AC-3 256 kbit/s);
#  - timed, each the median of 3 runs with the page cache warm:
#      cp IN OUT                       (the same bytes; cp may copy inside the kernel or share
#                                       extents, so it can beat writing them)
#      cat IN > OUT                    (reading and writing the same bytes through user space)
#      vexilla disc new DEST IN        (H.264 + AC-3: demultiplexed, multiplexed again)
#      vexilla disc new DEST IN-AAC    (the same with the audio converted)
#      ffmpeg -i IN-AAC -vn -c:a ac3 -b:a 256k  (the same audio conversion alone)
# The run fails when a stream file of the new disc fails `vexilla verify`.
# Inputs are kept in bench-data/ (ignored by git) and reused while their size matches.
# Usage: bench/disc_new.sh [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-300}
source bench/timing.sh
bench_start disc-new

seconds=$(( size_mb * 8 / 31 ))
make_input() {  # audio-codec audio-rate file
  [[ -f $3 ]] && return
  echo "disc_new: making $3 ($seconds s)" >&2
  bench_video "$seconds"
  ffmpeg -nostdin -v error -y "${video_args[@]}" -c:a "$1" -b:a "$2" -f matroska "$3.part"
  mv "$3.part" "$3"
}
ac3=$data/disc-new-${size_mb}-ac3.mkv
aac=$data/disc-new-${size_mb}-aac.mkv
make_input ac3 448k "$ac3"
make_input aac 192k "$aac"

clear_out() { rm -rf "$work/out"; }
before_each=clear_out

cat "$ac3" "$aac" > /dev/null
t_cp=$(median3 cp "$ac3" "$work/out")
t_cat=$(median3 sh -c 'cat "$1" > "$2"' sh "$ac3" "$work/out")
t_keep=$(median3 "$vexilla" disc new "$work/out" "$ac3")
t_convert=$(median3 "$vexilla" disc new "$work/out" "$aac")
t_ffmpeg=$(median3 ffmpeg -nostdin -v error -y -i "$aac" -vn -c:a ac3 -b:a 256k -f ac3 "$work/out")

for input in "$ac3" "$aac"; do
  rm -rf "$work/out"
  "$vexilla" disc new "$work/out" "$input" > /dev/null
  if ! "$vexilla" verify "$work/out/BDMV/STREAM/00001.m2ts" \
       --clpi "$work/out/BDMV/CLIPINF/00001.clpi" > /dev/null; then
    echo "disc_new: the stream file made from $input fails vexilla verify" >&2
    exit 1
  fi
done

awk -v bytes="$(stat -c %s "$ac3")" -v s="$seconds" -v p="$t_cp" -v w="$t_cat" -v k="$t_keep" -v c="$t_convert" \
    -v f="$t_ffmpeg" 'BEGIN {
  mb = bytes / 1048576
  printf "input %.1f MB, %d s of H.264 1080p at 30 Mbit/s\n", mb, s
  printf "cp                            %7.3f s  %8.1f MB/s\n", p, mb / p
  printf "cat IN > OUT                  %7.3f s  %8.1f MB/s\n", w, mb / w
  printf "disc new, H.264 + AC-3 kept   %7.3f s  %8.1f MB/s  %.2fx cp, %.2fx cat\n", k, mb / k, k / p, k / w
  printf "disc new, AAC converted       %7.3f s  %8.1f MB/s  %.2fx cp, %.2fx cat\n", c, mb / c, c / p, c / w
  printf "ffmpeg -c:a ac3 (audio alone) %7.3f s\n", f
  printf "conversion cost in disc new   %7.3f s  (%.2fx ffmpeg -c:a ac3)\n", c - k, (c - k) / f
}'
