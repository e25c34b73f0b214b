#include "project/new_disc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "bdmv/clpi.h"
#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "bdmv/nav_command.h"
#include "foundation/file.h"
#include "foundation/paths.h"
#include "foundation/temp_folder.h"
#include "mux/es_attributes.h"
#include "mux/muxer.h"
#include "project/safe_files.h"
#include "project/story.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

std::string WithoutTrailingSlash(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folders a disc's BDMV folder holds, made empty.
bool MakeDiscFolders(const std::string& bdmv) {
    for (const char* sub :
         {"", "/STREAM", "/CLIPINF", "/PLAYLIST", "/AUXDATA", "/BDJO", "/JAR", "/META", "/BACKUP",
          "/BACKUP/CLIPINF", "/BACKUP/PLAYLIST", "/BACKUP/BDJO"}) {
        std::error_code error;
        fs::create_directories(bdmv + sub, error);
        if (error) {
            ShowMessage(bdmv + sub + ":\n" + error.message());
            return false;
        }
    }
    return true;
}

// The index of an Ultra HD disc: what its first title shows first, the kinds of video its titles
// hold, its size class by the rate its clips are read at.
SUltraHdIndex UltraHdIndexOf(const std::vector<SConvertedContainer>& probes, uint32_t rate) {
    SUltraHdIndex disc;
    disc.SizeClass = rate > 82000000 ? 5 : 2;
    disc.Has4k = false;
    disc.VideoKinds = 0;
    for (const SConvertedContainer& probe : probes) {
        disc.Has4k = disc.Has4k || (probe.Width == 3840 && probe.Height == 2160);
        disc.VideoKinds |= (probe.HevcRangeAndColour >> 4) == 1 ? 2 : 1;
    }
    const SConvertedContainer& first = probes.front();
    disc.InitialDynamicRange = uint8_t(first.HevcRangeAndColour >> 4);
    disc.VideoFormat = first.Width == 3840 ? 8 : first.Height == 720 ? 5 : 6;
    for (const SContainerTrack& track : first.Tracks)
        if (track.TrackKind == SContainerTrack::video)
            disc.FrameRate = FrameRateCodeOf(track.AusPerSecond);
    return disc;
}

bool WriteDatabase(const std::string& bdmv, INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects) {
    std::vector<uint8_t> indexImage, objectsImage;
    std::string path;
    if (index.Build(&indexImage) == 0 || objects.Build(&objectsImage) == 0) {
        ShowMessage(bdmv + ":\nThe index or the movie objects do not fit their format. ");
        return false;
    }
    for (bool backup : {false, true}) {
        if (!IndexPath(bdmv, backup, path) || !WriteImageSafely(path, indexImage))
            return false;
        if (!MovieObjectPath(bdmv, backup, path) || !WriteImageSafely(path, objectsImage))
            return false;
    }
    return true;
}

bool AddObject(MOVIE_OBJECT_BDMV& objects, const std::vector<std::string>& program, bool resume) {
    MOVIE_OBJECT* object = objects.MovieObjects.Add();
    object->ResumeIntentionFlag = resume ? 1 : 0;
    for (const std::string& line : program)
        if (!AppendCommand(object->Commands, line)) {
            ShowMessage("The command \"" + line + "\" does not assemble. ");
            return false;
        }
    return true;
}

// First play and the top menu play title 1; title n plays playlist n and goes on to the next
// title, the last one ends.
bool MakeProgram(int titles, INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects) {
    index.FirstPlayback.ObjectType = TI::kHdmv;
    index.FirstPlayback.MovieObjectId = 0;
    index.TopMenu.ObjectType = TI::kHdmv;
    index.TopMenu.MovieObjectId = 1;
    if (!AddObject(objects, {"JumpTitle 1"}, false) || !AddObject(objects, {"JumpTitle 1"}, false))
        return false;
    for (int n = 1; n <= titles; ++n) {
        std::vector<std::string> program{"PlayPlaylist " + std::to_string(n)};
        if (n < titles)
            program.push_back("JumpTitle " + std::to_string(n + 1));
        if (!AddObject(objects, program, true))
            return false;
        TI title;
        title.ObjectType = TI::kHdmv;
        title.MovieObjectId = uint16_t(1 + n);
        index.Titles.Add(title);
    }
    return true;
}

// What a step that gave up returns: a step stopped by the callback shows no message of its own
// (the analysis of a graphics stream file, say), and the run is then cancelled, not failed.
int FailedOrCancelled(const ProgressCallback& progress) {
    return progress.HideBar() ? resultError : resultCancelled;
}

// Where a player can start the clip's video (45 kHz): the times of its EP map's key pictures, as
// the map stores them.
std::vector<int64_t> VideoEntryTimes(const std::string& clipInfoPath) {
    std::vector<int64_t> times;
    CLPI clip;
    try {
        const std::vector<uint8_t> data = ReadWholeFile(clipInfoPath);
        if (clip.Parse(data.data(), data.size()) <= 0)
            return times;
    } catch (const FileError&) {
        return times;
    }
    for (const STREAM_PID_ENTRY* stream : clip.Cpi.EpMap.Children())
        if (stream->EpStreamType == 1) {
            for (const KEY_POINT_INFO* point : stream->KeyPoints.Records())
                times.push_back(int64_t(point->PresentationTime / 2));
            break;
        }
    std::sort(times.begin(), times.end());
    return times;
}

// A chapter starts at the key picture nearest its time, when one is within half a second: a
// player enters the video only there, and a mark a few milliseconds before a key picture (a
// chapter of a file at 1.000 s, its picture at 1.001 s) would start at the key picture before.
int64_t NearestEntry(const std::vector<int64_t>& entries, int64_t at) {
    constexpr int64_t kHalfSecond = 22500;
    const auto after = std::lower_bound(entries.begin(), entries.end(), at);
    int64_t best = at, distance = kHalfSecond + 1;
    if (after != entries.end() && *after - at < distance)
        best = *after, distance = *after - at;
    if (after != entries.begin() && at - *std::prev(after) < distance)
        best = *std::prev(after);
    return best;
}

// Clip n and playlist n from one video file, its tracks read straight from it while they are
// multiplexed; the file's chapters become entry marks.
int BuildTitle(const std::string& bdmv, int number, const std::string& input,
               const SConvertedContainer& converted, std::vector<std::unique_ptr<SMuxTrack>> tracks,
               bool ultraHd, uint32_t ultraHdRate, const ProgressCallback& progress) {
    CStoryObject story;
    story.SetName(PathFileName(input));
    story.ClipNumber = number;
    story.UltraHd = ultraHd;
    story.UltraHdRate = ultraHdRate;
    story.AddReadyTracks(std::move(tracks), input, converted.ClipStart);
    for (const SConvertedContainer::Subtitle& subtitle : converted.Subtitles)
        if (!story.AddFile(subtitle.Path, true, progress, &bdmv))
            return FailedOrCancelled(progress);
    if (!story.CheckTracks())
        return resultError;
    if (const int result = story.BuildStory(bdmv, progress); result != resultSuccess)
        return result;
    std::unique_ptr<PLAY_ITEM> item = story.MakePlayItem();
    if (!item)
        return resultError;
    const uint32_t in = item->InTime, out = item->OutTime;
    MPLS playlist;
    MakeSingleItemPlaylist(playlist, std::move(item));
    if (ultraHd)
        playlist.VersionNumber = "0300";
    const std::vector<int64_t> entries = VideoEntryTimes(story.OutputClipInfoPath);
    for (const SChapter& chapter : converted.Chapters) {
        const int64_t at = NearestEntry(entries, int64_t(in) + chapter.Start / 2);
        if (chapter.Start <= 0 || at <= int64_t(in) || at >= int64_t(out))
            continue;
        PLAY_MARK mark;
        mark.MarkType = 1;
        mark.MarkTimeStamp = uint32_t(at);
        playlist.PlayListMarks.Add(mark);
    }
    std::vector<uint8_t> image;
    if (playlist.Build(&image) == 0) {
        ShowMessage(bdmv + ":\nThe playlist does not fit its format. ");
        return resultError;
    }
    std::string path;
    for (bool backup : {false, true})
        if (!PlaylistPath(bdmv, number, backup, path) || !WriteImageSafely(path, image))
            return resultError;
    return resultSuccess;
}

// The folders a run makes on the way to the disc's (the X of X/BDMV, and the folders above it
// that were missing), removed again when it ends without a disc: deepest first, and only while
// empty, so that nothing another program put there meanwhile goes.
class CMadeFolders {
public:
    CMadeFolders() = default;
    CMadeFolders(const CMadeFolders&) = delete;
    CMadeFolders& operator=(const CMadeFolders&) = delete;
    ~CMadeFolders() {
        if (!keep_)
            for (auto at = made_.rbegin(); at != made_.rend(); ++at) ::rmdir(at->c_str());
    }
    // Makes folder and whatever of its path is missing, as mkdir -p does.
    bool Make(const fs::path& folder) {
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path())
                break;
        }
        for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
            if (::mkdir(at->c_str(), 0777) == 0) {
                made_.push_back(at->string());
            } else if (errno != EEXIST) {
                ShowMessage(at->string() + ":\n" +
                            std::error_code(errno, std::generic_category()).message());
                return false;
            }
        }
        return true;
    }
    void Keep() { keep_ = true; }

private:
    std::vector<std::string> made_;
    bool keep_ = false;
};

// Progress of one step among count, passed on as a share of the whole.
struct StepProgress {
    const ProgressCallback* outer = nullptr;
    int step = 0, steps = 1;
    static bool Forward(void* context, const ProgressRecord& record) {
        auto* self = static_cast<StepProgress*>(context);
        if (record.status != ProgressRecord::percent)
            return self->outer->Report(record);
        return self->outer->Percent((self->step * 100 + record.percentDone) / self->steps);
    }
    ProgressCallback Callback() { return {&StepProgress::Forward, this}; }
};

}  // namespace

bool ProbeVideos(const std::vector<std::string>& inputs, SContainerOptions& conversion,
                 std::vector<SConvertedContainer>& probes) {
    probes.assign(inputs.size(), {});
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!ProbeContainer(inputs[i], probes[i], conversion))
            return false;
    if (conversion.UltraHd ||
        std::none_of(probes.begin(), probes.end(),
                     [](const SConvertedContainer& p) { return p.UltraHdVideo; }))
        return true;
    // An Ultra HD disc keeps HEVC as it is: every file is planned again for it.
    conversion.UltraHd = true;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!ProbeContainer(inputs[i], probes[i], conversion))
            return false;
    return true;
}

SFitChoice ChooseFitRate(const std::vector<SConvertedContainer>& probes, uint64_t capacity) {
    std::vector<SFitTitle> titles;
    for (const SConvertedContainer& probe : probes) {
        SFitTitle title;
        title.Seconds = double(probe.Duration) / 90000;
        for (const SContainerTrack& track : probe.Tracks) {
            if (track.TrackKind == SContainerTrack::video) {
                title.FrameRate = track.AusPerSecond;
                // Kept video whose rate nobody says counts as a megabit: the disc then shows
                // whether it fits when made.
                if (track.Kept)
                    title.KeptVideoRate = std::max<int64_t>(track.BitRate, 1000000);
            } else if (track.TrackKind == SContainerTrack::audio) {
                title.Audio.push_back({track.BitRate, track.AusPerSecond});
            } else {
                ++title.Subtitles;
            }
        }
        titles.push_back(title);
    }
    return ChooseVideoRate(titles, capacity);
}

bool ResolveNewDiscDestination(const std::string& named, std::string& bdmv) {
    const std::string folder = WithoutTrailingSlash(named);
    if (folder.empty()) {
        ShowMessage("No destination folder was named: nothing was written. ");
        return false;
    }
    const bool namedBdmv = EqualsNoCase(PathFileName(folder), "BDMV");
    const std::string target = namedBdmv ? folder : folder + "/BDMV";
    if (FileExists(folder) && !FolderExists(folder)) {
        ShowMessage(folder + ":\nThis is a file, not a folder: nothing was written. ");
        return false;
    }
    std::error_code error;
    if (FolderExists(folder) && !fs::is_empty(folder, error)) {
        ShowMessage(folder +
                    ":\nThis folder holds something already: nothing was written. A new disc "
                    "goes into a folder that does not exist yet or is empty. ");
        return false;
    }
    bdmv = target;
    return true;
}

int MakeDiscFromVideos(const std::string& destination, const std::vector<std::string>& inputs,
                       const SNewDiscOptions& options, const ProgressCallback& progress,
                       std::string* bdmvMade, std::vector<std::string>* warnings) {
    // The files' streams, found once for all their openings, are not kept past the disc.
    struct Forget {
        ~Forget() { ForgetAnalysedFiles(); }
    } forget;
    if (inputs.empty()) {
        ShowMessage("No video file was given: nothing was written. ");
        return resultError;
    }
    if (inputs.size() > size_t(INDEX_BDMV::kMaxTitles)) {
        ShowMessage(std::to_string(inputs.size()) +
                    " video files were given: a disc holds at most " +
                    std::to_string(INDEX_BDMV::kMaxTitles) +
                    " titles, one per file. Nothing was written. ");
        return resultError;
    }
    std::string bdmv;
    if (!ResolveNewDiscDestination(destination, bdmv))
        return resultError;
    // Every file is checked before anything is written or converted.
    std::vector<SConvertedContainer> probes;
    SContainerOptions conversion = options.Conversion;
    if (!ProbeVideos(inputs, conversion, probes))
        return resultError;
    const uint32_t ultraHdRate = options.UltraHdRate != 0 ? options.UltraHdRate : kUltraHdMuxRate;
    if (options.FitBytes > 0) {
        const SFitChoice fit = ChooseFitRate(probes, options.FitBytes);
        if (!fit.Fits) {
            ShowMessage("The videos do not fit " + std::to_string(options.FitBytes) +
                        " bytes: the disc would take " + std::to_string(fit.Bytes) +
                        " bytes with the converted video at its lowest rate (" +
                        std::to_string(kMinFitRate / 1000) +
                        " kbit/s) and the kept video at its own (--video convert converts it "
                        "too). Nothing was written. ");
            return resultError;
        }
        conversion.VideoEncoding.Bitrate = fit.VideoRate;
    }
    // The whole disc is made in a folder beside the one named, renamed into place at the end.
    const std::string named = WithoutTrailingSlash(destination);
    // A hidden folder beside it, on the same file system, named after it.
    const fs::path namedPath(named);
    const std::string parent = namedPath.has_parent_path() ? namedPath.parent_path().string() : ".";
    const std::string prefix = "." + namedPath.filename().string() + ".new-";
    // What runs that were killed left there goes first; a run still going keeps its folder.
    CTemporaryFolder::RemoveStale(parent, prefix);
    CMadeFolders madeFolders;
    if (!madeFolders.Make(parent))
        return resultError;
    CTemporaryFolder building;
    if (!building.MakeIn(parent, prefix) || !building.Lock() || !building.SetModeAsMade())
        return resultError;
    const bool namedBdmv = EqualsNoCase(PathFileName(named), "BDMV");
    const std::string newBdmv = namedBdmv ? building.Path() : building.Path() + "/BDMV";
    const std::string work = building.Path() + (namedBdmv ? "/.work" : "/work");
    if (!MakeDiscFolders(newBdmv))
        return resultError;

    StepProgress step{&progress, 0, int(inputs.size())};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int number = int(i) + 1;
        const std::string folder = work + "/" + std::to_string(number);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            ShowMessage(folder + ":\n" + error.message());
            return resultError;
        }
        progress.Title("Converting " + PathFileName(inputs[i]));
        SConvertedContainer converted;
        std::vector<std::unique_ptr<SMuxTrack>> tracks;
        step.step = int(i);
        int result =
            OpenContainerTracks(inputs[i], folder, conversion, converted, tracks, step.Callback());
        if (result != resultSuccess)
            return result;
        result = BuildTitle(newBdmv, number, inputs[i], converted, std::move(tracks),
                            conversion.UltraHd, ultraHdRate, step.Callback());
        // The tracks name what they left out while they were read.
        if (warnings)
            warnings->insert(warnings->end(), converted.Warnings.begin(), converted.Warnings.end());
        if (result != resultSuccess)
            return result;
        fs::remove_all(folder, error);
    }
    std::error_code error;
    fs::remove_all(work, error);

    INDEX_BDMV index;
    MOVIE_OBJECT_BDMV objects;
    if (!MakeProgram(int(inputs.size()), index, objects))
        return resultError;
    if (conversion.UltraHd) {
        SetUltraHdIndex(index, UltraHdIndexOf(probes, ultraHdRate));
        objects.VersionNumber = "0300";
    }
    if (!WriteDatabase(newBdmv, index, objects))
        return resultError;
    if (!progress.Percent(100))
        return resultCancelled;

    // The disc appears whole: an empty folder under the name is replaced, none is made.
    if (FolderExists(named) && !fs::is_empty(named, error)) {
        ShowMessage(named +
                    ":\nThis folder was filled while the disc was made: nothing was "
                    "written. ");
        return resultError;
    }
    if (FolderExists(named))
        fs::remove(named, error);
    const int fault = InjectedFileFault(FileStep::rename, named);
    if (fault != 0 || std::rename(building.Path().c_str(), named.c_str()) != 0) {
        const int error = fault != 0 ? fault : errno;
        ShowMessage(named + ":\n" + std::error_code(error, std::generic_category()).message());
        return resultError;
    }
    building.Keep();
    madeFolders.Keep();
    if (bdmvMade)
        *bdmvMade = bdmv;
    return resultSuccess;
}

}  // namespace vx
