#include "media/disc_fit.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vx {

namespace {

constexpr double kSourcePacket = 192;
constexpr double kPayload = 184;
// A PES header with PTS and DTS (19 bytes) or a stream id extension, and half a packet of
// stuffing on average behind the AU's last byte.
constexpr double kPerAu = 19 + kPayload / 2;
// PAT and PMT every 94 ms with a SIT every 9th time, and a PCR packet every 90 ms.
constexpr double kTablePacketsPerSecond = (2 + 1.0 / 9) / 0.094 + 1 / 0.090;
// Text or bitmap subtitles drawn as presentation graphics: generous for a film's dialogue.
constexpr double kSubtitleRate = 32000;
constexpr double kAlignedUnit = 6144;
constexpr double kSector = 2048;
// Clip information (with its entry-point map), playlist and their BACKUP copies per title, and
// the file system (descriptors, file entries, folders, the metadata file and its mirror) with
// index.bdmv and MovieObject.bdmv: whole sectors, generously.
constexpr double kPerTitleFiles = 4 * 64 * 1024;
constexpr double kFileSystem = 8 * 1024 * 1024;

constexpr uint64_t kBd25 = 25025314816ull;
constexpr uint64_t kBd50 = 50050629632ull;

double StreamFileBytes(const SFitTitle& title, int64_t videoRate) {
    const double video = double(title.KeptVideoRate > 0 ? title.KeptVideoRate : videoRate);
    double payload = video / 8 + title.FrameRate * kPerAu;
    for (const SFitAudio& audio : title.Audio)
        payload += double(audio.Rate) / 8 + audio.AusPerSecond * kPerAu;
    payload += title.Subtitles * kSubtitleRate / 8;
    const double perSecond =
        payload * kSourcePacket / kPayload + kTablePacketsPerSecond * kSourcePacket;
    return std::ceil(perSecond * title.Seconds / kAlignedUnit) * kAlignedUnit;
}

}  // namespace

uint64_t DiscBytes(const std::vector<SFitTitle>& titles, int64_t videoRate) {
    double bytes = kFileSystem;
    for (const SFitTitle& title : titles)
        bytes += std::ceil(StreamFileBytes(title, videoRate) / kSector) * kSector + kPerTitleFiles;
    return uint64_t(bytes);
}

SFitChoice ChooseVideoRate(const std::vector<SFitTitle>& titles, uint64_t capacity) {
    SFitChoice choice;
    const double room = double(capacity) * kFitMargin;
    bool converted = false;
    for (const SFitTitle& title : titles) converted = converted || title.KeptVideoRate == 0;
    choice.Bytes = DiscBytes(titles, kMinFitRate);
    if (!converted) {
        choice.Fits = double(choice.Bytes) <= room;
        return choice;
    }
    if (double(choice.Bytes) > room)
        return choice;
    // The size grows with the rate in steps of whole sectors: the highest rate that fits, by
    // halving the range, to within 1 kbit/s.
    int64_t low = kMinFitRate, high = kMaxFitRate;
    if (double(DiscBytes(titles, high)) <= room) {
        low = high;
    } else {
        while (high - low > 1000) {
            const int64_t middle = low + (high - low) / 2;
            (double(DiscBytes(titles, middle)) <= room ? low : high) = middle;
        }
    }
    choice.Fits = true;
    choice.VideoRate = low;
    choice.Bytes = DiscBytes(titles, low);
    return choice;
}

bool ParseDiscSize(const std::string& text, uint64_t& bytes) {
    std::string lower;
    for (char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "bd25") {
        bytes = kBd25;
        return true;
    }
    if (lower == "bd50") {
        bytes = kBd50;
        return true;
    }
    if (lower.empty() || !(std::isdigit(static_cast<unsigned char>(lower[0])) || lower[0] == '.'))
        return false;
    char* end = nullptr;
    const double value = std::strtod(lower.c_str(), &end);
    double scale = 1;
    const std::string unit(end);
    if (unit == "k")
        scale = 1e3;
    else if (unit == "m")
        scale = 1e6;
    else if (unit == "g")
        scale = 1e9;
    else if (unit == "t")
        scale = 1e12;
    else if (!unit.empty())
        return false;
    if (!(value > 0) || value * scale >= 9e18)
        return false;
    bytes = uint64_t(std::llround(value * scale));
    return bytes > 0;
}

}  // namespace vx
