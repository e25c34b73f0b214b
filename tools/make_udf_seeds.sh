#!/bin/bash
# Seeds of the UDF image fuzz target (fuzz/corpus/udfimage): small discs written by vexilla image,
# kept in the target's form (each sector that is not all zeros as a little-endian 32-bit sector
# number and its 2048 bytes).
# Usage: tools/make_udf_seeds.sh PATH/TO/vexilla
set -euo pipefail
vexilla=$1
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/fuzz/corpus/udfimage
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# A plain disc: the fixture's database files and a stream file of a few packets.
disc=$work/Plain
mkdir -p "$disc"
cp -r "$here/tests/fixtures/disc-avc1080p24-ac3/BDMV" "$disc/"
for f in "$disc"/BDMV/STREAM/*.m2ts; do head -c 1920 "$f" > "$f.tmp" && mv "$f.tmp" "$f"; done
mkdir -p "$disc/CERTIFICATE/BACKUP"
printf 'BDID' > "$disc/CERTIFICATE/id.bdmv"
"$vexilla" image "$disc" -o "$work/plain.iso" >/dev/null

# Names in 16 bits a character, folders a few deep, an empty file and a label that is cut.
disc=$work/Deep
mkdir -p "$disc/BDMV/META/DL/日本語/é" "$disc/BDMV/STREAM"
printf 'INDX0200' > "$disc/BDMV/index.bdmv"
: > "$disc/BDMV/META/DL/日本語/é/bdmt_jpn.xml"
printf '\x47%.0s' $(seq 1 192) > "$disc/BDMV/STREAM/00001.m2ts"
"$vexilla" image "$disc" -o "$work/deep.iso" --label "$(printf 'ü%.0s' $(seq 1 80))" >/dev/null

for image in plain deep; do
    python3 - "$work/$image.iso" "$out/$image" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    for sector in range(len(data) // 2048):
        block = data[sector * 2048:(sector + 1) * 2048]
        if block.count(0) != len(block):
            out.write(struct.pack('<I', sector) + block)
PY
done
ls -l "$out"
