#!/usr/bin/env bash
# Regenerates the PSD reference dumps of tests/fixtures/psd/ with ag-psd (a third-party reader and
# writer, from npm). Needs node and npm (Debian: nodejs npm).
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
node make_menu_psd.js top "$root/psd/menus/top-menu-1080.psd"
node make_menu_psd.js popup "$root/psd/menus/popup-menu-1080.psd"
