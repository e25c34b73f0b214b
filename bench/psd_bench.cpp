// The PSD import of a 1920 x 1080 menu page of 20 buttons in three states, drawn with ag-psd's
// writer (bench/psd_vs_ag_psd.sh makes the file and runs this program): reading the file,
// (every layer decoded, as ag-psd's readPsd does), importing the menu (rendering and converting the layers to one palette), and import plus
// encoding per page. Goal: import and encode under 150 ms per page.
// Usage: psd_bench FILE.psd [benchmark options]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "graphics/ig_model.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "psd/render_layer.h"

namespace {

using namespace vx;

std::string gPath;

void ReadPsd(benchmark::State& state) {
    const std::vector<uint8_t> file = ReadWholeFile(gPath);
    for (auto _ : state) {
        // Like a reader that hands out every layer's pixels: parse, then decode each layer.
        CPsdDocument doc;
        if (!doc.Parse(file))
            state.SkipWithError("the file does not parse");
        for (const CLayerInfo& layer : doc.LayerSet.Layers)
            benchmark::DoNotOptimize(RenderLayer(doc, layer));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void Import(benchmark::State& state, bool encode) {
    CPsdDocument doc;
    if (!doc.Parse(ReadWholeFile(gPath))) {
        state.SkipWithError("the file does not parse");
        return;
    }
    for (auto _ : state) {
        CIgObject menu;
        std::string error;
        if (!BuildMenuFromPsd(menu, doc, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (encode) {
            menu.VideoDescriptor.FrameRate = 1;
            ByteWriter out;
            if (!menu.Encode(out, true)) {
                state.SkipWithError("the menu does not encode");
                break;
            }
            benchmark::DoNotOptimize(out.Buffer().data());
        }
    }
}

void ImportPage(benchmark::State& state) { Import(state, false); }
void ImportAndEncodePage(benchmark::State& state) { Import(state, true); }

}  // namespace

BENCHMARK(ReadPsd)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportPage)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportAndEncodePage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: psd_bench FILE.psd [benchmark options]\n");
        return 2;
    }
    gPath = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
