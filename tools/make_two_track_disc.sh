#!/usr/bin/env bash
# Makes a source disc whose playlist 00001 plays two audio and two subtitle (PG) streams, built
# with our own multiplexer from the fixtures: the fixture disc (tests/fixtures/disc-avc1080p24-ac3)
# plus clip 00001 holding that disc's video and stereo AC-3 track, the 5.1 AC-3 file of
# third-party/audio as a French track and the PG stream of third-party/sup twice (English and
# German). The tests build it afresh; nothing it makes is committed.
# Usage: tools/make_two_track_disc.sh VEXILLA OUT     (makes OUT/BDMV; OUT must not exist)
set -euo pipefail
vexilla=$1
out=$2
fixtures=$(cd "$(dirname "$0")/../tests/fixtures" && pwd)
mkdir "$out"
cp -r "$fixtures/disc-avc1080p24-ac3/BDMV" "$out/BDMV"
inputs=$out/inputs
mkdir "$inputs"
cp "$fixtures/third-party/audio/elxarus-5.1-448k.ac3" "$inputs/surround_fra.ac3"
cp "$fixtures/third-party/sup/test.sup" "$inputs/subtitles_eng.sup"
cp "$fixtures/third-party/sup/test.sup" "$inputs/subtitles_deu.sup"
"$vexilla" story -o "$out/BDMV" --clip 1 --playlist 1 "$out/BDMV/STREAM/00000.m2ts" \
  "$inputs/surround_fra.ac3" "$inputs/subtitles_eng.sup" "$inputs/subtitles_deu.sup"
rm -r "$inputs"
