#pragma once
// The harness through which the tests hand discs we wrote to libbluray, a real player library:
// opening a disc, its titles, reading its stream data, and what libbluray logs meanwhile.

#include <libbluray/bluray.h>
#include <libbluray/overlay.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "player/player.h"

#include "player/bluray_log.h"
#include "player/plane.h"

namespace vx::test {

struct BlurayCloser {
    void operator()(BLURAY* bd) const { bd_close(bd); }
};
struct TitleInfoFree {
    void operator()(BLURAY_TITLE_INFO* info) const { bd_free_title_info(info); }
};
using Bluray = std::unique_ptr<BLURAY, BlurayCloser>;
using TitleInfo = std::unique_ptr<BLURAY_TITLE_INFO, TitleInfoFree>;

// A copy of the fixture disc (index, movie objects, clip 00000 and its clip information) in
// folder/BDMV with every subfolder created; the playlist too when withPlaylist. Returns the path
// of the BDMV folder.
std::string CopyFixtureDisc(const std::string& folder, bool withPlaylist);

// The disc in folder (the folder that holds BDMV), or null when libbluray refuses it.
Bluray OpenDisc(const std::string& folder);

// Collects what libbluray logs at the levels of its mask while it lives (by default the critical
// errors, which libbluray logs for every fault it finds in a disc's files and streams).
using BlurayLog = CBlurayLog;

// The first presentation time stamp of a PES packet of pid in source packets read from a title
// (aligned units, as bd_read gives them); -1 when there is none.
int64_t FirstPts(const uint8_t* data, size_t size, int pid);

// Makes folder a copy of the fixture disc (disc-avc1080p24-ac3) whose first playlist carries
// the menu of igFile: the menu multiplexed into clip 00001 and an IG sub path over the play item.
// Returns "" on success, else what failed.
std::string MakeMenuDisc(const std::string& folder, const std::string& igFile);

// The menu of MakeTwoButtonMenuDisc: two buttons side by side, each state one colour.
struct Rgb {
    uint8_t r, g, b;
};
struct TwoButtonMenu {
    static constexpr int kX[2] = {400, 800};
    static constexpr int kY = 800, kWidth = 160, kHeight = 64;
    static constexpr Rgb kNormal{40, 60, 200};     // blue
    static constexpr Rgb kSelected{250, 220, 0};   // yellow
    static constexpr Rgb kActivated{240, 20, 20};  // red
};

// Makes folder a menu disc (MakeMenuDisc) of a menu that vexilla igmenu encodes into
// folder/menu.ig: the two buttons of TwoButtonMenu, ids 1 and 2, button 1 (the left one)
// selected first; both run Nop. Returns "" on success, else what failed.
std::string MakeTwoButtonMenuDisc(const std::string& folder);

// Reads on until the overlay callbacks have counted more flushes than before, or maxReads
// reads of 6144 bytes (a bound that plays a short clip to its end: keep it small where no
// change is expected).
void PlayUntilFlush(BLURAY* bd, const int& flushes, int before, int maxReads = 2000);

// Selects the playlist and reads it through bd_read to its end (at most maxBytes): the bytes
// read, or -1 when libbluray does not select the playlist.
int64_t ReadPlaylistToEnd(BLURAY* bd, int playlist, int64_t maxBytes = int64_t(1) << 30);

// The interactive-graphics plane as libbluray draws it on a disc driven by hand: the palette
// entry of every pixel (T 0 where nothing was drawn), kept between flushes.
struct IgPlane : SPlane {
    // Registers as the disc's overlay callback.
    void Attach(BLURAY* bd);
};

// The events of a player's runs as vexilla play prints them, from index from on.
std::vector<std::string> Described(const std::vector<SPlayerEvent>& events, size_t from = 0);
// True when wanted occur in lines in this order (others may come between).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted);
std::string Joined(const std::vector<std::string>& lines);
// The steps of a key script (a test failure when it does not parse).
std::vector<SKeyStep> Script(const std::string& text);

// The pixels where a plane and a rendered picture differ, the plane's colours as a player shows
// them (SPlane::ToBitmap), wherever either shows something.
int PlaneDifferences(const SPlane& plane, const CBitmap& render);

}  // namespace vx::test
