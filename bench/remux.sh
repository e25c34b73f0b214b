#!/usr/bin/env bash
# Re-multiplexing speed and memory beside plain reading and ffmpeg's copy, in one run:
#  - input: H.264 1920x1080 23.976 fps at 30 Mbit/s (x264 ultrafast, level 4.1, VBV 30 Mbit/s)
#    and AC-3 448 kbit/s, written by ffmpeg as a 40 Mbit/s BDMV-layout transport stream of about
#    SIZE_MB (default 500); a half-length input beside it for the memory slope;
#  - timed with the page cache warm, the median of 3 runs:
#      cat IN > /dev/null
#      cp IN OUT (a copy of the file: the physical limit of writing it)
#      vexilla clipinfo (scan + clip information)
#  - and, as their times vary from run to run with how the system finds memory for the pages
#    written, the minimum, median and maximum of 9 runs one after another:
#      vexilla mux (scan + mux of every track: the episode rebuild)
#      ffmpeg -i IN -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 OUT
#  - peak memory (ru_maxrss) of vexilla mux at half and full length, as bytes per AU.
# The run fails when vexilla's output fails `vexilla verify`: a fast wrong mux does not count.
# Inputs are kept in bench-data/ (ignored by git) and reused while their size matches.
# Usage: bench/remux.sh [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-500}
source bench/timing.sh
bench_start remux

# 40 Mbit/s: SIZE_MB x 8 / 40 seconds.
seconds_full=$(( size_mb * 8 / 40 ))
make_input() {  # seconds file
  [[ -f $2 ]] && return
  echo "remux: making $2 ($1 s)" >&2
  bench_video "$1"
  ffmpeg -nostdin -v error -y "${video_args[@]}" -c:a ac3 -b:a 448k -f mpegts -mpegts_m2ts_mode 1 -muxrate 40M "$2.part"
  mv "$2.part" "$2"
}
full=$data/remux-${size_mb}.m2ts
half=$data/remux-${size_mb}-half.m2ts
make_input "$seconds_full" "$full"
make_input $(( seconds_full / 2 )) "$half"


peak_kb() {  # command... ; prints the command's ru_maxrss in KiB
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}

aus_of() {  # clpi-less count of access units: video frames + audio frames, from ffprobe
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" |
    awk '{ n += $1 } END { print n }'
}

cat "$full" > /dev/null
t_cat=$(median3 cat "$full")
t_cp=$(median3 cp "$full" "$work/copy.m2ts")
rm -f "$work/copy.m2ts"
t_clip=$(median3 "$vexilla" clipinfo --force -o "$work/in.clpi" "$full")
read -r mux_min t_mux mux_max < <(spread9 "$vexilla" mux --force -o "$work/out.m2ts" \
  --clpi "$work/out.clpi" "$full")
read -r ffmpeg_min t_ffmpeg ffmpeg_max < <(spread9 ffmpeg -nostdin -v error -y -i "$full" \
  -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 "$work/ffmpeg.m2ts")

"$vexilla" mux --force -o "$work/out.m2ts" --clpi "$work/out.clpi" "$full"
if ! "$vexilla" verify "$work/out.m2ts" --clpi "$work/out.clpi"; then
  echo "remux: the multiplexed file fails vexilla verify" >&2
  exit 1
fi

rss_full=$(peak_kb "$vexilla" mux --force -o "$work/m.m2ts" --clpi "$work/m.clpi" "$full")
rss_half=$(peak_kb "$vexilla" mux --force -o "$work/m.m2ts" --clpi "$work/m.clpi" "$half")
aus_full=$(aus_of "$full")
aus_half=$(aus_of "$half")

awk -v bytes="$(stat -c %s "$full")" -v c="$t_cat" -v p="$t_cp" -v m="$t_mux" -v k="$t_clip" -v f="$t_ffmpeg" \
    -v m0="$mux_min" -v m9="$mux_max" -v f0="$ffmpeg_min" -v f9="$ffmpeg_max" \
    -v rf="$rss_full" -v rh="$rss_half" -v af="$aus_full" -v ah="$aus_half" 'BEGIN {
  mb = bytes / 1048576
  printf "input %.1f MB, %d AUs (half: %d AUs)\n", mb, af, ah
  printf "cat                 %7.3f s  %8.1f MB/s\n", c, mb / c
  printf "cp                  %7.3f s  %8.1f MB/s\n", p, mb / p
  printf "vexilla mux         %7.3f s  %8.1f MB/s  %.2fx cp (median of 9)\n", m, mb / m, m / p
  printf "  of 9 runs          min %.3f s, median %.3f s, max %.3f s\n", m0, m, m9
  printf "vexilla clipinfo    %7.3f s  %8.1f MB/s  %.2fx cat\n", k, mb / k, k / c
  printf "ffmpeg copy         %7.3f s  %8.1f MB/s (median of 9)\n", f, mb / f
  printf "  of 9 runs          min %.3f s, median %.3f s, max %.3f s\n", f0, f, f9
  printf "vexilla mux faster than ffmpeg: %.2fx in the median, %.2fx in the slowest run\n", f / m, f9 / m9
  printf "peak memory of mux  %.1f MiB (half length %.1f MiB): %.0f bytes per AU over %.1f MiB\n",
         rf / 1024, rh / 1024, (rf - rh) * 1024 / (af - ah), (rf - (rf - rh) * af / (af - ah)) / 1024
}'
