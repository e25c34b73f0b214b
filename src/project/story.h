#pragma once
// A story: one piece of new video the project adds to a disc (the logo, a menu's background
// video, a new episode). The user gives it one stream file (.m2ts, with or without its clip
// information) and/or elementary-stream files and ticks the tracks to use. Built, the story
// becomes one clip in the destination: the stream file copied whole when every one of its
// tracks is kept and nothing is added, else a new stream file multiplexed from the ticked
// tracks; a stream file of the source disc itself kept whole is used where it is. Stories that
// carry a playlist (the logo, episodes) also get a playlist with one play item over the clip.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bdmv/clpi.h"
#include "bdmv/mpls.h"
#include "foundation/messages.h"
#include "foundation/named_object.h"
#include "mux/es_track.h"
#include "mux/rip_track.h"

namespace vx {

class CTemporaryFolder;
struct SConvertedContainer;

// One track offered to the user.
struct SStoryTrack {
    SMuxTrack* Track = nullptr;  // owned by the story's stream or file tracks
    bool Checked = true;
    bool Selectable = true;
    bool FromTransportStream = false;
    int Number = 0;     // running number within the story
    int OutputPid = 0;  // stream tracks: the PID the track is written with
    // The PID that names the track in the project file, `vexilla story --tracks` and the track
    // list: a stream file's track's PID in it; a video file's track read straight from it, the
    // PID a disc's transport stream of the file's tracks gives it (video from 0x1011, audio from
    // 0x1100, each kind in the file's order), which is where a stream file converted from the
    // video file put the track. -1 for a track of an elementary-stream file.
    int SourcePid = -1;
    std::string File;  // the file the track came from
};

// Gives a story track another language (a language index); an elementary-stream track keeps
// the code in its source too, where the build reads it.
void SetStoryTrackLanguage(SStoryTrack& track, int language);

// What the first video track says of the picture.
struct SVideoFormat {
    uint8_t CodingType = 0;
    uint8_t VideoFormat = 0;  // 1 480i ... 7 576p, see the video descriptor codes
    uint8_t FrameRate = 0;
    uint8_t AspectRatio = 0;
    int Width = 0;
    int Height = 0;
};

// The picture size of a video-format code (0 x 0 for an unknown code).
void VideoFormatSize(uint8_t videoFormat, int& width, int& height);

class CStoryObject : public CNamedObject {
    VX_DYNAMIC(CStoryObject, CNamedObject)

public:
    static constexpr int kRemuxRate = 48000000;
    // The clip is an Ultra HD disc's (its clip information version "0300", video files added
    // keep their HEVC); the transport rate of a clip with HEVC video, bit/s, 0 for 108 Mbit/s.
    bool UltraHd = false;
    uint32_t UltraHdRate = 0;

    std::vector<std::string> Files;  // in the order added; at most one stream file
    std::string StreamPath;          // the .m2ts file, empty when none
    // A video file of another container (MKV, MP4 ...), empty when none: the story's Files and
    // its tracks name it. Its tracks are ready tracks read straight from it, or, when its video
    // is converted, those of the stream file it was converted into, which StreamPath names.
    std::string ContainerPath;
    std::string ClipInfoPath;  // its clip information, empty when it has none (yet)
    std::unique_ptr<CLPI> ClipInfo;
    SRipTracks StreamTracks;
    std::vector<std::unique_ptr<SRawTrack>> FileTracks;
    // Tracks that come ready for the multiplexer (a video file's, read straight from its
    // demultiplexer: see media/container.h), and where their clip starts (90 kHz; 0 for none).
    std::vector<std::unique_ptr<SMuxTrack>> ReadyTracks;
    int64_t ReadyClipStart = 0;
    // The length of the video file the ready tracks are read from, as it says (90 kHz; 0 when
    // unknown): how long each of them plays.
    int64_t ReadyDuration = 0;
    std::vector<SStoryTrack> TrackList;
    int TrackCounter = 0;
    // The stream file is a clip of the current source disc: kept whole, it is used where it is.
    bool ExistingClip = false;
    bool CopyAsItIs = false;
    // The stream file is an intermediate one (converted from another container): it is always
    // multiplexed under the decoder model, never copied whole.
    bool AlwaysMultiplex = false;
    std::string RemultiplexReason;  // set by the last build when it did not copy whole
    // What adding the files found and went past, one sentence each: a track a conversion left
    // out, a program map that says other than its stream.
    std::vector<std::string> Warnings;
    // The number of the output clip (for an existing clip: the source clip's number).
    int ClipNumber = -1;
    // The number an existing clip is re-multiplexed into when not every track is kept: never
    // the source clip's own.
    int NewClipNumber = -1;
    std::string OutputStreamPath;
    std::string OutputClipInfoPath;
    std::string OutputBackupClipInfoPath;

    ~CStoryObject() override;

    // Adds a stream file, an elementary-stream file or a video file of another container (see
    // media/container.h: converted into a folder the story owns, its subtitles becoming graphics
    // stream files there); false, with the message shown, when it
    // cannot be added (the story is then unchanged). offerTracks appends the file's tracks to
    // the track list. sourceFolder is the BDMV folder of the source disc whose STREAM files are
    // used in place (default: the current source disc's).
    bool AddFile(const std::string& path, bool offerTracks, const ProgressCallback& progress = {},
                 const std::string* sourceFolder = nullptr);
    bool RemoveFile(int position);
    // Moves the file at from to position to; the tracks follow their files' order (a file's
    // own tracks keep theirs), which is the order the build writes them in. False when either
    // position is out of range or they are the same.
    bool MoveFile(int from, int to);
    // Adds tracks that come ready for the multiplexer, offered in the track list under file
    // (each named by the PID SStoryTrack::SourcePid describes); the story is then always
    // multiplexed, its elementary-stream tracks placed at clipStart.
    void AddReadyTracks(std::vector<std::unique_ptr<SMuxTrack>> tracks, const std::string& file,
                        int64_t clipStart);
    // False, with the message shown, when the ticked tracks are not one video, at most 32
    // audio and at most 32 subtitle tracks. prefix, when given, is joined to the name shown.
    bool CheckTracks(const std::string& prefix = {}) const;
    void Clear();
    // Builds the story's clip into the destination BDMV folder: 0, 1 cancelled, 2 error. A
    // stream file kept whole is first judged by the stream checker; one that breaks a rule is
    // multiplexed again (RemultiplexReason says why) unless CopyAsItIs.
    virtual int BuildStory(const std::string& destination, const ProgressCallback& progress = {});
    // The play item that plays the built clip whole, from its clip information; null with the
    // message shown when that cannot be read.
    std::unique_ptr<PLAY_ITEM> MakePlayItem() const;
    // From the first checked video track; false when there is none.
    bool FirstVideoFormat(SVideoFormat& format) const;

    // Whether the build copies the stream file whole (or uses it in place) rather than
    // multiplexing the ticked tracks.
    bool IsWholeStream() const;
    // The clip number the build writes (or, for an existing clip kept whole, uses).
    int OutputClipNumber() const;

protected:
    // Every file the story reads: none of them may be written.
    std::vector<std::string> Inputs() const;

private:
    void ResetStream();
    // Lets go of the ready tracks and what came with them.
    void ResetReadyTracks();
    // Keeps an elementary-stream track, offered in the track list under file when offer.
    void AddFileTrack(std::unique_ptr<SRawTrack> track, const std::string& file, bool offer);
    // Puts a track into the track list under file, ticked.
    void OfferTrack(SMuxTrack* track, const std::string& file);
    bool AddContainerFile(const std::string& path, bool offerTracks,
                          const ProgressCallback& progress, const std::string& sourceFolder);
    // Where the conversion of ContainerPath lives, or the graphics stream files of its subtitles
    // beside its ready tracks; shared by copies of the story.
    std::shared_ptr<CTemporaryFolder> work_;
    // What the ready tracks of ContainerPath report while they are read (the warnings of what
    // they leave out): it lives as long as they do.
    std::shared_ptr<SConvertedContainer> container_;
    // Adds the warnings of container_ that Warnings does not hold yet.
    void TakeContainerWarnings();
    bool AddStreamFile(const std::string& path, bool offerTracks, const std::string& sourceFolder);
    int GenerateClipInfo(const ProgressCallback& progress);
    // The destination paths of the output clip, its clip information and their BACKUP copy;
    // false, with the message shown, when the story has no clip number or one of them is an
    // input. With sameFileIsKept, an output that is its own source is no conflict: it is kept.
    bool OutputClipPaths(const std::string& destination, std::string& stream, std::string& clip,
                         std::string& backup, bool sameFileIsKept) const;
    int CopyWholeStream(const std::string& destination, const ProgressCallback& progress);
    // Whether a track of the stream file was given a language other than its source's, and
    // those languages written into a clip information's stream entries.
    bool TrackLanguagesChanged() const;
    void ApplyTrackLanguages(CLPI& clip) const;
    // Judges the stream file with the checker; false (with RemultiplexReason) when a rule fails.
    bool KeepsTheRules(const ProgressCallback& progress);
    int Remultiplex(const std::string& destination, const ProgressCallback& progress);
};

// A story that also writes a playlist of one play item (the logo).
class CMplsStoryObject : public CStoryObject {
    VX_DYNAMIC(CMplsStoryObject, CStoryObject)

public:
    int PlaylistNumber = -1;
    std::string OutputPlaylistPath;

    int BuildStory(const std::string& destination, const ProgressCallback& progress = {}) override;
};

// A new episode: it becomes a new title of the disc.
class CTitleStoryObject : public CMplsStoryObject {
    VX_DYNAMIC(CTitleStoryObject, CMplsStoryObject)

public:
    int TitleNumber = -1;
};

// The project's "New Episodes" folder.
class CTsoFolderObject : public CNamedPtrArray<CTitleStoryObject> {
    VX_DYNAMIC(CTsoFolderObject, CNamedPtrArray<CTitleStoryObject>)
};

// A playlist of one play item with an entry mark at its start (chapter 1): what the logo, the
// episodes and the top menu's background video play.
void MakeSingleItemPlaylist(MPLS& playlist, std::unique_ptr<PLAY_ITEM> item);

// Removes every ".ac3" file for which the same name with ".thd" or ".mlp" is also in files:
// the TrueHD file brings its AC-3 core itself.
void DropCompanionAc3(std::vector<std::string>& files);

// The kinds of tracks, by stream coding type.
enum class TrackKind { video, audio, pg, ig, other };
TrackKind TrackKindOf(uint8_t codingType);

}  // namespace vx
