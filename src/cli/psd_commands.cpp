/*
 * Backs the psd and encode commands, both of which first import a layered PSD into a CIgObject
 * through Import. RunPsd then sets button types by name and renumbers each epoch's objects. It can
 * also draw each page as PNG pictures, and it prints the model that MenuJson and ButtonJson build,
 * either as raw JSON or through PrintAsText. RunEncode picks a frame-rate code, the button
 * animation and each display set's interface model, then has the menu encode itself to the output
 * file. MenuJson and RenderPages look only at the first epoch's first display set.
 */
#include "cli/psd_commands.h"

#include <iostream>

#include "bdmv/json.h"
#include "cli/text_output.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "graphics/ig_encode.h"
#include "graphics/ig_model.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"

namespace vx::cli {
namespace {

// Reads and imports the file into menu; on failure the text a person is shown.
bool Import(const std::string& path, CIgObject& menu, std::string& error,
            std::vector<std::string>* warnings = nullptr) {
    // The inner block keeps capture alive only around LoadPsd. When no document comes back, the
    // first captured message becomes the error, or kWrongPsdText when nothing was captured.
    std::unique_ptr<CPsdDocument> doc;
    {
        MessageCapture capture;
        doc = LoadPsd(path);
        if (!doc) {
            error = capture.Texts().empty() ? kWrongPsdText : capture.Texts().front();
            return false;
        }
    }
    menu.SetName("Menu");
    return BuildMenuFromPsd(menu, *doc, error, warnings);
}

// A missing link comes out as JSON null rather than an empty name, so "no neighbour" and "a
// neighbour with an empty name" stay distinct.
Json NameOrNull(const CBdButton* button) {
    return button ? Json(button->GetName()) : Json(nullptr);
}

// Builds one button's record: identity, rect (null when empty), the object range and count for
// each of the three states, and its neighbours by name and by id.
Json ButtonJson(const CBdButton& b) {
    static const char* const states[] = {"normal", "selected", "activated"};
    static const char* const directions[] = {"up", "down", "left", "right"};
    Json j;
    j["name"] = b.GetName();
    j["id"] = b.GetId();
    j["numeric_value"] = b.NumbericValue;
    j["type"] = b.GetType();
    const SRect r = b.Rect();
    j["rect"] = r.IsEmpty() ? Json(nullptr) : Json::array({r.Left, r.Top, r.Right, r.Bottom});
    Json counts = Json::object(), objects = Json::object();
    for (int s = 0; s < 3; ++s) {
        const CButtonStateInfo& state = b.States[size_t(s)];
        if (state.Start.Ptr && state.End.Ptr) {
            int start = state.Start.Ptr->GetId(), end = state.End.Ptr->GetId();
            // The count covers the whole id range in either direction: a start of 7 and an end of
            // 5 give 3. A state with either end unset gets 0 and a null range.
            counts[states[s]] = std::abs(end - start) + 1;
            objects[states[s]] = Json::array({start, end});
        } else {
            counts[states[s]] = 0;
            objects[states[s]] = nullptr;
        }
    }
    j["states"] = counts;
    j["objects"] = objects;
    Json names = Json::object(), ids = Json::object();
    // Directions are read by index in the order up, down, left, right, matching the directions
    // table above.
    for (int d = 0; d < 4; ++d) {
        const CBdButton* n = b.Neighbors.Buttons[size_t(d)].Ptr;
        names[directions[d]] = NameOrNull(n);
        ids[directions[d]] = n ? Json(n->GetId()) : Json(nullptr);
    }
    j["neighbours"] = names;
    j["neighbour_ids"] = ids;
    return j;
}

// Assumes the menu has an epoch and that it holds a display set, as a successful import leaves it.
// Only that first display set's pages are described.
Json MenuJson(const CIgObject& menu) {
    Json j;
    j["video"] = Json::array({menu.VideoDescriptor.Width, menu.VideoDescriptor.Height});
    const CEpoch* epoch = menu.GetAt(0);
    const CDisplaySet* ds = epoch->GetAt(0);
    j["display_set"] = ds->GetName();
    Json pages = Json::array();
    for (const CPage* page : ds->Children()) {
        Json p;
        p["name"] = page->GetName();
        int index = -1;
        // The page's palette is found by pointer among the epoch's palettes, and the last match
        // wins. With no match the index stays -1 and prints as null.
        for (int i = 0; i < epoch->Palettes.GetCount(); ++i)
            if (epoch->Palettes.GetAt(i) == page->Palette.Ptr)
                index = i;
        p["palette"] = index < 0 ? Json(nullptr) : Json(index);
        p["palette_entries"] = page->Palette.Ptr ? page->Palette.Ptr->GetCount() : 0;
        // Without a palette the entry count is 0 and the transparent index defaults to 255.
        p["transparent_index"] = page->Palette.Ptr ? page->Palette.Ptr->TransparentIndex : 255;
        Json bogs = Json::array();
        for (const CBog* bog : page->Children()) {
            Json g;
            g["name"] = bog->GetName();
            g["default_button"] = NameOrNull(bog->DefaultButton.Ptr);
            Json buttons = Json::array();
            for (const CBdButton* b : bog->Children()) buttons.push_back(ButtonJson(*b));
            g["buttons"] = buttons;
            bogs.push_back(g);
        }
        p["bogs"] = bogs;
        pages.push_back(p);
    }
    j["pages"] = pages;
    return j;
}

// Draws a button's picture of one state at its place, through the page's palette, in the
// colours a player shows for it (the palette's Y, Cr, Cb read with the video's matrix).
void DrawState(CBitmap& canvas, const CPage& page, const CBdButton& button, int state) {
    // The matrix is chosen from the canvas height, which RenderPages sets to the menu's video
    // height.
    const ColourMatrix matrix = MatrixForVideo(canvas.Height());
    // Only the state's first object (Start) is drawn, even when the state spans several objects.
    const CGraphicObject* object = button.States[size_t(state)].Start.Ptr;
    CBitmap picture;
    if (!object || !page.Palette.Ptr || !object->LoadPicture(picture))
        return;
    const CErgbPalette& palette = *page.Palette.Ptr;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const int cx = button.HorPos + x, cy = button.VerPos + y;
            // Pixels past the right or bottom edge of the canvas are dropped; the rest of the
            // picture is still drawn.
            if (cx >= canvas.Width() || cy >= canvas.Height())
                continue;
            // An index with no palette entry, or an entry with zero alpha, writes 0 (fully
            // transparent). A later button that overlaps an earlier one therefore replaces its
            // pixels, blank ones included.
            uint32_t argb = 0;
            if (const ERGBQUAD* e = palette.GetAt(picture.IndexAt(x, y)))
                if (e->Alpha != 0)
                    argb = AsPlayerShows(MakeArgb(e->Alpha, e->Red, e->Green, e->Blue), matrix);
            canvas.SetArgb(cx, cy, argb);
        }
}

// For each page k, writes pagek-normal.png, pagek-selected.png and pagek-activated.png with every
// button drawn in that state, then pagek-player.png. Stops at the first failure, with its text in
// error.
bool RenderPages(const CIgObject& menu, const std::string& folder, std::string& error) {
    CreateFolder(folder);
    const CDisplaySet* ds = menu.GetAt(0)->GetAt(0);
    static const char* const states[] = {"normal", "selected", "activated"};
    for (int k = 0; k < ds->GetCount(); ++k) {
        const CPage& page = *ds->GetAt(k);
        auto save = [&](const CBitmap& canvas, const std::string& what) {
            // With folder "out" and k = 1, the selected picture goes to out/page1-selected.png.
            const std::string path = folder + "/page" + std::to_string(k) + "-" + what + ".png";
            return SavePng(path, canvas, &error);
        };
        // The blank canvas is created per page. A zero video size makes Create fail, reported as
        // the menu having no size.
        CBitmap blank;
        if (!blank.Create(menu.VideoDescriptor.Width, menu.VideoDescriptor.Height,
                          PixelFormat::kArgb32)) {
            error = "the menu has no video size";
            return false;
        }
        for (int s = 0; s < 3; ++s) {
            // Each state starts from a copy of the blank canvas, so no state's pixels leak into
            // the next picture.
            CBitmap canvas = blank;
            for (const CBog* bog : page.Children())
                for (const CBdButton* b : bog->Children()) DrawState(canvas, page, *b, s);
            if (!save(canvas, states[s]))
                return false;
        }
        // What a player shows first: each BOG's default button, the selected one (the page's
        // default selected button, else the first BOG's default) in its selected state.
        const CBdButton* selected = page.DefaultSelectedButton.Ptr;
        if (!selected && page.GetCount() > 0)
            selected = page.GetAt(0)->DefaultButton.Ptr;
        CBitmap canvas = blank;
        for (const CBog* bog : page.Children())
            if (const CBdButton* b = bog->DefaultButton.Ptr)
                DrawState(canvas, page, *b, b == selected ? CBdButton::kSelected : CBdButton::kNormal);
        if (!save(canvas, "player"))
            return false;
    }
    return true;
}

}  // namespace

int RunPsd(const std::string& psdPath, bool json, const std::string& renderFolder,
           std::ostream& out) {
    CIgObject menu;
    std::string error;
    std::vector<std::string> warnings;
    bool ok = Import(psdPath, menu, error, &warnings);
    if (ok) {
        // Button types and object numbers are settled before rendering and before MenuJson, so
        // both the pictures and the printed ids reflect them.
        ApplyButtonTypesByName(menu);
        for (CEpoch* epoch : menu.Children()) RenumberObjects(*epoch);
        if (!renderFolder.empty() && !RenderPages(menu, renderFolder, error))
            ok = false;
    }
    if (!ok) {
        // In JSON mode the error goes to out as one object, so a reader of out always gets a
        // single JSON line; in text mode it goes to stderr.
        if (json)
            out << Json{{"error", error}}.dump() << '\n';
        else
            std::cerr << "vexilla psd: " << error << '\n';
        return 2;
    }
    Json model = MenuJson(menu);
    // Import warnings travel inside the model rather than to stderr, unlike in RunEncode.
    model["warnings"] = warnings;
    if (json)
        out << model.dump() << '\n';
    else
        PrintAsText(out, model);
    return 0;
}

int RunEncode(const EncodeOptions& options, std::ostream& out) {
    CIgObject menu;
    std::string error;
    std::vector<std::string> warnings;
    if (!Import(options.input, menu, error, &warnings)) {
        std::cerr << "vexilla encode: " << error << '\n';
        return 2;
    }
    // Warnings do not stop the encode; each is printed to stderr.
    for (const std::string& warning : warnings) std::cerr << "warning: " << warning << '\n';
    int frameRate = options.frameRate;
    // A negative option means the code is chosen from the document's height, with 1 for any height
    // not listed.
    if (frameRate < 0) {
        switch (menu.VideoDescriptor.Height) {
            case 480: frameRate = 4; break;
            case 576: frameRate = 3; break;
            case 720: frameRate = 7; break;
            default: frameRate = 1; break;
        }
    }
    int64_t numerator = 0, denominator = 1;
    // An explicit code is checked here too, so a code outside the accepted set fails before
    // anything is encoded.
    if (!FrameRateOf(uint8_t(frameRate), numerator, denominator)) {
        std::cerr << "vexilla encode: frame-rate code " << frameRate
                  << " is none of 1, 2, 3, 4, 6, 7\n";
        return 2;
    }
    menu.VideoDescriptor.FrameRate = uint8_t(frameRate);
    ApplyButtonAnimation(menu, options.animation);
    for (CEpoch* epoch : menu.Children())
        for (CDisplaySet* ds : epoch->Children()) {
            // Any non-negative popupSeconds selects model 1 and sets a timeout in units of 1/90000
            // s, rounded to nearest: 2.5 s gives 225000. Otherwise model 0 is set and the existing
            // timeout is left untouched.
            ds->UserInterfaceModel = options.popupSeconds >= 0 ? 1 : 0;
            if (options.popupSeconds >= 0)
                ds->UserTimeOutDuration = uint32_t(options.popupSeconds * 90000.0 + 0.5);
        }
    if (!menu.Encode(options.output, true, &error)) {
        std::cerr << "vexilla encode: " << error << '\n';
        return 2;
    }
    char rate[32];
    // The rate is the ratio printed to three decimals; for example, 24000 over 1001 prints as
    // 23.976.
    std::snprintf(rate, sizeof rate, "%.3f", double(numerator) / double(denominator));
    out << "frame-rate code " << frameRate << " (" << rate << " fps), "
        << (options.popupSeconds >= 0 ? "pop-up" : "always on") << ", wrote " << options.output
        << '\n';
    return 0;
}

}  // namespace vx::cli
