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
#      dd IN OUT oflag=direct          (the same bytes to the disk past the page cache, as disc
#                                       new writes its stream file)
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
ac3=$(bench_matroska "$size_mb" ac3 448k)
aac=$(bench_matroska "$size_mb" aac 192k)

cat "$aac" > /dev/null
copy_references "$ac3"
t_keep=$(median3 "$vexilla" disc new "$work/out" "$ac3")
t_convert=$(median3 "$vexilla" disc new "$work/out" "$aac")
t_ffmpeg=$(median3 ffmpeg -nostdin -v error -y -i "$aac" -vn -c:a ac3 -b:a 256k -f ac3 "$work/out")

verified_disc_new "$ac3"
verified_disc_new "$aac"

awk -v bytes="$(stat -c %s "$ac3")" -v s="$seconds" -v p="$t_cp" -v w="$t_cat" -v d="$t_direct" \
    -v k="$t_keep" -v c="$t_convert" -v f="$t_ffmpeg" 'BEGIN {
  mb = bytes / 1048576
  printf "input %.1f MB, %d s of H.264 1080p at 30 Mbit/s\n", mb, s
  printf "cp                            %7.3f s  %8.1f MB/s\n", p, mb / p
  printf "cat IN > OUT                  %7.3f s  %8.1f MB/s\n", w, mb / w
  printf "dd oflag=direct (the disk)    %7.3f s  %8.1f MB/s\n", d, mb / d
  printf "disc new, H.264 + AC-3 kept   %7.3f s  %8.1f MB/s  %.2fx cp, %.2fx cat, %.2fx direct\n", k, mb / k, k / p, k / w, k / d
  printf "disc new, AAC converted       %7.3f s  %8.1f MB/s  %.2fx cp, %.2fx cat, %.2fx direct\n", c, mb / c, c / p, c / w, c / d
  printf "ffmpeg -c:a ac3 (audio alone) %7.3f s\n", f
  printf "conversion cost in disc new   %7.3f s  (%.2fx ffmpeg -c:a ac3)\n", c - k, (c - k) / f
}'
