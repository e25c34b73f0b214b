#pragma once
// How many bytes a disc made from video files takes, and the average video bit rate with which
// it fills a given size: what `disc new --fit` encodes the converted video at (in two passes).
//
// A title's stream file carries, per second, its tracks' bits and what the multiplexer adds to
// them: every AU a PES header and, on average, half a transport packet of stuffing behind its
// last byte; every 184 bytes of payload a 4-byte transport packet header and a 4-byte source
// packet header (192 bytes for 184); the tables (PAT and PMT every 94 ms, a SIT with every 9th,
// a PCR packet every 90 ms); the file ends on a whole aligned unit of 6144 bytes. Beside the
// stream files lie the clip information, the playlists and the database, twice (BACKUP), and
// the UDF file system around them all.

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

struct SFitAudio {
    int64_t Rate = 0;         // bit/s as the disc carries it
    double AusPerSecond = 0;  // AC-3 31.25, LPCM 200 ...
};

struct SFitTitle {
    double Seconds = 0;
    double FrameRate = 0;  // pictures a second: one AU each
    // bit/s of video kept as it is; 0 for video converted at the rate chosen.
    int64_t KeptVideoRate = 0;
    std::vector<SFitAudio> Audio;
    int Subtitles = 0;  // presentation graphics tracks
};

// Average video rates --fit chooses among (bit/s): above the highest a disc's decoder takes with
// room for the audio, nothing is gained; below the lowest, HD video is not worth watching.
inline constexpr int64_t kMaxFitRate = 35000000;
inline constexpr int64_t kMinFitRate = 1000000;
// Two-pass rate control lands within about a percent of its target: the rate is chosen for a
// disc this much smaller.
inline constexpr double kFitMargin = 0.985;

// The bytes of the disc's files and file system with the converted video at videoRate.
uint64_t DiscBytes(const std::vector<SFitTitle>& titles, int64_t videoRate);

struct SFitChoice {
    bool Fits = false;
    int64_t VideoRate = 0;  // bit/s: the highest (up to kMaxFitRate) that fits
    uint64_t Bytes = 0;     // DiscBytes at that rate, or at kMinFitRate when nothing fits
};
// The highest average rate of the converted video with which the disc fits capacity (after
// kFitMargin); Fits false when it does not fit even at kMinFitRate (or, with no video
// converted, at all).
SFitChoice ChooseVideoRate(const std::vector<SFitTitle>& titles, uint64_t capacity);

// A size as --fit takes it: "bd25" and "bd50" (the recordable discs' capacities), or bytes with
// an optional K, M, G or T (powers of 1000, as disc sizes are given): "4.7G", "23000M". False for
// anything else.
bool ParseDiscSize(const std::string& text, uint64_t& bytes);

}  // namespace vx
