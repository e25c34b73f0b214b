#include "project/new_disc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "bdmv/clpi.h"
#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "bdmv/nav_command.h"
#include "foundation/file.h"
#include "foundation/made_folders.h"
#include "foundation/paths.h"
#include "foundation/temp_folder.h"
#include "image/udf_writer.h"
#include "mux/es_attributes.h"
#include "mux/muxer.h"
#include "project/build_record.h"
#include "project/menu_make.h"
#include "project/project.h"
#include "project/project_file.h"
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

namespace {

// What a run put in its final place, removed again unless the run ends well: a folder or file
// is removed only while it is the one the run put there (the same device and inode).
struct SPlaced {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
};

bool Identify(const std::string& path, SPlaced& placed) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    placed = {path, info.st_dev, info.st_ino};
    return true;
}

bool StillPlaced(const SPlaced& placed) {
    struct stat info;
    return ::lstat(placed.Path.c_str(), &info) == 0 && info.st_dev == placed.Device &&
           info.st_ino == placed.Inode;
}

void RemovePlaced(const std::vector<SPlaced>& placed) {
    std::error_code ignored;
    for (const SPlaced& entry : placed)
        if (StillPlaced(entry))
            fs::remove_all(entry.Path, ignored);
}

// The journal of a run's last steps, in its work folder: every output it is about to put in
// place, in order, with the identity it has under its work name (a rename keeps it). A run
// killed among those steps leaves a journal whose last output is not in place: the next run
// removes those that are. One whose last output is in place ended well.
constexpr const char* kJournalName = "placing";

std::string JournalText(const std::vector<SPlaced>& outputs) {
    std::string text;
    for (const SPlaced& output : outputs)
        text += std::to_string(output.Device) + " " + std::to_string(output.Inode) + " " +
                output.Path + "\n";
    return text;
}

std::vector<SPlaced> ReadJournal(const std::string& path) {
    std::vector<SPlaced> outputs;
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const FileError&) {
        return outputs;
    }
    const std::string text(bytes.begin(), bytes.end());
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a line without its end was not written whole
        const std::string line = text.substr(start, end - start);
        unsigned long long device = 0, inode = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%llu %llu %n", &device, &inode, &used) == 2 && used > 0 &&
            size_t(used) < line.size())
            outputs.push_back({line.substr(size_t(used)), dev_t(device), ino_t(inode)});
    }
    return outputs;
}

// Undoes what a killed run put in place, from its journal, unless it ended well.
void RollBackKilledRun(const std::string& folder) {
    const std::vector<SPlaced> outputs = ReadJournal(folder + "/" + kJournalName);
    if (!outputs.empty() && !StillPlaced(outputs.back()))
        RemovePlaced(outputs);
}

// Refuses what is not a file to read a video from: a FIFO or a device would keep the run
// waiting for a writer, or read without end.
bool InputsAreFiles(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            ShowMessage(input + ":\nThis is " + FileKindText(status.type()) +
                        ", not a video file: nothing was written. ");
            return false;
        }
    }
    return true;
}

// Replaces every occurrence of from in text by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    return fs::absolute(path, error).lexically_normal().string();
}

}  // namespace

int MakeNewDisc(const SNewDiscJob& job, const ProgressCallback& progress, SNewDiscResult& made,
                std::ostream& report) {
    made = SNewDiscResult{};
    // The files' streams, found once for all their openings, are not kept past the disc.
    struct Forget {
        ~Forget() { ForgetAnalysedFiles(); }
    } forget;
    const std::vector<std::string>& inputs = job.Inputs;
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
    if (!InputsAreFiles(inputs) || (!job.Image.empty() && !CheckImageDestination(job.Image)))
        return resultError;
    std::string bdmv;
    if (!ResolveNewDiscDestination(job.Destination, bdmv))
        return resultError;
    // The whole disc, its menus and its image are made in a folder beside the one named and
    // put in place at the end.
    const std::string named = WithoutTrailingSlash(job.Destination);
    const bool namedBdmv = EqualsNoCase(PathFileName(named), "BDMV");
    const fs::path namedPath(named);
    const std::string parent = namedPath.has_parent_path() ? namedPath.parent_path().string() : ".";
    const std::string root = namedBdmv ? parent : named;
    const std::string prefix = "." + namedPath.filename().string() + ".new-";
    // What runs that were killed left goes first (with what they put in place when they did
    // not end); a run still going keeps its folder.
    CTemporaryFolder::RemoveStale(parent, prefix, RollBackKilledRun);
    const bool keepFolders = job.Image.empty() || job.KeepFolder;
    const bool menus = !job.MenuTemplate.empty();
    const std::string menusFolder =
        menus ? MenusForNewDisc(bdmv, inputs, job.MenuTemplate).output : std::string();
    std::error_code error;
    if (menus && keepFolders && fs::exists(fs::symlink_status(menusFolder, error)) &&
        !(fs::is_directory(fs::symlink_status(menusFolder, error)) &&
          fs::is_empty(menusFolder, error))) {
        ShowMessage(menusFolder +
                    ":\nThis folder holds something already: nothing was written. The menus of "
                    "a new disc go into a folder that does not exist yet or is empty. ");
        return resultError;
    }
    // Every file is checked before anything is written or converted.
    std::vector<SConvertedContainer> probes;
    SContainerOptions conversion = job.Options.Conversion;
    if (!ProbeVideos(inputs, conversion, probes))
        return resultError;
    const uint32_t ultraHdRate =
        job.Options.UltraHdRate != 0 ? job.Options.UltraHdRate : kUltraHdMuxRate;
    if (job.Options.FitBytes > 0) {
        const SFitChoice fit = ChooseFitRate(probes, job.Options.FitBytes);
        if (!fit.Fits) {
            ShowMessage("The videos do not fit " + std::to_string(job.Options.FitBytes) +
                        " bytes: the disc would take " + std::to_string(fit.Bytes) +
                        " bytes with the converted video at its lowest rate (" +
                        std::to_string(kMinFitRate / 1000) +
                        " kbit/s) and the kept video at its own (--video convert converts it "
                        "too). Nothing was written. ");
            return resultError;
        }
        conversion.VideoEncoding.Bitrate = fit.VideoRate;
    }
    CMadeFolders madeFolders;
    if (!madeFolders.Make(parent))
        return resultError;
    CTemporaryFolder building;
    if (!building.MakeLockedIn(parent, prefix) || !building.SetModeAsMade())
        return resultError;
    const std::string stagedRoot = building.Path() + "/disc";
    const std::string stagedBdmv = stagedRoot + "/BDMV";
    const std::string work = building.Path() + "/work";
    if (!CreateFolder(stagedRoot)) {
        ShowMessage("Can't create directory: " + stagedRoot + " !");
        return resultError;
    }
    if (!MakeDiscFolders(stagedBdmv))
        return resultError;

    StepProgress step{&progress, 0, int(inputs.size())};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int number = int(i) + 1;
        const std::string folder = work + "/" + std::to_string(number);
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
        result = BuildTitle(stagedBdmv, number, inputs[i], converted, std::move(tracks),
                            conversion.UltraHd, ultraHdRate, step.Callback());
        // The tracks name what they left out while they were read.
        made.Warnings.insert(made.Warnings.end(), converted.Warnings.begin(),
                             converted.Warnings.end());
        if (result != resultSuccess)
            return result;
        fs::remove_all(folder, error);
    }
    fs::remove_all(work, error);

    INDEX_BDMV index;
    MOVIE_OBJECT_BDMV objects;
    if (!MakeProgram(int(inputs.size()), index, objects))
        return resultError;
    if (conversion.UltraHd) {
        SetUltraHdIndex(index, UltraHdIndexOf(probes, ultraHdRate));
        objects.VersionNumber = "0300";
    }
    if (!WriteDatabase(stagedBdmv, index, objects))
        return resultError;
    if (!progress.Percent(100))
        return resultCancelled;

    // Where the disc is now and where it will be, as paths say them.
    const std::string stagedAbsolute = AbsolutePath(stagedRoot) + "/";
    const std::string finalAbsolute = AbsolutePath(root) + "/";
    const std::string stagedMenus = building.Path() + "/menus";
    if (menus) {
        progress.Title("Making the menus");
        SMenuMakeOptions options = MenusForNewDisc(stagedBdmv, inputs, job.MenuTemplate);
        options.output = stagedMenus;
        if (!job.Font.empty())
            options.font = job.Font;
        std::ostringstream menuReport;
        if (const int result = MakeMenus(options, job.Thumbnails, menuReport, &made.Warnings);
            result != resultSuccess)
            return result;
        const std::string project = stagedMenus + "/project.json";
        CVxObject builder;
        builder.OpenProgress = progress;
        const bool valid = LoadProjectFile(project, builder) && builder.Validate();
        made.Warnings.insert(made.Warnings.end(), builder.Warnings.begin(), builder.Warnings.end());
        if (!valid)
            return resultError;
        builder.Warnings.clear();
        progress.Title("Building the menus onto the disc");
        const bool built = builder.Build(stagedBdmv, progress);
        made.Warnings.insert(made.Warnings.end(), builder.Warnings.begin(), builder.Warnings.end());
        if (!built)
            return progress.Report({}) ? resultError : resultCancelled;
        menuReport << "Built into " << WithTrailingSeparator(stagedRoot) << "BDMV:\n";
        DescribeBuild(builder, menuReport);
        // The project names the disc where it will be.
        try {
            const std::vector<uint8_t> bytes = ReadWholeFile(project);
            const std::string text =
                ReplaceAll(std::string(bytes.begin(), bytes.end()), stagedAbsolute, finalAbsolute);
            if (!WriteImageSafely(project, std::vector<uint8_t>(text.begin(), text.end())))
                return resultError;
        } catch (const FileError& failure) {
            ShowMessage(failure.Path() + ":\n" + failure.Description());
            return resultError;
        }
        const std::string menusAbsolute = AbsolutePath(menusFolder) + "/";
        std::string text = ReplaceAll(menuReport.str(), WithTrailingSeparator(stagedMenus),
                                      WithTrailingSeparator(menusFolder));
        text = ReplaceAll(text, AbsolutePath(stagedMenus) + "/", menusAbsolute);
        text = ReplaceAll(text, WithTrailingSeparator(stagedRoot), WithTrailingSeparator(root));
        if (keepFolders)
            report << text;
    }

    // From here on, what is put in place goes again unless the whole run ends well.
    struct SRollBack {
        std::vector<SPlaced> placed;
        bool done = false;
        ~SRollBack() {
            if (!done)
                RemovePlaced(placed);
        }
    } rollBack;
    if (!job.Image.empty()) {
        DiscImageOptions image;
        image.source = stagedRoot;
        image.destination = job.Image;
        image.label = job.Label.empty() ? PathFileName(AbsolutePath(root)) : job.Label;
        DiscImageResult written;
        progress.Title("Writing the image");
        if (const int result = WriteDiscImage(image, progress, &written); result != resultSuccess)
            return result;
        SPlaced placed;
        if (Identify(job.Image, placed))
            rollBack.placed.push_back(placed);
        made.Image = job.Image;
        made.ImageBytes = written.bytes;
        made.Label = written.label;
    }
    if (keepFolders) {
        // The renames, in order: the menus, the build record (a disc named by its BDMV folder
        // has it in the folder above), the disc last.
        std::vector<std::pair<std::string, std::string>> moves;
        if (menus)
            moves.emplace_back(stagedMenus, menusFolder);
        const std::string record = stagedRoot + "/" + kBuildRecordName;
        if (namedBdmv) {
            if (FileExists(record))
                moves.emplace_back(record, WithTrailingSeparator(parent) + kBuildRecordName);
            moves.emplace_back(stagedBdmv, named);
        } else {
            moves.emplace_back(stagedRoot, named);
        }
        std::vector<SPlaced> journal = rollBack.placed;
        for (const auto& [from, to] : moves) {
            SPlaced staged;
            if (!Identify(from, staged)) {
                ShowMessage(from + ":\n" + std::strerror(errno));
                return resultError;
            }
            staged.Path = to;
            journal.push_back(staged);
        }
        const std::string journalText = JournalText(journal);
        if (!WriteImageSafely(building.Path() + "/" + kJournalName,
                              std::vector<uint8_t>(journalText.begin(), journalText.end())))
            return resultError;
        // The disc appears whole: an empty folder under the name is replaced, none is made.
        for (const auto& [from, to] : moves) {
            if (FolderExists(to) && !fs::is_empty(to, error)) {
                ShowMessage(to +
                            ":\nThis folder was filled while the disc was made: nothing "
                            "was written. ");
                return resultError;
            }
        }
        const size_t before = rollBack.placed.size();
        for (size_t i = 0; i < moves.size(); ++i) {
            const auto& [from, to] = moves[i];
            if (FolderExists(to))
                fs::remove(to, error);
            if (!RenameSafely(from, to))
                return resultError;
            rollBack.placed.push_back(journal[before + i]);
        }
        made.Bdmv = bdmv;
        made.Menus = menus ? menusFolder : std::string();
        madeFolders.Keep();
    }
    rollBack.done = true;
    return resultSuccess;
}

int MakeDiscFromVideos(const std::string& destination, const std::vector<std::string>& inputs,
                       const SNewDiscOptions& options, const ProgressCallback& progress,
                       std::string* bdmvMade, std::vector<std::string>* warnings) {
    SNewDiscJob job;
    job.Destination = destination;
    job.Inputs = inputs;
    job.Options = options;
    SNewDiscResult made;
    std::ostringstream quiet;
    const int result = MakeNewDisc(job, progress, made, quiet);
    if (warnings)
        warnings->insert(warnings->end(), made.Warnings.begin(), made.Warnings.end());
    if (result == resultSuccess && bdmvMade)
        *bdmvMade = made.Bdmv;
    return result;
}

}  // namespace vx
