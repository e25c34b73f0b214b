#include "streams/foreign_formats.h"

#include <cstring>

namespace vx {

namespace {

// ADTS: 12 sync bits, MPEG version, layer 00. MPEG audio: 11 sync bits, version, layer 01-11.
// LATM/LOAS: 11 sync bits 0x2B7. Opus in a transport stream: an access-unit control header
// whose 11 prefix bits are all 1.
std::string FromSyncWord(const uint8_t* p) {
    if (p[0] == 0xFF && (p[1] & 0xF6) == 0xF0)
        return "AAC";
    if (p[0] == 0x56 && (p[1] & 0xE0) == 0xE0)
        return "AAC";
    if (p[0] == 0xFF && (p[1] & 0xE0) == 0xE0) {
        switch ((p[1] >> 1) & 3) {
            case 1:
                return "MP3";
            case 2:
                return "MPEG-1 audio layer II";
            case 3:
                return "MPEG-1 audio layer I";
        }
    }
    if (p[0] == 0x7F && (p[1] & 0xE0) == 0xE0)
        return "Opus";
    return "";
}

}  // namespace

std::string ForeignAudioFormat(const uint8_t* data, size_t size) {
    if (size >= 36 && std::memcmp(data, "OggS", 4) == 0 &&
        std::memcmp(data + 28, "OpusHead", 8) == 0)
        return "Opus";
    // An MP3 file often opens with an ID3v2 tag: 10 bytes and a 28-bit (7 bits a byte) size.
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0) {
        const size_t tag = 10 + (size_t(data[6] & 0x7F) << 21 | size_t(data[7] & 0x7F) << 14 |
                                 size_t(data[8] & 0x7F) << 7 | size_t(data[9] & 0x7F));
        return tag + 2 <= size ? FromSyncWord(data + tag) : "MP3";
    }
    return size >= 2 ? FromSyncWord(data) : "";
}

std::string AudioRefusal(const std::string& format) {
    return format +
           " audio, which a Blu-ray disc does not carry: convert it to AC-3 (or LPCM, E-AC-3, "
           "DTS). ";
}

std::string HevcRefusal() {
    return "HEVC video: an Ultra HD Blu-ray format, which an HD Blu-ray disc does not carry; "
           "encode it as H.264 (level 4.1 at most), MPEG-2 or VC-1, or make an Ultra HD disc. ";
}

std::string AvcLevelRefusal(uint8_t levelIdc) {
    if (levelIdc <= kMaxDiscAvcLevel)
        return "";
    return "H.264 video at level " + std::to_string(levelIdc / 10) + "." +
           std::to_string(levelIdc % 10) +
           ": a Blu-ray disc carries H.264 up to level 4.1; encode it at level 4.1 or lower. ";
}

}  // namespace vx
