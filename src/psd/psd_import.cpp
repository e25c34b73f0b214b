#include "psd/psd_import.h"

#include <strings.h>

#include <memory>

#include "graphics/convert.h"
#include "psd/render_layer.h"

namespace vx {
namespace {

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool SameNoCase(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// The Blu-ray video sizes a menu can be drawn for.
bool IsVideoSize(uint32_t width, uint32_t height) {
    return (width == 720 && (height == 480 || height == 576)) ||
           (width == 1280 && height == 720) || (width == 1920 && height == 1080);
}

// The layer's rectangle inside the document (empty when it lies wholly outside).
SRect ClippedRect(const CLayerInfo& layer, const CPsdDocument& doc) {
    SRect r;
    r.Left = int32_t(std::max<int64_t>(layer.Rect.Left, 0));
    r.Top = int32_t(std::max<int64_t>(layer.Rect.Top, 0));
    r.Right = int32_t(std::min<int64_t>(layer.Rect.Right, doc.Width));
    r.Bottom = int32_t(std::min<int64_t>(layer.Rect.Bottom, doc.Height));
    if (r.IsEmpty())
        return {};
    return r;
}

// The state picture as a player shows it: the layer's pixels inside the document, with the
// layer's opacity applied to its alpha.
std::unique_ptr<CBitmap> StatePicture(const CPsdDocument& doc, const LayerToken& token) {
    const CLayerInfo& layer = doc.LayerSet.Layers[size_t(token.Index)];
    std::unique_ptr<CBitmap> whole = RenderLayer(doc, layer);
    if (!whole)
        return nullptr;
    const bool translucent = layer.Opacity < 255;
    const bool alpha = whole->Format() == PixelFormat::kArgb32 || translucent;
    auto out = std::make_unique<CBitmap>();
    if (!out->Create(token.Rect.Width(), token.Rect.Height(),
                     alpha ? PixelFormat::kArgb32 : PixelFormat::kRgb24))
        return nullptr;
    const int dx = int(token.Rect.Left - layer.Rect.Left);
    const int dy = int(token.Rect.Top - layer.Rect.Top);
    for (int y = 0; y < out->Height(); ++y)
        for (int x = 0; x < out->Width(); ++x) {
            uint32_t argb = whole->ArgbAt(x + dx, y + dy);
            if (translucent) {
                uint32_t a = (argb >> 24) * layer.Opacity / 255;
                argb = (argb & 0x00FFFFFFu) | (a << 24);
            }
            out->SetArgb(x, y, argb);
        }
    return out;
}

// The shared table with explicit alpha and a transparent entry (when there is room), so that
// the pixels a smaller layer leaves uncovered in its button's rectangle show nothing.
ColorTable WithTransparentEntry(ColorTable table, int transparentIndex) {
    if (!(table.Flags & ColorTable::kHasAlpha)) {
        for (size_t i = 0; i < table.Entries.size(); ++i)
            table.Entries[i] = (table.Entries[i] & 0x00FFFFFFu) |
                               (int(i) == transparentIndex ? 0u : 0xFF000000u);
        table.Flags |= ColorTable::kHasAlpha;
    }
    bool hasTransparent = false;
    for (size_t i = 0; i < table.Entries.size() && i < size_t(CErgbPalette::kMaxEntries); ++i)
        hasTransparent = hasTransparent || (table.Entries[i] >> 24) == 0;
    if (!hasTransparent && table.Entries.size() < size_t(CErgbPalette::kMaxEntries))
        table.Entries.push_back(0);
    return table;
}

}  // namespace

void ParseLayerName(LayerToken& token, const CLayerInfo& layer) {
    token.Kind = kindNone;
    token.Text.clear();
    token.Rect = SRect{layer.Rect.Left, layer.Rect.Top, layer.Rect.Right, layer.Rect.Bottom};
    const std::string name = Trim(layer.Name());
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) {
        if (SameNoCase(name, "</Layer group>"))
            token.Kind = kindGroupEnd;
        return;
    }
    const std::string head = Trim(name.substr(0, colon));
    std::string text = Trim(name.substr(colon + 1));
    static const struct {
        const char* keyword;
        int kind;
    } groups[] = {{"B", kindButton},   {"BOG", kindBog}, {"P", kindPage},
                  {"DS", kindDisplaySet}, {"IG", kindInteractiveGraphics}};
    for (const auto& g : groups)
        if (SameNoCase(head, g.keyword)) {
            token.Kind = g.kind;
            // "B:type:Name": the part between the colons is kept apart and not used.
            size_t second = text.find(':');
            token.Text = second == std::string::npos ? text : Trim(text.substr(second + 1));
            return;
        }
    switch (head.empty() ? 0 : head[0]) {
        case 'N': case 'n': token.Kind = kindNormal; break;
        case 'S': case 's': token.Kind = kindSelected; break;
        case 'A': case 'a': token.Kind = kindActivated; break;
        default: return;
    }
    token.Text = text;
}

bool FinishPage(CPage& page, CEpoch& epoch, const CPsdDocument& doc, const ButtonLayers& layers) {
    // 1. Every state picture of the page, in BOG, button, state and layer order.
    struct Picture {
        const LayerToken* token;
        std::unique_ptr<CBitmap> bitmap;
    };
    std::vector<Picture> pictures;
    for (CBog* bog : page.Children())
        for (CBdButton* button : bog->Children()) {
            auto found = layers.find(button);
            if (found == layers.end())
                continue;
            for (const auto& state : found->second)
                for (const LayerToken& token : state) {
                    auto bitmap = StatePicture(doc, token);
                    if (!bitmap)
                        return false;
                    pictures.push_back({&token, std::move(bitmap)});
                }
        }
    if (pictures.empty())
        return false;

    // 2, 3. One shared table for the page, which becomes a new palette of the epoch.
    std::vector<const CBitmap*> sources;
    for (const Picture& p : pictures) sources.push_back(p.bitmap.get());
    std::vector<CBitmap> indexed;
    ColorTable table;
    int transparentIndex = 0;
    if (!ConvertSetTo8Bit(sources, indexed, table, transparentIndex))
        return false;
    table = WithTransparentEntry(table, transparentIndex);
    CErgbPalette* palette = epoch.Palettes.NewPalette();
    palette->FromColorTable(table, transparentIndex, 0.0);
    page.Palette.Set(palette);

    // 4. Buttons at the union of their layers; one graphic object per layer.
    std::map<const LayerToken*, CBitmap*> pictureOf;
    for (size_t i = 0; i < pictures.size(); ++i) {
        indexed[i].Colors() = table;
        pictureOf[pictures[i].token] = &indexed[i];
    }
    for (CBog* bog : page.Children())
        for (CBdButton* button : bog->Children()) {
            auto found = layers.find(button);
            if (found == layers.end())
                continue;
            SRect rect;
            for (const auto& state : found->second)
                for (const LayerToken& token : state) rect.Unite(token.Rect);
            if (rect.IsEmpty())
                continue;
            button->HorPos = uint16_t(rect.Left);
            button->VerPos = uint16_t(rect.Top);
            for (int s = 0; s < 3; ++s)
                for (const LayerToken& token : found->second[size_t(s)]) {
                    auto image = std::make_unique<CBitmap>();
                    const CBitmap& picture = *pictureOf[&token];
                    // A layer smaller than the button keeps its place inside the rectangle.
                    if (!PlaceInRect(picture, rect.Width(), rect.Height(),
                                     token.Rect.Left - rect.Left, token.Rect.Top - rect.Top,
                                     *image))
                        return false;
                    image->Colors() = table;
                    CGraphicObject* object = epoch.Graphics.NewObject();
                    if (!object->SetImage(std::move(image)))
                        return false;
                    CButtonStateInfo& info = button->States[size_t(s)];
                    if (!info.Start.Ptr) {
                        info.Start.Set(object);
                        if (!info.End.Ptr)
                            info.End.Set(object);
                    } else {
                        info.End.Set(object);
                    }
                }
        }

    // 5. Buttons numbered across the BOGs; neighbours from their places.
    int number = 0;
    for (CBog* bog : page.Children())
        for (CBdButton* button : bog->Children()) {
            button->SetId(number);
            button->NumbericValue = int16_t(number);
            ++number;
        }
    for (CBog* bog : page.Children()) {
        bog->DefaultButton.Refresh();
        for (CBdButton* button : bog->Children()) button->RefreshIds();
    }
    page.DefaultSelectedButton.Refresh();
    page.ComputeGeometricNeighbours();
    return true;
}

bool BuildMenuFromPsd(CIgObject& ig, const CPsdDocument& doc, std::string& error) {
    const auto& records = doc.LayerSet.Layers;
    if (records.empty()) {
        error = kWrongPsdText;
        return false;
    }
    CEpoch* epoch = ig.GetCount() > 0 ? ig.GetAt(0) : ig.NewEpoch();
    CDisplaySet* displaySet = nullptr;
    CPage* page = nullptr;
    CBog* bog = nullptr;
    CBdButton* button = nullptr;
    int igGroups = 0;
    ButtonLayers layers;

    auto finishPage = [&]() {
        if (!page)
            return true;
        bool ok = FinishPage(*page, *epoch, doc, layers);
        layers.clear();
        if (!ok)
            error = kLayerImageText;
        return ok;
    };

    for (int i = int(records.size()) - 1; i >= 0; --i) {
        const CLayerInfo& layer = records[size_t(i)];
        LayerToken token;
        token.Index = i;
        ParseLayerName(token, layer);
        if (layer.SectionDivider == psdLayer) {
            if (token.Kind != kindNormal && token.Kind != kindSelected &&
                token.Kind != kindActivated)
                continue;
            if (!button) {
                error = kUndefinedButtonText;
                return false;
            }
            token.Rect = ClippedRect(layer, doc);
            if (token.Rect.IsEmpty())
                continue;  // nothing of it shows
            layers[button][size_t(token.Kind - kindNormal)].push_back(token);
            continue;
        }
        if (layer.SectionDivider == psdGroupEnd)
            continue;
        CNamedObject* created = nullptr;
        switch (token.Kind) {
            case kindInteractiveGraphics:
                if (++igGroups > 1) {
                    error = kMultiIgText;
                    return false;
                }
                if (!IsVideoSize(doc.Width, doc.Height)) {
                    error = "The document is " + std::to_string(doc.Width) + "x" +
                            std::to_string(doc.Height) +
                            ", not a Blu-ray video size (720x480, 720x576, 1280x720, "
                            "1920x1080)! ";
                    return false;
                }
                ig.VideoDescriptor.Width = uint16_t(doc.Width);
                ig.VideoDescriptor.Height = uint16_t(doc.Height);
                break;  // the group's text does not rename the menu
            case kindDisplaySet:
                if (igGroups == 0) {
                    error = kUndefinedIgText;
                    return false;
                }
                if (displaySet) {
                    error = kMultiDsText;
                    return false;
                }
                displaySet = epoch->NewDisplaySet();
                created = displaySet;
                break;
            case kindPage:
                if (!displaySet) {
                    error = kUndefinedDsText;
                    return false;
                }
                if (!finishPage())
                    return false;
                page = displaySet->NewPage();
                bog = nullptr;
                button = nullptr;
                created = page;
                break;
            case kindBog:
                if (!page) {
                    error = kUndefinedPageText;
                    return false;
                }
                bog = page->NewBog();
                button = nullptr;
                created = bog;
                break;
            case kindButton:
                if (!bog) {
                    error = kUndefinedBogText;
                    return false;
                }
                button = bog->NewButton();
                button->SetType(0);
                layers[button];
                created = button;
                break;
            default:
                break;
        }
        if (created && !token.Text.empty())
            created->SetName(token.Text);
    }
    if (!finishPage())
        return false;
    if (!displaySet) {
        error = kNoDisplaySetText;
        return false;
    }
    return true;
}

void ApplyButtonTypesByName(CIgObject& ig) {
    static const char* const names[] = {"Image Only", "New Version", "Original Version",
                                        "Top Menu",   "Popup Menu Off", "Episode",
                                        "Page",       "Audio",          "Subtitle"};
    for (CEpoch* epoch : ig.Children())
        for (CDisplaySet* ds : epoch->Children())
            for (CPage* page : ds->Children())
                for (CBog* bog : page->Children())
                    for (CBdButton* button : bog->Children()) {
                        const std::string name = Trim(button->GetName());
                        uint8_t type = 0;
                        for (uint8_t t = 0; t < 9; ++t)
                            if (SameNoCase(name, names[t]))
                                type = t;
                        button->SetType(type);
                    }
}

}  // namespace vx
