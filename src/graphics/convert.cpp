#include "graphics/convert.h"

#include <algorithm>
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
