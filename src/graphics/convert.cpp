#include "graphics/convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/rgba_quantizer.h"

namespace vx {

namespace {

constexpr int kMaxColors = 255;

// The pixel whose index becomes the transparent index (see ConvertTo8Bit).
void KeyPixel(const CBitmap& source, int& kx, int& ky) {
    kx = ky = 0;
    if ((source.ArgbAt(0, 0) >> 24) == 0)
        return;
    const int w = source.Width() - 1, h = source.Height() - 1;
    const int corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    uint32_t colors[4];
    for (int i = 0; i < 4; ++i) colors[i] = source.ArgbAt(corners[i][0], corners[i][1]);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (colors[j] == colors[i]) {
                kx = corners[j][0];
                ky = corners[j][1];
                break;
            }
}

void UnpackIndexed(const CBitmap& source, CBitmap& out) {
    out.Create(source.Width(), source.Height(), PixelFormat::kIndexed8);
    out.Colors() = source.Colors();
    for (int y = 0; y < source.Height(); ++y) {
        uint8_t* row = out.Row(y);
        if (source.Format() == PixelFormat::kIndexed8)
            std::memcpy(row, source.Row(y), size_t(source.Width()));
        else
            for (int x = 0; x < source.Width(); ++x) row[x] = source.IndexAt(x, y);
    }
}

// Every distinct visible colour of a set of pictures, in first-seen order, with its count:
// an open-addressing table keyed by the straight ARGB value.
class ColourCounter {
public:
    ColourCounter() : slots_(kFirstSlots, kEmpty) {}

    void Add(uint32_t argb) {
        if ((argb >> 24) == 0) {
            anyTransparent_ = true;
            return;
        }
        if (argb == last_ && lastId_ != kEmpty) {
            ++colours_[lastId_].Count;
            return;
        }
        uint32_t& slot = Slot(argb);
        if (slot == kEmpty) {
            slot = uint32_t(colours_.size());
            colours_.push_back({argb, 0});
            if (colours_.size() * 2 > slots_.size())
                Grow();
        }
        last_ = argb;
        lastId_ = Find(argb);
        ++colours_[lastId_].Count;
    }
    uint32_t Find(uint32_t argb) const { return const_cast<ColourCounter*>(this)->Slot(argb); }
    const std::vector<SColourCount>& Colours() const { return colours_; }
    bool AnyTransparent() const { return anyTransparent_; }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr size_t kFirstSlots = 4096;

    uint32_t& Slot(uint32_t argb) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = (argb * 0x9E3779B1u) & mask;; i = (i + 1) & mask)
            if (slots_[i] == kEmpty || colours_[slots_[i]].Argb == argb)
                return slots_[i];
    }
    void Grow() {
        slots_.assign(slots_.size() * 2, kEmpty);
        for (size_t id = 0; id < colours_.size(); ++id) Slot(colours_[id].Argb) = uint32_t(id);
        lastId_ = kEmpty;
    }

    std::vector<uint32_t> slots_;
    std::vector<SColourCount> colours_;
    bool anyTransparent_ = false;
    uint32_t last_ = 0, lastId_ = kEmpty;
};

// A picture as rows of 0xAARRGGBB pixels (pictures of other formats through their colour
// table, 24-bit ones opaque).
std::vector<uint32_t> ArgbPixels(const CBitmap& picture) {
    std::vector<uint32_t> pixels(size_t(picture.Width()) * size_t(picture.Height()));
    uint32_t* out = pixels.data();
    for (int y = 0; y < picture.Height(); ++y) {
        if (picture.Format() == PixelFormat::kArgb32) {
            const uint8_t* p = picture.Row(y);
            for (int x = 0; x < picture.Width(); ++x, p += 4)
                *out++ = MakeArgb(p[3], p[2], p[1], p[0]);
        } else {
            for (int x = 0; x < picture.Width(); ++x) *out++ = picture.ArgbAt(x, y);
        }
    }
    return pixels;
}

// Ordered dithering where a shared table leaves steps, in photographs and gradients: a pixel
// whose colour lies between two entries takes the nearer one or the one beyond its colour by
// the threshold of an 8x8 Bayer pattern at its place in its picture, in the share that makes
// its neighbourhood average to its colour. The pattern depends only on where a pixel lies, so
// the states of a button, drawn from the same pixels, keep the same entries. Left as they are:
// pixels that are not opaque (no mix across an alpha edge), colours that are their entry
// exactly (flat artwork has entries of its own), pixels at an edge of artwork (a neighbour not
// opaque or farther than kEdge in a channel: text, outlines, borders), and colours whose two
// entries lie more than kMixSpan apart in a channel, whose mix would show as noise.
class CDitherer {
public:
    CDitherer(const ColourCounter& counter, const SChosenPalette& chosen, const ColorTable& table)
        : counter_(counter),
          chosen_(chosen),
          table_(table),
          second_(counter.Colours().size(), kUnknown),
          share_(counter.Colours().size(), 0) {
        for (size_t e = 0; e < table.Entries.size(); ++e)
            if ((table.Entries[e] >> 24) == 0xFF)
                opaque_.push_back(int(e));
    }

    void Dither(const std::vector<uint32_t>& pixels, int width, int height, CBitmap& out) {
        static constexpr uint8_t kBayer[8][8] = {
            {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
            {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
            {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
            {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
        for (int y = 0; y < height; ++y) {
            const uint32_t* row = pixels.data() + size_t(y) * size_t(width);
            uint8_t* indices = out.Row(y);
            for (int x = 0; x < width; ++x) {
                const uint32_t c = row[x];
                if ((c >> 24) != 0xFF || AtEdge(pixels, width, height, x, y))
                    continue;
                const uint32_t id = counter_.Find(c);
                const int second = Second(id);
                if (second >= 0 && kBayer[y & 7][x & 7] < share_[id])
                    indices[x] = uint8_t(second);
            }
        }
    }

private:
    static constexpr int kUnknown = -2, kNone = -1;
    static constexpr int kEdge = 32, kMixSpan = 24;

    static int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

    static bool AtEdge(const std::vector<uint32_t>& pixels, int width, int height, int x, int y) {
        const uint32_t c = pixels[size_t(y) * size_t(width) + size_t(x)];
        const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : around) {
            if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                continue;
            const uint32_t n = pixels[size_t(ny) * size_t(width) + size_t(nx)];
            if ((n >> 24) != 0xFF)
                return true;
            for (int shift : {0, 8, 16})
                if (std::abs(Channel(n, shift) - Channel(c, shift)) > kEdge)
                    return true;
        }
        return false;
    }

    // The entry beyond the colour from its own (the one nearest to the colour mirrored through
    // its entry's) and the share of the pattern that takes it, out of 64; kNone when the colour
    // is not to be mixed.
    int Second(uint32_t id) {
        if (second_[id] != kUnknown)
            return second_[id];
        second_[id] = kNone;
        const uint32_t c = counter_.Colours()[id].Argb;
        const int first = chosen_.EntryOf[id];
        const uint32_t e1 = table_.Entries[size_t(first)];
        if (c == e1 || (e1 >> 24) != 0xFF)
            return kNone;
        int mirror[3], toColour[3];
        for (int k = 0; k < 3; ++k) {
            toColour[k] = Channel(c, 8 * k) - Channel(e1, 8 * k);
            mirror[k] = std::clamp(Channel(c, 8 * k) + toColour[k], 0, 255);
        }
        int best = -1;
        long bestDistance = 0;
        for (int e : opaque_) {
            if (e == first)
                continue;
            long distance = 0;
            for (int k = 0; k < 3; ++k) {
                const long d = Channel(table_.Entries[size_t(e)], 8 * k) - mirror[k];
                distance += d * d;
            }
            if (best < 0 || distance < bestDistance)
                best = e, bestDistance = distance;
        }
        if (best < 0)
            return kNone;
        const uint32_t e2 = table_.Entries[size_t(best)];
        long along = 0, span = 0;
        for (int k = 0; k < 3; ++k) {
            const int step = Channel(e2, 8 * k) - Channel(e1, 8 * k);
            if (std::abs(step) > kMixSpan)
                return kNone;
            along += long(step) * toColour[k];
            span += long(step) * step;
        }
        if (along <= 0 || span == 0)
            return kNone;
        share_[id] = uint8_t(std::min<long>(64, (along * 64 + span / 2) / span));
        if (share_[id] == 0)
            return kNone;
        second_[id] = best;
        return best;
    }

    const ColourCounter& counter_;
    const SChosenPalette& chosen_;
    const ColorTable& table_;
    std::vector<int> second_;
    std::vector<uint8_t> share_;
    std::vector<int> opaque_;
};

// Converts pictures to one table. They are visited as if they stood side by side, vertically
// centred, on one canvas read row by row, so that an exact table lists colours in the order
// that canvas shows them. Every pixel keeps its own alpha: the visible colours are the table's
// entries (exactly when, with the transparent entry, they number at most 255, else chosen by
// ChoosePalette), and the pixels of alpha 0 take one fully transparent entry, the last.
void ConvertPictures(const std::vector<const CBitmap*>& pictures, std::vector<CBitmap>& out,
                     ColorTable& table, int& transparentIndex) {
    int height = 0;
    for (const CBitmap* p : pictures) height = std::max(height, p->Height());
    std::vector<std::vector<uint32_t>> pixels;
    std::vector<int> tops;
    for (const CBitmap* p : pictures) {
        pixels.push_back(ArgbPixels(*p));
        tops.push_back((height - p->Height()) / 2);
    }
    ColourCounter counter;
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < pictures.size(); ++i) {
            const int row = y - tops[i];
            if (row < 0 || row >= pictures[i]->Height())
                continue;
            const uint32_t* p = pixels[i].data() + size_t(row) * size_t(pictures[i]->Width());
            for (int x = 0; x < pictures[i]->Width(); ++x) counter.Add(p[x]);
        }
    const int visibleRoom = kMaxColors - (counter.AnyTransparent() ? 1 : 0);
    const SChosenPalette chosen = ChoosePalette(counter.Colours(), visibleRoom);
    table.Flags = ColorTable::kHasAlpha;
    table.Entries = chosen.Entries;
    const uint8_t transparent = uint8_t(table.Entries.size());
    if (counter.AnyTransparent())
        table.Entries.push_back(0);
    transparentIndex = counter.AnyTransparent() ? transparent : -1;

    out.assign(pictures.size(), CBitmap{});
    for (size_t i = 0; i < pictures.size(); ++i) {
        CBitmap& indexed = out[i];
        indexed.Create(pictures[i]->Width(), pictures[i]->Height(), PixelFormat::kIndexed8);
        indexed.Colors() = table;
        const uint32_t* p = pixels[i].data();
        for (int y = 0; y < indexed.Height(); ++y) {
            uint8_t* row = indexed.Row(y);
            for (int x = 0; x < indexed.Width(); ++x, ++p)
                row[x] = (*p >> 24) == 0 ? transparent : chosen.EntryOf[counter.Find(*p)];
        }
    }
    // Only a table that merged colours leaves steps to dither.
    if (counter.Colours().size() > size_t(visibleRoom)) {
        CDitherer ditherer(counter, chosen, table);
        for (size_t i = 0; i < pictures.size(); ++i)
            ditherer.Dither(pixels[i], pictures[i]->Width(), pictures[i]->Height(), out[i]);
    }
}

}  // namespace

bool ConvertTo8Bit(const CBitmap& source, CBitmap& out, int& transparentIndex) {
    out = CBitmap{};
    transparentIndex = 255;
    if (source.Empty())
        return false;
    int kx, ky;
    KeyPixel(source, kx, ky);
    if (IsIndexed(source.Format())) {
        UnpackIndexed(source, out);
        transparentIndex = out.IndexAt(kx, ky);
        return true;
    }
    std::vector<CBitmap> converted;
    ColorTable table;
    ConvertPictures({&source}, converted, table, transparentIndex);
    out = std::move(converted[0]);
    if (transparentIndex < 0)
        transparentIndex = out.IndexAt(kx, ky);
    return true;
}

bool ConvertSetTo8Bit(const std::vector<const CBitmap*>& sources, std::vector<CBitmap>& out,
                      ColorTable& table, int& transparentIndex) {
    out.assign(sources.size(), CBitmap{});
    table = ColorTable{};
    transparentIndex = 255;
    std::vector<const CBitmap*> present;
    for (const CBitmap* s : sources)
        if (s != nullptr && !s->Empty())
            present.push_back(s);
    if (present.empty())
        return false;
    if (present.size() == 1) {
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i] == present[0]) {
                if (!ConvertTo8Bit(*present[0], out[i], transparentIndex))
                    return false;
                table = out[i].Colors();
                return true;
            }
    }
    std::vector<CBitmap> converted;
    ConvertPictures(present, converted, table, transparentIndex);
    if (transparentIndex < 0) {
        int kx, ky;
        KeyPixel(*present[0], kx, ky);
        transparentIndex = converted[0].IndexAt(kx, ky);
    }
    for (size_t i = 0, k = 0; i < sources.size(); ++i)
        if (sources[i] != nullptr && !sources[i]->Empty())
            out[i] = std::move(converted[k++]);
    return true;
}

}  // namespace vx
