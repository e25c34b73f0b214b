#!/usr/bin/env bash
# Speed of `vexilla story` making an episode of a video file whose video and audio a disc carries
# as they are (the file added, its tracks multiplexed into a clip), beside writing the same bytes:
#  - input: the H.264 + AC-3 Matroska file of bench/disc_new.sh, about SIZE_MB (default 300);
#  - timed, each the median of 3 runs with the page cache warm: cat IN > OUT, dd past the page
#    cache (the disk's own speed), and `vexilla story -o BDMV --clip 1 --playlist 1 IN` into a
#    copy of the fixture disc, its temporary folder inside the work folder.
# VEXILLA=path/to/vexilla times another build (an older one, to compare). The run fails when the
# episode's stream file fails `vexilla verify`.
# Usage: bench/story.sh [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-300}
source bench/timing.sh
bench_start story

seconds=$(( size_mb * 8 / 31 ))
input=$(bench_matroska "$size_mb" ac3 448k)

copy_references "$input"
disc=$work/disc
new_disc() { rm -rf "$disc"; cp -r tests/fixtures/disc-avc1080p24-ac3 "$disc"; }
before_each=new_disc
mkdir -p "$work/temp"
t_story=$(TMPDIR=$work/temp median3 "$vexilla" story -o "$disc/BDMV" --clip 1 --playlist 1 "$input")
if ! "$vexilla" verify "$disc/BDMV/STREAM/00001.m2ts" --clpi "$disc/BDMV/CLIPINF/00001.clpi" \
     > /dev/null; then
  echo "the episode's stream file made from $input fails vexilla verify" >&2
  exit 1
fi

awk -v bytes="$(stat -L -c %s "$input")" -v s="$seconds" -v w="$t_cat" -v d="$t_direct" \
    -v t="$t_story" 'BEGIN {
  mb = bytes / 1048576
  printf "input %.1f MB, %d s of H.264 1080p at 30 Mbit/s with AC-3\n", mb, s
  printf "cat IN > OUT                  %7.3f s  %8.1f MB/s\n", w, mb / w
  printf "dd oflag=direct (the disk)    %7.3f s  %8.1f MB/s\n", d, mb / d
  printf "story, H.264 + AC-3 kept      %7.3f s  %8.1f MB/s  %.2fx cat, %.2fx direct\n", t, mb / t, t / w, t / d
}'
