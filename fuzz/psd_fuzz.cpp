// The PSD reader, layer rendering and the menu import: the input bytes are one PSD file. Checks
// that nothing crashes or reads past the input, and that a layer that renders has its record's
// size.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "graphics/ig_model.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "psd/render_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::CPsdDocument doc;
    if (!doc.Parse(std::vector<uint8_t>(data, data + size)))
        return 0;
    for (const vx::CLayerInfo& layer : doc.LayerSet.Layers) {
        auto bitmap = vx::RenderLayer(doc, layer);
        if (bitmap && (bitmap->Width() != layer.Rect.Width() ||
                       bitmap->Height() != layer.Rect.Height()))
            std::abort();
    }
    vx::CIgObject menu;
    std::string error;
    if (!vx::BuildMenuFromPsd(menu, doc, error) && error.empty())
        std::abort();
    return 0;
}
