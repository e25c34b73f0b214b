// Import and encoding of a 1920 x 1080 menu page of 20 buttons in three states whose layers
// have what real menus have: vertical gradients, anti-aliased rounded edges (partial alpha) and
// a translucent plate, so that the page holds far more than 255 colour+alpha values and its
// palette is chosen by the quantiser. The document is written in memory by the tests' PSD
// writer (PackBits channels, as Photoshop stores 8-bit layers). Goal: import plus encoding
// under 150 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "../tests/psd/psd_builder.h"
#include "foundation/bytes.h"
#include "graphics/ig_model.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"

namespace {

using namespace vx;

constexpr int kColumns = 4, kRows = 5, kWidth = 300, kHeight = 80;

// One state layer: a rounded plate graded top to bottom, its edge anti-aliased, translucent in
// the normal state.
test::PsdLayer StateLayer(const std::string& name, int left, int top, int button, int state) {
    test::PsdLayer layer;
    layer.name = name;
    layer.left = left, layer.top = top, layer.right = left + kWidth, layer.bottom = top + kHeight;
    const size_t n = size_t(kWidth) * kHeight;
    layer.channels = {{-1, std::vector<uint8_t>(n)},
                      {0, std::vector<uint8_t>(n)},
                      {1, std::vector<uint8_t>(n)},
                      {2, std::vector<uint8_t>(n)}};
    const double hue = button * 0.31 + state * 0.07, radius = 18;
    const double plate = state == 0 ? 0.6 : 1.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + size_t(x);
            const double cx = std::clamp(x + 0.5, radius, kWidth - radius);
            const double cy = std::clamp(y + 0.5, radius, kHeight - radius);
            const double coverage = std::clamp(radius - std::hypot(x + 0.5 - cx, y + 0.5 - cy), 0.0, 1.0);
            const double light = (state == 1 ? 1.0 : state == 2 ? 0.8 : 0.6) * (1.0 - 0.5 * y / kHeight);
            layer.channels[0].samples[i] = uint8_t(255 * coverage * plate);
            for (int c = 0; c < 3; ++c)
                layer.channels[size_t(c) + 1].samples[i] =
                    uint8_t(255 * light * (0.5 + 0.5 * std::sin(hue + 2.1 * c)));
        }
    return layer;
}

std::vector<uint8_t> MenuDocument() {
    test::PsdFile file;
    file.width = 1920, file.height = 1080;
    file.compression = psdPackBits;
    std::vector<test::PsdLayer> bogs;
    for (int i = 0; i < kColumns * kRows; ++i) {
        const int left = 120 + (i % kColumns) * 440, top = 120 + (i / kColumns) * 180;
        bogs.push_back(test::Group(
            "BOG:" + std::to_string(i),
            {test::Group("B:Button " + std::to_string(i),
                         {StateLayer("A:a", left, top, i, 2), StateLayer("S:s", left, top, i, 1),
                          StateLayer("N:n", left, top, i, 0)})}));
    }
    file.layers = {test::Group("IG:Bench", {test::Group("DS:Set", {test::Group("P:Page", bogs)})})};
    return test::BuildPsd(file);
}

void BM_ImportAndEncodePage(benchmark::State& state) {
    CPsdDocument doc;
    if (!doc.Parse(MenuDocument())) {
        state.SkipWithError("the document does not parse");
        return;
    }
    size_t entries = 0;
    for (auto _ : state) {
        CIgObject menu;
        std::string error;
        if (!BuildMenuFromPsd(menu, doc, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        entries = size_t(menu.GetAt(0)->Palettes.GetAt(0)->GetCount());
        menu.VideoDescriptor.FrameRate = 1;
        ByteWriter out;
        if (!menu.Encode(out, true)) {
            state.SkipWithError("the menu does not encode");
            break;
        }
        benchmark::DoNotOptimize(out.Buffer().data());
    }
    state.counters["palette entries"] = double(entries);
}

BENCHMARK(BM_ImportAndEncodePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
