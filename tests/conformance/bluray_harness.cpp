/*
 * Builds and drives discs for the libbluray conformance tests. CopyFixtureDisc lays out a fresh
 * copy of the fixture disc, and MakeMenuDisc adds a multiplexed IG menu clip plus a sub path and
 * stream entry in the rewritten playlist. MakeTwoButtonMenuDisc first writes bitmaps and a menu
 * description, then encodes them with vexilla igmenu before calling MakeMenuDisc. The read helpers
 * pump bd_read or bd_read_ext with 6144-byte buffers until a flush count changes or the data ends.
 * The rest compares player output: event lines, key scripts and the IG plane against a rendered
 * bitmap.
 */
#include "conformance/bluray_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bdmv/mpls.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "graphics/palette.h"
#include "mux/es_track.h"
#include "support.h"
#include "transport/ts_packet.h"

namespace vx::test {

std::string CopyFixtureDisc(const std::string& folder, bool withPlaylist) {
    const std::string source = Fixture("disc-avc1080p24-ac3/BDMV");
    const std::string bdmv = folder + "/BDMV";
    // The empty suffix creates BDMV itself; BACKUP is created but nothing is copied into it.
    for (const char* sub : {"", "/PLAYLIST", "/CLIPINF", "/STREAM", "/BACKUP"})
        std::filesystem::create_directories(bdmv + sub);
    std::vector<std::string> files = {"/index.bdmv", "/MovieObject.bdmv", "/STREAM/00000.m2ts",
                                      "/CLIPINF/00000.clpi"};
    if (withPlaylist)
        files.push_back("/PLAYLIST/00000.mpls");
    // copy_file with default options fails when the target already exists, so folder must not
    // already hold these files.
    for (const std::string& file : files) std::filesystem::copy_file(source + file, bdmv + file);
    return bdmv;
}

Bluray OpenDisc(const std::string& folder) {
    // No key file path is passed; the unique_ptr holds null when bd_open refuses the disc.
    return Bluray(bd_open(folder.c_str(), nullptr));
}

int64_t FirstPts(const uint8_t* data, size_t size, int pid) {
    for (size_t at = 0; at + kSourcePacketSize <= size; at += kSourcePacketSize) {
        TransportPacket packet;
        const uint8_t* p = data + at + kSourcePacketHeaderSize;
        // The PID is the low 13 bits across bytes 1 and 2, and 0x40 is the payload unit start
        // flag, so only packets that begin a PES are parsed. For example, bytes 0x41 0x00 give PID
        // 0x100 with the flag set.
        if (p[0] != kSyncByte || ((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[1] & 0x40))
            continue;
        if (packet.Parse(p, kTransportPacketSize) > 0 && packet.PES_Packet &&
            packet.PES_Packet->HasPts())
            return int64_t(packet.PES_Packet->PTS);
    }
    // A trailing partial source packet is never examined.
    return -1;
}

std::string MakeMenuDisc(const std::string& folder, const std::string& igFile) {
    const std::string source = Fixture("disc-avc1080p24-ac3/BDMV");
    // The playlist is left out here because it is rebuilt below from the fixture's own copy and
    // written last.
    const std::string bdmv = CopyFixtureDisc(folder, false);

    CSource menuSource;
    menuSource.FilePath = igFile;
    CClip clip;
    clip.MakeMenuClip();
    if (clip.AddSource(menuSource) != 0)
        return "the menu stream is not accepted";
    if (clip.Mux(bdmv + "/STREAM/00001.m2ts", bdmv + "/CLIPINF/00001.clpi") != 0)
        return "the menu clip is not multiplexed";

    std::vector<uint8_t> data = ReadWholeFile(source + "/PLAYLIST/00000.mpls");
    MPLS playlist;
    if (playlist.Parse(data.data(), data.size()) <= 0)
        return "the fixture's playlist does not parse";
    auto path = std::make_unique<SUB_PATH>();
    path->SubPathType = subPathIgMenu;
    auto item = std::make_unique<SUB_PLAY_ITEM>();
    // Names clip 00001, the clip multiplexed just above.
    item->ClipInformationFileName = {'0', '0', '0', '0', '1'};
    item->InTime = uint32_t(clip.StartTime / 2);
    // The halved end is truncated, so one is added to keep the sub play item from ending early.
    // For example, EndTime 1001 gives 500 + 1 = 501.
    item->OutTime = uint32_t(clip.EndTime / 2) + 1;
    path->SubPlayItems.Add(std::move(item));
    playlist.SubPaths.Add(std::move(path));
    SStreamDesc ig;
    ig.pid = 0x1400;
    ig.codingType = 0x91;
    ig.attributes = {'e', 'n', 'g', 0};
    // AddStream gives null when the play item's stream table has no room for the stream.
    PRIMARY_STREAM_ENTRY* entry = playlist.PlayItems.GetAt(0)->Stn.AddStream(ig);
    if (entry == nullptr)
        return "no room for the IG stream";
    entry->StreamEntry.StreamType = 2;
    entry->StreamEntry.RefToSubPathID = 0;
    entry->StreamEntry.RefToSubClipEntryID = 0;
    // Must equal ig.pid above, the PID given to the IG stream description.
    entry->StreamEntry.RefToStreamPID_OfSubClip = 0x1400;
    std::vector<uint8_t> image;
    playlist.Build(&image);
    WriteWholeFile(bdmv + "/PLAYLIST/00000.mpls", image);
    return "";
}

std::string MakeTwoButtonMenuDisc(const std::string& folder) {
    using M = TwoButtonMenu;
    const std::pair<const char*, Rgb> states[] = {
        {"n.bmp", M::kNormal}, {"s.bmp", M::kSelected}, {"a.bmp", M::kActivated}};
    for (const auto& [name, c] : states)
        WriteFile(folder + "/" + name, SolidBmp(M::kWidth, M::kHeight, c.r, c.g, c.b));
    // Builds one group holding one button at x, kY. For example, button(1, 400) gives id 1 and
    // rect [400, 800], with all three states pointing at the bitmaps written above.
    auto button = [](int id, int x) {
        return "{\"buttons\": [{\"id\": " + std::to_string(id) + ", \"rect\": [" +
               std::to_string(x) + ", " + std::to_string(M::kY) +
               R"(], "normal": "n.bmp", "selected": "s.bmp", "activated": "a.bmp",
                  "commands": ["Nop"]}]})";
    };
    const std::string menu = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "interface": "always-on",
      "pages": [{"defaultSelected": 1, "groups": [)" +
                             button(1, M::kX[0]) + ", " + button(2, M::kX[1]) + "]}]}";
    WriteFile(folder + "/menu.json", std::vector<uint8_t>(menu.begin(), menu.end()));
    const CommandResult encoded =
        RunVexilla({"igmenu", folder + "/menu.json", "-o", folder + "/menu.ig"});
    // Returns the tool's error output so a failing encode explains itself.
    if (encoded.exitCode != 0)
        return "vexilla igmenu: " + encoded.err;
    return MakeMenuDisc(folder, folder + "/menu.ig");
}

void PlayUntilFlush(BLURAY* bd, const int& flushes, int before, int maxReads) {
    std::vector<uint8_t> buffer(6144);
    // flushes is updated by the overlay callback during bd_read_ext, so the loop ends as soon as
    // it differs from before.
    for (int i = 0; i < maxReads && flushes == before; ++i) {
        BD_EVENT event;
        // Every pending event is drained after each read, so events do not queue up in libbluray
        // across reads.
        if (bd_read_ext(bd, buffer.data(), int(buffer.size()), &event) < 0)
            break;
        while (event.event != BD_EVENT_NONE) bd_get_event(bd, &event);
    }
}

int64_t ReadPlaylistToEnd(BLURAY* bd, int playlist, int64_t maxBytes) {
    if (!bd_select_playlist(bd, uint32_t(playlist)))
        return -1;
    std::vector<uint8_t> buffer(6144);
    int64_t total = 0;
    // The bound is checked before each read, so the total can pass maxBytes by up to one buffer
    // less a byte. For example, with maxBytes 10000 the total becomes 12288 before the loop stops.
    while (total < maxBytes) {
        const int n = bd_read(bd, buffer.data(), int(buffer.size()));
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

void IgPlane::Attach(BLURAY* bd) {
    // The lambda captures nothing, so it converts to the plain callback; this rides along as the
    // handle and must outlive the registration. Only non-null IG overlays are forwarded.
    bd_register_overlay_proc(bd, this, [](void* handle, const BD_OVERLAY* overlay) {
        if (overlay != nullptr && overlay->plane == BD_OVERLAY_IG)
            static_cast<IgPlane*>(handle)->Apply(*overlay);
    });
}

std::vector<std::string> Described(const std::vector<SPlayerEvent>& events, size_t from) {
    std::vector<std::string> lines;
    for (size_t i = from; i < events.size(); ++i) lines.push_back(DescribeEvent(events[i]));
    return lines;
}

bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // Matches greedily in one pass. For example, lines a b a c contain wanted a c in order but not
    // c a, because no a follows the c.
    size_t next = 0;
    for (const std::string& line : lines)
        if (next < wanted.size() && line == wanted[next])
            ++next;
    return next == wanted.size();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<SKeyStep> Script(const std::string& text) {
    std::vector<SKeyStep> steps;
    std::string error;
    // A parse failure is recorded, but the test goes on with whatever steps were parsed.
    EXPECT_TRUE(ParseKeyScript(text, steps, &error)) << error;
    return steps;
}

int PlaneDifferences(const SPlane& plane, const CBitmap& render) {
    if (plane.width != render.Width() || plane.height != render.Height())
        return plane.width * plane.height + 1;
    int differences = 0;
    const CBitmap shown = plane.ToBitmap();
    for (int y = 0; y < render.Height(); ++y)
        for (int x = 0; x < render.Width(); ++x) {
            const uint32_t argb = render.ArgbAt(x, y);
            // A pixel transparent in both pictures is skipped; where either shows something, the
            // ARGB values must match exactly.
            if ((argb >> 24) == 0 && plane.At(x, y).T == 0)
                continue;
            if (shown.ArgbAt(x, y) != argb)
                ++differences;
        }
    return differences;
}

}  // namespace vx::test
