/*
 * Converts palettes between colour tables, the epoch's palette folder and PDS entries.
 * FromColorTable unpacks 0xAARRGGBB colours into indexed entries, ToColorTable packs them back
 * with alpha always flagged, and FillPds converts each entry to Y, Cr, Cb and T by the given
 * matrix.
 */
#include "graphics/palette.h"

#include <algorithm>
#include <cmath>

namespace vx {

void CErgbPalette::Copy(const CNamedObject& source) {
    // The base copies the entries; TransparentIndex comes along only when the source is a
    // CErgbPalette too, otherwise this palette keeps its own.
    CTypeArray<ERGBQUAD>::Copy(source);
    if (auto* typed = dynamic_cast<const CErgbPalette*>(&source))
        TransparentIndex = typed->TransparentIndex;
}

void CErgbPalette::FromColorTable(const ColorTable& table, int transparentIndex, double opacity) {
    RemoveAll();
    opacity = std::clamp(opacity, 0.0, 1.0);
    TransparentIndex = uint8_t(transparentIndex);
    const bool hasAlpha = (table.Flags & ColorTable::kHasAlpha) != 0;
    // Rounds half up, for example opacity 0.5 gives floor(127.5 + 0.5) = 128.
    const uint8_t transparentAlpha = uint8_t(std::floor(opacity * 255 + 0.5));
    const size_t n = std::min<size_t>(table.Entries.size(), kMaxEntries);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = table.Entries[i];
        ERGBQUAD q;
        q.Index = uint8_t(i);
        // Colours are packed 0xAARRGGBB, so blue is the lowest byte.
        q.Blue = uint8_t(c);
        q.Green = uint8_t(c >> 8);
        q.Red = uint8_t(c >> 16);
        if (hasAlpha)
            q.Alpha = uint8_t(c >> 24);
        else
            q.Alpha = int(i) == transparentIndex ? transparentAlpha : 255;
        Add(q);
    }
}

ColorTable CErgbPalette::ToColorTable() const {
    ColorTable table;
    table.Flags = ColorTable::kHasAlpha;
    for (const ERGBQUAD* q : Records())
        table.Entries.push_back(MakeArgb(q->Alpha, q->Red, q->Green, q->Blue));
    return table;
}

CErgbPalette* CPoFolder::NewPalette() {
    auto palette = std::make_unique<CErgbPalette>();
    // The count is taken before adding, so the first palette gets number 0.
    NameChild(*palette, CErgbPalette::kLabel, GetCount());
    return Add(std::move(palette));
}

CErgbPalette* CPoFolder::FindById(int32_t id) const {
    for (CErgbPalette* p : Children())
        if (p->GetId() == id)
            return p;
    return nullptr;
}

void FillPds(CPds& pds, const CErgbPalette& palette, ColourMatrix matrix) {
    pds.Reset();
    for (const ERGBQUAD* q : palette.Records()) {
        // Entries past the PDS's capacity are dropped.
        if (pds.Entries.size() == CPds::kMaxEntries)
            break;
        SYCbCr c = RgbToYCbCr(q->Red, q->Green, q->Blue, matrix);
        pds.Entries.push_back({q->Index, c.Y, c.Cr, c.Cb, q->Alpha});
    }
}

}  // namespace vx
