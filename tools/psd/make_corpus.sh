#!/usr/bin/env bash
# Regenerates the third-party-written menu corpus (tests/fixtures/psd/corpus/), written by
# psd-tools and ag-psd from artwork drawn with Pillow.
# Needs: python3-psd-tools python3-pil python3-numpy fonts-dejavu-core (Debian 12), node and npm.
# Usage: tools/psd/make_corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
npm ci --silent --no-audit --no-fund
export PYTHONDONTWRITEBYTECODE=1
python=/usr/bin/python3  # Debian's, which has python3-psd-tools
fixtures=../../tests/fixtures/psd
scenes=$(mktemp -d)
trap 'rm -rf "$scenes"' EXIT

rm -f "$fixtures"/corpus/*.psd
"$python" make_corpus.py "$fixtures/corpus" "$scenes/corpus"
node make_corpus.js "$scenes"/corpus/*
