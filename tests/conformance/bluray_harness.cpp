#include "conformance/bluray_harness.h"

#include <libbluray/log_control.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "bdmv/mpls.h"
#include "foundation/file.h"
#include "mux/es_track.h"
#include "support.h"
#include "transport/ts_packet.h"

namespace vx::test {

namespace {
std::mutex logMutex;
std::vector<std::string> logLines;

void OnLog(const char* message) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.emplace_back(message);
}
}  // namespace

std::string CopyFixtureDisc(const std::string& folder, bool withPlaylist) {
    const std::string source = Fixture("disc-avc1080p24-ac3/BDMV");
    const std::string bdmv = folder + "/BDMV";
    for (const char* sub : {"", "/PLAYLIST", "/CLIPINF", "/STREAM", "/BACKUP"})
        std::filesystem::create_directories(bdmv + sub);
    std::vector<std::string> files = {"/index.bdmv", "/MovieObject.bdmv", "/STREAM/00000.m2ts",
                                      "/CLIPINF/00000.clpi"};
    if (withPlaylist)
        files.push_back("/PLAYLIST/00000.mpls");
    for (const std::string& file : files) std::filesystem::copy_file(source + file, bdmv + file);
    return bdmv;
}

Bluray OpenDisc(const std::string& folder) {
    return Bluray(bd_open(folder.c_str(), nullptr));
}

BlurayLog::BlurayLog(uint32_t mask) {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.clear();
    }
    bd_set_debug_handler(&OnLog);
    bd_set_debug_mask(mask);
}

BlurayLog::~BlurayLog() {
    bd_set_debug_handler(nullptr);
}

const std::vector<std::string>& BlurayLog::Lines() const {
    return logLines;
}

int64_t FirstPts(const uint8_t* data, size_t size, int pid) {
    for (size_t at = 0; at + kSourcePacketSize <= size; at += kSourcePacketSize) {
        TransportPacket packet;
        const uint8_t* p = data + at + kSourcePacketHeaderSize;
        if (p[0] != kSyncByte || ((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[1] & 0x40))
            continue;
        if (packet.Parse(p, kTransportPacketSize) > 0 && packet.PES_Packet &&
            packet.PES_Packet->HasPts())
            return int64_t(packet.PES_Packet->PTS);
    }
    return -1;
}

std::string MakeMenuDisc(const std::string& folder, const std::string& igFile) {
    const std::string source = Fixture("disc-avc1080p24-ac3/BDMV");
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
    item->ClipInformationFileName = {'0', '0', '0', '0', '1'};
    item->InTime = uint32_t(clip.StartTime / 2);
    item->OutTime = uint32_t(clip.EndTime / 2) + 1;
    path->SubPlayItems.Add(std::move(item));
    playlist.SubPaths.Add(std::move(path));
    SStreamDesc ig;
    ig.pid = 0x1400;
    ig.codingType = 0x91;
    ig.attributes = {'e', 'n', 'g', 0};
    PRIMARY_STREAM_ENTRY* entry = playlist.PlayItems.GetAt(0)->Stn.AddStream(ig);
    if (entry == nullptr)
        return "no room for the IG stream";
    entry->StreamEntry.StreamType = 2;
    entry->StreamEntry.RefToSubPathID = 0;
    entry->StreamEntry.RefToSubClipEntryID = 0;
    entry->StreamEntry.RefToStreamPID_OfSubClip = 0x1400;
    std::vector<uint8_t> image;
    playlist.Build(&image);
    WriteWholeFile(bdmv + "/PLAYLIST/00000.mpls", image);
    return "";
}

void PlayUntilFlush(BLURAY* bd, const int& flushes, int before, int maxReads) {
    std::vector<uint8_t> buffer(6144);
    for (int i = 0; i < maxReads && flushes == before; ++i) {
        BD_EVENT event;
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
    while (total < maxBytes) {
        const int n = bd_read(bd, buffer.data(), int(buffer.size()));
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

void IgPlane::Attach(BLURAY* bd) {
    bd_register_overlay_proc(bd, this, [](void* handle, const BD_OVERLAY* overlay) {
        auto* plane = static_cast<IgPlane*>(handle);
        if (overlay == nullptr || overlay->plane != BD_OVERLAY_IG)
            return;
        switch (overlay->cmd) {
            case BD_OVERLAY_INIT:
                plane->width = overlay->w, plane->height = overlay->h;
                plane->pixels.assign(size_t(overlay->w) * overlay->h, BD_PG_PALETTE_ENTRY{});
                break;
            case BD_OVERLAY_CLEAR:
                std::fill(plane->pixels.begin(), plane->pixels.end(), BD_PG_PALETTE_ENTRY{});
                break;
            case BD_OVERLAY_WIPE:
                for (int y = overlay->y; y < overlay->y + overlay->h && y < plane->height; ++y)
                    for (int x = overlay->x; x < overlay->x + overlay->w && x < plane->width; ++x)
                        plane->pixels[size_t(y) * plane->width + x] = BD_PG_PALETTE_ENTRY{};
                break;
            case BD_OVERLAY_DRAW: {
                if (!overlay->img || !overlay->palette)
                    break;
                plane->draws.push_back(
                    {overlay->x, overlay->y, overlay->palette[overlay->img[0].color]});
                // Run-length rows: each element repeats one colour len times; a row ends when
                // its width is full.
                const BD_PG_RLE_ELEM* run = overlay->img;
                for (int y = 0; y < overlay->h; ++y)
                    for (int x = 0; x < overlay->w; ++run) {
                        if (run->len == 0)
                            continue;
                        for (int n = 0; n < run->len && x < overlay->w; ++n, ++x) {
                            const int px = overlay->x + x, py = overlay->y + y;
                            if (px < plane->width && py < plane->height)
                                plane->pixels[size_t(py) * plane->width + px] =
                                    overlay->palette[run->color];
                        }
                    }
                break;
            }
            case BD_OVERLAY_FLUSH:
                ++plane->flushes;
                break;
            default:
                break;
        }
    });
}

}  // namespace vx::test
