#!/usr/bin/env bash
# Speed of `vexilla disc new` making an Ultra HD disc beside copying the same bytes, in one run:
#  - input: HEVC Main 10 3840x2160 23.976 HDR10 at 60 Mbit/s (x265 ultrafast, a key picture
#    every second) with E-AC-3 5.1 in Matroska, about SIZE_MB (default 300);
#  - timed, each the median of 3 runs with the page cache warm:
#      cp IN OUT                 (the same bytes; cp may copy inside the kernel or share extents)
#      cat IN > OUT              (reading and writing the same bytes through user space)
#      dd IN OUT oflag=direct    (the same bytes to the disk past the page cache, as disc new
#                                 writes its stream file)
#      vexilla disc new DEST IN  (every track kept: demultiplexed, multiplexed again)
# The run fails when the new disc's stream file fails `vexilla verify`.
# Inputs are kept in bench-data/ (ignored by git) and reused while their size matches.
# Usage: bench/disc_new_uhd.sh [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-300}
source bench/timing.sh
bench_start disc-new-uhd

input=$data/disc-new-uhd-${size_mb}.mkv
seconds=$(( size_mb * 8 / 62 ))
if [[ ! -f $input ]]; then
  # Encoded whole: a file repeated by stream copy has a seam in its time stamps that reads as a
  # variable frame rate, and its video would be converted.
  echo "disc_new_uhd: encoding $seconds s of 2160p HEVC" >&2
  ffmpeg -nostdin -v error -y \
      -f lavfi -i "testsrc2=size=3840x2160:rate=24000/1001:duration=$seconds" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
      -c:v libx265 -preset ultrafast -b:v 60M -pix_fmt yuv420p10le \
      -x265-params "log-level=error:keyint=24:vbv-maxrate=60000:vbv-bufsize=60000:hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400" \
      -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
      -c:a eac3 -b:a 640k -ac 6 -f matroska "$input.part"
  mv "$input.part" "$input"
fi
timeout 60 "$vexilla" disc new "$work/plan" "$input" > "$work/plan.txt" 2>&1 || true
if grep -q ' -> ' "$work/plan.txt"; then
  echo "disc_new_uhd: the video would be converted, not kept:" >&2
  cat "$work/plan.txt" >&2
  exit 1
fi
rm -rf "$work/plan"

copy_references "$input"
t_keep=$(median3 "$vexilla" disc new "$work/out" "$input")
verified_disc_new "$input"

awk -v bytes="$(stat -c %s "$input")" -v p="$t_cp" -v w="$t_cat" -v d="$t_direct" -v k="$t_keep" 'BEGIN {
  mb = bytes / 1048576
  printf "input %.1f MB of HEVC 2160p HDR10 and E-AC-3\n", mb
  printf "cp                            %7.3f s  %8.1f MB/s\n", p, mb / p
  printf "cat IN > OUT                  %7.3f s  %8.1f MB/s\n", w, mb / w
  printf "dd oflag=direct (the disk)    %7.3f s  %8.1f MB/s\n", d, mb / d
  printf "disc new (Ultra HD), all kept %7.3f s  %8.1f MB/s  %.2fx cp, %.2fx cat, %.2fx direct\n", k, mb / k, k / p, k / w, k / d
}'
