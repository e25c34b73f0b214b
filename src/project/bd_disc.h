#pragma once
// The source disc: the in-memory image of one existing BDMV folder. Opening it loads the index
// table, the movie objects, the optional sound data, every playlist and the clip information
// of every clip a playlist uses, and checks that each of those clips has its stream file. The
// disc only reads; the build writes the new disc.
//
// The loaded records hang from the disc as named nodes, so that the views and the build can
// show and copy them: one node per database file, a folder of playlists and a folder of clips.
// Playlists and clips are named by their five-character file title ("00001") and numbered by
// its value.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bdmv/clpi.h"
#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "bdmv/sound_bdmv.h"
#include "foundation/messages.h"
#include "foundation/named_object.h"
#include "mux/es_track.h"
#include "mux/rip_track.h"

namespace vx {

// Display names of the disc's folders and of their new children ("Mpls#0" until the loader
// renames it).
inline constexpr const char* kPlaylistFolderName = "Mpls(s)";
inline constexpr const char* kClipFolderName = "M2ts(s)";
inline constexpr const char* kPlaylistLabel = "Mpls";
inline constexpr const char* kClipLabel = "M2ts";

class CIndexObject : public CNamedObject, public INDEX_BDMV {
    VX_DYNAMIC(CIndexObject, CNamedObject)

public:
    std::string SourcePath;

    // Copies the node's fields, the whole record and the source path.
    void Copy(const CNamedObject& source) override;
};

class CMoObject : public CNamedObject, public MOVIE_OBJECT_BDMV {
    VX_DYNAMIC(CMoObject, CNamedObject)

public:
    std::string SourcePath;

    void Copy(const CNamedObject& source) override;
};

// A presentation time range of a clip, in 27 MHz ticks.
struct STimeRange {
    int SequenceCount = 0;
    int64_t Start = 0;
    int64_t End = 0;
    int64_t FrameDuration = 0;
};

// One clip of the disc: its parsed clip information, the paths of that file and of its stream
// file, its elementary streams as tracks and its time range.
class CClpiObject : public CNamedObject, public CLPI {
    VX_DYNAMIC(CClpiObject, CNamedObject)

public:
    // Both bases read and write themselves: the node's forms and the file's.
    using CLPI::Build;
    using CLPI::Parse;
    using CNamedObject::Build;
    using CNamedObject::Copy;
    using CNamedObject::Parse;

    static constexpr uint16_t kPrimaryVideoPid = 0x1011;

    std::string ClipInfoPath;
    std::string StreamPath;
    SRipTracks Tracks;  // one per program stream of the clip information
    std::vector<std::unique_ptr<SRawTrack>> RawTracks;  // empty for loaded clips
    int64_t FirstPts = 0;  // 90 kHz, from the first system-time-clock sequence
    int64_t LastPts = 0;
    uint8_t FrameRate = 0;  // of the stream with PID 0x1011
    STimeRange TimeRange;
    STimeRange LoadedTimeRange;

    // Rebuilds the track list from the program streams and ticks every track.
    void BindTracks();
    // Fills the time values from the first sequence; false when the clip information holds no
    // system-time-clock sequence (a clip that cannot be played).
    bool ComputeTimeRange();
};

class CCofObject : public CNamedPtrArray<CClpiObject> {
    VX_DYNAMIC(CCofObject, CNamedPtrArray<CClpiObject>)

public:
    CCofObject();
    // Appends a clip named "M2ts#<count before the append>".
    CClpiObject* NewClip();
    // The first clip whose number is number, or null.
    CClpiObject* FindClip(int number) const;
};

// One playlist of the disc and, for the playlist view, the streams of its first clip as tracks:
// first those the first play item plays (ticked), then those its clip carries but the play
// item does not list (unticked).
class CMplsObject : public CNamedObject, public MPLS {
    VX_DYNAMIC(CMplsObject, CNamedObject)

public:
    using CNamedObject::Build;
    using CNamedObject::Copy;
    using CNamedObject::Parse;
    using MPLS::Build;
    using MPLS::Parse;

    std::string SourcePath;
    SRipTracks Tracks;
    std::vector<bool> InitialTicks;                     // the tick of every track as built
    std::vector<std::unique_ptr<SRawTrack>> RawTracks;  // empty for loaded playlists

    // Builds the track list through CurrentClipFolder (nothing without play items).
    void BuildTrackSelection();
    // The playlist's duration: the sum of its play items' out minus in times, 45 kHz.
    uint64_t Duration45k() const;
};

class CPofObject : public CNamedPtrArray<CMplsObject> {
    VX_DYNAMIC(CPofObject, CNamedPtrArray<CMplsObject>)

public:
    CPofObject();
    // Appends a playlist named "Mpls#<count before the append>".
    CMplsObject* NewPlaylist();
    CMplsObject* FindPlaylist(int number) const;
};

// The folders of the current source disc, through which playlists, views and the build look
// clips and playlists up. A successful open sets them; clearing the disc that owns them resets
// them to null.
CCofObject* CurrentClipFolder();
CPofObject* CurrentPlaylistFolder();
// The BDMV folder of the current source disc (with a trailing '/'), empty when none is open: the
// folder whose STREAM files a story uses in place.
const std::string& CurrentSourceFolder();
// The clip with this number in the current clip folder, or null.
CClpiObject* FindCurrentClip(int number);

class CBDDisc : public CNamedObject {
    VX_DYNAMIC(CBDDisc, CNamedObject)

public:
    CBDDisc();
    ~CBDDisc() override;

    std::unique_ptr<CIndexObject> Index;
    std::unique_ptr<CMoObject> MovieObjects;
    std::unique_ptr<CSoundBdmv> Sound;  // null when the disc has none
    std::unique_ptr<CPofObject> Playlists;
    std::unique_ptr<CCofObject> Clips;
    std::string BdmvPath;  // always ends in '/'
    // The disc image (.iso) the disc was opened from, "" for a folder. An image is unpacked
    // into a temporary folder, which BdmvPath names for as long as the disc lives.
    std::string ImagePath;
    // Whether opening an image unpacks its stream files too. Without them the disc shows what
    // it holds, but nothing can be built from it.
    bool UnpackImageStreams = true;
    // Told how unpacking an image goes.
    ProgressCallback OpenProgress;

    // Releases every loaded child; resets the current folders when they are this disc's.
    virtual void Clear();
    // Loads everything; false with the message shown at the first failure (what was loaded
    // before it stays attached, and the caller discards the disc).
    virtual bool Open(const std::string& path);
    virtual bool LoadIndex(const std::string& bdmvPath);
    virtual bool LoadMovieObjects(const std::string& bdmvPath);
    virtual bool LoadPlaylists(const std::string& bdmvPath);
    virtual bool LoadSound(const std::string& bdmvPath);
    bool LoadClips(const std::vector<int>& numbers);

    // Every clip number the playlists use: each playlist's main path (play items and their
    // further angles), then its sub paths; once each, ascending.
    std::vector<int> ClipsInUse() const;

    // The disc's name: that of the folder holding its BDMV folder, or for a disc opened from an
    // image, the image's file name without its extension.
    std::string DiscName() const;

    // Takes the image other has unpacked, so that opening the same image again uses it in place
    // of unpacking it anew (a project made again from its state).
    void TakeUnpackedImage(CBDDisc& other);

protected:
    // The BDMV folder to load for path: path itself, or for a disc image, the folder it is
    // unpacked into (once for as long as the disc opens the same image); false with the
    // message shown.
    bool SourceFolderFor(const std::string& path, std::string& bdmv);

private:
    struct SUnpackedImage;
    std::unique_ptr<SUnpackedImage> image_;
};

// The name of the folder that holds a BDMV folder: "/discs/Movie/BDMV/" gives "Movie".
std::string DiscFolderName(const std::string& bdmvPath);

// The order in which playlist paths are loaded: case-insensitive, except that where two
// strings of different lengths share a prefix and continue with digits in both, the values of
// the remaining tails decide (when both are non-zero). Returns <0, 0 or >0.
int CompareSortStrings(const std::string& a, const std::string& b);

// The value of a file title's leading decimal digits; 0 when it does not start with digits.
int LeadingValue(const std::string& title);

}  // namespace vx
