/*
 * Loads an existing BDMV folder, or a disc image unpacked into a temporary folder, into a tree of
 * parsed record nodes, and supplies the naming and ordering helpers the loader uses. Open resolves
 * the source folder and clears the previous children. It then reads the index and movie objects,
 * the optional sound data, every playlist, and only the clips those playlists use, stopping at the
 * first failure with a message shown. On success it publishes the clip folder, the playlist folder
 * and the BDMV path through file-scope state, which FindCurrentClip and the playlists' track
 * selection read. Clear withdraws that state only when this disc owns it.
 */
#include "project/bd_disc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/paths.h"
#include "foundation/temp_folder.h"
#include "image/udf_reader.h"
#include "mux/es_attributes.h"

namespace vx {

namespace {

// Set by Open and set back to null by the owning disc's Clear; they point into that disc's own
// folders.
CCofObject* currentClips = nullptr;
CPofObject* currentPlaylists = nullptr;
// A function-local static, so the string exists before any disc opens; empty means no disc is
// current.
std::string& SourceFolder() {
    static std::string folder;
    return folder;
}

std::string ParseErrorText(const std::string& path) {
    return "Stream parse error:\n" + path;
}

// A failed open as the message box shows it: the file, then the system's description (at most
// 259 characters).
void ShowFileError(const FileError& error) {
    ShowMessage(error.Path() + ":\n" + error.Description().substr(0, 259));
}

// Reads a whole database file; false with the system's description shown.
bool ReadDatabaseFile(const std::string& path, std::vector<uint8_t>& data) {
    try {
        data = ReadWholeFile(path);
        return true;
    } catch (const FileError& error) {
        ShowFileError(error);
        return false;
    }
}

// Reads index.bdmv or MovieObject.bdmv into a new node named after the file. The node stays
// attached when the file does not parse.
template <class Record, class Object>
bool LoadDatabaseRecord(const std::string& path, std::unique_ptr<Object>& object) {
    std::vector<uint8_t> data;
    if (!ReadDatabaseFile(path, data))
        return false;
    object = std::make_unique<Object>();
    object->SetName(PathFileName(path));
    object->SourcePath = path;
    // Record:: selects the file-format base's Parse rather than the node's; a result of zero or
    // below is a parse failure.
    if (object->Record::Parse(data.data(), data.size()) <= 0) {
        ShowMessage(ParseErrorText(path));
        return false;
    }
    return true;
}

}  // namespace

// --- records ----------------------------------------------------------------------------------

void CIndexObject::Copy(const CNamedObject& source) {
    CNamedObject::Copy(source);
    // When source is another node type, only the CNamedObject part is copied, and the record and
    // path stay as they were.
    if (const auto* typed = dynamic_cast<const CIndexObject*>(&source)) {
        INDEX_BDMV::Copy(*typed, *this);
        SourcePath = typed->SourcePath;
    }
}

void CMoObject::Copy(const CNamedObject& source) {
    CNamedObject::Copy(source);
    if (const auto* typed = dynamic_cast<const CMoObject*>(&source)) {
        MOVIE_OBJECT_BDMV::Copy(*typed, *this);
        SourcePath = typed->SourcePath;
    }
}

void CClpiObject::BindTracks() {
    // Cleared first so that calling this again does not append a second set of tracks.
    Tracks.Tracks.clear();
    AddTracksFromClip(*this, GetId(), StreamPath, Tracks);
    for (auto& track : Tracks.Tracks) track->Enabled = true;
}

bool CClpiObject::ComputeTimeRange() {
    const STC_INFO* first = SequenceInfo.StcSequences.GetAt(0);
    if (first == nullptr)
        return false;
    // Doubling gives the 90 kHz values the fields hold: a StartPTS of 45000 becomes 90000.
    FirstPts = int64_t(first->StartPTS) * 2;
    LastPts = int64_t(first->EndPTS) * 2;
    // Stays 0 when no stream has the primary video PID; the first such stream wins.
    FrameRate = 0;
    for (const STREAM_INFO* stream : ProgramInfo.Streams.Records()) {
        if (stream->StreamPID == kPrimaryVideoPid) {
            FrameRate = stream->FrameRate;
            break;
        }
    }
    TimeRange.SequenceCount = SequenceInfo.StcSequences.GetCount();
    // Times 300 turns 90 kHz into the 27 MHz ticks of STimeRange: 90000 becomes 27000000.
    TimeRange.Start = FirstPts * 300;
    TimeRange.End = LastPts * 300;
    TimeRange.FrameDuration = int64_t(FrameTicks(FrameRate));
    LoadedTimeRange = TimeRange;
    return true;
}

CCofObject::CCofObject() {
    SetName(kClipFolderName);
}

CClpiObject* CCofObject::NewClip() {
    auto clip = std::make_unique<CClpiObject>();
    // The name is a placeholder built from the count before the append; LoadClips renames the clip
    // after its file title.
    NameChild(*clip, kClipLabel, GetCount());
    return Add(std::move(clip));
}

CClpiObject* CCofObject::FindClip(int number) const {
    for (CClpiObject* clip : Children())
        if (clip->GetId() == number)
            return clip;
    return nullptr;
}

void CMplsObject::BuildTrackSelection() {
    // Only the first play item is used; a playlist without play items keeps whatever tracks and
    // ticks it had.
    const PLAY_ITEM* item = PlayItems.GetAt(0);
    if (item == nullptr)
        return;
    Tracks.Tracks.clear();
    InitialTicks.clear();
    const int clipNumber = ClipNumberFromName(item->ClipInformationFileName);
    // Looks the clip up through the current clip folder, so Open must publish its folders first. A
    // clip that is not found leaves an empty stream path and adds no unticked extras.
    const CClpiObject* clip = FindCurrentClip(clipNumber);
    const std::string streamPath = clip ? clip->StreamPath : std::string();
    AddTracksFromPlaylist(item->Stn, clipNumber, streamPath, Tracks);
    // PIDs of the tracks the play item lists, used to keep the clip's own copy of each of those
    // streams out of the list.
    std::set<int> listed;
    for (auto& track : Tracks.Tracks) {
        track->Enabled = true;
        listed.insert(track->SourcePid);
    }
    // The clip's streams that the play item does not play follow, unticked. They are made from
    // the clip information afresh, so that the clip keeps its own list whole.
    if (clip != nullptr) {
        SRipTracks clipTracks;
        AddTracksFromClip(*clip, clipNumber, clip->StreamPath, clipTracks);
        for (auto& track : clipTracks.Tracks) {
            if (listed.count(track->SourcePid) != 0)
                continue;
            track->Enabled = false;
            Tracks.Tracks.push_back(std::move(track));
        }
    }
    // InitialTicks runs parallel to Tracks: one entry per track, in the same order.
    for (const auto& track : Tracks.Tracks) InitialTicks.push_back(track->Enabled);
}

uint64_t CMplsObject::Duration45k() const {
    uint64_t total = 0;
    for (const PLAY_ITEM* item : PlayItems.Children())
        if (item->OutTime > item->InTime)
            total += item->OutTime - item->InTime;
    return total;
}

CPofObject::CPofObject() {
    SetName(kPlaylistFolderName);
}

CMplsObject* CPofObject::NewPlaylist() {
    auto playlist = std::make_unique<CMplsObject>();
    NameChild(*playlist, kPlaylistLabel, GetCount());
    return Add(std::move(playlist));
}

CMplsObject* CPofObject::FindPlaylist(int number) const {
    for (CMplsObject* playlist : Children())
        if (playlist->GetId() == number)
            return playlist;
    return nullptr;
}

// --- the current disc -------------------------------------------------------------------------

CCofObject* CurrentClipFolder() {
    return currentClips;
}

CPofObject* CurrentPlaylistFolder() {
    return currentPlaylists;
}

const std::string& CurrentSourceFolder() {
    return SourceFolder();
}

CClpiObject* FindCurrentClip(int number) {
    return currentClips ? currentClips->FindClip(number) : nullptr;
}

// --- the disc ---------------------------------------------------------------------------------

// An image's content, unpacked into a folder of its own.
struct CBDDisc::SUnpackedImage {
    std::string image;
    CTemporaryFolder folder;
    bool withStreams = true;
    std::set<std::string> streams;  // the names of the stream files the image holds
};

CBDDisc::CBDDisc() = default;

CBDDisc::~CBDDisc() {
    // Qualified so this class's Clear withdraws the shared folders before the members they point
    // into are freed.
    CBDDisc::Clear();
}

std::string CBDDisc::DiscName() const {
    return ImagePath.empty() ? DiscFolderName(BdmvPath) : PathTitle(ImagePath);
}

void CBDDisc::TakeUnpackedImage(CBDDisc& other) {
    // Moving leaves other without an image, and its ImagePath is cleared to match, so only this
    // disc refers to the unpacked folder.
    image_ = std::move(other.image_);
    ImagePath = image_ ? image_->image : std::string();
    other.ImagePath.clear();
}

bool CBDDisc::SourceFolderFor(const std::string& path, std::string& bdmv) {
    // The image already unpacked, named by its own path or by the folder it went to.
    std::error_code ec;
    // A normalised absolute path, so different spellings of the same image match the one already
    // unpacked; on an error, ec is set and the result is empty.
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    // path may name the image or the temporary BDMV folder it went into; either way, nothing is
    // unpacked again.
    if (image_ && (absolute == image_->image ||
                   WithTrailingSeparator(path) == image_->folder.Path() + "/BDMV/")) {
        bdmv = image_->folder.Path() + "/BDMV/";
        ImagePath = image_->image;
        return true;
    }
    // Any other path drops the previous image first, so a failed open leaves no image attached.
    image_.reset();
    ImagePath.clear();
    // A folder is used as given; only files recognised as disc images are opened and unpacked.
    if (!IsDiscImageFile(path)) {
        bdmv = path;
        return true;
    }
    CDiscImageReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        ShowMessage(path + ":\n" + error);
        return false;
    }
    const CDiscImageReader::SEntry* root = reader.Find("BDMV");
    // BDMV must exist and be a folder, otherwise the image is rejected before any temporary folder
    // is made.
    if (root == nullptr || !root->folder) {
        ShowMessage(path + ":\nThe image holds no BDMV folder: it is not a Blu-ray disc.");
        return false;
    }
    auto unpacked = std::make_unique<SUnpackedImage>();
    unpacked->image = absolute;
    unpacked->withStreams = UnpackImageStreams;
    CTemporaryFolder::RemoveStale(TempFolder(), "vexilla-image-");
    if (!unpacked->folder.MakeLockedIn(TempFolder(), "vexilla-image-"))
        return false;
    const std::string streamFolder = "BDMV/STREAM/";
    auto isStream = [&](const CDiscImageReader::SEntry& entry) {
        return entry.path.compare(0, streamFolder.size(), streamFolder) == 0 && !entry.folder;
    };
    // Stream names are gathered from the image's entries before unpacking, so LoadClips can still
    // check each clip's stream file when the streams are not unpacked.
    for (const CDiscImageReader::SEntry& entry : reader.Entries())
        if (isStream(entry))
            unpacked->streams.insert(entry.path.substr(streamFolder.size()));
    OpenProgress.Status("Unpacking " + path);
    const int result = reader.Unpack(
        unpacked->folder.Path(),
        [&](const CDiscImageReader::SEntry& entry) {
            // Every entry is unpacked unless streams are skipped; in that case, files under
            // BDMV/STREAM/ are left out.
            return unpacked->withStreams || !isStream(entry);
        },
        OpenProgress);
    if (result != resultSuccess)
        return false;
    bdmv = unpacked->folder.Path() + "/BDMV/";
    ImagePath = absolute;
    // image_ is set only after a successful unpack; on any earlier return it stays null from the
    // reset above.
    image_ = std::move(unpacked);
    return true;
}

void CBDDisc::Clear() {
    // Only the disc whose folders are current withdraws them, so clearing another disc leaves the
    // open one visible to lookups.
    if (Clips && currentClips == Clips.get()) {
        currentClips = nullptr;
        currentPlaylists = nullptr;
        SourceFolder().clear();
    }
    Index.reset();
    MovieObjects.reset();
    Sound.reset();
    Playlists.reset();
    Clips.reset();
}

bool CBDDisc::Open(const std::string& path) {
    std::string bdmv;
    // The source is resolved before Clear, so an image this disc already unpacked can be
    // recognised and kept.
    if (!SourceFolderFor(path, bdmv))
        return false;
    BdmvPath = WithTrailingSeparator(bdmv);
    // Clear releases the loaded nodes but not the image or the ImagePath set just above.
    Clear();
    if (!LoadIndex(BdmvPath) || !LoadMovieObjects(BdmvPath))
        return false;
    // Sound data is optional: its result does not stop the open, and Sound stays null when the
    // read fails.
    LoadSound(BdmvPath);
    if (!LoadPlaylists(BdmvPath))
        return false;
    // Clip numbers come from the parsed playlists, so playlists must load first; only clips a
    // playlist uses are read.
    if (!LoadClips(ClipsInUse()))
        return false;
    // Published only after every load has succeeded, and before the loop below, whose track
    // selection finds clips through currentClips.
    currentClips = Clips.get();
    currentPlaylists = Playlists.get();
    SourceFolder() = BdmvPath;
    for (CMplsObject* playlist : Playlists->Children()) playlist->BuildTrackSelection();
    return true;
}

bool CBDDisc::LoadIndex(const std::string& bdmvPath) {
    std::string path;
    IndexPath(bdmvPath, false, path);
    return LoadDatabaseRecord<INDEX_BDMV>(path, Index);
}

bool CBDDisc::LoadMovieObjects(const std::string& bdmvPath) {
    std::string path;
    MovieObjectPath(bdmvPath, false, path);
    return LoadDatabaseRecord<MOVIE_OBJECT_BDMV>(path, MovieObjects);
}

bool CBDDisc::LoadSound(const std::string& bdmvPath) {
    // Real discs name the file "sound.bdmv"; a file system that keeps letter case needs the
    // name looked up without regard to it.
    const std::string path =
        FindInFolderNoCase(WithTrailingSeparator(bdmvPath) + bdmv_names::kAuxData, "sound.bdmv");
    if (path.empty())
        return true;
    try {
        CFile file;
        // A file that does not open counts as absent; only a failed read or a file error returns
        // false.
        if (!file.Open(path, CFile::modeRead))
            return true;
        auto sound = std::make_unique<CSoundBdmv>();
        if (!sound->Read(file))
            return false;
        Sound = std::move(sound);
        return true;
    } catch (const FileError&) {
        return false;
    }
}

bool CBDDisc::LoadPlaylists(const std::string& bdmvPath) {
    // Created on first use; Open's Clear has reset it, so each open starts with an empty folder.
    if (!Playlists)
        Playlists = std::make_unique<CPofObject>();
    const std::string folder = WithTrailingSeparator(bdmvPath) + bdmv_names::kPlaylist;
    std::vector<std::string> paths;
    for (const FolderEntry& entry : EnumerateFolder(folder + "/*.mpls")) {
        const std::string title = PathTitle(entry.name);
        // Only non-folder entries whose title is five characters, such as 00001.mpls, are taken.
        if (!entry.isFolder && title.size() == 5 && LeadingValue(title) >= 0)
            paths.push_back(folder + "/" + entry.name);
    }
    if (paths.empty()) {
        ShowMessage("has no corresponding mpls file! ");
        return false;
    }
    // The paths share one folder prefix, so the titles decide the order; equal-length titles such
    // as 00002 and 00010 compare character by character.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return CompareSortStrings(a, b) < 0;
    });
    for (const std::string& path : paths) {
        std::vector<uint8_t> data;
        if (!ReadDatabaseFile(path, data))
            return false;
        // The playlist is attached before it is parsed, so a failed parse leaves it in the folder
        // until the disc is discarded.
        CMplsObject* playlist = Playlists->NewPlaylist();
        const std::string title = PathTitle(path);
        playlist->SetName(title);
        playlist->SourcePath = path;
        if (playlist->MPLS::Parse(data.data(), data.size()) < 1) {
            ShowMessage(ParseErrorText(path));
            return false;
        }
        // The number is the title's value: 00010 gives 10.
        playlist->SetId(LeadingValue(title));
    }
    return true;
}

bool CBDDisc::LoadClips(const std::vector<int>& numbers) {
    if (!Clips)
        Clips = std::make_unique<CCofObject>();
    // An empty list means that no playlist names a clip.
    if (numbers.empty()) {
        ShowMessage("has no corresponding clpi file ! ");
        return false;
    }
    for (int number : numbers) {
        std::string clipPath, streamPath;
        ClipInfoPath(BdmvPath, number, false, clipPath);
        std::vector<uint8_t> data;
        if (!ReadDatabaseFile(clipPath, data))
            return false;
        CClpiObject* clip = Clips->NewClip();
        clip->SetId(number);
        clip->SetName(PathTitle(clipPath));
        clip->ClipInfoPath = clipPath;
        if (clip->CLPI::Parse(data.data(), data.size()) <= 0) {
            ShowMessage(ParseErrorText(clipPath));
            return false;
        }
        StreamPath(BdmvPath, number, streamPath);
        // For an image unpacked without its streams, the file is not on disk, so presence is
        // checked against the names recorded from the image; otherwise the file must exist.
        const bool present = image_ && !image_->withStreams
                                 ? image_->streams.count(PathFileName(streamPath)) != 0
                                 : FileExists(streamPath);
        if (!present) {
            char text[64];
            // %05d gives the five-digit file name: clip 7 shows as 00007.m2ts.
            std::snprintf(text, sizeof text, "File missing: %05d.m2ts ! ", number);
            ShowMessage(text);
            return false;
        }
        clip->StreamPath = streamPath;
        clip->BindTracks();
        if (!clip->ComputeTimeRange()) {
            ShowMessage(clipPath +
                        ":\nThe clip information describes no system-time-clock "
                        "sequence: the clip cannot be played. ");
            return false;
        }
    }
    return true;
}

std::vector<int> CBDDisc::ClipsInUse() const {
    std::vector<int> numbers;
    if (Playlists) {
        for (const CMplsObject* playlist : Playlists->Children()) {
            std::vector<int> used;
            playlist->CollectClipNumbers(used);
            // A linear search keeps each number once across playlists; the sort afterwards
            // replaces the order in which the playlists listed them.
            for (int number : used)
                if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
                    numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// --- names and order --------------------------------------------------------------------------

std::string DiscFolderName(const std::string& bdmvPath) {
    std::string path = bdmvPath;
    // One trailing '/' is removed, then the last five characters, whatever they are; a path of
    // five characters or fewer gives an empty name.
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    path = path.size() > 5 ? path.substr(0, path.size() - 5) : std::string();
    const size_t slash = path.rfind('/');
    // With no '/' left, the whole remainder is the name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int LeadingValue(const std::string& title) {
    long value = 0;
    for (char c : title) {
        // The value stops at the first non-digit: 12ab gives 12, and x1 gives 0.
        if (c < '0' || c > '9')
            break;
        value = std::min(value * 10 + (c - '0'), 0x7FFFFFFFL);
    }
    return int(value);
}

int CompareSortStrings(const std::string& a, const std::string& b) {
    // Length of the case-insensitive common prefix.
    size_t common = 0;
    while (common < a.size() && common < b.size() &&
           std::tolower((unsigned char)a[common]) == std::tolower((unsigned char)b[common]))
        ++common;
    // The numeric comparison applies only when the lengths differ and both strings continue with a
    // digit where they part.
    if (a.size() != b.size() && common < a.size() && common < b.size() &&
        std::isdigit((unsigned char)a[common]) && std::isdigit((unsigned char)b[common])) {
        // Back up to the start of the digit run the strings share, so that "a9" and "a10"
        // compare 9 with 10.
        size_t start = common;
        while (start > 0 && std::isdigit((unsigned char)a[start - 1])) --start;
        // Each value runs from the start of the shared digit run: file2.mpls against file12.mpls
        // reads 2 and 12, so file2 sorts first.
        const int left = LeadingValue(a.substr(start));
        const int right = LeadingValue(b.substr(start));
        // A zero on either side, or equal values, falls through to the plain comparison.
        if (left != 0 && right != 0 && left != right)
            return left < right ? -1 : 1;
    }
    // Otherwise characters compare case-insensitively, and a string that is a prefix of the other
    // sorts first.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int l = std::tolower((unsigned char)a[i]), r = std::tolower((unsigned char)b[i]);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace vx
