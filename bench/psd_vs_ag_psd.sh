#!/usr/bin/env bash
# Makes a 1920x1080 menu of 20 buttons in three states with ag-psd's writer (in bench-data/,
# not committed), then times our import and encoding per page (psd_bench) and reads the same
# file with our reader and with ag-psd's readPsd in the same run. Needs node and npm.
# Usage: bench/psd_vs_ag_psd.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup --packages
(cd tools/psd && npm ci --silent --no-audit --no-fund)
mkdir -p bench-data
file=bench-data/menu-1080-20x3.psd
node tools/psd/make_menu_psd.js bench "$file"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXILLA_BENCH=ON \
  -DVEXILLA_TESTS=OFF >/dev/null
ninja -C build-bench --quiet psd_bench
build-bench/bench/psd_bench "$file"
# ag-psd reading the same file: layer pixels decoded into plain arrays, no canvas.
node -e '
const ag = require("./tools/psd/node_modules/ag-psd"), fs = require("fs");
ag.initializeCanvas(() => { throw new Error("no canvas"); },
  (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }));
const buffer = fs.readFileSync(process.argv[1]);
const options = { useImageData: true, skipThumbnail: true, skipCompositeImageData: true };
for (let i = 0; i < 3; ++i) ag.readPsd(buffer, options);
const runs = 20, start = process.hrtime.bigint();
for (let i = 0; i < runs; ++i) ag.readPsd(buffer, options);
const ms = Number(process.hrtime.bigint() - start) / 1e6 / runs;
console.log(`ag-psd readPsd: ${ms.toFixed(2)} ms per read, ${(buffer.length / 1048576 / (ms / 1000)).toFixed(1)} MiB/s`);
' "$file"
