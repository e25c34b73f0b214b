#!/usr/bin/env bash
# Speed of `vexilla image` beside copying the same bytes, in one run:
#  - input: the fixture disc with a stream file of SIZE_MB (default 2048) random bytes added
#    (random, so that no file system can keep it sparse or compressed);
#  - timed, each the median of 3 runs with the page cache warm and written back before each:
#      cp -r ROOT OUT                 (the same bytes; cp may copy inside the kernel or share
#                                      extents, so it can beat writing them)
#      cat FILES > OUT                (reading and writing the same bytes through user space)
#      vexilla image ROOT -o OUT.iso
# The input is kept in bench-data/ (ignored by git) and reused while its size matches.
# Usage: bench/image.sh [SIZE_MB]     (VEXILLA=path/to/vexilla skips the build)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-2048}
source bench/timing.sh
bench_start image

root=$data/image-$size_mb/Disc
stream=$root/BDMV/STREAM/00001.m2ts
if [[ ! -f $stream || $(stat -c %s "$stream") != $((size_mb * 1048576)) ]]; then
  echo "image: making $root" >&2
  rm -rf "$data/image-$size_mb"
  mkdir -p "$root"
  cp -r tests/fixtures/disc-avc1080p24-ac3/BDMV "$root/"
  head -c $((size_mb * 1048576)) /dev/urandom > "$stream.part"
  mv "$stream.part" "$stream"
fi

# Each run starts with no dirty pages of the one before: else the kernel's write-back of the last
# run's bytes throttles the next, and whichever runs later looks slower.
clear_out() { rm -rf "$work/out" "$work/out.iso"; sync; }
before_each=clear_out

find "$root" -type f -exec cat {} + > /dev/null
t_cp=$(median3 cp -r "$root" "$work/out")
t_cat=$(median3 sh -c 'find "$1" -type f -exec cat {} + > "$2"' sh "$root" "$work/out")
t_image=$(median3 "$vexilla" image "$root" -o "$work/out.iso")

"$vexilla" image "$root" -o "$work/out.iso" > /dev/null
awk -v bytes="$(du -sb "$root" | cut -f1)" -v image="$(stat -c %s "$work/out.iso")" \
    -v p="$t_cp" -v c="$t_cat" -v v="$t_image" 'BEGIN {
  mb = bytes / 1048576
  printf "folder %.1f MB, image %.1f MB\n", mb, image / 1048576
  printf "cp -r                 %7.3f s  %8.1f MB/s\n", p, mb / p
  printf "cat                   %7.3f s  %8.1f MB/s\n", c, mb / c
  printf "vexilla image         %7.3f s  %8.1f MB/s  %.2fx cp\n", v, mb / v, v / p
}'
