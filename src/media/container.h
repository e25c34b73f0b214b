#pragma once
// Video files from outside a disc: anything libavformat reads (Matroska, MP4, QuickTime, MPEG
// transport streams without clip information) turned into what the multiplexer takes.
//
// What a disc carries is taken as it is: H.264 (up to level 4.1, at a disc's picture sizes and
// frame rates), MPEG-2 and VC-1 video, AC-3, E-AC-3, DTS, Dolby TrueHD and Blu-ray LPCM audio,
// PGS subtitles. Length-prefixed H.264 (MP4, Matroska) becomes an Annex B byte stream with its
// sequence and picture parameter sets in front of every IDR picture and an access unit
// delimiter in front of every picture, as a disc's decoder expects. Other audio is converted by
// libavcodec: lossless formats (FLAC, ALAC, PCM) to LPCM, lossy formats (AAC, Opus, Vorbis, MP3)
// to AC-3, resampled to 48 kHz where the disc's format needs it. Text subtitles (SubRip, ASS/SSA,
// timed text) are drawn by libass as presentation graphics at the bottom of the picture. Video
// a disc cannot carry (other formats, H.264 above level 4.1, other sizes and rates, a variable
// rate, key pictures further apart than a second, 10-bit and HDR video) is converted to H.264
// (see video_plan.h and video_encoder.h), or refused with what the file holds and what a disc
// needs when the caller asks for the video as it is. Every track keeps its time stamps, the
// first ones included (an MP4's edit list applied by libavformat), so that picture and sound
// stay together.
//
// The result is a transport stream (192-byte source packets) with the video and audio, and one
// graphics stream file per subtitle track, whose time 0 is the transport stream's first time
// stamp (where the clip made from it starts, and the multiplexer places the file), in a work
// folder the caller owns.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "media/video_encoder.h"
#include "media/video_plan.h"
#include "mux/mux_track.h"

namespace vx {

struct SContainerOptions {
    // AC-3 bit rates (bit/s) for converted audio: more than two channels, and one or two.
    int Ac3RateMultichannel = 640000;
    int Ac3RateStereo = 256000;
    // How much of the file libavformat reads to find its streams before the conversion is
    // planned. 0: libavformat's own way, 5 MB of packets from the start and the end of the file
    // for its duration. Else only that many bytes of packets from the start, and not the end,
    // so that a small file (a test's, a fuzzer's) shows what a large one does. A stream that
    // first appears further on is left out with a warning.
    int64_t ProbeSize = 0;
    // automatic: video a disc cannot carry is converted, the rest kept; copy: such video is
    // refused; convert: every video is converted.
    VideoMode Video = VideoMode::automatic;
    // The video goes onto an Ultra HD disc, which also takes HEVC as it is.
    bool UltraHd = false;
    SVideoEncoding VideoEncoding;
};

// What the file holds, as a disc will carry it.
struct SContainerTrack {
    enum Kind { video, audio, subtitle };
    Kind TrackKind = video;
    int StreamIndex = 0;   // in the file
    std::string Codec;     // libavcodec's name in the file: "h264", "aac", "subrip"
    std::string Language;  // ISO 639-2 from the file, "" when it names none
    std::string Action;    // "kept", "converted to AC-3 256 kbit/s", "converted to LPCM",
                           // "drawn as presentation graphics", "converted to H.264"
    bool Kept = false;     // the disc carries the track as it is (Action "kept")
    // Video: what it is and what becomes of it, "HEVC 1080x1920 29.97 (variable) -> H.264
    // 1920x1080i29.97, pillarboxed: not a disc format" or "H.264 1920x1080 23.976: kept".
    std::string Description;
    // Video and audio as the disc will carry them, for the size of the disc: bit/s (0 for video
    // converted, whose rate the conversion chooses; for kept video and audio the file's word, or
    // the file's whole rate when it says nothing) and AUs a second.
    int64_t BitRate = 0;
    double AusPerSecond = 0;
};

struct SChapter {
    int64_t Start = 0;  // 90 kHz from the video's first picture
    std::string Title;
};

struct SConvertedContainer {
    std::string StreamPath;  // video and audio as one transport stream
    struct Subtitle {
        std::string Path;  // a graphics stream file (.sup)
        std::string Language;
    };
    std::vector<Subtitle> Subtitles;
    std::vector<SChapter> Chapters;
    std::vector<SContainerTrack> Tracks;
    // What the conversion left out without failing (a track that appeared only after the
    // streams were found), one sentence each.
    std::vector<std::string> Warnings;
    int Width = 0;
    int Height = 0;
    int64_t Duration = 0;  // 90 kHz, as the file says
    // The video is HEVC at 3840x2160 (what makes a disc Ultra HD); the HEVC attribute byte of
    // video kept as HEVC (dynamic range and colour space, see HevcRangeAndColour), 0 for other
    // video.
    bool UltraHdVideo = false;
    uint8_t HevcRangeAndColour = 0;
    // Tracks made by OpenContainerTracks: where the video's first picture lies on their time
    // line (90 kHz), where the subtitles' time 0 belongs (the clip start time of elementary-stream
    // tracks, see SetClipStartTime).
    int64_t ClipStart = 0;
};

// True for a file the multiplexer does not read itself (not a BDMV stream file, not an
// elementary-stream file it analyses) but libavformat may: .mkv, .mp4, .mov, .ts, .webm ...
bool IsContainerFile(const std::string& path);
// The extensions (without the dot) IsContainerFile takes.
const std::vector<std::string>& ContainerExtensions();

// Checks what the file holds and plans what becomes of each track without converting anything:
// false with the message shown when it has no video or something a disc cannot carry (or, with
// VideoMode::copy, video that would need converting).
bool ProbeContainer(const std::string& input, SConvertedContainer& out,
                    const SContainerOptions& options = {});

// A file opened one time after another (planned, planned again, its subtitles read, multiplexed)
// keeps the streams found at its first opening for the next, in a file held open. Closes it: a
// program that goes on to other work does not hold open a file the user may delete.
void ForgetAnalysedFiles();

// Reads the file and writes its streams into workFolder (which must exist): 0, 1 when cancelled,
// 2 with the message shown. Files written before a cancel or a failure stay in workFolder for
// the caller to remove with it. While video is converted the progress status names the
// pictures converted a second and the time left.
int ConvertContainer(const std::string& input, const std::string& workFolder,
                     const SContainerOptions& options, SConvertedContainer& out,
                     const ProgressCallback& progress = {});

// The video and audio of the file as tracks of the multiplexer, fed straight from libavformat's
// demultiplexer (and from the conversion of what a disc cannot carry) with no stream file in
// between; its subtitles as graphics stream files in workFolder (read in a pass of their own
// first, as the multiplexer needs them beside the video from the start), timed from the video's
// first picture. 0, 2 with the message shown. The tracks read the file while they are
// multiplexed (each pass from its start again), adding to out's warnings what they leave out
// (out must outlive them); while video is converted, the progress status names the pictures
// converted a second and the time left.
int OpenContainerTracks(const std::string& input, const std::string& workFolder,
                        const SContainerOptions& options, SConvertedContainer& out,
                        std::vector<std::unique_ptr<SMuxTrack>>& tracks,
                        const ProgressCallback& progress = {});

// An H.264 access unit in Annex B form (start codes of three or four bytes, NAL units in the
// encoder's order) as a disc's decoder expects it: an access unit delimiter (primary_pic_type
// 7: any slice type), the sequence parameter sets, the picture parameter sets, then the other
// NAL units in their order, each behind a four-byte start code. The delimiters it had are left
// out, and so are the zero bytes that trail a NAL unit.
std::vector<uint8_t> DiscAccessUnit(const uint8_t* data, size_t size);

// The same of an access unit in the length-prefixed form of MP4 and Matroska (each NAL unit
// behind its size, lengthSize bytes big-endian), whose parameter sets may lie only in the
// stream's description (avcC): those go in front of an IDR picture that carries none, as
// libavcodec's h264_mp4toannexb puts them. The NAL units are taken whole. Empty when a size runs
// past the end.
std::vector<uint8_t> DiscAccessUnitOfLengths(const uint8_t* data, size_t size, int lengthSize,
                                             const std::vector<uint8_t>& description);

}  // namespace vx
