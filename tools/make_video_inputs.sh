#!/usr/bin/env bash
# Makes the video files a user brings to `vexilla disc new`, small and quick (2 s, 1920x1080 at
# 23.976 frames/s, H.264 level 4.1 at a low rate), into the folder given:
#   movie.mkv      H.264 (no access unit delimiters), AAC stereo 48 kHz in French, SubRip
#                  subtitles in English with two cues (0.40-1.00 s "First cue", 1.30-1.80 s
#                  "Second cue"), chapters at 0 and 1 s
#   surround.mp4   H.264, AC-3 5.1 448 kbit/s
#   lossless.mkv   H.264, FLAC stereo 16-bit at 44.1 kHz
#   hevc.mkv       HEVC, AC-3 stereo (a disc cannot carry it without re-encoding)
#   tracks.mkv     H.264, AC-3 stereo in Italian and in Japanese, SubRip subtitles in English and
#                  in Spanish: a disc carries the video and audio as they are
# Usage: tools/make_video_inputs.sh DIR   (needs ffmpeg with libx264 and libx265)
set -euo pipefail
out=${1:?usage: $0 DIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

video=(-f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001:duration=2")
x264=(-c:v libx264 -preset ultrafast -crf 40 -pix_fmt yuv420p -level 4.1 -g 24
      -x264-params "nal-hrd=vbr:vbv-maxrate=4000:vbv-bufsize=4000")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2")

cat > "$tmp/cues.srt" <<'SRT'
1
00:00:00,400 --> 00:00:01,000
First cue

2
00:00:01,300 --> 00:00:01,800
Second cue
SRT
cat > "$tmp/chapters.txt" <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Ending
META

ffmpeg -v error -y "${video[@]}" "${tone[@]}" -i "$tmp/cues.srt" -i "$tmp/chapters.txt" \
    -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 "${x264[@]}" \
    -c:a aac -b:a 128k -ac 2 -c:s srt -metadata:s:a:0 language=fre -metadata:s:s:0 language=eng \
    "$out/movie.mkv"

tone51="sine=f=300:d=2[a0];sine=f=500:d=2[a1];sine=f=700:d=2[a2];sine=f=100:d=2[a3];\
sine=f=900:d=2[a4];sine=f=1100:d=2[a5];\
[a0][a1][a2][a3][a4][a5]join=inputs=6:channel_layout=5.1(side)"
ffmpeg -v error -y "${video[@]}" -f lavfi -i "$tone51" -map 0:v -map 1:a "${x264[@]}" \
    -c:a ac3 -b:a 448k -ar 48000 -t 2 "$out/surround.mp4"

ffmpeg -v error -y "${video[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
    -map 0:v -map 1:a "${x264[@]}" -c:a flac -sample_fmt s16 -ac 2 "$out/lossless.mkv"

ffmpeg -v error -y "${video[@]}" "${tone[@]}" -map 0:v -map 1:a -c:v libx265 -preset ultrafast \
    -crf 40 -pix_fmt yuv420p -x265-params log-level=error -c:a ac3 -b:a 192k "$out/hevc.mkv"

ffmpeg -v error -y "${video[@]}" "${tone[@]}" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" \
    -i "$tmp/cues.srt" -i "$tmp/cues.srt" -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s "${x264[@]}" \
    -c:a ac3 -b:a 192k -ac 2 -c:s srt -metadata:s:a:0 language=ita -metadata:s:a:1 language=jpn \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=spa "$out/tracks.mkv"
