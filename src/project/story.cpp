/*
 * Gathers a story's input files into a list of tracks that the user ticks, then builds a clip from
 * the ticked ones into a destination folder. A story holds at most one transport stream
 * (StreamTracks, with clip information when the stream has any) or one container file. A container
 * whose video needs converting becomes a stream file in a temporary folder, and any other
 * container becomes ready tracks. Separate elementary files become FileTracks. TrackList entries
 * point into these collections, so the entries for a file must be removed before the collection
 * that holds its tracks. BuildStory either copies the stream whole with its clip information or
 * multiplexes the ticked tracks again, and only on success sets the Output paths. MakePlayItem
 * reads those paths, so it, and the playlist of CMplsStoryObject, must come after a successful
 * build.
 */
#include "project/story.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "foundation/file.h"
#include "foundation/language.h"
#include "foundation/paths.h"
#include "foundation/temp_folder.h"
#include "media/container.h"
#include "mux/muxer.h"
#include "mux/verify.h"
#include "project/bd_disc.h"
#include "project/safe_files.h"
#include "streams/coding_types.h"
#include "transport/probes.h"

namespace vx {

// Raw tracks also carry the language as text in their source description, so the language's code
// is copied there as well; other tracks keep only the value set on the track.
void SetStoryTrackLanguage(SStoryTrack& track, int language) {
    track.Track->SetLanguage(language);
    if (auto* raw = dynamic_cast<SRawTrack*>(track.Track)) {
        const std::string code = CodeOf(language);
        std::copy(code.begin(), code.end(), raw->Source.Language.begin());
    }
}

namespace {

// Limits that CheckTracks applies to ticked, selectable audio and subtitle (pg) tracks.
constexpr int kMaxAudioTracks = 32;
constexpr int kMaxSubtitleTracks = 32;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// An empty title gives false, so a stream file whose title is empty never counts as a clip of the
// source disc.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The clip information that belongs to a stream file of a BDMV/STREAM folder: BDMV/CLIPINF/
// <title>.clpi, when it exists and counts exactly the stream file's source packets. Empty
// otherwise (the stream is then taken without clip information).
std::string FindClipInfo(const std::string& streamPath) {
    // Both the stream's folder and its parent must carry the disc's folder names (case ignored); a
    // stream anywhere else gets no clip information.
    const std::string streamFolder = PathFolder(streamPath);
    const std::string bdmvFolder = PathFolder(streamFolder);
    if (!EqualsNoCase(PathFileName(streamFolder), bdmv_names::kStream) ||
        !EqualsNoCase(PathFileName(bdmvFolder), bdmv_names::kBdmv))
        return {};
    const std::string clipFolder = FindInFolderNoCase(bdmvFolder, bdmv_names::kClipInf, true);
    if (clipFolder.empty())
        return {};
    const std::string clipPath =
        FindInFolderNoCase(clipFolder, PathTitle(streamPath) + ".clpi", false);
    if (clipPath.empty())
        return {};
    // A file that cannot be opened, a header shorter than 60 bytes, or a file error all give an
    // empty result.
    try {
        CFile stream, clip;
        if (!stream.Open(streamPath, CFile::modeRead) || !clip.Open(clipPath, CFile::modeRead))
            return {};
        // NumberOfSourcePackets lies at byte 40 (clip info start) + 16.
        uint8_t header[60] = {};
        if (clip.Read(header, sizeof header) != sizeof header)
            return {};
        const uint32_t clipInfoStart = 40;
        const uint8_t* count = header + clipInfoStart + 16;
        // The count is read big-endian, with each packet taken as 192 bytes: bytes 00 00 01 00
        // give 256 packets, so the stream must be exactly 49152 bytes long.
        const uint64_t packets = uint64_t(count[0]) << 24 | uint64_t(count[1]) << 16 |
                                 uint64_t(count[2]) << 8 | count[3];
        return packets * 192 == stream.GetLength() ? clipPath : std::string();
    } catch (const FileError&) {
        return {};
    }
}

// Whether the clip information has an entry-point map with at least one key point: players
// seek (and libbluray reports the time) through it.
bool HasKeyPoints(const CLPI& clip) {
    // One entry with any key point is enough; an empty map gives false.
    for (const STREAM_PID_ENTRY* entry : clip.Cpi.EpMap.Children())
        if (entry->KeyPoints.GetCount() > 0)
            return true;
    return false;
}

void ShowNoKeyPoint(const std::string& path) {
    ShowMessage(path +
                ":\nThe clip has no entry point (no random-access picture was found): "
                "players could not seek in it. ");
}

std::vector<uint8_t> ImageOf(CLPI& clip) {
    std::vector<uint8_t> image;
    clip.Build(&image);
    return image;
}

// The builder fills path for a number; when it cannot, the message names the kind and the number,
// as in "No clip number is assigned to the story (7)."
bool NumberedPath(const std::string& destination, int number, const char* kind, std::string& path,
                  bool (*builder)(const std::string&, int, std::string&)) {
    if (builder(destination, number, path))
        return true;
    ShowMessage(std::string("No ") + kind + " number is assigned to the story (" +
                std::to_string(number) + "). ");
    return false;
}

// These adapters give the path builders the single signature NumberedPath takes; the false
// argument picks the main path, not the backup.
bool StreamPathOf(const std::string& folder, int number, std::string& out) {
    return StreamPath(folder, number, out);
}
bool ClipInfoPathOf(const std::string& folder, int number, std::string& out) {
    return ClipInfoPath(folder, number, false, out);
}
bool PlaylistPathOf(const std::string& folder, int number, std::string& out) {
    return PlaylistPath(folder, number, false, out);
}

// The attributes a program map does not give (picture size, frame rate, audio format) from the
// first access units of each track: the start of the stream is scanned and forgotten again.
void DetectStreamAttributes(const std::string& path, SRipTracks& tracks) {
    // The scan covers the smaller of 20000 packets and the file's whole packets, so a 1000-packet
    // file is scanned in full.
    constexpr int64_t kScannedPackets = 20000;  // 3.84 MB
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return;
    try {
        if (ScanClip(tracks.Pointers(), file, 0,
                     std::min<int64_t>(kScannedPackets, int64_t(file.GetLength() / 192))) ==
            resultSuccess)
            for (auto& track : tracks.Tracks) DetectAttributes(*track, file);
    } catch (const FileError&) {
        // What is not known now is found when the build scans the whole stream.
    }
    // Gathered access units are cleared whether the scan succeeded, failed or threw; only a file
    // that cannot be opened returns before this point, with nothing gathered.
    for (auto& track : tracks.Tracks) track->ClearAus();
}

}  // namespace

// Maps a stream coding type to a kind. The listed values are checked first, then the range 0x80 to
// 0x86 also counts as audio, and everything else is other.
TrackKind TrackKindOf(uint8_t codingType) {
    switch (codingType) {
        case 0x02:
        case 0x1B:
        case 0x24:
        case 0xEA:
            return TrackKind::video;
        case 0x90:
            return TrackKind::pg;
        case 0x91:
            return TrackKind::ig;
        case 0xA1:
        case 0xA2:
            return TrackKind::audio;
        default:
            break;
    }
    return codingType >= 0x80 && codingType <= 0x86 ? TrackKind::audio : TrackKind::other;
}

// An unknown format gives 0 by 0, which FirstVideoFormat passes on unchanged.
void VideoFormatSize(uint8_t videoFormat, int& width, int& height) {
    switch (videoFormat) {
        case 1:
        case 3:
            width = 720, height = 480;
            return;
        case 2:
        case 7:
            width = 720, height = 576;
            return;
        case 4:
        case 6:
            width = 1920, height = 1080;
            return;
        case 5:
            width = 1280, height = 720;
            return;
        case 8:
            width = 3840, height = 2160;
            return;
        default:
            width = 0, height = 0;
    }
}

void MakeSingleItemPlaylist(MPLS& playlist, std::unique_ptr<PLAY_ITEM> item) {
    // Players find chapters and "play at mark" targets through entry marks; a playlist without
    // one has no chapter 1.
    PLAY_MARK start;
    start.MarkType = 1;
    start.RefToPlayItemID = 0;
    // InTime must be read before the item is moved into the playlist, because item is null
    // afterwards.
    start.MarkTimeStamp = item->InTime;
    playlist.PlayItems.Add(std::move(item));
    playlist.PlayListMarks.Add(start);
}

// An .ac3 file is dropped when the list also holds the same path ending in thd or mlp, compared
// without case: with a.ac3 and A.THD listed, only A.THD stays. The stem keeps the dot ("a."), so
// "a.ac3" is never matched against "athd".
void DropCompanionAc3(std::vector<std::string>& files) {
    auto hasPartner = [&](const std::string& path) {
        if (!EqualsNoCase(PathExtension(path), "ac3"))
            return false;
        const std::string stem = path.substr(0, path.size() - 3);
        return std::any_of(files.begin(), files.end(), [&](const std::string& other) {
            return EqualsNoCase(other, stem + "thd") || EqualsNoCase(other, stem + "mlp");
        });
    };
    std::vector<std::string> kept;
    for (const std::string& path : files)
        if (!hasPartner(path))
            kept.push_back(path);
    files = std::move(kept);
}

// --- adding and removing files ----------------------------------------------------------------

CStoryObject::~CStoryObject() = default;

bool CStoryObject::AddContainerFile(const std::string& path, bool offerTracks,
                                    const ProgressCallback& progress,
                                    const std::string& sourceFolder) {
    // One transport stream, container or set of ready tracks per story: a second container is
    // refused before anything is probed.
    if (!StreamPath.empty() || !ContainerPath.empty() || !ReadyTracks.empty()) {
        ShowMessage("Can not add more than one m2ts file! ");
        return false;
    }
    SContainerOptions options;
    options.UltraHd = UltraHd;  // an Ultra HD disc keeps HEVC as it is
    SConvertedContainer plan;
    if (!ProbeContainer(path, plan, options))
        return false;
    auto work = std::make_shared<CTemporaryFolder>();
    if (!work->MakeIn(TempFolder(), "vexilla-story-"))
        return false;
    // Video that needs converting (minutes of x264) is converted once, now, into a stream file
    // the story keeps: every build of the project reads that file again instead of encoding the
    // video anew. Otherwise nothing is worth a copy of the file: its tracks go straight from
    // the demultiplexer into the multiplexer, each build reading the file itself.
    const bool convertsVideo =
        std::any_of(plan.Tracks.begin(), plan.Tracks.end(), [](const SContainerTrack& track) {
            // A video track that the plan does not keep as it is must be encoded, and that decides
            // which of the two routes below is taken.
            return track.TrackKind == SContainerTrack::video && !track.Kept;
        });
    auto converted = std::make_shared<SConvertedContainer>();
    std::vector<std::unique_ptr<SMuxTrack>> ready;
    const int result =
        convertsVideo
            ? ConvertContainer(path, work->Path(), options, *converted, progress)
            : OpenContainerTracks(path, work->Path(), options, *converted, ready, progress);
    if (result != resultSuccess)
        return false;
    // The conversion's warnings are taken now. TakeContainerWarnings later adds those of
    // container_ again, skipping any already present.
    Warnings.insert(Warnings.end(), converted->Warnings.begin(), converted->Warnings.end());
    std::vector<std::unique_ptr<SRawTrack>> subtitles;
    for (const SConvertedContainer::Subtitle& subtitle : converted->Subtitles) {
        std::unique_ptr<SRawTrack> track = OpenRawTrack(subtitle.Path, progress);
        if (!track)
            return false;
        subtitles.push_back(std::move(track));
    }
    if (convertsVideo) {
        // AddStreamFile adds the converted stream and pushes its path onto Files, and the two
        // lines below then swap that path for the user's file.
        if (!AddStreamFile(converted->StreamPath, offerTracks, sourceFolder))
            return false;
        // The story names the user's file; the conversion is what it builds from.
        Files.back() = path;
        for (SStoryTrack& entry : TrackList)
            if (entry.FromTransportStream)
                entry.File = path;
    } else {
        // Ready tracks are read from the container at every build, so container_ keeps the
        // conversion's description alive for as long as the story uses it.
        AddReadyTracks(std::move(ready), path, converted->ClipStart);
        ReadyDuration = converted->Duration;
        container_ = converted;
    }
    for (auto& track : subtitles) AddFileTrack(std::move(track), path, offerTracks);
    ContainerPath = path;
    // AlwaysMultiplex makes BuildStory multiplex again instead of copying a stream whole.
    AlwaysMultiplex = true;
    // work_ keeps the temporary folder, and the files inside it, alive until RemoveFile or Clear
    // releases it.
    work_ = std::move(work);
    return true;
}

bool CStoryObject::AddFile(const std::string& path, bool offerTracks,
                           const ProgressCallback& progress, const std::string* sourceFolder) {
    if (path.empty())
        return false;
    // Paths are compared without case, so adding C:\A.wav after c:\a.WAV is refused.
    for (const std::string& added : Files) {
        if (EqualsNoCase(added, path)) {
            ShowMessage(Quoted(path) + "\r\n has been added! ");
            return false;
        }
    }
    // The m2ts and container routes push their own entry onto Files; only the raw-track route
    // below pushes the path here.
    if (EqualsNoCase(PathExtension(path), bdmv_names::kExtM2ts))
        return AddStreamFile(path, offerTracks,
                             sourceFolder ? *sourceFolder : CurrentSourceFolder());
    if (IsContainerFile(path))
        return AddContainerFile(path, offerTracks, progress,
                                sourceFolder ? *sourceFolder : CurrentSourceFolder());

    std::unique_ptr<SRawTrack> track = OpenRawTrack(path, progress);
    if (!track)
        return false;
    AddFileTrack(std::move(track), path, offerTracks);
    Files.push_back(path);
    return true;
}

void CStoryObject::AddReadyTracks(std::vector<std::unique_ptr<SMuxTrack>> tracks,
                                  const std::string& file, int64_t clipStart) {
    // PIDs count up per kind in the order the tracks come: two video tracks and one audio track
    // get 0x1011, 0x1012 and 0x1100, while other tracks keep the source PID OfferTrack left at its
    // default.
    int videoPid = 0x1011, audioPid = 0x1100;
    for (auto& track : tracks) {
        OfferTrack(track.get(), file);
        if (track->IsVideo())
            TrackList.back().SourcePid = videoPid++;
        else if (track->IsAudio())
            TrackList.back().SourcePid = audioPid++;
        ReadyTracks.push_back(std::move(track));
    }
    Files.push_back(file);
    ReadyClipStart = clipStart;
    AlwaysMultiplex = true;
}

void CStoryObject::AddFileTrack(std::unique_ptr<SRawTrack> track, const std::string& file,
                                bool offer) {
    // A track that is not offered is kept but has no TrackList entry, so Remultiplex never takes
    // it.
    if (offer)
        OfferTrack(track.get(), file);
    FileTracks.push_back(std::move(track));
}

void CStoryObject::OfferTrack(SMuxTrack* track, const std::string& file) {
    SStoryTrack entry;
    entry.Track = track;
    // Numbers come from a counter that only grows, so a number is not given out again after its
    // track is removed.
    entry.Number = TrackCounter++;
    entry.File = file;
    TrackList.push_back(entry);
}

bool CStoryObject::AddStreamFile(const std::string& path, bool offerTracks,
                                 const std::string& sourceFolder) {
    for (const std::string& added : Files) {
        // The container's own path also counts, so a story made from a container takes no further
        // stream file.
        if (EqualsNoCase(PathExtension(added), bdmv_names::kExtM2ts) || added == ContainerPath) {
            ShowMessage("Can not add more than one m2ts file! ");
            return false;
        }
    }
    // The new stream's tracks and clip information are made aside, so that a refusal leaves
    // the story as it was.
    auto tracks = std::make_unique<SRipTracks>();
    std::unique_ptr<CLPI> clip;
    const std::string clipPath = FindClipInfo(path);
    if (!clipPath.empty()) {
        std::vector<uint8_t> data;
        try {
            data = ReadWholeFile(clipPath);
        } catch (const FileError& error) {
            ShowMessage(error.Path() + ":\n" + error.Description());
            return false;
        }
        clip = std::make_unique<CLPI>();
        if (clip->Parse(data.data(), data.size()) <= 0) {
            ShowMessage("Stream parse error:\n" + clipPath);
            return false;
        }
        // Clip information whose application type is not 1 refuses the stream before the story
        // changes.
        if (clip->ClipInfo.ApplicationType != 1) {
            ShowMessage(Quoted(path) + "\r\nwrong m2ts type, cannot be added! ");
            return false;
        }
        // With clip information, the tracks come from the clip, and the clip start is the first
        // STC sequence's StartPTS doubled (0 when there is no sequence).
        AddTracksFromClip(*clip, ClipNumberOf(path), path, *tracks);
        // The PMT of the stream comes along for its private information.
        SRipTracks fromStream;
        // A failure here is no refusal: only the program map is taken from the stream.
        if (AddTracksForStream(path, false, fromStream))
            tracks->Pmt = std::move(fromStream.Pmt);
        tracks->ClipStart = clip->SequenceInfo.StcSequences.GetCount() > 0
                                ? uint64_t(clip->SequenceInfo.StcSequences.GetAt(0)->StartPTS) * 2
                                : 0;
    } else if (!AddTracksForStream(path, false, *tracks)) {
        return false;  // the stream's program map names no elementary stream
    } else {
        // Without clip information, the program map gives the tracks, and a short scan of the
        // stream's start adds the attributes; each track's attribute warning joins Warnings.
        DetectStreamAttributes(path, *tracks);
        for (const auto& track : tracks->Tracks)
            if (!track->AttributeWarning.empty())
                Warnings.push_back(track->AttributeWarning);
    }

    // From here on the story changes: the previous stream's entries and tracks go first.
    ResetStream();
    StreamTracks = std::move(*tracks);
    ClipInfoPath = clipPath;
    ClipInfo = std::move(clip);
    for (auto& track : StreamTracks.Tracks) {
        // Each track's output PID starts as its source PID, and the track on
        // CClpiObject::kPrimaryVideoPid is marked primary.
        track->PID = track->SourcePid;
        if (track->SourcePid == CClpiObject::kPrimaryVideoPid)
            track->Primary = true;
        // Tracks that are not offered stay in StreamTracks without an entry, which keeps
        // IsWholeStream false.
        if (!offerTracks)
            continue;
        SStoryTrack entry;
        entry.Track = track.get();
        entry.FromTransportStream = true;
        entry.Number = TrackCounter++;
        entry.OutputPid = track->SourcePid;
        entry.SourcePid = int(track->SourcePid);
        entry.File = path;
        TrackList.push_back(entry);
    }
    StreamPath = path;

    // A stream of the source disc's own STREAM folder is one of its clips.
    const std::string title = PathTitle(path);
    std::string sourceStreams;
    if (!sourceFolder.empty())
        sourceStreams = FindInFolderNoCase(sourceFolder, bdmv_names::kStream, true);
    // A stream counts as an existing clip only when its title is all digits and its folder is the
    // same folder, by identity, as the source disc's STREAM folder.
    ExistingClip =
        AllDigits(title) && !sourceStreams.empty() && IsSameFile(PathFolder(path), sourceStreams);
    if (ExistingClip)
        ClipNumber = LeadingValue(title);
    Files.push_back(path);
    return true;
}

// Leaves StreamPath, Files and TrackList alone; callers clear what belongs to them.
void CStoryObject::ResetReadyTracks() {
    ReadyTracks.clear();
    ReadyClipStart = 0;
    ReadyDuration = 0;
    container_.reset();
}

// StreamPath is not cleared here; each caller clears it when the stream itself goes.
void CStoryObject::ResetStream() {
    TrackList.erase(std::remove_if(TrackList.begin(), TrackList.end(),
                                   [](const SStoryTrack& t) { return t.FromTransportStream; }),
                    TrackList.end());
    StreamTracks.Tracks.clear();
    StreamTracks.Pmt.reset();
    StreamTracks.ClipStart = 0;
    ClipInfo.reset();
    ClipInfoPath.clear();
}

bool CStoryObject::RemoveFile(int position) {
    if (position < 0 || position >= int(Files.size()))
        return false;
    const std::string path = Files[size_t(position)];
    // Removing the container undoes both routes: stream entries and entries naming the container,
    // ready tracks, and file tracks whose files lie in the work folder, before that folder is
    // released.
    if (!ContainerPath.empty() && path == ContainerPath) {
        // The conversion goes (its stream file and its subtitles' graphics stream files), or
        // the ready tracks with their subtitles'.
        ResetStream();
        StreamPath.clear();
        TrackList.erase(std::remove_if(TrackList.begin(), TrackList.end(),
                                       [&](const SStoryTrack& t) { return t.File == path; }),
                        TrackList.end());
        ResetReadyTracks();
        const std::string folder = work_ ? work_->Path() : std::string();
        FileTracks.erase(std::remove_if(FileTracks.begin(), FileTracks.end(),
                                        [&](const std::unique_ptr<SRawTrack>& t) {
                                            return PathFolder(t->Source.FilePath) == folder;
                                        }),
                         FileTracks.end());
        ContainerPath.clear();
        AlwaysMultiplex = false;
        work_.reset();
    } else if (path == StreamPath) {
        ResetStream();
        StreamPath.clear();
        ExistingClip = false;
    } else {
        // For any other file, its entries and file tracks go. Then every ready track that no entry
        // points to any more goes, and the ready state is reset once none is left.
        TrackList.erase(std::remove_if(TrackList.begin(), TrackList.end(),
                                       [&](const SStoryTrack& t) {
                                           return !t.FromTransportStream && t.File == path;
                                       }),
                        TrackList.end());
        FileTracks.erase(std::remove_if(FileTracks.begin(), FileTracks.end(),
                                        [&](const std::unique_ptr<SRawTrack>& t) {
                                            return t->Source.FilePath == path;
                                        }),
                         FileTracks.end());
        ReadyTracks.erase(std::remove_if(ReadyTracks.begin(), ReadyTracks.end(),
                                         [&](const std::unique_ptr<SMuxTrack>& t) {
                                             return std::none_of(TrackList.begin(), TrackList.end(),
                                                                 [&](const SStoryTrack& entry) {
                                                                     return entry.Track == t.get();
                                                                 });
                                         }),
                          ReadyTracks.end());
        if (ReadyTracks.empty())
            ResetReadyTracks();
    }
    Files.erase(Files.begin() + position);
    return true;
}

bool CStoryObject::MoveFile(int from, int to) {
    const int count = int(Files.size());
    // Out-of-range positions and a move onto itself change nothing and return false.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    std::string moved = std::move(Files[size_t(from)]);
    Files.erase(Files.begin() + from);
    Files.insert(Files.begin() + to, std::move(moved));
    auto position = [this](const SStoryTrack& track) {
        return std::find(Files.begin(), Files.end(), track.File) - Files.begin();
    };
    // Entries are ordered by their file's new position, and the stable sort keeps each file's
    // tracks in their own order: with Files moved from [a, b, c] to [b, c, a], the tracks of b
    // come first. An entry whose file is not in Files sorts last.
    std::stable_sort(
        TrackList.begin(), TrackList.end(),
        [&](const SStoryTrack& a, const SStoryTrack& b) { return position(a) < position(b); });
    return true;
}

bool CStoryObject::CheckTracks(const std::string& prefix) const {
    int video = 0, audio = 0, subtitles = 0;
    for (const SStoryTrack& entry : TrackList) {
        // Only ticked, selectable entries count, and ig and other kinds are never counted at all.
        if (!entry.Checked || !entry.Selectable)
            continue;
        switch (TrackKindOf(entry.Track->GetCodingType())) {
            case TrackKind::video:
                ++video;
                break;
            case TrackKind::audio:
                ++audio;
                break;
            case TrackKind::pg:
                ++subtitles;
                break;
            default:
                break;
        }
    }
    // The prefix goes in front of the story's name, inside the quotes of each message.
    const std::string name = Quoted(prefix.empty() ? GetName() : prefix + GetName());
    if (video != 1) {
        ShowMessage(name + ": Primary video track must be one! ");
        return false;
    }
    if (audio > kMaxAudioTracks) {
        ShowMessage(name + ": Primary audio track count can not exceed 32! ");
        return false;
    }
    if (subtitles > kMaxSubtitleTracks) {
        ShowMessage(name + ": subtitle track count can not exceed 32! ");
        return false;
    }
    return true;
}

void CStoryObject::Clear() {
    Files.clear();
    TrackList.clear();
    ResetReadyTracks();
    ResetStream();
    StreamPath.clear();
    FileTracks.clear();
    ExistingClip = false;
    // AlwaysMultiplex is reset only when a container set it; otherwise it keeps its value.
    if (!ContainerPath.empty())
        AlwaysMultiplex = false;
    ContainerPath.clear();
    work_.reset();
}

bool CStoryObject::FirstVideoFormat(SVideoFormat& format) const {
    // The first ticked video entry in TrackList order gives the format; false when no video is
    // ticked.
    for (const SStoryTrack& entry : TrackList) {
        if (!entry.Checked || TrackKindOf(entry.Track->GetCodingType()) != TrackKind::video)
            continue;
        STREAM_INFO info;
        entry.Track->FillStreamInfo(info);
        format.CodingType = info.StreamCodingType;
        format.VideoFormat = info.VideoFormat;
        format.FrameRate = info.FrameRate;
        format.AspectRatio = info.AspectRatio;
        VideoFormatSize(info.VideoFormat, format.Width, format.Height);
        return true;
    }
    return false;
}

// --- building ---------------------------------------------------------------------------------

bool CStoryObject::IsWholeStream() const {
    if (StreamPath.empty())
        return false;
    int fromStream = 0;
    for (const SStoryTrack& entry : TrackList) {
        if (!entry.Checked)
            continue;
        // Any ticked entry from outside the stream, or a stream track given another output PID,
        // rules out a whole copy.
        if (!entry.FromTransportStream ||
            entry.OutputPid != int(static_cast<const SRipTrack*>(entry.Track)->SourcePid))
            return false;
        ++fromStream;
    }
    // Every stream track must be ticked: of a stream's three tracks, two ticked gives false.
    return fromStream == int(StreamTracks.Tracks.size());
}

int CStoryObject::OutputClipNumber() const {
    // A clip of the source disc that is not copied whole is built under NewClipNumber, so the
    // disc's own clip keeps its number.
    if (ExistingClip && !IsWholeStream())
        return NewClipNumber;
    return ClipNumber;
}

std::vector<std::string> CStoryObject::Inputs() const {
    // ClipInfoPath is pushed even when it is empty, and WouldOverwriteInput skips empty entries.
    std::vector<std::string> inputs = Files;
    inputs.push_back(ClipInfoPath);
    for (const auto& track : FileTracks) inputs.push_back(track->Source.CompanionPath);
    return inputs;
}

int CStoryObject::BuildStory(const std::string& destination, const ProgressCallback& progress) {
    const bool anyChecked = std::any_of(TrackList.begin(), TrackList.end(),
                                        [](const SStoryTrack& t) { return t.Checked; });
    // With nothing ticked, the build succeeds at once and nothing below runs.
    if (!anyChecked)
        return resultSuccess;
    // The Output paths are cleared before building, and both build routes set them only on
    // success.
    OutputStreamPath.clear();
    OutputClipInfoPath.clear();
    OutputBackupClipInfoPath.clear();
    RemultiplexReason.clear();
    // A stream file of the disc itself stays where it is; one from elsewhere is copied whole
    // only when it keeps every rule of a disc's stream file (or when asked to be kept as it is).
    if (IsWholeStream() && !AlwaysMultiplex &&
        (ExistingClip || CopyAsItIs || KeepsTheRules(progress)))
        return CopyWholeStream(destination, progress);
    const int result = Remultiplex(destination, progress);
    // Container warnings are taken after every multiplexing, whatever its result.
    TakeContainerWarnings();
    return result;
}

void CStoryObject::TakeContainerWarnings() {
    if (!container_)
        return;
    for (const std::string& warning : container_->Warnings)
        if (std::find(Warnings.begin(), Warnings.end(), warning) == Warnings.end())
            Warnings.push_back(warning);
}

bool CStoryObject::KeepsTheRules(const ProgressCallback& progress) {
    progress.Title("Checking");
    progress.Status(PathFileName(StreamPath));
    VerifyReport report;
    try {
        CFile file;
        file.OpenOrRaise(StreamPath, CFile::modeRead);
        report = VerifyStreamFile(file);
    } catch (const FileError&) {
        // When the file cannot be opened, the copy is tried anyway and reports the failure itself.
        return true;  // the copy reports what is wrong with the file
    }
    if (report.Ok())
        return true;
    std::string broken;
    // The names of the broken rules are joined with ", " in report order, for RemultiplexReason.
    for (const VerifyRule& rule : report.rules)
        if (!rule.ok)
            broken += (broken.empty() ? "" : ", ") + rule.rule;
    RemultiplexReason = StreamPath +
                        ": the stream file breaks the rules of a disc's stream file (" + broken +
                        "), so it is multiplexed again instead of copied whole.";
    return false;
}

int CStoryObject::GenerateClipInfo(const ProgressCallback& progress) {
    CFile stream;
    FileError error(StreamPath, 0);
    if (!stream.Open(StreamPath, CFile::modeRead, &error)) {
        ShowMessage(StreamPath + ":\n" + error.Description());
        return resultError;
    }
    progress.Title("Building clpi...");
    try {
        std::unique_ptr<CLPI> clip;
        const int result = MakeClipInfo(StreamTracks, stream, &clip, progress);
        // A cancel is returned without a message, and ClipInfo keeps its old value unless the scan
        // succeeded. ClipInfoPath stays empty, which CopyWholeStream uses to tell a generated clip
        // from a read one.
        if (result == resultError)
            ShowMessage(StreamPath + ":\nThe stream file could not be scanned. ");
        if (result != resultSuccess)
            return result;
        ClipInfo = std::move(clip);
        return resultSuccess;
    } catch (const FileError& failure) {
        ShowMessage(failure.Path() + ":\n" + failure.Description());
        return resultError;
    }
}

bool CStoryObject::OutputClipPaths(const std::string& destination, std::string& stream,
                                   std::string& clip, std::string& backup,
                                   bool sameFileIsKept) const {
    const int number = OutputClipNumber();
    // Only the stream path can fail for a number; the clip and backup builders' results are not
    // checked.
    if (!NumberedPath(destination, number, "clip", stream, StreamPathOf))
        return false;
    ClipInfoPathOf(destination, number, clip);
    vx::ClipInfoPath(destination, number, true, backup);
    const std::vector<std::string> inputs = Inputs();
    // When the destination stream or clip is the story's own file, that one is not checked, and
    // CopyFileSafely then leaves it as it is. The backup is always checked.
    const bool keepStream = sameFileIsKept && IsSameFile(stream, StreamPath);
    const bool keepClip = sameFileIsKept && IsSameFile(clip, ClipInfoPath);
    return (keepStream || !WouldOverwriteInput(stream, inputs)) &&
           (keepClip || !WouldOverwriteInput(clip, inputs)) && !WouldOverwriteInput(backup, inputs);
}

bool CStoryObject::TrackLanguagesChanged() const {
    return std::any_of(TrackList.begin(), TrackList.end(), [](const SStoryTrack& track) {
        return track.FromTransportStream &&
               static_cast<const SRipTrack*>(track.Track)->LanguageChanged();
    });
}

// The first three characters of each changed track's language go into every clip stream record on
// the same source PID.
void CStoryObject::ApplyTrackLanguages(CLPI& clip) const {
    for (const SStoryTrack& track : TrackList) {
        const auto* rip = static_cast<const SRipTrack*>(track.Track);
        if (!track.FromTransportStream || !rip->LanguageChanged())
            continue;
        const std::string code = rip->GetLanguageText();
        for (STREAM_INFO* info : clip.ProgramInfo.Streams.Records())
            if (info->StreamPID == rip->SourcePid)
                std::copy(code.begin(), code.begin() + 3, info->LanguageCode.begin());
    }
}

int CStoryObject::CopyWholeStream(const std::string& destination,
                                  const ProgressCallback& progress) {
    // A stream without clip information gets one made from a scan; it is written into the
    // destination only, never beside the user's stream file.
    const bool generated = ClipInfoPath.empty();
    // A generated clip exists only in ClipInfo until it is written into the destination below.
    if (generated) {
        if (int result = GenerateClipInfo(progress); result != resultSuccess)
            return result;
    }
    // Key points are checked whether the clip information was read or generated.
    if (!HasKeyPoints(*ClipInfo)) {
        ShowNoKeyPoint(generated ? StreamPath : ClipInfoPath);
        return resultError;
    }
    // A clip of the source disc is used in place: nothing is copied, and the outputs name the
    // source's own files.
    if (ExistingClip) {
        OutputStreamPath = StreamPath;
        OutputClipInfoPath = ClipInfoPath;
        return resultSuccess;
    }

    // The stream and its clip information may already be the destination's own files (a story
    // made from the destination's clip under its own number): those stay as they are.
    std::string stream, clip, backup;
    if (!OutputClipPaths(destination, stream, clip, backup, true))
        return resultError;

    progress.Title("Copying");
    // The stream is copied first; when it is already the destination's own file, CopyFileSafely
    // does nothing.
    if (int result = CopyFileSafely(StreamPath, stream, progress); result != resultSuccess)
        return result;
    // Languages chosen for the stream's tracks go into the copy's clip information, which
    // players read them from (the stream's own program map keeps the source's).
    const bool relabelled = !generated && TrackLanguagesChanged();
    std::vector<uint8_t> image;
    // There are three cases: a generated clip is built from memory; a relabelled one is parsed
    // again from ClipInfo's image, so that ClipInfo itself keeps the source's languages; an
    // unchanged one is copied file to file.
    if (generated) {
        image = ImageOf(*ClipInfo);
    } else if (relabelled) {
        CLPI copy;
        const std::vector<uint8_t> source = ImageOf(*ClipInfo);
        if (copy.Parse(source.data(), source.size()) <= 0) {
            ShowMessage("Stream parse error:\n" + ClipInfoPath);
            return resultError;
        }
        ApplyTrackLanguages(copy);
        image = ImageOf(copy);
    }
    if (generated || relabelled) {
        if (!WriteImageSafely(clip, image))
            return resultError;
    } else if (int result = CopyFileSafely(ClipInfoPath, clip); result != resultSuccess) {
        return result;
    }
    // The backup is copied from the clip information just written, so both files hold the same
    // bytes.
    if (int result = CopyFileSafely(clip, backup); result != resultSuccess)
        return result;
    OutputStreamPath = stream;
    OutputClipInfoPath = clip;
    OutputBackupClipInfoPath = backup;
    return resultSuccess;
}

int CStoryObject::Remultiplex(const std::string& destination, const ProgressCallback& progress) {
    std::string stream, clip, backup;
    if (!OutputClipPaths(destination, stream, clip, backup, false))
        return resultError;

    MuxTrackList all;
    int order = 0;
    std::vector<SRipTrack*> scanned;
    // Every stream track is disabled first, so that only ticked ones are enabled, ordered in
    // TrackList order, and given attributes after the scan.
    for (auto& track : StreamTracks.Tracks) track->Enabled = false;
    for (const SStoryTrack& entry : TrackList) {
        if (!entry.Checked)
            continue;
        entry.Track->Enabled = true;
        entry.Track->Order = order++;
        // Stream tracks take their chosen output PID; tracks from other files keep the PID they
        // have.
        if (entry.FromTransportStream)
            entry.Track->PID = entry.OutputPid;
        all.push_back(entry.Track);
    }

    // The ready tracks' clip start is set first, and a start found from the stream below replaces
    // it.
    if (ReadyClipStart != 0)
        SetClipStartTime(ReadyClipStart);
    // The tracks of the stream file are found by a scan of it; the elementary streams then
    // start where the stream's clip starts.
    if (!StreamPath.empty() && std::any_of(TrackList.begin(), TrackList.end(), [](auto& t) {
            return t.Checked && t.FromTransportStream;
        })) {
        CFile source;
        FileError error(StreamPath, 0);
        if (!source.Open(StreamPath, CFile::modeRead, &error)) {
            ShowMessage(StreamPath + ":\n" + error.Description());
            return resultError;
        }
        try {
            progress.Title("Parsing");
            const int result = ScanClip(StreamTracks.Pointers(), source, 0, -1, progress);
            if (result == resultError)
                ShowMessage(StreamPath + ":\nThe stream file holds no whole source packet. ");
            if (result != resultSuccess)
                return result;
            for (auto& track : StreamTracks.Tracks)
                if (track->Enabled)
                    DetectAttributes(*track, source);
            // The start comes from the clip information's first STC sequence (doubled) when there
            // is one, otherwise from the stream's first timestamps; a zero start leaves the clip
            // start as it was.
            uint64_t start = 0;
            if (ClipInfo && ClipInfo->SequenceInfo.StcSequences.GetCount() > 0)
                start = uint64_t(ClipInfo->SequenceInfo.StcSequences.GetAt(0)->StartPTS) * 2;
            else if (const auto stamps = FirstTimeStamps(source))
                start = stamps->PTS;
            if (start != 0)
                SetClipStartTime(int64_t(start));
        } catch (const FileError& failure) {
            ShowMessage(failure.Path() + ":\n" + failure.Description());
            return resultError;
        }
    }

    MuxTrackList tracks;
    // AssignPids returns the final track list, and the PIDs collected from it decide the
    // application type.
    if (!AssignPids(all, &tracks))
        return resultError;
    std::vector<int> pids;
    for (const SMuxTrack* track : tracks) pids.push_back(track->PID);
    CMuxer muxer;
    muxer.SetOutput(stream, clip);
    muxer.SetUltraHdDisc(UltraHd);
    if (StreamTracks.Pmt && StreamTracks.Pmt->PrivateInfoDescriptor)
        muxer.SetPrivateInfo(*StreamTracks.Pmt->PrivateInfoDescriptor);
    // An Ultra HD disc's clip (HEVC video) is read faster than an HD disc's.
    const bool hevc = std::any_of(tracks.begin(), tracks.end(), [](const SMuxTrack* track) {
        return track->GetCodingType() == coding::kHevc;
    });
    // HEVC takes UltraHdRate when that is set, otherwise kUltraHdMuxRate; everything else takes
    // kRemuxRate.
    const uint32_t rate = hevc ? (UltraHdRate != 0 ? UltraHdRate : kUltraHdMuxRate) : kRemuxRate;
    if (!muxer.Init(rate, tracks, ApplicationType(pids, rate), 0))
        return resultError;
    if (int result = muxer.Mux(progress); result != resultSuccess)
        return result;
    // A multiplexed clip without key points is removed again, stream and clip information both.
    if (!HasKeyPoints(muxer.ClipInfo())) {
        RemoveWrittenFiles({stream, clip});
        ShowNoKeyPoint(stream);
        return resultError;
    }
    // A failed backup copy also removes the stream and the clip information just written.
    if (int result = CopyFileSafely(clip, backup); result != resultSuccess) {
        RemoveWrittenFiles({stream, clip});
        return result;
    }
    OutputStreamPath = stream;
    OutputClipInfoPath = clip;
    OutputBackupClipInfoPath = backup;
    return resultSuccess;
}

std::unique_ptr<PLAY_ITEM> CStoryObject::MakePlayItem() const {
    std::vector<uint8_t> data;
    try {
        // OutputClipInfoPath is set only by a successful build, so this must follow BuildStory.
        data = ReadWholeFile(OutputClipInfoPath);
    } catch (const FileError& error) {
        ShowMessage(error.Path() + ":\n" + error.Description());
        return nullptr;
    }
    CLPI clip;
    if (clip.Parse(data.data(), data.size()) <= 0) {
        ShowMessage("Stream parse error:\n" + OutputClipInfoPath);
        return nullptr;
    }
    const STC_INFO* sequence = clip.SequenceInfo.StcSequences.GetAt(0);
    if (sequence == nullptr) {
        ShowMessage(OutputClipInfoPath +
                    ":\nThe clip information describes no "
                    "system-time-clock sequence: the clip cannot be "
                    "played. ");
        return nullptr;
    }
    auto item = std::make_unique<PLAY_ITEM>();
    // The clip's name is made from the number that the clip information file's title starts with.
    item->ClipInformationFileName = ClipNameFromNumber(LeadingValue(PathTitle(OutputClipInfoPath)));
    item->ClipCodecIdentifier = kDefaultCodecId;
    item->ConnectionCondition = 1;
    // The item spans the first STC sequence, from its start to its end.
    item->InTime = sequence->StartPTS;
    item->OutTime = sequence->EndPTS;
    SRipTracks tracks;
    // The stream table lists every stream the clip information describes, each with its PID,
    // coding type and attributes.
    AddTracksFromClip(clip, 0, {}, tracks);
    for (const auto& track : tracks.Tracks) {
        STREAM_ATTRIBUTES attributes;
        track->FillStreamAttributes(attributes);
        SStreamDesc stream;
        stream.pid = uint16_t(track->SourcePid);
        stream.codingType = track->GetCodingType();
        stream.attributes = attributes.bytes;
        item->Stn.AddStream(stream);
    }
    return item;
}

int CMplsStoryObject::BuildStory(const std::string& destination, const ProgressCallback& progress) {
    if (int result = CStoryObject::BuildStory(destination, progress); result != resultSuccess)
        return result;
    OutputPlaylistPath.clear();
    // Building a disc clip of the source in place sets OutputClipInfoPath too, so that clip also
    // gets a playlist.
    if (OutputClipInfoPath.empty())
        return resultSuccess;  // nothing ticked: no clip, no playlist
    std::unique_ptr<PLAY_ITEM> item = MakePlayItem();
    if (!item) {
        ShowMessage(Quoted(GetName()) +
                    ": the play item of the story's clip could not be made: "
                    "no playlist was written. ");
        return resultError;
    }
    std::string path, backup;
    if (!NumberedPath(destination, PlaylistNumber, "playlist", path, PlaylistPathOf))
        return resultError;
    PlaylistPath(destination, PlaylistNumber, true, backup);
    // Both the playlist and its backup are checked against the story's inputs before anything is
    // written.
    if (WouldOverwriteInput(path, Inputs()) || WouldOverwriteInput(backup, Inputs()))
        return resultError;
    MPLS playlist;
    MakeSingleItemPlaylist(playlist, std::move(item));
    if (UltraHd)
        playlist.VersionNumber = "0300";
    std::vector<uint8_t> image;
    // Build returning 0 means the playlist could not be encoded, and nothing is written.
    if (playlist.Build(&image) == 0) {
        ShowMessage(path + ":\nThe playlist does not fit its format. ");
        return resultError;
    }
    // The main file is written before the backup, and OutputPlaylistPath is set only once both are
    // written.
    if (!WriteImageSafely(path, image) || !WriteImageSafely(backup, image))
        return resultError;
    OutputPlaylistPath = path;
    return resultSuccess;
}

}  // namespace vx
