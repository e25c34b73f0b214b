#!/usr/bin/env bash
# Makes the seeds of the video-file conversion's fuzz target (fuzz/corpus/conversion) with
# ffmpeg: small files of a disc's picture format (720x576 at 25 frames/s, a flat picture that
# costs a few bytes a frame), each a few KB to tens of KB, and two whose video is converted.
#   movie.mkv        H.264, AAC stereo, SubRip subtitles with one cue, a chapter
#   movie.mp4        H.264, AC-3 stereo
#   movie.ts         H.264, MP2 stereo
#   lossless.mkv     H.264, FLAC 24-bit at 96 kHz (to LPCM)
#   late-stream.ts   H.264 on PID 0x100 for 1 s, then 0.2 s that adds AC-3 on PID 0x101 to the
#                    program map, then 0.5 s of video alone: three transport streams one after
#                    the other. With the fuzz target's probe size (4 KB) the AC-3 track appears
#                    only after libavformat has found the streams.
#   portrait.mp4     HEVC 320x180 shown turned (display matrix), 29.97 frames/s with every
#                    seventh picture left out, AAC: converted to 480i, pillarboxed
#   old.avi          MPEG-4 Part 2 160x120 at 29.97 frames/s, MP3: converted to 480i
# Usage: tools/make_conversion_seeds.sh   (from the repository's root)
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/conversion
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

video=(-f lavfi -i "color=c=gray:size=720x576:rate=25")
x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25)
tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000")

cat > "$tmp/cue.srt" <<'SRT'
1
00:00:00,200 --> 00:00:00,600
Cue
SRT
cat > "$tmp/chapters.txt" <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=300
title=One
[CHAPTER]
TIMEBASE=1/1000
START=300
END=800
title=Two
META

ffmpeg -v error -y "${video[@]}" "${tone[@]}" -i "$tmp/cue.srt" -i "$tmp/chapters.txt" -t 0.8 \
    -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 "${x264[@]}" \
    -c:a aac -b:a 32k -ac 2 -c:s srt "$out/movie.mkv"
ffmpeg -v error -y "${video[@]}" "${tone[@]}" -t 0.8 "${x264[@]}" -c:a ac3 -b:a 96k \
    "$out/movie.mp4"
ffmpeg -v error -y "${video[@]}" "${tone[@]}" -t 0.8 "${x264[@]}" -c:a mp2 -b:a 64k \
    "$out/movie.ts"
ffmpeg -v error -y "${video[@]}" -f lavfi -i "sine=frequency=440:sample_rate=96000" -t 0.3 \
    "${x264[@]}" -c:a flac -sample_fmt s32 -ac 2 "$out/lossless.mkv"

ts=(-mpegts_start_pid 0x100 -f mpegts)
ffmpeg -v error -y "${video[@]}" -t 1 "${x264[@]}" "${ts[@]}" "$tmp/a.ts"
ffmpeg -v error -y "${video[@]}" "${tone[@]}" -t 0.2 "${x264[@]}" -c:a ac3 -b:a 96k \
    -output_ts_offset 1 "${ts[@]}" "$tmp/b.ts"
ffmpeg -v error -y "${video[@]}" -t 0.5 "${x264[@]}" -output_ts_offset 1.2 "${ts[@]}" "$tmp/c.ts"
cat "$tmp/a.ts" "$tmp/b.ts" "$tmp/c.ts" > "$out/late-stream.ts"

ffmpeg -v error -y -f lavfi -i "color=c=gray:size=320x180:rate=30000/1001,select='not(eq(mod(n\,7)\,3))'" \
    "${tone[@]}" -t 0.5 -vsync vfr -c:v libx265 -preset ultrafast -x265-params log-level=error \
    -pix_fmt yuv420p -tag:v hvc1 -c:a aac -b:a 32k "$tmp/raw.mp4"
ffmpeg -v error -y -i "$tmp/raw.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/portrait.mp4"
ffmpeg -v error -y -f lavfi -i "color=c=gray:size=160x120:rate=30000/1001" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 0.5 -c:v mpeg4 -q:v 10 \
    -c:a libmp3lame -b:a 32k "$out/old.avi"
