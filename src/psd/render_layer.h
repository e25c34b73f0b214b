#pragma once
// Decoding a layer's channels and turning them into a picture of the layer's rectangle.

#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "psd/psd_document.h"

namespace vx {

// The rectangle a channel's rows cover: the user mask's (-2), the real user mask's (-3), else
// the layer's.
SPsdRect ChannelRect(const CLayerInfo& layer, const CChannelData& channel);

// Decodes a channel into one 8-bit sample per pixel of its rectangle, rows top down: 16-bit
// samples scaled by 255/65535 (truncated), 32-bit floats clamped to 0..1 and times 255
// (truncated), 1-bit samples 255 for a clear bit and 0 for a set one. False with a reason when
// the data are damaged: a length past the channel's bytes, a rectangle the bytes could not
// fill, data that do not inflate. A PackBits row whose bytes run out is filled with 0.
bool DecodeChannel(const CPsdDocument& doc, const CLayerInfo& layer, const CChannelData& channel,
                   std::vector<uint8_t>& plane, std::string* reason = nullptr);

// The layer's pixels over its rectangle, as the document's colour mode describes them, with the
// transparency channel (-1) as alpha when the layer has one (32-bit ARGB, else 24-bit RGB). The
// layer's opacity is not applied. Null for an empty rectangle, a missing colour channel or
// damaged channel data.
//   RGB: channels 0, 1, 2. Greyscale, duotone, bitmap: channel 0 in all three colours.
//   Indexed: channel 0 through the 768-byte colour table.
//   CMYK and multichannel: channels 0..3 are the inks as stored (255 no ink), K absent counts as
//   no ink; each colour is ink x black / 255, truncated, so paper white stays 255.
//   Lab: L = v x 100 / 255, a and b = v - 128, through CIE XYZ (D65 white) to sRGB, rounded.
std::unique_ptr<CBitmap> RenderLayer(const CPsdDocument& doc, const CLayerInfo& layer,
                                     std::string* reason = nullptr);

// The layer's pixels as Photoshop shows the layer: RenderLayer's colours as 32-bit ARGB, whose
// alpha is the transparency channel times the layer's opacity times its user mask, rounded. The
// user mask (-2) counts within its own rectangle and gives its default colour outside it; a
// disabled mask (flags bit 1), or one without data, counts as fully showing.
std::unique_ptr<CBitmap> RenderLayerAsShown(const CPsdDocument& doc, const CLayerInfo& layer,
                                            std::string* reason = nullptr);

// One Lab colour (L 0..100, a and b -128..127) as sRGB 0xFFRRGGBB.
uint32_t LabToRgb(double L, double a, double b);

}  // namespace vx
