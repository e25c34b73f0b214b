#!/usr/bin/env bash
# Regenerates tests/fixtures/psd/outside/: the menus vexilla menu make draws for the disc of
# make_outside_disc.sh (top-menu.psd, popup-menu.psd, the command's report in made.txt) and how
# two readers outside Vexilla see their layer trees: GIMP (gimp/NAME.txt, list_layers_gimp.scm)
# and ag-psd (ag-psd/outside-NAME/layers.txt, dump_ag_psd.js without the pixels). The tests
# read these files and need neither GIMP nor node.
# Needs: a built vexilla, gimp (gimp-console-2.10), ffmpeg, node and npm (Debian: nodejs npm).
# Usage: tools/psd/outside_readers.sh [VEXILLA]     (default: build/src/cli/vexilla)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vexilla=$(realpath "${1:-$here/../../build/src/cli/vexilla}")
out=$here/../../tests/fixtures/psd/outside
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/make_outside_disc.sh" "$vexilla" "$work/disc"
"$vexilla" menu make "$work/disc" -o "$work/menus" 2>/dev/null | grep "\.psd: " | sed "s|$work/menus/||" \
  >"$work/made.txt"
rm -rf "$out"
mkdir -p "$out/gimp"
cp "$work/made.txt" "$work/menus/top-menu.psd" "$work/menus/popup-menu.psd" "$out/"

scheme=$(cat "$here/list_layers_gimp.scm")
for name in top-menu popup-menu; do
  gimp-console-2.10 -i -d -f -n --batch-interpreter=plug-in-script-fu-eval \
    -b "$scheme (vx-list-layers \"$out/$name.psd\" \"$out/gimp/$name.txt\")" -b '(gimp-quit 0)' \
    >/dev/null 2>&1
  [[ -s "$out/gimp/$name.txt" ]] || { echo "GIMP did not list $name.psd" >&2; exit 1; }
done

(cd "$here" && npm ci --silent --no-audit --no-fund)
node "$here/dump_ag_psd.js" "$out/ag-psd" "$out/top-menu.psd" "$out/popup-menu.psd"
rm -f "$out"/ag-psd/*/layer-*.z
