// Reading a graphics stream back into the interactive composition model.

#include <cstring>

#include "graphics/ig_model.h"
#include "graphics/run_length.h"

namespace vx {

// Each level of the stream becomes the matching level of the model, and ids in the compositions
// are matched to objects and palettes only at the end. If a step fails, the model keeps everything
// read before it.
bool ModelFromSegments(const CGsData& stream, CIgObject& model, std::string* reason) {
    // Sets the reason only when the caller passed a string, and returns false so that every
    // failure is a single return.
    auto fail = [&](const std::string& text) {
        if (reason)
            *reason = text;
        return false;
    };
    model.RemoveAll();
    model.EpochCounter = 0;
    model.VideoDescriptor = stream.VideoDescriptor;
    // The matrix is picked once from the video height and used for every palette entry of every
    // epoch.
    const ColourMatrix matrix = MatrixForVideo(stream.VideoDescriptor.Height);
    for (const CEpochData& epochData : stream.Epochs) {
        CEpoch* epoch = model.NewEpoch();
        for (const CDsData& dsData : epochData) {
            std::vector<uint8_t> composition;
            if (!JoinComposition(dsData, composition))
                return fail("a display set has no complete interactive composition");
            CDisplaySet* ds = epoch->NewDisplaySet();
            ds->CompositionState = dsData.CompositionState;
            // A parse result of zero or less counts as failure.
            if (ds->Parse(composition.data(), composition.size(), 0) <= 0)
                return fail("an interactive composition does not parse");
            for (const auto& pds : dsData.Pds) {
                // A palette id already present in the epoch is skipped, so the first PDS with that
                // id in the epoch supplies the entries.
                if (epoch->Palettes.FindById(pds->PaletteId))
                    continue;
                CErgbPalette* palette = epoch->Palettes.NewPalette();
                palette->SetId(pds->PaletteId);
                for (const SPaletteEntry& e : pds->Entries) {
                    const uint32_t argb = YCbCrToArgb(e.Y, e.Cr, e.Cb, e.T, matrix);
                    // The entry takes the converted value's three low bytes, lowest first,
                    // followed by the stream's own transparency.
                    palette->Add(
                        {e.Id, uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), e.T});
                }
            }
            // JoinObjectData sets next past every fragment of the object starting at i, so each
            // pass consumes one whole object.
            for (size_t i = 0; i < dsData.Ods.size();) {
                std::vector<uint8_t> data;
                size_t next = i;
                if (!JoinObjectData(dsData, i, data, next))
                    return fail("object fragments are out of order");
                int width = 0, height = 0;
                std::vector<uint8_t> indices;
                if (!DecodeObjectData(data.data(), data.size(), width, height, indices))
                    return fail("object " + std::to_string(dsData.Ods[i]->ObjectId) +
                                " does not decode");
                // Every object is decoded, but only the first object with a given id in an epoch
                // is stored.
                if (!epoch->Graphics.FindById(dsData.Ods[i]->ObjectId)) {
                    auto picture = std::make_unique<CBitmap>();
                    if (!picture->Create(width, height, PixelFormat::kIndexed8))
                        return fail("object of a size no picture can have");
                    // The indices are packed width bytes per row, so the rows are copied one at a
                    // time through Row(y) rather than in a single block.
                    for (int y = 0; y < height; ++y)
                        std::memcpy(picture->Row(y), indices.data() + size_t(y) * size_t(width),
                                    size_t(width));
                    CGraphicObject* g = epoch->Graphics.NewObject();
                    g->SetId(dsData.Ods[i]->ObjectId);
                    g->SetImage(std::move(picture));
                }
                i = next;
            }
        }
    }
    model.ResolveIds();
    return true;
}

}  // namespace vx
