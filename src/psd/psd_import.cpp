/*
 * Builds a Blu-ray menu tree (epoch, display set, pages, BOGs, buttons) from a parsed PSD by
 * reading its layer and group names. BuildMenuFromPsd walks the records once to create the objects
 * and collect each button's state layers per page. ConvertPages then turns each page's pictures
 * into one 8-bit table on worker threads. FinishPage afterwards installs the results into the menu
 * in page order. The conversion and finishing steps both walk a page's BOGs, buttons, states and
 * layers in the same order, so pictures are matched to buttons by position alone.
 * ApplyButtonTypesByName can later type buttons whose type is still 0.
 */
#include "psd/psd_import.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "foundation/parallel.h"
#include "graphics/convert.h"
#include "psd/psd_warnings.h"
#include "psd/render_layer.h"

namespace vx {
namespace {

// Strips spaces, tabs, CR and LF from both ends; a string made only of these gives an empty
// result.
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // For "  N: Foo ", first is 2 and the last non-blank is at 7, so 6 characters "N: Foo" are
    // kept.
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Whole-string equality that ignores letter case, so "bog" matches "BOG" but "BOGX" does not.
bool SameNoCase(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// The Blu-ray video sizes a menu can be drawn for.
bool IsVideoSize(uint32_t width, uint32_t height) {
    return (width == 720 && (height == 480 || height == 576)) || (width == 1280 && height == 720) ||
           (width == 1920 && height == 1080);
}

// The layer's rectangle inside the document (empty when it lies wholly outside).
SRect ClippedRect(const CLayerInfo& layer, const CPsdDocument& doc) {
    SRect r;
    // Clamps in 64 bits against 0 and the document size: with a layer from -10 to 50 in a 40-wide
    // document, the result runs from 0 to 40.
    r.Left = int32_t(std::max<int64_t>(layer.Rect.Left, 0));
    r.Top = int32_t(std::max<int64_t>(layer.Rect.Top, 0));
    r.Right = int32_t(std::min<int64_t>(layer.Rect.Right, doc.Width));
    r.Bottom = int32_t(std::min<int64_t>(layer.Rect.Bottom, doc.Height));
    // A layer wholly outside the document clamps to a rectangle with no width or height; such a
    // layer gives the default rectangle.
    if (r.IsEmpty())
        return {};
    return r;
}

// A state picture: the layer as shown (opacity and user mask applied) at its place inside the
// button's rectangle, which shows nothing where the layer does not reach.
std::unique_ptr<CBitmap> StatePicture(const CPsdDocument& doc, const LayerToken& token,
                                      const SRect& button) {
    // token.Index is the record's position in the file order, and the rendered bitmap covers the
    // whole unclipped layer.Rect.
    const CLayerInfo& layer = doc.LayerSet.Layers[size_t(token.Index)];
    std::unique_ptr<CBitmap> shown = RenderLayerAsShown(doc, layer);
    if (!shown)
        return nullptr;
    auto out = std::make_unique<CBitmap>();
    if (!out->Create(button.Width(), button.Height(), PixelFormat::kArgb32))
        return nullptr;
    // Only the clipped part is copied. For a button at left 100, a token rect at left 120 and 30
    // wide, and a layer starting at 110, each row copies 120 bytes from source byte 40 to
    // destination byte 80.
    const size_t rowBytes = size_t(token.Rect.Width()) * 4;
    for (int y = token.Rect.Top; y < token.Rect.Bottom; ++y)
        std::memcpy(out->Row(y - button.Top) + size_t(token.Rect.Left - button.Left) * 4,
                    shown->Row(y - layer.Rect.Top) + size_t(token.Rect.Left - layer.Rect.Left) * 4,
                    rowBytes);
    return out;
}

void WarnAboutButton(const CBdButton& button, const std::array<std::vector<LayerToken>, 3>& states,
                     std::vector<std::string>& warnings) {
    // Indexed by the same position as the three per-state lists, 0 normal, 1 selected, 2
    // activated.
    static const char* const names[] = {"normal", "selected", "activated"};
    const std::string name = "button \"" + button.GetName() + "\"";
    // A button that appeared as a B: group but got no visible state layers still reaches here,
    // because BuildMenuFromPsd inserts an empty entry for it.
    if (states[0].empty() && states[1].empty() && states[2].empty())
        warnings.push_back(name + " has no pictures (no N:, S: or A: layers)");
    for (size_t s = 0; s < 3; ++s)
        if (states[s].size() > 1)
            warnings.push_back("the " + std::string(names[s]) + " state of " + name + " has " +
                               std::to_string(states[s].size()) +
                               " layers, which play one after the other as an animation");
}

}  // namespace

void ParseLayerName(LayerToken& token, const CLayerInfo& layer) {
    token.Kind = kindNone;
    token.Text.clear();
    // The unclipped layer rectangle; BuildMenuFromPsd clips it for state layers.
    token.Rect = SRect{layer.Rect.Left, layer.Rect.Top, layer.Rect.Right, layer.Rect.Bottom};
    const std::string name = Trim(layer.Name());
    const size_t colon = name.find(':');
    // A name with no colon, or with nothing before its first colon, is a group end only when it is
    // "</Layer group>" in any case; otherwise it stays kindNone.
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
    } groups[] = {{"B", kindButton},
                  {"BOG", kindBog},
                  {"P", kindPage},
                  {"DS", kindDisplaySet},
                  {"IG", kindInteractiveGraphics}};
    // The whole head must equal a keyword, so "BOG" is never taken as "B" and "Bx" matches no
    // group.
    for (const auto& g : groups)
        if (SameNoCase(head, g.keyword)) {
            token.Kind = g.kind;
            // "B:action:Name": the part between the colons is what a button does.
            size_t second = text.find(':');
            // For "B: Play 1 : Start", text is "Play 1 : Start", so Action becomes "Play 1" and
            // Text "Start". Other groups drop the middle part.
            token.Text = second == std::string::npos ? text : Trim(text.substr(second + 1));
            if (second != std::string::npos && g.kind == kindButton)
                token.Action = Trim(text.substr(0, second));
            return;
        }
    // Only the head's first letter counts, so "Normal:" and "sel:" are state layers too; the whole
    // text after the first colon becomes Text.
    switch (head.empty() ? 0 : head[0]) {
        case 'N':
        case 'n':
            token.Kind = kindNormal;
            break;
        case 'S':
        case 's':
            token.Kind = kindSelected;
            break;
        case 'A':
        case 'a':
            token.Kind = kindActivated;
            break;
        default:
            return;
    }
    token.Text = text;
}

namespace {

// A page's pictures converted to one table, made apart from the menu (on any thread): what
// steps 1-3 below find, for FinishPage to put into the menu.
struct SConvertedPage {
    CPage* page = nullptr;
    // Each button's three state lists, moved in from BuildMenuFromPsd.
    ButtonLayers layers;
    std::map<const CBdButton*, SRect> rects;
    // The 8-bit pictures, in the order ConvertPage made them; FinishPage takes them by that order.
    std::vector<CBitmap> indexed;
    ColorTable table;
    int transparentIndex = 0;
    // Kept per page so worker threads never share a list; FinishPage appends them in page order.
    std::vector<std::string> warnings;
    bool ok = false;
};

// Reads only doc and writes only its own entry, so pages can be converted at the same time. ok
// stays false on every early return.
void ConvertPage(const CPsdDocument& doc, SConvertedPage& out, bool warn) {
    // 1. Every state picture of the page, in BOG, button, state and layer order, each as large
    //    as its button: the union of the button's layers.
    std::vector<std::unique_ptr<CBitmap>> pictures;
    for (CBog* bog : out.page->Children())
        for (CBdButton* button : bog->Children()) {
            auto found = out.layers.find(button);
            if (found == out.layers.end())
                continue;
            if (warn)
                WarnAboutButton(*button, found->second, out.warnings);
            // The button's rectangle is the union of all its visible state layers across the three
            // states, so every picture of the button has the same size.
            SRect& rect = out.rects[button];
            for (const auto& state : found->second)
                for (const LayerToken& token : state) rect.Unite(token.Rect);
            for (const auto& state : found->second)
                for (const LayerToken& token : state) {
                    pictures.push_back(StatePicture(doc, token, rect));
                    // A layer that cannot be rendered stops the page; FinishPage then fails on ok
                    // being false.
                    if (!pictures.back())
                        return;
                }
        }
    // A page without any picture also leaves ok false, which BuildMenuFromPsd reports with
    // kLayerImageText.
    if (pictures.empty())
        return;

    // 2, 3. One shared table for the page.
    std::vector<const CBitmap*> sources;
    for (const auto& p : pictures) sources.push_back(p.get());
    // All of the page's pictures share one table and one transparent index, which FinishPage turns
    // into the page palette.
    out.ok = ConvertSetTo8Bit(sources, out.indexed, out.table, out.transparentIndex);
}

// The converted pages, two at a time on two cores: a page's conversion (its palette chosen
// among all its pixels) is most of the import's work.
void ConvertPages(const CPsdDocument& doc, std::vector<SConvertedPage>& pages, bool warn) {
    // Each index i touches only pages[i], so the workers share only the read-only document.
    ForEachOnCores(pages.size(),
                   [&] { return [&](size_t i) { ConvertPage(doc, pages[i], warn); }; });
}

// Turns the page's state layers into graphic objects sharing one new palette of the epoch:
// each button is placed at the union of its layers, and each layer, as Photoshop shows it
// (opacity and user mask applied), becomes a picture of that size in which the rest shows
// nothing. Numbers the page's buttons 0, 1, 2 ... (id and numeric value) across its BOGs and
// computes the neighbours. False when a picture could not be made.
bool FinishPage(SConvertedPage& converted, CEpoch& epoch, std::vector<std::string>* warnings) {
    // Warnings are copied before the ok check, so a failing page still reports what it found.
    if (warnings)
        warnings->insert(warnings->end(), converted.warnings.begin(), converted.warnings.end());
    if (!converted.ok)
        return false;
    CPage& page = *converted.page;
    const ButtonLayers& layers = converted.layers;
    std::map<const CBdButton*, SRect>& rects = converted.rects;
    std::vector<CBitmap>& indexed = converted.indexed;
    // The page's table becomes a new palette of the epoch.
    CErgbPalette* palette = epoch.Palettes.NewPalette();
    // The transparent index chosen during conversion carries into the palette, so the parts of a
    // picture that show nothing stay see-through.
    palette->FromColorTable(converted.table, converted.transparentIndex, 0.0);
    page.Palette.Set(palette);

    // 4. Buttons at their rectangles; one graphic object per layer.
    size_t next = 0;
    // next must advance in ConvertPage's order. Buttons skipped here are exactly those ConvertPage
    // made no pictures for, because every kept token has a non-empty rectangle.
    for (CBog* bog : page.Children())
        for (CBdButton* button : bog->Children()) {
            auto found = layers.find(button);
            if (found == layers.end() || rects[button].IsEmpty())
                continue;
            // The rectangle was clipped to the document, so both values are non-negative and fit
            // the video sizes.
            button->HorPos = uint16_t(rects[button].Left);
            button->VerPos = uint16_t(rects[button].Top);
            for (int s = 0; s < 3; ++s)
                for (size_t k = 0; k < found->second[size_t(s)].size(); ++k) {
                    CGraphicObject* object = epoch.Graphics.NewObject();
                    if (!object->SetImage(std::make_unique<CBitmap>(std::move(indexed[next++]))))
                        return false;
                    CButtonStateInfo& info = button->States[size_t(s)];
                    // The first object of a state sets both Start and End; each later one moves
                    // End, so Start to End spans the state's layers as an animation.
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
    // Every button of the page is numbered, with or without pictures, and numbering continues
    // across BOGs: two BOGs of two buttons give 0, 1, then 2, 3.
    for (CBog* bog : page.Children())
        for (CBdButton* button : bog->Children()) {
            button->SetId(number);
            button->NumbericValue = int16_t(number);
            ++number;
        }
    // Refreshed only after the whole page is numbered, so all of them run against the final ids.
    for (CBog* bog : page.Children()) {
        bog->DefaultButton.Refresh();
        for (CBdButton* button : bog->Children()) button->RefreshIds();
    }
    page.DefaultSelectedButton.Refresh();
    page.ComputeGeometricNeighbours();
    return true;
}

}  // namespace

// Fails with a message in error at the first naming rule broken; warnings, when given, also switch
// on the warnings of the conversion step.
bool BuildMenuFromPsd(CIgObject& ig, const CPsdDocument& doc, std::string& error,
                      std::vector<std::string>* warnings) {
    const auto& records = doc.LayerSet.Layers;
    if (records.empty()) {
        error = kWrongPsdText;
        return false;
    }
    // Reuses the first existing epoch, so a second import adds to it rather than starting another.
    CEpoch* epoch = ig.GetCount() > 0 ? ig.GetAt(0) : ig.NewEpoch();
    CDisplaySet* displaySet = nullptr;
    CPage* page = nullptr;
    CBog* bog = nullptr;
    CBdButton* button = nullptr;
    int igGroups = 0;
    ButtonLayers layers;

    // The pages are read first, converted together, then finished in order.
    std::vector<SConvertedPage> pages;
    // Called when a new P: group starts and once after the loop. The moved-from map is cleared so
    // the next page starts empty.
    auto finishPage = [&]() {
        if (!page)
            return true;
        pages.push_back({});
        pages.back().page = page;
        pages.back().layers = std::move(layers);
        layers.clear();
        return true;
    };

    // Read from the top of the stack down, so each group's own record comes before the layers
    // inside it and the current page, BOG and button are set first.
    for (int i = int(records.size()) - 1; i >= 0; --i) {
        const CLayerInfo& layer = records[size_t(i)];
        LayerToken token;
        token.Index = i;
        ParseLayerName(token, layer);
        if (layer.SectionDivider == psdLayer) {
            if (token.Kind != kindNormal && token.Kind != kindSelected &&
                token.Kind != kindActivated) {
                // Layers that are not N:, S: or A: are ignored; the warning fires only inside a
                // button and only for names LooksLikeStateWithoutColon accepts.
                if (button && warnings && LooksLikeStateWithoutColon(Trim(layer.Name())))
                    warnings->push_back("layer \"" + Trim(layer.Name()) + "\" in button \"" +
                                        button->GetName() +
                                        "\" is no state picture: a state layer's name needs its "
                                        "colon (\"N:\", \"S:\", \"A:\")");
                continue;
            }
            if (!button) {
                error = kUndefinedButtonText;
                return false;
            }
            if (warnings)
                WarnAboutStateLayer(layer, *warnings);
            token.Rect = ClippedRect(layer, doc);
            // A state layer wholly outside the document is dropped, so it makes no picture and
            // adds nothing to the button's rectangle.
            if (token.Rect.IsEmpty())
                continue;  // nothing of it shows
            // The kind's offset from kindNormal picks which of the button's three lists gets the
            // layer.
            layers[button][size_t(token.Kind - kindNormal)].push_back(token);
            continue;
        }
        // Group ends are not tracked, so a button stays current until the next B:, BOG: or P:
        // group, even after its own group closes.
        if (layer.SectionDivider == psdGroupEnd)
            continue;
        if (warnings &&
            (token.Kind == kindNormal || token.Kind == kindSelected ||
             token.Kind == kindActivated || LooksLikeStateWithoutColon(Trim(layer.Name()))))
            warnings->push_back("group \"" + Trim(layer.Name()) +
                                "\" is named as a state; only layers are state pictures, so "
                                "nothing of it is shown");
        CNamedObject* created = nullptr;
        switch (token.Kind) {
            case kindInteractiveGraphics:
                // Only one IG group is allowed, and it must come before any DS: group.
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
                // The document size passed IsVideoSize, so it fits the 16-bit fields.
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
                // Without an action the type stays 0, which ApplyButtonTypesByName may later set
                // from the name; a bad action keeps type 0 and only warns.
                if (uint8_t type = 0; !token.Action.empty()) {
                    if (ParseButtonAction(token.Action, type, button->Parameters))
                        button->SetType(type);
                    else if (warnings)
                        warnings->push_back("button group \"" + Trim(layer.Name()) + "\": \"" +
                                            token.Action +
                                            "\" is no button type with its numbers, so the "
                                            "button's type comes from its name");
                }
                // Gives the button an entry even without state layers, so ConvertPage sees it and
                // warns that it has no pictures.
                layers[button];
                created = button;
                break;
            default:
                break;
        }
        // The IG case never sets created, so its group text names nothing.
        if (created && !token.Text.empty())
            created->SetName(token.Text);
    }
    if (!finishPage())
        return false;
    // A document with no DS: group fails here even if it had an IG group.
    if (!displaySet) {
        error = kNoDisplaySetText;
        return false;
    }
    // All pages are converted before any is finished, so the menu is changed only after all the
    // conversion work is done.
    ConvertPages(doc, pages, warnings != nullptr);
    for (SConvertedPage& converted : pages)
        if (!FinishPage(converted, *epoch, warnings)) {
            error = kLayerImageText;
            return false;
        }
    return true;
}

// Only on success are type and parameters written, so a failing text leaves the button as it was.
bool ParseButtonAction(const std::string& text, uint8_t& type, std::array<int32_t, 4>& parameters) {
    // The longest name the text begins with: "Top Menu 1" is not "Top".
    size_t length = 0;
    int found = -1;
    for (size_t t = 0; t < std::size(kButtonTypeNames); ++t) {
        const size_t n = std::strlen(kButtonTypeNames[t]);
        // The name must be followed by the end of the text or a space or tab, so the longest
        // whole-word prefix wins.
        if (n > length && text.size() >= n &&
            ::strncasecmp(text.c_str(), kButtonTypeNames[t], n) == 0 &&
            (text.size() == n || text[n] == ' ' || text[n] == '\t'))
            length = n, found = int(t);
    }
    if (found < 0)
        return false;
    std::array<int32_t, 4> numbers{};
    std::istringstream rest(text.substr(length));
    std::string word;
    // Up to four whitespace-separated base-10 numbers are read, each in 32-bit range; missing ones
    // stay 0. A text of the name followed by "3 7" gives {3, 7, 0, 0}, while a fifth number or a
    // word like "3x" fails.
    for (size_t i = 0; rest >> word; ++i) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(word.c_str(), &end, 10);
        if (i >= numbers.size() || *end != '\0' || errno != 0 || value < INT32_MIN ||
            value > INT32_MAX)
            return false;
        numbers[i] = int32_t(value);
    }
    // The type is the name's index in kButtonTypeNames.
    type = uint8_t(found);
    parameters = numbers;
    return true;
}

// Walks every button of the whole menu, not only those from the last import.
void ApplyButtonTypesByName(CIgObject& ig) {
    for (CEpoch* epoch : ig.Children())
        for (CDisplaySet* ds : epoch->Children())
            for (CPage* page : ds->Children())
                for (CBog* bog : page->Children())
                    for (CBdButton* button : bog->Children()) {
                        // A button whose action named the type at index 0 also has type 0, so it
                        // is typed again here by its name.
                        if (button->GetType() != 0)
                            continue;  // its action said
                        const std::string name = Trim(button->GetName());
                        // Needs an exact match of the trimmed name, ignoring case; a name that
                        // matches nothing keeps type 0.
                        for (uint8_t t = 0; t < std::size(kButtonTypeNames); ++t)
                            if (SameNoCase(name, kButtonTypeNames[t]))
                                button->SetType(t);
                    }
}

}  // namespace vx
