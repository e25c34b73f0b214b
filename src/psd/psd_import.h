#pragma once
// A menu from a layered PSD: layer groups named with keywords become the display set, pages,
// button overlap groups and buttons; layers inside a button group become the pictures of its
// normal, selected and activated states.
//
//   "IG:..."  group   the interactive-graphics object (one; gives the menu its video size)
//   "DS:..."  group   the display set (one, inside the IG group)
//   "P:..."   group   a page            "BOG:..." group   a button overlap group
//   "B:..."   group   a button          "N:", "S:", "A:" layers: normal, selected, activated
// The text after the keyword's ':' names the node (after a second ':' when there is one:
// "P:Main: Page One" names the page "Page One"); a keyword counts only with its ':'. Layers are
// visited from the top of the stack down, so the first state layer of a button is its topmost.
// Between the two colons of a button group's name stands what the button does: a button type's
// name followed by its parameters as whole numbers ("B:Title 2:The Film" plays playlist 2,
// "B:Chapter 2 5:Scene 5" plays it from its mark 5, "B:Page 1:More" shows page 1).

#include <array>
#include <map>
#include <string>
#include <vector>

#include "graphics/ig_model.h"
#include "psd/psd_document.h"

namespace vx {

enum LayerKind : int {
    kindNone = -1,
    kindGroupEnd = 0,
    kindNormal = 2,
    kindSelected = 3,
    kindActivated = 4,
    kindButton = 5,
    kindBog = 6,
    kindPage = 7,
    kindDisplaySet = 8,
    kindInteractiveGraphics = 9,
};

struct LayerToken {
    int Index = -1;  // the layer record's index in the document
    int Kind = kindNone;
    SRect Rect;  // left, top, right, bottom
    std::string Text;
    std::string Action;  // a button group's part between its two colons
};

// Fills the token's kind, rectangle and text from the layer (its Unicode name when it has one).
void ParseLayerName(LayerToken& token, const CLayerInfo& layer);

// The import's failure texts, exactly as shown.
inline constexpr const char* kUndefinedButtonText = "Undefined Button Layer group: B! ";
inline constexpr const char* kUndefinedBogText = "Undefined Bog Layer group: Bog! ";
inline constexpr const char* kUndefinedPageText = "Undefined Page Layer group:P! ";
inline constexpr const char* kUndefinedDsText = "Undefined DS Layer group:DS! ";
inline constexpr const char* kUndefinedIgText = "Undefined IG Layer group:Ig! ";
inline constexpr const char* kMultiDsText = "Multi-DS Layer groups are defined! ";
inline constexpr const char* kMultiIgText = "Multi-IG Layer groups are defined! ";
inline constexpr const char* kLayerImageText = "Failed to create layer image, layer may be empty? ";
inline constexpr const char* kNoDisplaySetText = "Wrong PSD format: No DisplaySet defined! ";

// The state layers of each button of the page being built, in visiting order.
using ButtonLayers = std::map<const CBdButton*, std::array<std::vector<LayerToken>, 3>>;

// Rebuilds the (emptied) interactive-graphics object from the document. On failure returns
// false with the text to show in error; what was built up to the failure stays. warnings, when
// given, receives what the menu will not show as the author sees it (psd_warnings.h): features
// of state layers, state-like names without their colon, groups named as states, buttons
// without pictures and states whose several layers play as an animation. Each page's state
// layers become graphic objects sharing one new palette of the epoch (the pages' pictures are
// converted two at a time, on both cores).
bool BuildMenuFromPsd(CIgObject& ig, const CPsdDocument& doc, std::string& error,
                      std::vector<std::string>* warnings = nullptr);

// The names of the button types, by type number.
inline constexpr const char* kButtonTypeNames[] = {
    "Image Only", "New Version", "Original Version", "Top Menu", "Popup Menu Off", "Episode",
    "Page",       "Audio",       "Subtitle",         "Title",    "Chapter"};

// Reads a button's action ("Chapter 2 5": a type's name, letter case ignored, then up to four
// whole numbers). False when the text names no type or has other words.
bool ParseButtonAction(const std::string& text, uint8_t& type, std::array<int32_t, 4>& parameters);

// Gives each button the import left without an action the type whose name equals the button's
// name (trimmed, letter case ignored): "Image Only" 0, "New Version" 1 ... "Chapter" 10.
void ApplyButtonTypesByName(CIgObject& ig);

}  // namespace vx
