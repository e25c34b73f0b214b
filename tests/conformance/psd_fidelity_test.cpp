// Does the menu a player shows look like its PSD? Each menu of the corpus is encoded by vexilla
// encode and played in libbluray; the IG plane, turned into RGB with the matrix a player uses
// for the video size, is compared with the PSD's own layers composed as the first screen shows
// them: the normal state of each BOG's default button, the first BOG's default button in its
// selected state, each layer with its opacity and user mask.
//
// The bar is a plain median-cut encoder written here: the composed page quantised in
// premultiplied RGBA (exactly when it has at most 255 colour+alpha values), each entry rounded
// to 8 bits and to studio-range Y, Cr, Cb with the matrix of the video size. Ours must reach its
// PSNR over the opaque pixels within 0.5 dB when the page has at most 255 values, within 3 dB
// above that, and keep alpha within 8 levels on flat areas.

#include <gtest/gtest.h>
#include <libbluray/bluray.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "graphics/bitmap.h"
#include "psd/psd_document.h"
#include "psd/render_layer.h"
#include "support.h"

namespace vx {
namespace {

using Rgba = std::array<uint8_t, 4>;  // straight red, green, blue, alpha

Rgba Unpack(uint32_t argb) {
    return {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
}
uint32_t Pack(const Rgba& c) {
    return MakeArgb(c[3], c[0], c[1], c[2]);
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The keyword before a layer name's colon, upper-cased ("" when there is no colon).
std::string Keyword(const std::string& name) {
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0)
        return "";
    std::string head = Trimmed(name.substr(0, colon));
    for (char& c : head) c = char(std::toupper(static_cast<unsigned char>(c)));
    return head;
}

// The layer's alpha at document pixel (x, y) from its user mask, as Photoshop shows the layer:
// the mask's pixels inside its rectangle, its default colour outside, nothing when disabled.
class MaskReader {
public:
    MaskReader(const CPsdDocument& doc, const CLayerInfo& layer) : layer_(layer) {
        const CChannelData* mask = layer.FindChannel(-2);
        active_ = mask && layer.Mask.Length >= 20 && !(layer.Mask.Flags & 0x02);
        if (active_)
            active_ = DecodeChannel(doc, layer, *mask, plane_);
    }
    int At(int x, int y) const {
        if (!active_)
            return 255;
        const SPsdRect& r = layer_.Mask.Rect;
        if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom)
            return layer_.Mask.DefaultColor;
        return plane_[size_t(y - r.Top) * size_t(r.Width()) + size_t(x - r.Left)];
    }

private:
    const CLayerInfo& layer_;
    bool active_ = false;
    std::vector<uint8_t> plane_;
};

// Source-over of the layer onto the straight-alpha canvas, with opacity and mask.
void ComposeLayer(const CPsdDocument& doc, const CLayerInfo& layer, CBitmap& canvas) {
    auto pixels = RenderLayer(doc, layer);
    ASSERT_NE(pixels, nullptr);
    const MaskReader mask(doc, layer);
    for (int y = 0; y < pixels->Height(); ++y)
        for (int x = 0; x < pixels->Width(); ++x) {
            const int cx = layer.Rect.Left + x, cy = layer.Rect.Top + y;
            if (cx < 0 || cy < 0 || cx >= canvas.Width() || cy >= canvas.Height())
                continue;
            Rgba s = Unpack(pixels->ArgbAt(x, y));
            const double sa = s[3] / 255.0 * layer.Opacity / 255.0 * mask.At(cx, cy) / 255.0;
            const Rgba d = Unpack(canvas.ArgbAt(cx, cy));
            const double da = d[3] / 255.0;
            const double oa = sa + da * (1 - sa);
            Rgba o{0, 0, 0, 0};
            if (oa > 0) {
                for (int c = 0; c < 3; ++c)
                    o[size_t(c)] = uint8_t(
                        std::lround((s[size_t(c)] * sa + d[size_t(c)] * da * (1 - sa)) / oa));
                o[3] = uint8_t(std::lround(oa * 255));
            }
            canvas.SetArgb(cx, cy, Pack(o));
        }
}

// The first page as the player first shows it, composed from the PSD's layers. shown lists,
// for the first page's buttons in stack order (top first), the state shown: 0 normal,
// 1 selected, -1 not shown.
CBitmap ComposeFirstScreen(const CPsdDocument& doc, const std::vector<int>& shown) {
    CBitmap canvas;
    canvas.Create(int(doc.Width), int(doc.Height), PixelFormat::kArgb32);
    std::vector<const CLayerInfo*> chosen;  // top first
    std::vector<std::string> groups;
    int pages = 0, button = -1;
    std::vector<bool> taken(shown.size(), false);
    const auto& layers = doc.LayerSet.Layers;
    for (int i = int(layers.size()) - 1; i >= 0; --i) {
        const CLayerInfo& layer = layers[size_t(i)];
        const std::string key = Keyword(layer.Name());
        if (layer.SectionDivider == psdGroupEnd) {
            if (!groups.empty())
                groups.pop_back();
            continue;
        }
        if (layer.SectionDivider != psdLayer) {
            groups.push_back(key);
            if (key == "P")
                ++pages;
            if (key == "B" && pages == 1)
                ++button;
            continue;
        }
        const bool inButton = std::find(groups.begin(), groups.end(), "B") != groups.end();
        if (!inButton || pages != 1 || button < 0 || size_t(button) >= shown.size() || key.empty())
            continue;
        const int state = key[0] == 'N' ? 0 : key[0] == 'S' ? 1 : -1;
        // A state of several layers plays them in turn; the first screen shows its top one.
        if (state == shown[size_t(button)] && !taken[size_t(button)]) {
            taken[size_t(button)] = true;
            chosen.push_back(&layer);
        }
    }
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) ComposeLayer(doc, **it, canvas);
    return canvas;
}

// Studio-range Y, Cr, Cb of a colour, rounded, by the matrix of the video size (Kr, Kb).
BD_PG_PALETTE_ENTRY StudioEntry(const Rgba& c, bool hd) {
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
    const double y = kr * r + kg * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
    auto q = [](double v, int lo, int hi) {
        return uint8_t(std::clamp(int(std::lround(v)), lo, hi));
    };
    return {q(16 + 219 * y, 16, 235), q(128 + 224 * cr, 16, 240), q(128 + 224 * cb, 16, 240), c[3]};
}

ColourMatrix PlayerMatrix(bool hd) {
    return hd ? ColourMatrix::kBt709 : ColourMatrix::kBt601;
}

// The reference encoder: median cut in premultiplied RGBA, nearest entry for every pixel.
CBitmap ReferenceEncode(const CBitmap& page, bool hd, size_t& distinct) {
    std::unordered_map<uint32_t, uint32_t> counts;  // straight ARGB of visible pixels
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x)
            if (const uint32_t argb = page.ArgbAt(x, y); (argb >> 24) != 0)
                ++counts[argb];
    distinct = counts.size();
    struct Colour {
        std::array<double, 4> p;  // premultiplied
        uint32_t argb, count;
    };
    std::vector<Colour> colours;
    for (const auto& [argb, count] : counts) {
        const Rgba c = Unpack(argb);
        const double a = c[3] / 255.0;
        colours.push_back({{c[0] * a, c[1] * a, c[2] * a, double(c[3])}, argb, count});
    }
    std::sort(colours.begin(), colours.end(),
              [](const Colour& a, const Colour& b) { return a.argb < b.argb; });
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes{{0, colours.size()}};
    auto spread = [&](const Box& b, int& axis) {
        double best = -1;
        for (int k = 0; k < 4; ++k) {
            double lo = 1e9, hi = -1e9;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, colours[i].p[size_t(k)]);
                hi = std::max(hi, colours[i].p[size_t(k)]);
            }
            if (hi - lo > best)
                best = hi - lo, axis = k;
        }
        return best;
    };
    while (boxes.size() < 255) {
        // Split the box of most pixels x widest extent at the pixel-weighted median.
        size_t pick = 0;
        int axis = 0;
        double score = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2)
                continue;
            int a = 0;
            const double s = spread(boxes[i], a);
            double pixels = 0;
            for (size_t j = boxes[i].begin; j < boxes[i].end; ++j) pixels += colours[j].count;
            if (s * std::sqrt(pixels) > score)
                score = s * std::sqrt(pixels), pick = i, axis = a;
        }
        if (score <= 0)
            break;
        Box b = boxes[pick];
        std::sort(colours.begin() + long(b.begin), colours.begin() + long(b.end),
                  [&](const Colour& x, const Colour& y) {
                      return x.p[size_t(axis)] < y.p[size_t(axis)];
                  });
        double total = 0, half = 0;
        for (size_t j = b.begin; j < b.end; ++j) total += colours[j].count;
        size_t cut = b.begin + 1;
        for (size_t j = b.begin; j + 1 < b.end; ++j) {
            half += colours[j].count;
            cut = j + 1;
            if (half * 2 >= total)
                break;
        }
        boxes[pick] = {b.begin, cut};
        boxes.push_back({cut, b.end});
    }
    std::vector<std::array<double, 4>> entries;
    std::unordered_map<uint32_t, size_t> boxOf;
    for (const Box& b : boxes) {
        std::array<double, 4> sum{};
        double n = 0;
        for (size_t j = b.begin; j < b.end; ++j) {
            for (int k = 0; k < 4; ++k)
                sum[size_t(k)] += colours[j].p[size_t(k)] * colours[j].count;
            n += colours[j].count;
            boxOf[colours[j].argb] = entries.size();
        }
        for (double& v : sum) v /= n;
        entries.push_back(sum);
    }
    // Each entry rounded to straight 8-bit RGBA, then to Y, Cr, Cb and back as a player reads it.
    std::vector<uint32_t> shown;
    for (const auto& e : entries) {
        const double a = std::round(e[3]);
        Rgba c{0, 0, 0, uint8_t(a)};
        for (int k = 0; k < 3; ++k)
            c[size_t(k)] =
                uint8_t(std::clamp(std::lround(a > 0 ? e[size_t(k)] * 255 / a : 0), 0L, 255L));
        shown.push_back(PaletteEntryToArgb(StudioEntry(c, hd), PlayerMatrix(hd)));
    }
    // Nearest entry (premultiplied distance) for every colour: median cut keeps most in their box.
    std::unordered_map<uint32_t, uint32_t> mapped;
    for (const Colour& c : colours) {
        size_t best = boxOf[c.argb];
        double bestD = 1e18;
        for (size_t i = 0; i < entries.size(); ++i) {
            double d = 0;
            for (int k = 0; k < 4; ++k)
                d += (c.p[size_t(k)] - entries[i][size_t(k)]) *
                     (c.p[size_t(k)] - entries[i][size_t(k)]);
            if (d < bestD)
                bestD = d, best = i;
        }
        mapped[c.argb] = shown[best];
    }
    CBitmap out;
    out.Create(page.Width(), page.Height(), PixelFormat::kArgb32);
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x)
            if (const uint32_t argb = page.ArgbAt(x, y); (argb >> 24) != 0)
                out.SetArgb(x, y, mapped[argb]);
    return out;
}

// PSNR of the colours of picture against the page over the page's opaque pixels.
double Psnr(const CBitmap& page, const CBitmap& picture) {
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < page.Height(); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const Rgba want = Unpack(page.ArgbAt(x, y));
            if (want[3] != 255)
                continue;
            const Rgba got = Unpack(picture.ArgbAt(x, y));
            for (int c = 0; c < 3; ++c)
                sum += std::pow(double(want[size_t(c)]) - got[size_t(c)], 2);
            n += 3;
        }
    if (n == 0 || sum == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// The largest alpha difference on flat areas: pixels whose 3x3 neighbourhood in the page is one
// colour+alpha value.
int FlatAlphaError(const CBitmap& page, const CBitmap& picture) {
    int worst = 0;
    for (int y = 1; y + 1 < page.Height(); ++y)
        for (int x = 1; x + 1 < page.Width(); ++x) {
            const uint32_t centre = page.ArgbAt(x, y);
            bool flat = true;
            for (int dy = -1; dy <= 1 && flat; ++dy)
                for (int dx = -1; dx <= 1 && flat; ++dx)
                    flat = page.ArgbAt(x + dx, y + dy) == centre;
            if (flat)
                worst =
                    std::max(worst, std::abs(int(centre >> 24) - int(picture.ArgbAt(x, y) >> 24)));
        }
    return worst;
}

// The IG plane libbluray first shows for the menu in igFile.
CBitmap PlayedPlane(const std::string& igFile, const test::TempDir& dir) {
    EXPECT_EQ(test::MakeMenuDisc(dir.Path(), igFile), "");
    test::Bluray bd = test::OpenDisc(dir.Path());
    if (!bd)
        return {};
    test::IgPlane plane;
    plane.Attach(bd.get());
    EXPECT_EQ(bd_play(bd.get()), 1);
    test::PlayUntilFlush(bd.get(), plane.flushes, 0);
    EXPECT_GE(plane.flushes, 1) << "libbluray never showed the menu";
    return plane.ToBitmap();
}

// For the first page's buttons in stack order, the state the first screen shows.
std::vector<int> ShownStates(const Json& model) {
    std::vector<int> shown;
    bool first = true;
    for (const Json& bog : model["pages"][0]["bogs"])
        for (const Json& button : bog["buttons"]) {
            const bool isDefault = button["name"] == bog["default_button"];
            shown.push_back(!isDefault ? -1 : first ? 1 : 0);
            first = first && !isDefault;
        }
    return shown;
}

// With VX_FIDELITY_PICTURES naming a folder, each menu's PSD composite and the player's plane,
// both over mid grey, side by side as <menu>.png (the README shows one).
void SaveSideBySide(const CBitmap& page, const CBitmap& played, const std::string& name) {
    const char* folder = std::getenv("VX_FIDELITY_PICTURES");
    if (folder == nullptr)
        return;
    CBitmap both;
    both.Create(page.Width() * 2, page.Height(), PixelFormat::kArgb32);
    for (int half = 0; half < 2; ++half)
        for (int y = 0; y < page.Height(); ++y)
            for (int x = 0; x < page.Width(); ++x) {
                const Rgba c = Unpack((half == 0 ? page : played).ArgbAt(x, y));
                Rgba over{0, 0, 0, 255};
                for (int k = 0; k < 3; ++k)
                    over[size_t(k)] =
                        uint8_t((c[size_t(k)] * c[3] + 128 * (255 - c[3]) + 127) / 255);
                both.SetArgb(half * page.Width() + x, y, Pack(over));
            }
    EXPECT_TRUE(SavePng(std::string(folder) + "/" + name + ".png", both));
}

Json CorpusIndex() {
    const std::vector<uint8_t> index = ReadWholeFile(test::Fixture("psd/corpus/index.json"));
    return Json::parse(index.begin(), index.end());
}

std::vector<std::string> Corpus() {
    std::vector<std::string> files;
    for (const char* folder : {"psd/menus", "psd/corpus"}) {
        const std::string path = test::Fixture(folder);
        if (!std::filesystem::is_directory(path))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.path().extension() == ".psd")
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What the player first shows of the menu in psd against the PSD's first screen, within the bar;
// the model the import describes and the plane libbluray drew.
struct SPlayedMenu {
    Json model;
    CBitmap page, played;
};
SPlayedMenu ExpectLooksLikeItsPsd(const std::string& psd) {
    SPlayedMenu out;
    const std::string name = std::filesystem::path(psd).filename().string();
    test::TempDir dir;
    auto encoded = test::RunVexilla({"encode", psd, "-o", dir / "menu.ig"});
    EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
    auto described = test::RunVexilla({"psd", psd, "--json"});
    EXPECT_EQ(described.exitCode, 0) << described.err;
    if (encoded.exitCode != 0 || described.exitCode != 0)
        return out;
    out.model = Json::parse(described.out);
    auto doc = LoadPsd(psd);
    EXPECT_NE(doc, nullptr);
    if (doc == nullptr)
        return out;
    out.page = ComposeFirstScreen(*doc, ShownStates(out.model));
    const bool hd = doc->Height >= 720;
    size_t distinct = 0;
    const CBitmap reference = ReferenceEncode(out.page, hd, distinct);
    out.played = PlayedPlane(dir / "menu.ig", dir);
    EXPECT_EQ(out.played.Width(), out.page.Width());
    EXPECT_EQ(out.played.Height(), out.page.Height());
    if (out.played.Width() != out.page.Width() || out.played.Height() != out.page.Height())
        return out;
    const double bar = Psnr(out.page, reference), ours = Psnr(out.page, out.played);
    const int alpha = FlatAlphaError(out.page, out.played);
    SaveSideBySide(out.page, out.played, name);
    std::printf("%-36s %9zu %9.2f %9.2f %6d\n", name.c_str(), distinct, bar, ours, alpha);
    std::fflush(stdout);
    EXPECT_GE(ours, bar - (distinct <= 255 ? 0.5 : 3.0));
    EXPECT_LE(alpha, 8);
    return out;
}

void PrintHeader() {
    std::printf("%-36s %9s %9s %9s %6s\n", "menu", "values", "ref dB", "ours dB", "alpha");
    std::fflush(stdout);
}

TEST(MenuLooksLikeItsPsd, WithinTheBarOfAMedianCutEncoder) {
    const std::vector<std::string> files = Corpus();
    ASSERT_FALSE(files.empty());
    PrintHeader();
    for (const std::string& psd : files) {
        SCOPED_TRACE(std::filesystem::path(psd).filename().string());
        const SPlayedMenu menu = ExpectLooksLikeItsPsd(psd);
        // The corpus's index says which warnings each of its files should give.
        const Json expected =
            CorpusIndex().value(std::filesystem::path(psd).filename().string(), Json::object());
        if (expected.contains("warnings") && !menu.model.is_null()) {
            EXPECT_EQ(menu.model["warnings"], expected["warnings"]);
        }
    }
}

// Menus drawn from a template for titles named in Latin with accents, Cyrillic and Japanese:
// the player shows them as their PSD, each title's plate holds its picture (not black) above a
// label box with the text's pixels in it, in the label colour.
TEST(MenuLooksLikeItsPsd, MenusDrawnFromATemplate) {
    test::TempDir dir;
    const char* const names[] = {"Amélie à Noël", "Война и мир", "千と千尋の神隠し"};
    std::string files;
    for (size_t n = 0; n < std::size(names); ++n) {
        const std::string file = "title" + std::to_string(n) + ".mkv";
        files += " " + file;
        ASSERT_EQ(test::CommandOutput(
                      "cd " + test::ShellQuote(dir.Path()) + " && " +
                          test::TestFilmCommand(file, 2, 12, {},
                                                "-metadata title=" + test::ShellQuote(names[n])) +
                          " && echo made",
                      true),
                  "made\n");
    }
    const std::string run =
        test::CommandOutput("cd " + test::ShellQuote(dir.Path()) + " && " + VEXILLA_EXE +
                                " disc new disc" + files + " --menu 2>&1; echo exit $?",
                            true);
    ASSERT_NE(run.find("\nexit 0\n"), std::string::npos) << run;
    PrintHeader();
    const SPlayedMenu menu = ExpectLooksLikeItsPsd(dir / "disc-menus/top-menu.psd");
    ASSERT_FALSE(menu.played.Empty());
    size_t titles = 0;
    for (const Json& bog : menu.model["pages"][0]["bogs"])
        for (const Json& button : bog["buttons"]) {
            if (button["type"] != 9)
                continue;
            ++titles;
            SCOPED_TRACE(button["name"].get<std::string>());
            const Json& r = button["rect"];
            const int left = r[0], top = r[1], right = r[2], bottom = r[3];
            // The plate: the picture above, the label box (its lowest fifth or so) below.
            const int labelTop = bottom - (bottom - top) / 5;
            int coloured = 0, white = 0;
            for (int y = top + 4; y < labelTop - 4; ++y)
                for (int x = left + 4; x < right - 4; ++x) {
                    const Rgba c = Unpack(menu.played.ArgbAt(x, y));
                    coloured += c[3] > 200 && std::max({c[0], c[1], c[2]}) > 60;
                }
            for (int y = labelTop; y < bottom - 2; ++y)
                for (int x = left + 4; x < right - 4; ++x) {
                    const Rgba c = Unpack(menu.played.ArgbAt(x, y));
                    white += c[3] > 200 && std::min({c[0], c[1], c[2]}) > 200;
                }
            EXPECT_GT(coloured, (right - left) * (labelTop - top) / 2) << "the picture is black";
            EXPECT_GT(white, 100) << "no text in the label box";
        }
    EXPECT_EQ(titles, std::size(names));
}

}  // namespace
}  // namespace vx
