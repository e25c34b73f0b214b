/*
 * Draws the collected ASS events with libass and writes them as presentation-graphics display
 * sets. Render cuts the timeline at every event start and end; for each time, Compose blends
 * libass's images into one straight-ARGB frame cropped to the drawn box. Indexed turns that frame
 * into palette indices plus a palette segment, FirstKeptRow and RowsFrom trim it when its coded
 * rows exceed LargestObjectData, and StampAll sets the times before EmitDisplaySet writes the set.
 * Fonts, header and events must be given before Render, which makes its own libass renderer and
 * track on every call.
 */
#include "media/text_subtitles.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

extern "C" {
#include <ass/ass.h>
}

#include "foundation/bytes.h"
#include "graphics/bitmap.h"
#include "graphics/colour_matrix.h"
#include "graphics/rgba_quantizer.h"
#include "graphics/run_length.h"
#include "graphics/segments.h"
#include "streams/std_desc.h"

namespace vx {

namespace {

// A graphic object is at least 8 x 8 pixels.
constexpr int kMinObjectSide = 8;
// Entry 0 is transparent; the drawn colours take the others.
constexpr int kColourEntries = 254;

// Installed as libass's message callback so that nothing libass reports is printed.
void IgnoreLibassMessage(int, const char*, va_list, void*) {}

// What libass draws at one time, composed over transparent black: straight ARGB per pixel.
struct SFrame {
    // The box is in picture coordinates and has zero width when nothing was drawn.
    int X = 0, Y = 0, Width = 0, Height = 0;  // bounding box of the drawn pixels
    std::vector<uint32_t> Pixels;             // Width x Height
    bool Empty() const { return Width == 0; }
    // Comparing the pixels too lets Render skip a time whose drawing is identical to what already
    // shows.
    bool operator==(const SFrame&) const = default;
};

// Blends colour at alpha (0..255) over dst with straight, not premultiplied, alpha; the loop does
// blue, green and red, and the alpha byte is built apart. For example, over a transparent dst (da
// 0) at alpha 128: outA is 128 and each channel is (s*128 + 64) / 128 = s, so the colour is kept
// and only the alpha changes.
uint32_t Over(uint32_t dst, uint32_t colour, uint32_t alpha) {
    const uint32_t da = dst >> 24;
    const uint32_t outA = alpha + da * (255 - alpha) / 255;
    // Zero only when both source and destination are transparent; returning early also avoids the
    // division by outA below.
    if (outA == 0)
        return 0;
    uint32_t out = outA << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t s = (colour >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        const uint32_t c = (s * alpha + d * da * (255 - alpha) / 255 + outA / 2) / outA;
        // The rounding term can push a channel past 255, so it is clamped.
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

// The canvas is only allocated once an image with a positive size turns up. The box grows only for
// pixels that actually receive some alpha, so images that are clipped away or fully transparent
// still give an empty frame.
SFrame Compose(const ASS_Image* images, int width, int height) {
    std::vector<uint32_t> canvas;
    int left = width, top = height, right = 0, bottom = 0;
    for (const ASS_Image* i = images; i; i = i->next) {
        if (i->w <= 0 || i->h <= 0)
            continue;
        if (canvas.empty())
            canvas.assign(size_t(width) * height, 0);
        // libass colours are RGBT: the low byte is transparency.
        const uint32_t rgb = i->color >> 8;
        // For example, 0xFFFFFF00 gives rgb 0xFFFFFF and opacity 255, while a low byte of 0xFF
        // gives opacity 0 and draws nothing.
        const uint32_t opacity = 255 - (i->color & 0xFF);
        for (int y = 0; y < i->h; ++y) {
            const int cy = i->dst_y + y;
            if (cy < 0 || cy >= height)
                continue;
            for (int x = 0; x < i->w; ++x) {
                const int cx = i->dst_x + x;
                const uint32_t coverage = i->bitmap[size_t(y) * i->stride + x];
                if (cx < 0 || cx >= width || coverage == 0)
                    continue;
                // The glyph's coverage is scaled by the event's opacity: coverage 200 at opacity
                // 128 gives alpha 100.
                const uint32_t alpha = coverage * opacity / 255;
                if (alpha == 0)
                    continue;
                uint32_t& pixel = canvas[size_t(cy) * width + cx];
                pixel = Over(pixel, rgb, alpha);
                left = std::min(left, cx);
                top = std::min(top, cy);
                right = std::max(right, cx + 1);
                bottom = std::max(bottom, cy + 1);
            }
        }
    }
    SFrame frame;
    if (right <= left || bottom <= top)
        return frame;
    // Grow a box below the smallest object size, inside the picture.
    auto grow = [](int& from, int& to, int limit) {
        // The far edge is extended first and the near edge only once the far one reaches the
        // picture's edge. For example, columns 1916..1919 in a 1920-wide picture become
        // 1912..1919. A picture smaller than 8 pixels stops the loop early.
        while (to - from < kMinObjectSide) {
            if (to < limit)
                ++to;
            else if (from > 0)
                --from;
            else
                break;
        }
    };
    grow(left, right, width);
    grow(top, bottom, height);
    frame.X = left;
    frame.Y = top;
    frame.Width = right - left;
    frame.Height = bottom - top;
    frame.Pixels.resize(size_t(frame.Width) * frame.Height);
    // Each row of the box is copied out of the full-size canvas into the frame's own row-major
    // pixels.
    for (int y = 0; y < frame.Height; ++y)
        std::copy_n(&canvas[size_t(top + y) * width + left], frame.Width,
                    &frame.Pixels[size_t(y) * frame.Width]);
    return frame;
}

// The frame in palette indices, with its palette (entry 0 transparent, the drawn colours the
// others) in pds and the coded size of each of its rows in rowBytes.
CBitmap Indexed(const SFrame& frame, ColourMatrix matrix, CPds& pds,
                std::vector<size_t>& rowBytes) {
    // Only pixels with some alpha are counted, so every fully transparent pixel maps to entry 0
    // whatever its colour.
    std::map<uint32_t, uint32_t> counts;
    for (uint32_t p : frame.Pixels)
        if (p >> 24)
            ++counts[p];
    std::vector<SColourCount> colours;
    for (const auto& [argb, count] : counts) colours.push_back({argb, count});
    const SChosenPalette palette = ChoosePalette(colours, kColourEntries);
    // Entry 0 is video-range black (Y 16, Cr and Cb 128) with alpha 0, in the same field order as
    // the entries pushed below.
    pds.Entries.push_back({0, 16, 128, 128, 0});
    for (size_t i = 0; i < palette.Entries.size(); ++i) {
        const uint32_t e = palette.Entries[i];
        const SYCbCr ycc = RgbToYCbCr(uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e), matrix);
        // The quantizer's entry i becomes palette id i + 1, keeping its alpha; the matrix follows
        // the video's height.
        pds.Entries.push_back({uint8_t(i + 1), ycc.Y, ycc.Cr, ycc.Cb, uint8_t(e >> 24)});
    }
    std::map<uint32_t, uint8_t> indexOf;
    size_t n = 0;
    // EntryOf is read in the map's key order, the same order in which the colours vector was
    // filled, so the n-th count lines up with the n-th colour.
    for (const auto& entry : counts) indexOf[entry.first] = uint8_t(palette.EntryOf[n++] + 1);
    CBitmap indexed;
    indexed.Create(frame.Width, frame.Height, PixelFormat::kIndexed8);
    std::vector<uint8_t> line;
    for (int y = 0; y < frame.Height; ++y) {
        uint8_t* row = indexed.Row(y);
        for (int x = 0; x < frame.Width; ++x) {
            const uint32_t p = frame.Pixels[size_t(y) * frame.Width + x];
            row[x] = (p >> 24) ? indexOf[p] : 0;
        }
        line.clear();
        // Each row is run-length coded once here only to measure it, so that FirstKeptRow can pick
        // rows without coding them again.
        EncodeLine(row, frame.Width, line);
        rowBytes.push_back(line.size());
    }
    return indexed;
}

// What the coded rows of a display set's object may take: a player's buffer (the PG decoder's
// EB) less room for the display set's other segments (a palette of 256 entries takes 1.3 KB)
// and the headers of the object's fragments (a few bytes each).
size_t LargestObjectData() {
    // The 4096 bytes held back cover the display set's other segments and the headers of the
    // object's fragments.
    return CPgStd().EbSize() - 4096;
}

// The rows of an indexed picture from first on.
CBitmap RowsFrom(const CBitmap& indexed, int first) {
    CBitmap rows;
    rows.Create(indexed.Width(), indexed.Height() - first, PixelFormat::kIndexed8);
    for (int y = 0; y < rows.Height(); ++y)
        std::copy_n(indexed.Row(first + y), indexed.Width(), rows.Row(y));
    return rows;
}

// The first row to keep of an indexed picture whose coded rows (rowBytes) exceed the budget
// together: the rows from it on fit, and it starts a line of text (follows a blank row) where
// one of those rows does.
int FirstKeptRow(const CBitmap& indexed, const std::vector<size_t>& rowBytes, size_t budget) {
    const int rows = indexed.Height();
    int first = rows;
    // Walks up from the bottom while the total still fits. With row sizes {500, 300, 400} and a
    // budget of 800, it takes rows 2 and 1 (700 bytes) and stops at first = 1.
    for (size_t total = 0; first > 0 && total + rowBytes[size_t(first - 1)] <= budget;)
        total += rowBytes[size_t(--first)];
    auto blank = [&indexed](int row) {
        const uint8_t* indices = indexed.Row(row);
        return std::all_of(indices, indices + indexed.Width(), [](uint8_t i) { return i == 0; });
    };
    // Starting at least at row 1 keeps row - 1 valid. Only rows at or below first are tried, so
    // the rows kept still fit the budget, and row + 8 <= rows keeps the object at least 8 rows
    // tall.
    for (int row = std::max(first, 1); row + kMinObjectSide <= rows; ++row)
        if (blank(row - 1) && !blank(row))
            return row;
    return first;
}

void StampAll(CDsData& ds, uint32_t pts) {
    // Segments that are absent are skipped. DTS is left at 0 for the graphics stream analysis to
    // fill in.
    auto stamp = [pts](CSegmentBase* s) {
        if (s) {
            s->Pts = pts;
            s->Dts = 0;
        }
    };
    stamp(ds.Pcs.get());
    stamp(ds.Wds.get());
    for (auto& p : ds.Pds) stamp(p.get());
    for (auto& o : ds.Ods) stamp(o.get());
    stamp(ds.End.get());
}

}  // namespace

// Owns the libass library handle and frees it on destruction. It is defined here, where it is
// complete, which is why the destructor at 391 is defaulted in this file.
struct CTextSubtitleRenderer::Library {
    ASS_Library* library = nullptr;
    ~Library() {
        if (library)
            ass_library_done(library);
    }
};

CTextSubtitleRenderer::CTextSubtitleRenderer(int width, int height, uint8_t frameRateCode)
    : library_(std::make_unique<Library>()),
      width_(width),
      height_(height),
      frameRate_(frameRateCode) {
    // If initialisation fails the handle stays null: AddFont then does nothing and Render reports
    // the failure.
    library_->library = ass_library_init();
    if (library_->library)
        ass_set_message_cb(library_->library, IgnoreLibassMessage, nullptr);
}

CTextSubtitleRenderer::~CTextSubtitleRenderer() = default;

void CTextSubtitleRenderer::SetHeader(const std::string& header) {
    header_ = header;
}

void CTextSubtitleRenderer::AddFont(const std::string& name, const std::vector<uint8_t>& data) {
    // Fonts are registered on the library, so the renderer that every later Render creates can use
    // them. Empty data is ignored.
    if (library_->library && !data.empty())
        ass_add_font(library_->library, name.c_str(), reinterpret_cast<const char*>(data.data()),
                     int(data.size()));
}

void CTextSubtitleRenderer::AddEvent(STextEvent event) {
    // Events that end at or before their start, or at or before time 0, are dropped. An event
    // starting before 0 is kept, and Render clamps its start to 0.
    if (event.EndMs > event.StartMs && event.EndMs > 0)
        events_.push_back(std::move(event));
}

bool CTextSubtitleRenderer::Render(std::vector<uint8_t>& out, std::string& reason, int64_t offset,
                                   std::vector<SCutPicture>* cut) {
    out.clear();
    if (!library_->library) {
        reason = "libass could not be set up";
        return false;
    }
    ASS_Renderer* renderer = ass_renderer_init(library_->library);
    ASS_Track* track = renderer ? ass_new_track(library_->library) : nullptr;
    if (!renderer || !track) {
        if (renderer)
            ass_renderer_done(renderer);
        reason = "libass could not be set up";
        return false;
    }
    // Frame and storage size both equal the video's size, so libass draws at the video's own
    // resolution without scaling.
    ass_set_frame_size(renderer, width_, height_);
    ass_set_storage_size(renderer, width_, height_);
    ass_set_fonts(renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    if (!header_.empty())
        ass_process_codec_private(track, const_cast<char*>(header_.data()), int(header_.size()));
    // A set both orders the times and removes duplicates. Ends are included so that a cue's
    // disappearance produces a display set that clears it.
    std::set<int64_t> cuts;
    for (STextEvent& e : events_) {
        const int64_t start = std::max<int64_t>(e.StartMs, 0);
        ass_process_chunk(track, e.Line.data(), int(e.Line.size()), start, e.EndMs - start);
        cuts.insert(start);
        cuts.insert(e.EndMs);
    }

    const ColourMatrix matrix = MatrixForVideo(height_);
    ByteWriter writer;
    SFrame shown;
    SWindow window;
    uint16_t composition = 0;
    bool ok = true;
    for (const int64_t at : cuts) {
        int changed = 0;
        const ASS_Image* images = ass_render_frame(renderer, track, at, &changed);
        SFrame frame = Compose(images, width_, height_);
        // Both shown and an empty frame start default-constructed, so empty times before the first
        // drawn cue emit nothing.
        if (frame == shown)
            continue;
        CDsData ds;
        ds.Pcs = std::make_unique<CPcs>();
        ds.Pcs->VideoDescriptor = {uint16_t(width_), uint16_t(height_), frameRate_};
        ds.Wds = std::make_unique<CWds>();
        ds.End = std::make_unique<CEs>();
        // A clearing set carries no object; it reuses the window of the last drawn picture so that
        // the same area is wiped.
        if (frame.Empty()) {
            ds.CompositionState = kNormalCase;
            ds.Pcs->CompositionDescriptor = {composition++, kNormalCase};
            ds.Wds->Windows.push_back(window);
        } else {
            std::vector<size_t> rowBytes;
            CBitmap indexed = Indexed(frame, matrix, AddPalette(ds), rowBytes);
            const size_t bytes = std::accumulate(rowBytes.begin(), rowBytes.end(), size_t(0));
            int top = 0;
            // Only over budget is the picture trimmed from the top. The cut entry keeps the
            // untrimmed coded size and the full row count.
            if (bytes > LargestObjectData()) {
                top = FirstKeptRow(indexed, rowBytes, LargestObjectData());
                indexed = RowsFrom(indexed, top);
                if (cut)
                    cut->push_back({at, bytes, indexed.Height(), frame.Height});
            }
            // The rows dropped are added to Y, so the kept lower rows stay exactly where libass
            // drew them.
            window = {0, uint16_t(frame.X), uint16_t(frame.Y + top), uint16_t(frame.Width),
                      uint16_t(indexed.Height())};
            // Every change with something to show starts a new epoch with one object at the
            // window's origin and window id 0. The composition number increases for every set,
            // clearing ones included.
            ds.CompositionState = kEpochStart;
            ds.Pcs->CompositionDescriptor = {composition++, kEpochStart};
            SCompositionObject object;
            object.CompositionObjectHorPos = window.HorPos;
            object.CompositionObjectVerPos = window.VerPos;
            ds.Pcs->Objects.push_back(object);
            ds.Wds->Windows.push_back(window);
            std::vector<uint8_t> objectData;
            // A failure stops the loop; the reason has already been filled in and out stays empty.
            if (!BuildObjectData(indexed, objectData, &reason)) {
                ok = false;
                break;
            }
            AppendObjectData(ds, 0, objectData);
        }
        // Milliseconds times 90 gives 90 kHz ticks, plus the offset, clamped into 32 bits. For
        // example, 1500 ms with offset 0 gives 135000.
        StampAll(ds, uint32_t(std::clamp<int64_t>(at * 90 + offset, 0, UINT32_MAX)));
        if (!EmitDisplaySet(ds, writer, 0, &reason)) {
            ok = false;
            break;
        }
        // shown is only replaced once the set has been written, so the next time is compared
        // against what was actually emitted.
        shown = std::move(frame);
    }
    // The track and renderer are freed on both paths, and out is only filled on success.
    ass_free_track(track);
    ass_renderer_done(renderer);
    if (ok)
        out = writer.Take();
    return ok;
}

}  // namespace vx
