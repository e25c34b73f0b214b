#!/usr/bin/env bash
# Regenerates the menus written by third-party writers (psd-tools and ag-psd, from artwork drawn
# with Pillow): the menu corpus (tests/fixtures/psd/corpus/) and one menu per feature the import
# leaves out (tests/fixtures/psd/warnings/).
# Needs: python3-psd-tools python3-pil python3-numpy fonts-dejavu-core gimp (Debian 12), node
# and npm.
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
"$python" make_corpus_gimp.py "$fixtures/corpus" "$scenes/gimp"

rm -f "$fixtures"/warnings/*.psd
"$python" make_warnings.py "$fixtures/warnings" "$scenes/warnings"
node make_corpus.js "$scenes"/warnings/*
