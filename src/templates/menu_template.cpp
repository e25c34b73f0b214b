/*
 * Turns a JSON menu template and a list of sections into a layered PSD document of button pages.
 * LoadMenuTemplate validates the file into an SMenuTemplate. LayOut places every page's buttons
 * and keeps each button's picture as a deferred Plate closure, so FittedLayOut can cheaply lay the
 * pages out again at smaller thumbnail scales until their decoded size fits
 * kDecodedObjectBufferBytes. FitMenu stops after that fitting. DrawMenu goes on to call each Plate
 * once, derives the three state pictures with tint and outline, and nests them in the IG:, DS:,
 * P:, BOG: and B: groups. The closures hold references to the template, the text renderer and the
 * sections' entries, so those must outlive the pages until they are drawn.
 */
#include "templates/menu_template.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "foundation/file.h"
#include "foundation/utf8.h"
#include "graphics/ig_encode.h"
#include "graphics/safe_area.h"
#include "templates/thumbnail.h"

namespace vx {
namespace {

using Json = nlohmann::json;

// "#RRGGBB" or "#RRGGBBAA" as 0xAARRGGBB; false for anything else.
bool ParseColour(const Json& value, uint32_t& argb) {
    // A value that is not a string becomes the empty text, which fails the length test below.
    const std::string text = value.is_string() ? value.get<std::string>() : "";
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#' ||
        text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    // Example: "#ff8000" gives rgb 0xFF8000 and alpha 255, so 0xFFFF8000; "#ff800080" gives alpha
    // 0x80, so 0x80FF8000.
    const uint32_t rgb = uint32_t(std::stoul(text.substr(1, 6), nullptr, 16));
    const uint32_t alpha =
        text.size() == 9 ? uint32_t(std::stoul(text.substr(7), nullptr, 16)) : 255;
    argb = alpha << 24 | rgb;
    return true;
}

// Blends a colour over a rectangle, clipped to the picture, with the same non-premultiplied "over"
// rule that text_render.cpp uses.
void Fill(CBitmap& picture, const SRect& area, uint32_t argb) {
    // Byte order in memory is blue, green, red, alpha, the low byte of 0xAARRGGBB first.
    const uint8_t colour[4] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16),
                               uint8_t(argb >> 24)};
    for (int y = std::max(area.Top, 0); y < std::min(area.Bottom, picture.Height()); ++y)
        for (int x = std::max(area.Left, 0); x < std::min(area.Right, picture.Width()); ++x) {
            uint8_t* p = picture.Row(y) + size_t(x) * 4;
            // The colour's alpha plus the old alpha weighted by what the colour leaves through.
            // Example: a = 128 over an opaque pixel gives under = 255 * 127 / 255 = 127 and out =
            // 255.
            const uint32_t a = colour[3], under = p[3] * (255 - a) / 255, out = a + under;
            // Both the colour and the pixel are fully transparent, so the pixel is left as it is.
            if (out == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t((colour[c] * a + p[c] * under + out / 2) / out);
            p[3] = uint8_t(out);
        }
}

// Draws a frame of the given thickness inside the picture's edges.
void Outline(CBitmap& picture, int width, uint32_t argb) {
    // A zero width or a fully transparent colour draws nothing.
    if (width <= 0 || (argb >> 24) == 0)
        return;
    const int w = picture.Width(), h = picture.Height();
    Fill(picture, {0, 0, w, width}, argb);
    Fill(picture, {0, h - width, w, h}, argb);
    // The left and right bands span only between the top and bottom bands, so no corner is blended
    // twice; a translucent outline therefore stays even at the corners.
    Fill(picture, {0, width, width, h - width}, argb);
    Fill(picture, {w - width, width, w, h - width}, argb);
}

// The text, shortened with an ellipsis until it fits the width.
std::string Fitted(CTextRenderer& text, const std::string& line, int size, int width) {
    if (text.Measure(line, size) <= width)
        return line;
    // Works on code points, so each pop_back drops a whole character rather than one byte of a
    // multi-byte UTF-8 sequence.
    std::u32string chars = DecodeUtf8(line);
    while (!chars.empty()) {
        chars.pop_back();
        const std::string shortened = EncodeUtf8(chars) + "…";
        if (text.Measure(shortened, size) <= width)
            return shortened;
    }
    // When not even one character fits, the result is the bare ellipsis, whether or not it fits.
    return "…";
}

// Text centred in an area, its baseline a third of the size below the area's middle.
void Centred(CTextRenderer& text, CBitmap& picture, const std::string& line, const SRect& area,
             int size, uint32_t colour) {
    const std::string shown = Fitted(text, line, size, area.Width());
    const int x = area.Left + (area.Width() - text.Measure(shown, size)) / 2;
    // Example: an area from 0 to 60 with size 30 puts the baseline at 30 + 10 = 40.
    text.Draw(picture, shown, x, area.Top + area.Height() / 2 + size / 3, size, colour);
}

// A group's name of a kind ("P", "BOG"): the text without the colons that would cut it in the
// import.
std::string GroupName(const std::string& kind, const std::string& text) {
    std::string name = text;
    // The search resumes at the replaced position, and " -" holds no colon, so the loop ends.
    // Example: kind "P" with "Part: One" gives "P:Part - One".
    for (size_t at = name.find(':'); at != std::string::npos; at = name.find(':', at))
        name.replace(at, 1, " -");
    return kind + ":" + name;
}

// The layers moved into a list (a braced list would copy them, and their pictures with them).
template <class... Layers>
std::vector<SPsdWriteLayer> Moved(Layers&&... layers) {
    std::vector<SPsdWriteLayer> list;
    list.reserve(sizeof...(layers));
    (list.push_back(std::forward<Layers>(layers)), ...);
    return list;
}

// A button's group: the activated, selected and normal pictures made by draw(state); only the
// normal one shows in the composite.
template <class Draw>
SPsdWriteLayer Button(const std::string& action, const std::string& name, const SRect& at,
                      Draw draw) {
    // The indices match SMenuTemplate::States and the template keys: 0 normal, 1 selected, 2
    // activated.
    static const char* const kStates[3] = {"N:normal", "S:selected", "A:activated"};
    std::vector<SPsdWriteLayer> states;
    // Pushes activated, then selected, then normal; the last argument is true for every state
    // except normal.
    for (int state = 2; state >= 0; --state)
        states.push_back(PsdPixelLayer(kStates[state], at.Left, at.Top, draw(state), state != 0));
    // Example: action "Title 2" and name "Intro" give "BOG:Intro" holding "B:Title 2:Intro", which
    // holds the three state layers.
    return PsdGroup(GroupName("BOG", name),
                    Moved(PsdGroup("B:" + action + ":" + name, std::move(states))));
}

CBitmap Blank(int width, int height) {
    CBitmap picture;
    picture.Create(width, height, PixelFormat::kArgb32);
    return picture;
}

// Linear interpolation of one 8-bit channel; span is at least 1, so a one-row gradient does not
// divide by zero. Example: x = 0x40, y = 0x18, at = 540, span = 1079 gives 64 + (-40 * 540 / 1079)
// = 64 - 20 = 44.
uint8_t Mix(uint32_t a, uint32_t b, int shift, int at, int span) {
    const int x = int((a >> shift) & 0xFF), y = int((b >> shift) & 0xFF);
    return uint8_t(x + (y - x) * at / std::max(span, 1));
}

CBitmap Gradient(int width, int height, uint32_t top, uint32_t bottom) {
    CBitmap picture = Blank(width, height);
    for (int y = 0; y < height; ++y) {
        // Forced opaque, so the alpha bytes of top and bottom are ignored; row 0 gets top and row
        // height - 1 gets bottom.
        const uint32_t argb = 0xFF000000u | uint32_t(Mix(top, bottom, 16, y, height - 1)) << 16 |
                              uint32_t(Mix(top, bottom, 8, y, height - 1)) << 8 |
                              Mix(top, bottom, 0, y, height - 1);
        for (int x = 0; x < width; ++x) picture.SetArgb(x, y, argb);
    }
    return picture;
}

}  // namespace

bool LoadMenuTemplate(const std::string& path, SMenuTemplate& out, std::string& error) {
    Json j;
    // Read failures and parse failures both return false with the path in the message; out is left
    // untouched.
    try {
        const std::vector<uint8_t> data = ReadWholeFile(path);
        j = Json::parse(data.begin(), data.end());
    } catch (const FileError& failure) {
        error = failure.Path() + ":\n" + failure.Description();
        return false;
    } catch (const Json::exception& failure) {
        error = path + ": " + failure.what();
        return false;
    }
    // Starts from the defaults, so missing keys keep them; out is assigned only after every check
    // passes.
    SMenuTemplate t;
    std::string problem;
    // Keeps only the first problem met, so the error names one key.
    auto colour = [&](const Json& parent, const char* key, uint32_t& into) {
        if (parent.contains(key) && !ParseColour(parent[key], into) && problem.empty())
            problem = std::string(key) + ": " + parent[key].dump() +
                      " is no \"#RRGGBB\" or \"#RRGGBBAA\"";
    };
    // A missing key keeps the default; a value outside 0 to most is reported and also keeps the
    // default.
    auto share = [&](const Json& parent, const char* key, double& into, double most) {
        if (!parent.contains(key))
            return;
        const Json& v = parent[key];
        if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > most) {
            if (problem.empty())
                problem = std::string(key) + ": " + v.dump() + " is no number from 0 to " +
                          Json(most).dump();
            return;
        }
        into = v.get<double>();
    };
    // Checked before j.value is used, because nlohmann's value() throws on anything that is not an
    // object.
    if (!j.is_object()) {
        error = path + ": a template is a JSON object";
        return false;
    }
    t.Name = j.value("name", "");
    // A whole number from 1 to 8 for a grid dimension.
    auto grid = [&](const Json& parent, const char* key, int* into) {
        if (!parent.contains(key))
            return;
        const Json& v = parent[key];
        if (!v.is_number_integer() || v.get<int>() < 1 || v.get<int>() > 8)
            problem = std::string(key) + ": " + v.dump() + " is no whole number from 1 to 8";
        else
            *into = v.get<int>();
    };
    for (auto [key, into] : {std::pair{"columns", &t.Columns}, {"rows", &t.Rows}})
        grid(j, key, into);
    // On a non-object, nlohmann's contains returns false, so a "scenes" that is not an object is
    // ignored.
    if (j.contains("scenes")) {
        const Json& scenes = j["scenes"];
        for (auto [key, into] : {std::pair{"columns", &t.SceneColumns}, {"rows", &t.SceneRows}})
            grid(scenes, key, into);
    }
    share(j, "thumbnail_aspect", t.ThumbnailAspect, 4);
    // share gives only an upper bound, so the lower bound is tested here; this also keeps 0 out of
    // the division by the aspect in LayOut.
    if (t.ThumbnailAspect < 0.25 && problem.empty())
        problem = "thumbnail_aspect: below 0.25";
    if (j.contains("background")) {
        const Json& b = j["background"];
        if (!b.is_array() || b.size() != 2)
            problem = "background: two colours, top and bottom";
        else if (!ParseColour(b[0], t.BackgroundTop) || !ParseColour(b[1], t.BackgroundBottom))
            problem = "background: " + b.dump() + " holds no two \"#RRGGBB\" colours";
    }
    // A missing "heading" or "label" becomes an empty object, so its lookups find nothing and the
    // defaults stay.
    const Json heading = j.value("heading", Json::object()),
               label = j.value("label", Json::object());
    share(heading, "size", t.HeadingSize, 0.2);
    colour(heading, "colour", t.HeadingColour);
    share(label, "size", t.LabelSize, 0.2);
    colour(label, "colour", t.LabelColour);
    colour(label, "box", t.LabelBox);
    // The same order as States and as Button's kStates.
    const char* const states[3] = {"normal", "selected", "activated"};
    for (int s = 0; s < 3; ++s) {
        const Json look = j.value(states[s], Json::object());
        colour(look, "outline", t.States[s].Outline);
        share(look, "width", t.States[s].Width, 0.05);
        colour(look, "tint", t.States[s].Tint);
    }
    if (!problem.empty()) {
        error = path + ": " + problem;
        return false;
    }
    out = t;
    return true;
}

namespace {

// Where the pages of the sections begin and how many entries each page holds.
struct SPageMap {
    // The global index of each section's first page; a page's "Page N" action uses this numbering.
    std::vector<int> First;    // by section
    std::vector<int> PerPage;  // by section
    int Pages = 0;

    int PageOf(const SMenuLink& link) const {
        // Example: First = 3 and PerPage = 6 put entry 7 on page 3 + 7 / 6 = 4.
        return First[size_t(link.Section)] +
               int(link.Entry / size_t(PerPage[size_t(link.Section)]));
    }
};

std::pair<int, int> GridOf(const SMenuTemplate& look, const SMenuSection& section) {
    // A section's own grid is used only when both of its values are positive; otherwise the
    // template's grid of titles applies.
    return section.Columns > 0 && section.Rows > 0 ? std::pair{section.Columns, section.Rows}
                                                   : std::pair{look.Columns, look.Rows};
}

SPageMap MapPages(const SMenuTemplate& look, const std::vector<SMenuSection>& sections) {
    SPageMap map;
    for (const SMenuSection& section : sections) {
        const auto [columns, rows] = GridOf(look, section);
        const int perPage = columns * rows;
        map.First.push_back(map.Pages);
        map.PerPage.push_back(perPage);
        map.Pages +=
            std::max(1, int((section.Entries.size() + size_t(perPage) - 1) / size_t(perPage)));
    }
    return map;
}

std::string ActionOf(const SMenuEntry& entry) {
    // An explicit action wins; otherwise Mark -1 gives "Title 2" and Mark 5 gives "Chapter 2 5".
    if (!entry.Action.empty())
        return entry.Action;
    if (entry.Mark < 0)
        return "Title " + std::to_string(entry.Playlist);
    return "Chapter " + std::to_string(entry.Playlist) + " " + std::to_string(entry.Mark);
}

// A button as the layout places it: what it does, where, and how its normal picture is drawn
// before the state's outline (drawn only when the layout is kept).
struct SPlacedButton {
    std::string Action, Name;
    SRect At;
    // Deferred so that repeated layouts during fitting draw nothing; DrawMenu calls it once per
    // button.
    std::function<CBitmap()> Plate;
};

struct SPlacedPage {
    std::string Name, Heading;
    std::vector<SPlacedButton> Buttons;
};

// The pages of the sections with their buttons, the thumbnails at scale times the size that
// fills a cell of the grid; the size of each section's thumbnails into thumbnails.
std::vector<SPlacedPage> LayOut(const SMenuTemplate& look, CTextRenderer& text,
                                const std::vector<SMenuSection>& sections, int width, int height,
                                double scale, std::vector<std::pair<int, int>>& thumbnails) {
    const SRect safe = SafeArea(width, height);
    // Sizes are shares of the height. Example at 1080 lines: heading 0.055 * 1080 = 59.4, so 59;
    // label 0.032 * 1080 = 34.56, so 35; labelHeight 56; navHeight 84.
    const int headingSize = int(std::lround(look.HeadingSize * height));
    const int labelSize = std::max(8, int(std::lround(look.LabelSize * height)));
    const int labelHeight = labelSize * 8 / 5;
    const int navHeight = labelHeight * 3 / 2;
    // The grid: below the heading, above the row of Previous, the links and Next.
    const SRect grid{safe.Left, safe.Top + headingSize * 3 / 2, safe.Right,
                     safe.Bottom - navHeight - labelHeight / 2};
    const SPageMap map = MapPages(look, sections);

    // A plate with a name on it.
    auto labelled = [&look, &text, labelSize](const std::string& name, int w, int h) {
        return [&look, &text, labelSize, name, w, h] {
            CBitmap plate = Blank(w, h);
            Fill(plate, {0, 0, w, h}, look.LabelBox);
            Centred(text, plate, name, {0, 0, w, h}, labelSize, look.LabelColour);
            return plate;
        };
    };
    std::vector<SPlacedPage> placed;
    // Cleared because FittedLayOut calls this again with the same vector at every scale.
    thumbnails.clear();
    for (size_t s = 0; s < sections.size(); ++s) {
        const SMenuSection& section = sections[s];
        const auto [columns, rows] = GridOf(look, section);
        const int perPage = map.PerPage[s];
        const int pages =
            s + 1 < sections.size() ? map.First[s + 1] - map.First[s] : map.Pages - map.First[s];
        // Below each entry that has scenes, a small button; the row is kept for all entries.
        const bool scenes = std::any_of(section.Entries.begin(), section.Entries.end(),
                                        [](const SMenuEntry& e) { return e.Scenes >= 0; });
        const int cellWidth = grid.Width() / columns, cellHeight = grid.Height() / rows;
        const int gap = std::max(4, cellWidth / 16);
        const int scenesRow = scenes ? labelHeight + gap / 2 : 0;
        int thumbWidth = cellWidth - gap;
        // The thumbnail first fills the cell's width. Example: cellWidth 500 and gap 31 give 469 x
        // 263 at an aspect of 1.7778.
        int thumbHeight = int(thumbWidth / look.ThumbnailAspect);
        // If that is too tall for the space left after the gap, the label and any scenes row, the
        // height is limited instead and the width follows from the aspect.
        if (thumbHeight > cellHeight - gap - labelHeight - scenesRow) {
            thumbHeight = std::max(8, cellHeight - gap - labelHeight - scenesRow);
            thumbWidth = int(thumbHeight * look.ThumbnailAspect);
        }
        // Scaling comes after fitting the cell, so every scale shrinks the same full-size
        // thumbnail; the floor is 8 pixels.
        thumbWidth = std::max(8, int(thumbWidth * scale));
        thumbHeight = std::max(8, int(thumbHeight * scale));
        // One size per section, in section order, whether or not the section has entries.
        thumbnails.emplace_back(thumbWidth, thumbHeight);
        const int plateHeight = thumbHeight + labelHeight;
        const int blockHeight = plateHeight + scenesRow;
        const std::string scenesText = "Scenes";
        // The text plus one label size of padding, at least two fifths of the thumbnail and at
        // most all of it.
        const int scenesWidth =
            std::min(thumbWidth,
                     std::max(thumbWidth * 2 / 5, text.Measure(scenesText, labelSize) + labelSize));

        for (int page = 0; page < pages; ++page) {
            SPlacedPage& out = placed.emplace_back();
            out.Name = section.Heading + " " + std::to_string(page + 1);
            // The group name always carries the page number; the heading shows "n/m" only when
            // there are several pages.
            out.Heading = pages > 1 ? section.Heading + " " + std::to_string(page + 1) + "/" +
                                          std::to_string(pages)
                                    : section.Heading;
            auto place = [&out](const std::string& action, const std::string& name, int left,
                                int top, int w, int h, std::function<CBitmap()> plate) {
                out.Buttons.push_back({action, name, {left, top, left + w, top + h}, plate});
            };
            for (int i = 0; i < perPage; ++i) {
                // Row-major within the page; the loop stops at the end of the entries on the last
                // page.
                const size_t index = size_t(page) * size_t(perPage) + size_t(i);
                if (index >= section.Entries.size())
                    break;
                const SMenuEntry& entry = section.Entries[index];
                const int column = i % columns, row = i / columns;
                const int left = grid.Left + column * cellWidth + (cellWidth - thumbWidth) / 2;
                // The plate and its scenes row are centred vertically as one block.
                const int top = grid.Top + row * cellHeight + (cellHeight - blockHeight) / 2;
                place(ActionOf(entry), entry.Name, left, top, thumbWidth, plateHeight,
                      [&look, &text, &entry, thumbWidth, thumbHeight, plateHeight, gap, labelSize] {
                          CBitmap face =
                              entry.Thumbnail.Empty()
                                  ? Gradient(thumbWidth, thumbHeight, 0xFF404858, 0xFF181C24)
                                  : Scaled(entry.Thumbnail, thumbWidth, thumbHeight);
                          CBitmap plate = Blank(thumbWidth, plateHeight);
                          // Copies the thumbnail, 4 bytes a pixel, into the top rows of the plate;
                          // the label strip fills the rest.
                          for (int y = 0; y < thumbHeight; ++y)
                              std::copy_n(face.Row(y), size_t(thumbWidth) * 4, plate.Row(y));
                          Fill(plate, {0, thumbHeight, thumbWidth, plateHeight}, look.LabelBox);
                          Centred(text, plate, entry.Name,
                                  {gap / 2, thumbHeight, thumbWidth - gap / 2, plateHeight},
                                  labelSize, look.LabelColour);
                          return plate;
                      });
                // Added only for a section index in range; entry 0 of that section maps to its
                // first page.
                if (entry.Scenes >= 0 && size_t(entry.Scenes) < sections.size())
                    place("Page " + std::to_string(map.PageOf({"", entry.Scenes, 0})),
                          "Scenes: " + entry.Name, left + (thumbWidth - scenesWidth) / 2,
                          top + plateHeight + gap / 2, scenesWidth, labelHeight,
                          labelled(scenesText, scenesWidth, labelHeight));
            }
            // The row below the grid: Previous and Next at its ends when there are other pages,
            // the links side by side in its middle.
            const int navWidth = safe.Width() / 6, navTop = safe.Bottom - navHeight;
            if (page > 0)
                place("Page " + std::to_string(map.First[s] + page - 1), "Previous", safe.Left,
                      navTop, navWidth, navHeight, labelled("Previous", navWidth, navHeight));
            int linksWidth = 0;
            std::vector<int> widths;
            std::vector<const SMenuLink*> links;
            // Links to sections that do not exist are dropped before the row's width is measured.
            for (const SMenuLink& link : section.Links)
                if (link.Section >= 0 && size_t(link.Section) < sections.size())
                    links.push_back(&link);
            for (const SMenuLink* link : links) {
                widths.push_back(
                    std::max(navWidth, text.Measure(link->Name, labelSize) + 2 * labelSize));
                // Gaps are counted only between links.
                linksWidth += widths.back() + (widths.size() > 1 ? gap : 0);
            }
            int linkLeft = safe.Left + (safe.Width() - linksWidth) / 2;
            for (size_t l = 0; l < links.size(); ++l) {
                const SMenuLink& link = *links[l];
                place("Page " + std::to_string(map.PageOf(link)), link.Name, linkLeft, navTop,
                      widths[l], navHeight, labelled(link.Name, widths[l], navHeight));
                linkLeft += widths[l] + gap;
            }
            if (page + 1 < pages)
                place("Page " + std::to_string(map.First[s] + page + 1), "Next",
                      safe.Right - navWidth, navTop, navWidth, navHeight,
                      labelled("Next", navWidth, navHeight));
        }
    }
    return placed;
}

// What the pages' buttons take in a player's decoded object buffer: one byte a pixel for each
// of the three state pictures, each as large as its button.
int64_t DecodedBytes(const std::vector<SPlacedPage>& pages) {
    int64_t bytes = 0;
    for (const SPlacedPage& page : pages)
        for (const SPlacedButton& button : page.Buttons)
            bytes += 3 * int64_t(button.At.Width()) * button.At.Height();
    return bytes;
}

// The pages with the thumbnails as large as the grid allows, else smaller until every page's
// pictures fit the buffer together (or the smallest do not).
std::vector<SPlacedPage> FittedLayOut(const SMenuTemplate& look, CTextRenderer& text,
                                      const std::vector<SMenuSection>& sections, int width,
                                      int height, SMenuFit& fit) {
    double scale = 1.0;
    std::vector<SPlacedPage> pages =
        LayOut(look, text, sections, width, height, scale, fit.Thumbnails);
    // Each step lowers the scale by 0.05 and lays out again from scratch, never below
    // kSmallestThumbnails. Labels and navigation buttons do not shrink, so the total can stay over
    // the buffer.
    while (DecodedBytes(pages) > kDecodedObjectBufferBytes && scale > kSmallestThumbnails) {
        scale = std::max(kSmallestThumbnails, scale - 0.05);
        pages = LayOut(look, text, sections, width, height, scale, fit.Thumbnails);
    }
    fit.Scale = scale;
    fit.DecodedBytes = DecodedBytes(pages);
    return pages;
}

}  // namespace

SMenuFit FitMenu(const SMenuTemplate& look, CTextRenderer& text,
                 const std::vector<SMenuSection>& sections, int width, int height) {
    SMenuFit fit;
    // The pages are thrown away unrendered: their Plate closures are never called.
    FittedLayOut(look, text, sections, width, height, fit);
    return fit;
}

SPsdWriteDocument DrawMenu(const SMenuTemplate& look, CTextRenderer& text,
                           const std::vector<SMenuSection>& sections, int width, int height,
                           SMenuFit* fit) {
    SMenuFit fitted;
    const std::vector<SPlacedPage> pages =
        FittedLayOut(look, text, sections, width, height, fitted);
    // The figures are copied even when the document is refused, so callers can report them.
    if (fit != nullptr)
        *fit = fitted;
    if (fitted.DecodedBytes > kDecodedObjectBufferBytes)
        return {};

    const SRect safe = SafeArea(width, height);
    const int headingSize = int(std::lround(look.HeadingSize * height));
    // The picture is taken by value, so each state starts from the same undrawn plate.
    auto outlined = [&](CBitmap picture, int state) {
        const SButtonLook& s = look.States[state];
        if (s.Tint >> 24)
            Fill(picture, {0, 0, picture.Width(), picture.Height()}, s.Tint);
        // The width is a share of the height, but at least 1 pixel. Example: 0.006 * 1080 = 6.48,
        // so 6.
        Outline(picture, std::max(1, int(std::lround(s.Width * height))), s.Outline);
        return picture;
    };
    std::vector<SPsdWriteLayer> pageGroups;
    for (const SPlacedPage& page : pages) {
        std::vector<SPsdWriteLayer> buttons;
        for (const SPlacedButton& button : page.Buttons) {
            // Drawn once, then copied for each of the three states by outlined; the lambda's
            // reference is used only within this Button call.
            const CBitmap plate = button.Plate();
            buttons.push_back(Button(button.Action, button.Name, button.At,
                                     [&](int state) { return outlined(plate, state); }));
        }
        CBitmap title = Blank(safe.Width(), headingSize * 3 / 2);
        Centred(text, title, page.Heading, {0, 0, safe.Width(), headingSize * 3 / 2}, headingSize,
                look.HeadingColour);
        buttons.push_back(PsdPixelLayer("heading", safe.Left, safe.Top, std::move(title), false));
        pageGroups.push_back(PsdGroup(GroupName("P", page.Name), std::move(buttons)));
        // Only the first page group is left visible.
        pageGroups.back().Hidden = pageGroups.size() > 1;
    }
    SPsdWriteDocument document;
    document.Width = uint32_t(width), document.Height = uint32_t(height);
    const std::string heading = sections.empty() ? "Menu" : sections.front().Heading;
    // The layers are the IG: group, which holds the DS:Menu group of pages, followed by the
    // background gradient layer.
    document.Layers = Moved(
        PsdGroup("IG:" + heading, Moved(PsdGroup("DS:Menu", std::move(pageGroups)))),
        PsdPixelLayer("background", 0, 0,
                      Gradient(width, height, look.BackgroundTop, look.BackgroundBottom), false));
    return document;
}

SPsdWriteDocument DrawMenu(const SMenuTemplate& look, CTextRenderer& text,
                           const std::string& heading, const std::vector<SMenuEntry>& entries,
                           int width, int height, SMenuFit* fit) {
    SMenuSection section;
    section.Heading = heading;
    section.Entries = entries;
    // The entries are copied into a single section that has no links and uses the template's grid.
    return DrawMenu(look, text, std::vector<SMenuSection>{std::move(section)}, width, height, fit);
}

}  // namespace vx
