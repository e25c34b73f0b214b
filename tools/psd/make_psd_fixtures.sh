#!/usr/bin/env bash
# Regenerates the PSD reference dumps of tests/fixtures/psd/ with ag-psd (a third-party reader and
# writer, from npm) and the menus of tests/fixtures/psd/menus/ with ag-psd and psd-tools.
# Needs node and npm (Debian: nodejs npm); the corpus and warning menus: make_corpus.sh.
# Usage: tools/psd/make_psd_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
npm ci --silent --no-audit --no-fund
root=../../tests/fixtures
third=$root/third-party/psd
rm -rf "$root/psd/ag-psd"
node dump_ag_psd.js "$root/psd/ag-psd" \
  "$third"/ag-psd/*/src.psd "$third"/chinedufn-groups/*.psd \
  "$third"/psd-tools-colormodes/4x4_8bit_{rgb,rgba,grayscale}.psd \
  "$third"/psd-tools-colormodes/4x4_16bit_rgb.psd
node make_menu_psd.js small "$root/psd/menus/two-pages.psd"
node make_menu_psd.js play "$root/psd/menus/three-buttons-1080.psd"
# The README demo's menus: psd-tools (Debian: python3-psd-tools python3-pil fonts-dejavu-core).
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 make_demo_menus.py top "$root/psd/menus/top-menu-1080.psd"
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 make_demo_menus.py popup "$root/psd/menus/popup-menu-1080.psd"
