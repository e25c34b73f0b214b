#!/usr/bin/env bash
# Makes the HEVC video files of an Ultra HD disc, small and quick (1 s each), into the folder
# given:
#   hdr10.mkv      HEVC Main 10 3840x2160 23.976, HDR10 (PQ, BT.2020) with its mastering
#                  display and content light level, E-AC-3 5.1
#   hlg.mp4        HEVC Main 10 1920x1080 25, HLG, AAC stereo
#   h264.mkv       H.264 High 1920x1080 23.976 with B-pictures (decode times the file leaves out
#                  for its first pictures), AC-3 stereo
# and the HEVC no disc carries: 422.mkv (Main 4:2:2 10), 444.mkv (8-bit 4:4:4), 4320p.mkv
# (7680x4320, one picture); and Dolby Vision as a demultiplexer sees it (tools/dolby_vision_mp4.py:
# the configuration record and an RPU NAL unit per picture) over an HEVC HDR10 1920x1080 23.976
# stream dv-base.hevc (no B-pictures: a raw stream's pictures carry no times of their own):
#   dv-hdr10.mp4   profile 8.1, a single layer over the HDR10 base (kept without its RPUs),
#                  and dv-hdr10.mkv, the same in Matroska (the record in a block addition mapping)
#   dv-dual.mp4    profile 7, with an enhancement layer
#   dv-rpu.mp4     the RPUs without the record
#   dv-nobase.mp4  profile 5, no base layer another display shows
# Usage: tools/make_uhd_inputs.sh DIR   (needs ffmpeg with libx264 and libx265)
set -euo pipefail
out=${1:?usage: $0 DIR}
mkdir -p "$out"

x265() {  # x265's parameters: quick, quiet, a key picture every second
    echo "log-level=error:keyint=$1:$2"
}
hdr10="hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"
hdr10+=":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"
hdr10+=":max-cll=1000,400"

ffmpeg -v error -y -f lavfi -i "testsrc2=size=3840x2160:rate=24000/1001:duration=1" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=1" \
    -c:v libx265 -preset ultrafast -crf 30 -pix_fmt yuv420p10le -x265-params "$(x265 24 "$hdr10")" \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc \
    -c:a eac3 -b:a 384k -ac 6 "$out/hdr10.mkv"

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
    -c:v libx265 -preset ultrafast -crf 30 -pix_fmt yuv420p10le \
    -x265-params "$(x265 25 colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc)" \
    -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc \
    -c:a aac -b:a 128k -ac 2 "$out/hlg.mp4"

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001:duration=1" \
    -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=1" \
    -c:v libx264 -preset veryfast -profile:v high -level 4.1 -bf 3 -g 24 -crf 30 \
    -pix_fmt yuv420p -c:a ac3 -b:a 192k "$out/h264.mkv"

refused() {  # name, size, pixel format, frames
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=24:duration=1" -frames:v "$4" \
        -c:v libx265 -preset ultrafast -crf 40 -pix_fmt "$3" -x265-params "$(x265 24 '')" \
        "$out/$1"
}
refused 422.mkv 1920x1080 yuv422p10le 4
refused 444.mkv 1920x1080 yuv444p 4
refused 4320p.mkv 7680x4320 yuv420p 1

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001:duration=1" \
    -c:v libx265 -preset ultrafast -crf 30 -pix_fmt yuv420p10le \
    -x265-params "$(x265 24 "bframes=0:aud=1:$hdr10")" \
    -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -f hevc "$out/dv-base.hevc"
dolby_vision=$(dirname "$0")/dolby_vision_mp4.py
"$dolby_vision" "$out/dv-base.hevc" 24000/1001 "$out/dv-hdr10.mp4" 8 1
ffmpeg -v error -y -i "$out/dv-hdr10.mp4" -c copy "$out/dv-hdr10.mkv"
"$dolby_vision" "$out/dv-base.hevc" 24000/1001 "$out/dv-dual.mp4" 7 6 --el
"$dolby_vision" "$out/dv-base.hevc" 24000/1001 "$out/dv-rpu.mp4" 8 1 --no-record
"$dolby_vision" "$out/dv-base.hevc" 24000/1001 "$out/dv-nobase.mp4" 5 0
