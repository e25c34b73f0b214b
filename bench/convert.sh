#!/usr/bin/env bash
# Speed of the video conversion of `vexilla disc new` beside ffmpeg's own libx264 with the same
# settings on the same input, in one run:
#  - input: H.264 1920x1080 at 24 frames/s with a key picture every 10 s (which a disc cannot
#    seek in, so disc new converts it), SECONDS long (default 20), kept in bench-data/;
#  - timed, each the median of 3 runs with the page cache warm:
#      vexilla disc new DEST IN --video-preset PRESET         (converted to 1080p24 and
#                                                               multiplexed onto a disc)
#      ffmpeg -i IN -c:v libx264 (the x264 settings disc new uses) -f mpegts OUT
#    and the ratio of the two (the goal: within 1.15x), with the pictures a second of each.
# The run fails when the disc's stream file fails `vexilla verify`.
# Usage: bench/convert.sh [SECONDS] [PRESET]   (PRESET: x264's, default veryfast)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
preset=${2:-veryfast}
source bench/timing.sh
bench_start convert

input=$data/convert-${seconds}-gop10.mkv
if [[ ! -f $input ]]; then
  echo "convert: making $input ($seconds s)" >&2
  ffmpeg -nostdin -v error -y -f lavfi -t "$seconds" -i "testsrc2=size=1920x1080:rate=24" \
      -c:v libx264 -preset ultrafast -crf 18 -g 240 -pix_fmt yuv420p -f matroska "$input.part"
  mv "$input.part" "$input"
fi

# The settings of src/media/video_encoder.cpp for 1080p24 (X264Parameters, CRF 18).
x264="log=0:bluray-compat=1:b-pyramid=strict:nal-hrd=vbr:aud=1:8x8dct=1:ref=4:bframes=3"
x264+=":open-gop=0:keyint=24:min-keyint=1:slices=4:colorprim=bt709:transfer=bt709"
x264+=":colormatrix=bt709"

clear_out() { rm -rf "$work/out" "$work/out.ts"; }
before_each=clear_out
cat "$input" > /dev/null
t_vexilla=$(median3 "$vexilla" disc new "$work/out" "$input" --video-preset "$preset")
t_ffmpeg=$(median3 ffmpeg -nostdin -v error -y -i "$input" -c:v libx264 -preset "$preset" \
  -profile:v high -level 4.1 -crf 18 -maxrate 40M -bufsize 30M -x264-params "$x264" \
  -pix_fmt yuv420p -f mpegts "$work/out.ts")

clear_out
"$vexilla" disc new "$work/out" "$input" --video-preset "$preset" > /dev/null
if ! "$vexilla" verify "$work/out/BDMV/STREAM/00001.m2ts" \
     --clpi "$work/out/BDMV/CLIPINF/00001.clpi" > /dev/null; then
  echo "convert: the stream file made from $input fails vexilla verify" >&2
  exit 1
fi

awk -v s="$seconds" -v p="$preset" -v v="$t_vexilla" -v f="$t_ffmpeg" 'BEGIN {
  frames = s * 24
  printf "input: %d s of H.264 1080p24 (%d pictures), x264 preset %s, CRF 18\n", s, frames, p
  printf "ffmpeg -c:v libx264    %7.3f s  %6.1f pictures/s\n", f, frames / f
  printf "vexilla disc new       %7.3f s  %6.1f pictures/s  %.2fx ffmpeg\n", v, frames / v, v / f
}'
