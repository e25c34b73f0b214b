#!/usr/bin/env bash
# Makes the fixtures of streams that never came off a Blu-ray disc: what a new user brings.
#
# tests/fixtures/sup/ (PGS subtitle files written by tools other than ours)
#   ffmpeg.sup        ffmpeg's sup muxer copying the PG track of mux/avc_ac3_pg.m2ts: every
#                     segment with its own PTS and DTS, the first composition at PTS 54, DTS 0
#   mkvextract.sup    mkvtoolnix (mkvmerge, then mkvextract) from third-party/sup/test.sup:
#                     every segment of a display set at its composition's PTS, every DTS 0
#   zero-start.sup    the same tool from a copy of test.sup moved 1 s earlier: a timeline that
#                     really starts at PTS 0
# tests/fixtures/foreign/ (transport streams in the BDMV packet layout written by ffmpeg, with
# no clip information; attributes.json lists what ffprobe reports of each)
#   mpeg2_576i_ac3.m2ts    MPEG-2 720x576 25 Hz interlaced 16:9, AC-3 3/2+LFE 448 kbit/s
#   mpeg2_576p_dts.m2ts    MPEG-2 720x576 25 Hz progressive 4:3, DTS 5.1 (ffmpeg's dca) in
#                          French (an ISO 639 descriptor in the program map)
#   mpeg2_480i_eac3.m2ts   MPEG-2 720x480 29.97 Hz interlaced 4:3, E-AC-3 5.1
#   avc_lpcm.m2ts          H.264 1280x720 59.94 Hz level 4.1, LPCM 5.1 16-bit (pcm_bluray)
#   avc_level51.m2ts       H.264 1280x720 at level 5.1 (a disc carries at most 4.1)
#   hevc.m2ts              HEVC 1280x720 (an Ultra HD Blu-ray format)
#   aac.m2ts, mp3.m2ts, opus.m2ts   one audio track each of a format a disc does not carry
#   a.aac, a.mp3, a.opus   the same audio as elementary-stream files
# tests/fixtures/wav/ (written here byte by byte)
#   six-nomask.wav         6 channels, WAVEFORMATEX (no channel mask), 16-bit 48 kHz, 0.5 s,
#                          a tone per channel: 300, 500, 700, 100 (the LFE), 900, 1100 Hz
#   six-mask0.wav          the same samples as WAVE_FORMAT_EXTENSIBLE with channel mask 0
#   twenty-bit.wav         2 channels, 20 valid bits in 3-byte containers (EXTENSIBLE), 0.5 s,
#                          440 Hz left, 880 Hz right, the low 4 bits of every sample 0
#   twenty-bit-ex.wav      the same samples as WAVEFORMATEX with 20 bits per sample
# Usage: tools/make_foreign_fixtures.sh   (from the repository's root; needs ffmpeg, ffprobe,
# mkvtoolnix and python3)
set -euo pipefail
cd "$(dirname "$0")/.."
fx=tests/fixtures
sup=$fx/sup
ts=$fx/foreign
wav=$fx/wav
mkdir -p "$sup" "$ts" "$wav"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---- PGS -------------------------------------------------------------------------------------
ffmpeg -v error -y -i $fx/mux/avc_ac3_pg.m2ts -map 0:s -c copy -f sup "$sup/ffmpeg.sup"
mkvmerge -q -o "$tmp/test.mkv" $fx/third-party/sup/test.sup
mkvextract -q "$tmp/test.mkv" tracks "0:$sup/mkvextract.sup"
python3 - "$tmp/early.sup" $fx/third-party/sup/test.sup <<'PY'
import sys
out, src = sys.argv[1], sys.argv[2]
data = bytearray(open(src, 'rb').read())
i = 0
while i + 13 <= len(data):
    for at in (i + 2, i + 6):  # PTS, DTS
        value = int.from_bytes(data[at:at + 4], 'big')
        data[at:at + 4] = max(0, value - 90000).to_bytes(4, 'big')
    i += 13 + int.from_bytes(data[i + 11:i + 13], 'big')
open(out, 'wb').write(data)
PY
mkvmerge -q -o "$tmp/early.mkv" "$tmp/early.sup"
mkvextract -q "$tmp/early.mkv" tracks "0:$sup/zero-start.sup"

# ---- Transport streams from ffmpeg -----------------------------------------------------------
m2ts=(-f mpegts -mpegts_m2ts_mode 1)
tone51="sine=f=300:d=1[a0];sine=f=500:d=1[a1];sine=f=700:d=1[a2];sine=f=100:d=1[a3];\
sine=f=900:d=1[a4];sine=f=1100:d=1[a5];\
[a0][a1][a2][a3][a4][a5]join=inputs=6:channel_layout=5.1(side)"
mpeg2=(-c:v mpeg2video -b:v 1500k -maxrate 1500k -bufsize 1835k -g 12 -bf 2)
interlaced=(-flags +ilme+ildct -top 1)

ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25,setdar=16/9" \
    -f lavfi -i "$tone51" -t 1 "${mpeg2[@]}" "${interlaced[@]}" \
    -c:a ac3 -b:a 448k -ar 48000 "${m2ts[@]}" "$ts/mpeg2_576i_ac3.m2ts"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25,setdar=4/3" \
    -f lavfi -i "$tone51" -t 1 "${mpeg2[@]}" \
    -c:a dca -strict -2 -b:a 768k -ar 48000 -metadata:s:a:0 language=fra "${m2ts[@]}" \
    "$ts/mpeg2_576p_dts.m2ts"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,setdar=4/3" \
    -f lavfi -i "$tone51" -t 1 "${mpeg2[@]}" "${interlaced[@]}" \
    -c:a eac3 -b:a 384k -ar 48000 "${m2ts[@]}" "$ts/mpeg2_480i_eac3.m2ts"
x264=(-c:v libx264 -preset ultrafast -crf 45 -pix_fmt yuv420p -g 30
      -x264-params "nal-hrd=vbr:vbv-maxrate=15000:vbv-bufsize=15000")
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=60000/1001" \
    -f lavfi -i "$tone51" -t 1 "${x264[@]}" -level 4.1 \
    -c:a pcm_bluray -sample_fmt s16 -ar 48000 "${m2ts[@]}" "$ts/avc_lpcm.m2ts"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=60000/1001" -t 1 \
    "${x264[@]}" -level 5.1 -an "${m2ts[@]}" "$ts/avc_level51.m2ts"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=24000/1001" -t 1 \
    -c:v libx265 -preset ultrafast -crf 45 -x265-params log-level=error -an "${m2ts[@]}" \
    "$ts/hevc.m2ts"
stereo=(-f lavfi -i "sine=f=440:d=0.5" -ac 2 -ar 48000)
ffmpeg -v error -y "${stereo[@]}" -c:a aac -b:a 96k "${m2ts[@]}" "$ts/aac.m2ts"
ffmpeg -v error -y "${stereo[@]}" -c:a libmp3lame -b:a 96k "${m2ts[@]}" "$ts/mp3.m2ts"
ffmpeg -v error -y "${stereo[@]}" -c:a libopus -b:a 64k "${m2ts[@]}" "$ts/opus.m2ts"
ffmpeg -v error -y "${stereo[@]}" -c:a aac -b:a 96k -f adts "$ts/a.aac"
ffmpeg -v error -y "${stereo[@]}" -c:a libmp3lame -b:a 96k "$ts/a.mp3"
ffmpeg -v error -y "${stereo[@]}" -c:a libopus -b:a 64k "$ts/a.opus"

# What ffprobe reports of each stream file.
python3 - "$ts" <<'PY'
import json, subprocess, sys, os
folder = sys.argv[1]
table = {}
for name in sorted(os.listdir(folder)):
    if not name.endswith('.m2ts'):
        continue
    probe = json.loads(subprocess.check_output(
        ['ffprobe', '-v', 'error', '-show_streams', '-of', 'json', os.path.join(folder, name)]))
    streams = []
    for s in probe['streams']:
        entry = {'pid': s.get('id'), 'codec': s.get('codec_name')}
        if 'language' in s.get('tags', {}):
            entry['language'] = s['tags']['language']
        if s.get('codec_type') == 'video':
            entry.update(width=s.get('width'), height=s.get('height'),
                         frame_rate=s.get('r_frame_rate'), field_order=s.get('field_order'),
                         aspect=s.get('display_aspect_ratio'), level=s.get('level'))
        else:
            entry.update(channels=s.get('channels'), channel_layout=s.get('channel_layout'),
                         sample_rate=s.get('sample_rate'),
                         bits=s.get('bits_per_raw_sample') or s.get('bits_per_sample'))
        streams.append(entry)
    table[name] = streams
with open(os.path.join(folder, 'attributes.json'), 'w') as out:
    json.dump(table, out, indent=1)
    out.write('\n')
PY

# ---- WAV -------------------------------------------------------------------------------------
python3 - "$wav" <<'PY'
import math, struct, sys, os
folder = sys.argv[1]

def riff(fmt, data):
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + \
        b'data' + struct.pack('<I', len(data)) + data
    return b'RIFF' + struct.pack('<I', len(body)) + body

def extensible(channels, rate, container, valid, mask):
    align = channels * container // 8
    pcm = b'\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
    return struct.pack('<HHIIHHHHI', 0xFFFE, channels, rate, rate * align, align, container,
                       22, valid, mask) + pcm

def plain(channels, rate, bits, container):
    align = channels * container // 8
    return struct.pack('<HHIIHH', 1, channels, rate, rate * align, align, bits)

rate = 48000
tones = [300, 500, 700, 100, 900, 1100]  # L R C LFE Ls Rs
six = bytearray()
for n in range(rate // 2):
    for f in tones:
        six += struct.pack('<h', int(12000 * math.sin(2 * math.pi * f * n / rate)))
open(os.path.join(folder, 'six-nomask.wav'), 'wb').write(riff(plain(6, rate, 16, 16), six))
open(os.path.join(folder, 'six-mask0.wav'), 'wb').write(
    riff(extensible(6, rate, 16, 16, 0), six))

twenty = bytearray()
for n in range(rate // 2):
    for f in (440, 880):
        sample = int(300000 * math.sin(2 * math.pi * f * n / rate))  # 20-bit range
        twenty += ((sample << 4) & 0xFFFFFF).to_bytes(3, 'little')
open(os.path.join(folder, 'twenty-bit.wav'), 'wb').write(
    riff(extensible(2, rate, 24, 20, 0x3), twenty))
open(os.path.join(folder, 'twenty-bit-ex.wav'), 'wb').write(riff(plain(2, rate, 20, 24), twenty))
PY

ls -l "$sup" "$ts" "$wav"
