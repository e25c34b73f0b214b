#pragma once
// The index table file (index.bdmv): which object runs at first playback, which runs as the top
// menu, and which object each numbered title runs.
//
// File layout (big-endian):
//     0    4   type indicator ("INDX")
//     4    4   version number ("0200")
//     8    4   indexes start address (78 in a new record)
//     12   4   extension data start address, 0 when there is none
//     16   24  zero
//     40   4   AppInfoBDMV length (34)
//     44   2   AppInfoBDMV flags (output mode, stereoscopic flag, video format, frame rate)
//     46   32  ContentProviderUserData
//     78   4   Indexes length: the bytes that follow (26 + 12 x titles)
//     82   12  FirstPlayback entry
//     94   12  TopMenu entry
//     106  2   number of titles
//     108  12  per title: its entry
//              extension data block, when present, directly behind the titles
// Blocks follow one another in this order. A new record writes them directly behind one
// another; bytes a file holds between them or behind the last one are kept and written back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bdmv/ext_data.h"
#include "bdmv/json.h"
#include "foundation/file.h"
#include "foundation/named_object.h"

namespace vx {

// A title entry (FirstPlayback, TopMenu or a numbered title), 12 bytes in the file:
//     byte 0 bits 7-6 ObjectType, bits 5-4 TitleAccessType; byte 4 bits 7-6 playback type;
//     ObjectType 1: bytes 6-7 movie object id; otherwise bytes 6-10 the BD-J object file name.
struct TI {
    static constexpr uint8_t kHdmv = 1;
    static constexpr uint8_t kBdj = 2;
    static constexpr uint16_t kNoMovieObject = 0xFFFF;

    uint8_t ObjectType = kHdmv;  // 1 HDMV (a movie object runs), 2 BD-J
    uint8_t TitleAccessType = 0;
    // HDMV_TitlePlaybackType (0 movie title, 1 interactive) or BDJ_TitlePlaybackType (2 movie
    // title, 3 interactive).
    uint8_t TitlePlaybackType = 0;
    uint16_t MovieObjectId = kNoMovieObject;                     // used when ObjectType is 1
    std::array<char, 5> BDJO_FileName{'0', '0', '0', '0', '0'};  // used otherwise

    bool IsHdmv() const { return ObjectType == kHdmv; }
    std::string BdjoName() const { return std::string(BDJO_FileName.data(), 5); }
    // Takes the first five characters of name, padding with '0'.
    void SetBdjoName(const std::string& name);
    Json ToJson() const;
};

// The numbered titles; title 1 is element 0.
class CTiFolder : public CTypeArray<TI> {
    VX_DYNAMIC(CTiFolder, CTypeArray<TI>)
};

struct INDEX_BDMV {
    // Titles are numbered 1 to 999: a player's title register (PSR 4) keeps 0 for the top menu
    // and 0xFFFF for first play, and the numbers above 999 are not titles'.
    static constexpr int kMaxTitles = 999;
    static constexpr uint32_t kIndexesStart = 78;
    static constexpr uint32_t kAppInfoLength = 34;

    std::string TypeIndicator = "INDX";  // 4 characters, kept as read
    std::string VersionNumber = "0200";  // 4 characters, kept as read
    uint32_t IndexesStartAddress = 0;
    uint32_t ExtensionDataStartAddress = 0;
    uint32_t AppInfoBDMVLength = 0;
    std::array<uint8_t, 2> AppInfoBDMVFlags{};
    std::array<uint8_t, 32> ContentProviderUserData{};
    uint32_t IndexesLength = 0;
    TI FirstPlayback;
    TI TopMenu;
    uint16_t NumberOfTitles = 0;  // as last read or written
    CTiFolder Titles;
    std::unique_ptr<CExtData> ExtensionData;  // null when the file has none
    // Bytes found behind each block before the next one (or the end of the file), in block
    // order: the header (from 78), the indexes, the extension data.
    std::array<std::vector<uint8_t>, 3> Gaps;

    INDEX_BDMV() = default;
    INDEX_BDMV(const INDEX_BDMV&) = delete;
    INDEX_BDMV& operator=(const INDEX_BDMV&) = delete;

    // Parses the whole file. Returns its size, or 0 when a length, count or address leaves the
    // file or the blocks overlap or stand out of order.
    int32_t Parse(const uint8_t* data, size_t size);
    // With out, fills *out with the file image and updates addresses, lengths and counts, and
    // the top menu's playback type (the top menu is always an interactive title); with a null
    // out returns the size only.
    uint32_t Build(std::vector<uint8_t>* out);
    // Builds and writes the image with one write; raises FileError.
    void Write(CFile& file);
    static void Copy(const INDEX_BDMV& source, INDEX_BDMV& destination);
    Json ToJson() const;

private:
    void Reset();
};

// What an Ultra HD disc's index says of the disc. Version "0300" marks it, AppInfoBDMV gives the
// first title's video (flags byte 0 bits 3-0: initial dynamic range type, 0 SDR, 1 HDR10, 2
// Dolby Vision; byte 1: video format, 8 for 2160p, and frame rate), and an extension data entry
// (ID1 3, ID2 1) its class and the kinds of video on it:
//     0   4   length of what follows (8)
//     4   1   disc size class (bits 7-4: 2 for 50 GB, 5 for 66 and 100 GB discs), the 4K flag
//             (bit 0: some video is 3840x2160)
//     5   1   zero
//     6   1   video kinds: bit 0 SDR, bit 1 HDR10, bit 2 Dolby Vision, bit 4 HDR10+
//     7   5   zero
// (libbluray reads the entry and names its fields; the values of the class are those of discs
// made by other tools.)
struct SUltraHdIndex {
    uint8_t InitialDynamicRange = 0;
    uint8_t VideoFormat = 8;
    uint8_t FrameRate = 0;
    uint8_t SizeClass = 5;
    bool Has4k = true;
    uint8_t VideoKinds = 1;
};
inline constexpr uint16_t kExtIdUltraHd = 3;
// Makes index an Ultra HD disc's: its version, AppInfoBDMV and extension entry.
void SetUltraHdIndex(INDEX_BDMV& index, const SUltraHdIndex& disc);
// Whether the index is an Ultra HD disc's (version "0300").
bool IsUltraHdIndex(const INDEX_BDMV& index);

}  // namespace vx
