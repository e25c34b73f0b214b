#pragma once
// Menus drawn from a template: pages of buttons, one per title or chapter, each a thumbnail with
// its name below it, laid out on a grid inside the 90 % safe area, with Previous and Next
// buttons between the pages. A menu is made of sections, each a run of such pages under its
// heading (the titles, the scenes of one title, the audio and subtitle choices); buttons in the
// row below the grid and a small "Scenes" button below a title open the pages of other
// sections. The result is a layered PSD document in the groups the menu import
// reads ("IG:", "DS:", "P:", "BOG:", "B:Title 2:Name" with its "N:", "S:", "A:" layers), so that
// the user can edit it in an image editor and load it back.
//
// A template is a small JSON file; sizes are shares of the picture's height, so that one
// template draws 1920x1080 and 720x576 menus alike, and colours are "#RRGGBB" or "#RRGGBBAA":
//
//   {"name": "grid", "columns": 3, "rows": 2, "thumbnail_aspect": 1.7778,
//    "background": ["#1b2a4a", "#05080f"],            top and bottom of a vertical gradient
//    "heading": {"size": 0.055, "colour": "#ffffff"},
//    "label": {"size": 0.032, "colour": "#ffffff", "box": "#000000b0"},
//    "normal": {"outline": "#ffffff50", "width": 0.002},
//    "selected": {"outline": "#ffd21f", "width": 0.006},
//    "activated": {"outline": "#ff5a1f", "width": 0.006, "tint": "#ff5a1f50"},
//    "scenes": {"columns": 4, "rows": 3}}               the grid of a title's chapters

#include <string>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "psd/psd_writer.h"
#include "templates/text_render.h"

namespace vx {

struct SButtonLook {
    uint32_t Outline = 0;  // 0xAARRGGBB
    double Width = 0;      // of the picture's height
    uint32_t Tint = 0;     // laid over the thumbnail
};

struct SMenuTemplate {
    std::string Name;
    int Columns = 3, Rows = 2;
    int SceneColumns = 4, SceneRows = 3;
    double ThumbnailAspect = 16.0 / 9.0;
    uint32_t BackgroundTop = 0xFF1B2A4A, BackgroundBottom = 0xFF05080F;
    double HeadingSize = 0.055;
    uint32_t HeadingColour = 0xFFFFFFFF;
    double LabelSize = 0.032;
    uint32_t LabelColour = 0xFFFFFFFF, LabelBox = 0xB0000000;
    SButtonLook States[3] = {
        {0x50FFFFFF, 0.002, 0}, {0xFFFFD21F, 0.006, 0}, {0xFFFF5A1F, 0.006, 0x50FF5A1F}};
};

// Reads a template file; false with the reason in error.
bool LoadMenuTemplate(const std::string& path, SMenuTemplate& out, std::string& error);

// One button of a menu: a title of the source disc (Mark -1) or one of its chapters, or what
// Action says ("Top Menu").
struct SMenuEntry {
    std::string Name;
    int Playlist = 0;
    int Mark = -1;
    std::string Action;
    CBitmap Thumbnail;  // any size; none draws a plain plate
    // The section of its chapters, whose first page a "Scenes" button below it opens; -1: none.
    int Scenes = -1;
};

// A button of the row below the grid that opens the page of another section that holds one of
// its entries.
struct SMenuLink {
    std::string Name;  // "Titles", "Audio and Subtitles"
    int Section = 0;
    size_t Entry = 0;
};

// A run of pages under one heading, as many as its entries need, on a grid of columns x rows
// (0: the template's grid of titles).
struct SMenuSection {
    std::string Heading;
    std::vector<SMenuEntry> Entries;
    std::vector<SMenuLink> Links;
    int Columns = 0, Rows = 0;
};

// A player decodes all the button pictures of a menu into one buffer of 16 MiB, one byte a
// pixel for each of a button's three states. The thumbnails are drawn as large as the grid
// allows, else smaller, in steps of 5 %, until all the pages' pictures fit the buffer
// together, down to this share of their size.
inline constexpr double kSmallestThumbnails = 0.25;

// How a drawn menu fits the buffer: the thumbnails' share of their full size and the bytes
// the pictures take decoded (more than the buffer holds when the smallest thumbnails do not
// fit); the size of each section's thumbnails, width and height.
struct SMenuFit {
    double Scale = 1;
    int64_t DecodedBytes = 0;
    std::vector<std::pair<int, int>> Thumbnails;
};

// How the sections' pages fit, laid out as DrawMenu lays them out, without drawing them. A
// menu of many entries keeps its pictures no larger than they are drawn: an entry's thumbnail
// of its section's size is drawn as it is.
SMenuFit FitMenu(const SMenuTemplate& look, CTextRenderer& text,
                 const std::vector<SMenuSection>& sections, int width, int height);

// The pages of the sections one after the other (only the first one shows in the composite);
// an empty document, with the figure in fit, when even the smallest thumbnails do not fit.
SPsdWriteDocument DrawMenu(const SMenuTemplate& look, CTextRenderer& text,
                           const std::vector<SMenuSection>& sections, int width, int height,
                           SMenuFit* fit = nullptr);
// A menu of one section.
SPsdWriteDocument DrawMenu(const SMenuTemplate& look, CTextRenderer& text,
                           const std::string& heading, const std::vector<SMenuEntry>& entries,
                           int width, int height, SMenuFit* fit = nullptr);

}  // namespace vx
