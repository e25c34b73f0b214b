/*
 * Implements the info, story and disc new subcommands. DescribeDisc walks an opened CBDDisc and
 * builds one JSON value through the helpers in the anonymous namespace: playlists with their first
 * play item's streams, titles with their movie objects' commands as text, and clips with their
 * streams and entry-point counts. RunInfo prints that value as JSON or as text. RunStory checks
 * its numbers and folders, adds the files to a CTitleStoryObject, narrows the tracks by PID, and
 * builds one clip and one playlist. RunDiscNew turns the options into conversion settings, checks
 * the menu template, probes and lists every input, then hands the job to MakeNewDisc.
 */
#include "cli/disc_commands.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "bdmv/nav_disasm.h"
#include "cli/progress_bar.h"
#include "cli/text_output.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/paths.h"
#include "mux/muxer.h"
#include "player/video_frame.h"
#include "project/bd_disc.h"
#include "project/new_disc.h"
#include "project/story.h"
#include "templates/menu_template.h"
#include "templates/thumbnail.h"

namespace vx::cli {

namespace {

// One stream of a stream number table as JSON; the key set depends on the stream's kind.
Json StreamJson(const PRIMARY_STREAM_ENTRY& entry) {
    Json stream;
    stream["pid"] = entry.StreamEntry.Pid();
    stream["coding_type"] = entry.StreamAttributes.StreamCodingType;
    // Audio, graphics and text streams name their language (empty when the file holds zeros
    // there); video has none.
    if (entry.StreamAttributes.GetKind() != STREAM_ATTRIBUTES::kindVideo &&
        entry.StreamAttributes.GetKind() != STREAM_ATTRIBUTES::kindOther) {
        std::string language = entry.StreamAttributes.LanguageCode();
        // Cuts the code at its first NUL character, so a field holding only zeros gives "" rather
        // than a string of NULs.
        language.erase(std::find(language.begin(), language.end(), '\0'), language.end());
        stream["language"] = language;
    }
    if (entry.StreamAttributes.GetKind() == STREAM_ATTRIBUTES::kindVideo) {
        stream["video_format"] = entry.StreamAttributes.VideoFormat();
        stream["frame_rate"] = entry.StreamAttributes.FrameRate();
    }
    // sub_path is written only for streams that refer to a sub path.
    if (entry.StreamEntry.RefersToSubPath())
        stream["sub_path"] = entry.StreamEntry.RefToSubPathID;
    return stream;
}

template <class Folder>
Json StreamList(const Folder& folder) {
    Json list = Json::array();
    for (const auto* entry : folder.Children()) list.push_back(StreamJson(*entry));
    return list;
}

// The streams of a play item's stream number table by kind.
Json StreamsJson(const StnTable& table) {
    Json streams;
    streams["video"] = StreamList(table.PrimaryVideo);
    streams["audio"] = StreamList(table.PrimaryAudio);
    streams["pg"] = StreamList(table.PG);
    streams["ig"] = StreamList(table.IG);
    streams["secondary_audio"] = StreamList(table.SecondaryAudio);
    streams["secondary_video"] = StreamList(table.SecondaryVideo);
    return streams;
}

// Summarises one playlist: its id, name and duration, its clips in play order, the streams of its
// first play item, and counts of its marks and chapters.
Json PlaylistJson(const CMplsObject& playlist) {
    Json j;
    j["playlist"] = playlist.GetId();
    j["name"] = playlist.GetName();
    const uint64_t duration = playlist.Duration45k();
    // Duration45k counts ticks of a 45 kHz clock. Doubling gives 90 kHz ticks, and dividing by 45
    // gives milliseconds: 2,700,000 ticks make 5,400,000 at 90 kHz and 60,000 ms.
    j["duration_90k"] = duration * 2;
    j["duration_ms"] = duration / 45;
    j["play_items"] = playlist.PlayItems.GetCount();
    Json clips = Json::array();
    for (const PLAY_ITEM* item : playlist.PlayItems.Children())
        clips.push_back(std::string(item->ClipInformationFileName.data(), 5));
    j["clips"] = std::move(clips);
    j["sub_paths"] = playlist.SubPaths.GetCount();
    const PLAY_ITEM* first = playlist.PlayItems.GetAt(0);
    // Streams are taken from the first play item only; a playlist whose first item is null gets an
    // empty object.
    j["streams"] = first ? StreamsJson(first->Stn) : Json::object();
    int chapters = 0;
    for (const PLAY_MARK* mark : playlist.PlayListMarks.Records())
        chapters += mark->MarkType == 1 ? 1 : 0;
    j["marks"] = playlist.PlayListMarks.GetCount();
    j["chapters"] = chapters;
    return j;
}

// One movie object's commands as navigation text, through DisassembleCommand.
Json MovieObjectJson(const CMoObject* objects, int id) {
    Json j;
    j["movie_object"] = id;
    const MOVIE_OBJECT* object = objects ? objects->MovieObjects.GetAt(id) : nullptr;
    // Both a null object table and an id for which GetAt yields nothing are reported as missing,
    // with no commands key.
    if (object == nullptr) {
        j["missing"] = true;
        return j;
    }
    Json commands = Json::array();
    for (const CNavCmd* command : object->Commands.Records())
        commands.push_back(DisassembleCommand(*command));
    j["commands"] = std::move(commands);
    return j;
}

Json TitleJson(const std::string& title, const TI& entry, const CMoObject* objects) {
    Json j;
    j["title"] = title;
    // Titles that are not HDMV are labelled BD-J and named by their BDJO file rather than by a
    // movie object.
    j["object_type"] = entry.IsHdmv() ? "HDMV" : "BD-J";
    j["playback_type"] = entry.TitlePlaybackType;
    if (entry.IsHdmv()) {
        // An HDMV title that carries kNoMovieObject gets no object key at all.
        if (entry.MovieObjectId != TI::kNoMovieObject)
            j["object"] = MovieObjectJson(objects, entry.MovieObjectId);
    } else {
        j["bdjo"] = entry.BdjoName();
    }
    return j;
}

// Summarises one clip: its application type, packet count, first and last PTS, sequence count,
// frame duration, its streams, and the total number of entry points.
Json ClipJson(const CClpiObject& clip) {
    Json j;
    j["clip"] = clip.GetName();
    j["application_type"] = clip.ClipInfo.ApplicationType;
    j["source_packets"] = clip.ClipInfo.NumberOfSourcePackets;
    j["start_90k"] = clip.FirstPts;
    j["end_90k"] = clip.LastPts;
    j["sequences"] = clip.TimeRange.SequenceCount;
    j["frame_duration_27m"] = clip.TimeRange.FrameDuration;
    Json streams = Json::array();
    for (const STREAM_INFO* stream : clip.ProgramInfo.Streams.Records()) {
        Json s;
        s["pid"] = stream->StreamPID;
        s["coding_type"] = stream->StreamCodingType;
        if (STREAM_INFO::KindOf(stream->StreamCodingType) != STREAM_INFO::Kind::video &&
            STREAM_INFO::KindOf(stream->StreamCodingType) != STREAM_INFO::Kind::other)
            s["language"] = std::string(stream->Language().c_str());
        streams.push_back(std::move(s));
    }
    j["streams"] = std::move(streams);
    int keyPoints = 0;
    // Entry points are summed over every PID's entry in the EP map.
    for (const STREAM_PID_ENTRY* entry : clip.Cpi.EpMap.Children())
        keyPoints += entry->KeyPoints.GetCount();
    j["entry_points"] = keyPoints;
    return j;
}

// A BDMV folder given directly, or the folder that holds one.
std::string BdmvFolderOf(const std::string& path) {
    const std::string inner = WithTrailingSeparator(path) + bdmv_names::kBdmv;
    if (!FileExists(WithTrailingSeparator(path) + "index.bdmv") && FolderExists(inner))
        return inner;
    return path;
}

bool MakeFolders(const std::string& bdmv) {
    const std::string base = WithTrailingSeparator(bdmv);
    // BACKUP comes before its subfolders in this list. The first folder that cannot be created
    // shows a message and stops the loop, leaving the earlier folders in place.
    for (const char* sub :
         {"STREAM", "CLIPINF", "PLAYLIST", "BACKUP", "BACKUP/CLIPINF", "BACKUP/PLAYLIST"}) {
        if (!CreateFolder(base + sub)) {
            ShowMessage("Can't create directory: " + base + sub + " !");
            return false;
        }
    }
    return true;
}

}  // namespace

Json DescribeDisc(const CBDDisc& disc) {
    Json j;
    // A disc read from an image is named by the image, not by the folder it was unpacked into.
    j["bdmv"] = disc.ImagePath.empty() ? disc.BdmvPath : disc.ImagePath;
    // A disc with no index reads as "Blu-ray".
    j["kind"] = disc.Index && IsUltraHdIndex(*disc.Index) ? "Ultra HD Blu-ray" : "Blu-ray";
    Json playlists = Json::array();
    if (disc.Playlists)
        for (const CMplsObject* playlist : disc.Playlists->Children())
            playlists.push_back(PlaylistJson(*playlist));
    j["playlists"] = std::move(playlists);

    Json titles = Json::array();
    if (disc.Index) {
        titles.push_back(
            TitleJson("FirstPlay", disc.Index->FirstPlayback, disc.MovieObjects.get()));
        titles.push_back(TitleJson("TopMenu", disc.Index->TopMenu, disc.MovieObjects.get()));
        int number = 1;
        for (const TI* title : disc.Index->Titles.Records())
            titles.push_back(TitleJson(std::to_string(number++), *title, disc.MovieObjects.get()));
    }
    j["titles"] = std::move(titles);

    Json clips = Json::array();
    if (disc.Clips)
        for (const CClpiObject* clip : disc.Clips->Children()) clips.push_back(ClipJson(*clip));
    j["clips"] = std::move(clips);
    // Only tells whether a sound file was loaded, not what it holds.
    j["sound"] = disc.Sound != nullptr;
    return j;
}

int RunInfo(const std::string& folder, bool json, std::ostream& out) {
    CBDDisc disc;
    disc.UnpackImageStreams = false;  // what info shows is all in the database files
    // The open's own message goes out through the message sink; the caller only gets the error
    // code.
    if (!disc.Open(BdmvFolderOf(folder)))
        return resultError;
    const Json description = DescribeDisc(disc);
    if (json)
        out << description.dump() << '\n';
    else
        PrintAsText(out, description);
    return resultSuccess;
}

int RunStory(const StoryOptions& options, std::ostream& out) {
    // The trailing separator lets subfolder and file names be appended to it directly.
    const std::string destination = WithTrailingSeparator(options.destination);
    if (!FolderExists(destination)) {
        ShowMessage(options.destination + ": the destination BDMV folder does not exist. ");
        return resultError;
    }
    // The -1 defaults of StoryOptions fail this check, so both numbers must be given.
    for (int number : {options.clip, options.playlist}) {
        if (number < 0 || number > kMaxFileNumber) {
            ShowMessage("Clip and playlist numbers run from 0 to 99999. ");
            return resultError;
        }
    }
    if (!MakeFolders(destination))
        return resultError;
    // With no source given, stream files are looked up in the destination folder.
    const std::string source =
        WithTrailingSeparator(options.source.empty() ? options.destination : options.source);

    std::vector<std::string> files = options.files;
    // The copy of the file list is passed through DropCompanionAc3 before any file is added.
    DropCompanionAc3(files);
    CTitleStoryObject story;
    story.SetName("Episode#0");
    ProgressBar bar;
    // The first file that fails to add ends the run with an error, whatever the cause.
    for (const std::string& file : files)
        if (!story.AddFile(file, true, bar.Callback(), &source))
            return resultError;
    if (!options.pids.empty()) {
        // The tracks of a stream file or a video file, by their PIDs; those of elementary-stream
        // files are kept.
        for (SStoryTrack& entry : story.TrackList) {
            if (entry.SourcePid < 0)
                continue;
            // A track stays checked only when its source PID is in the list. For example, --tracks
            // 4113,4352 keeps those two tracks and unchecks every other stream-file track.
            entry.Checked = std::find(options.pids.begin(), options.pids.end(), entry.SourcePid) !=
                            options.pids.end();
        }
    }
    // Runs after the PID filter, so it judges the narrowed selection.
    if (!story.CheckTracks())
        return resultError;
    // A clip that already exists keeps its own number, and only a new clip takes --clip;
    // NewClipNumber is always set to --clip.
    story.ClipNumber = story.ExistingClip ? story.ClipNumber : options.clip;
    story.NewClipNumber = options.clip;
    story.PlaylistNumber = options.playlist;
    const int result = story.BuildStory(destination, bar.Callback());
    // Warnings and the remultiplex reason are printed before the result is checked, so a failed or
    // cancelled build still shows them.
    for (const std::string& warning : story.Warnings) std::cerr << "warning: " << warning << '\n';
    if (!story.RemultiplexReason.empty())
        std::cerr << "warning: " << story.RemultiplexReason << '\n';
    if (result != resultSuccess)
        return result;
    // "uses clip" means an existing clip was taken whole; every other case wrote a clip.
    out << (story.ExistingClip && story.IsWholeStream() ? "uses clip " : "wrote clip ")
        << FileNumber(story.OutputClipNumber()) << " (" << story.OutputStreamPath << ")\n"
        << "wrote playlist " << FileNumber(story.PlaylistNumber) << " (" << story.OutputPlaylistPath
        << ")\n";
    return resultSuccess;
}

int RunDiscNew(const DiscNewOptions& options, std::ostream& out) {
    SNewDiscOptions newDisc;
    // The options hold kbit/s and the conversion takes bit/s, so 256 becomes 256000.
    newDisc.Conversion.Ac3RateStereo = options.ac3RateStereo * 1000;
    newDisc.Conversion.Ac3RateMultichannel = options.ac3RateMultichannel * 1000;
    // Any value other than "copy" or "convert" means automatic; main only lets auto, copy and
    // convert through.
    newDisc.Conversion.Video = options.video == "copy"      ? VideoMode::copy
                               : options.video == "convert" ? VideoMode::convert
                                                            : VideoMode::automatic;
    newDisc.Conversion.VideoEncoding.Quality = options.videoQuality;
    newDisc.Conversion.VideoEncoding.Preset = options.videoPreset;
    // An empty --fit leaves FitBytes as it is, and a size that cannot be parsed is an error.
    if (!options.fit.empty() && !ParseDiscSize(options.fit, newDisc.FitBytes))
        return resultError;
    newDisc.Conversion.UltraHd = options.ultraHd;
    newDisc.UltraHdRate = options.rate;
    // The template is read before anything is written: "--menu film.mkv" takes the film for
    // the template's name.
    if (!options.menu.empty()) {
        const std::string path = FindTemplate(options.menu);
        SMenuTemplate look;
        std::string error;
        // A value that names an existing file and does not end in .json means --menu took one of
        // the inputs. That case is refused with advice on how to name the template.
        if (!options.menu.ends_with(".json") && FileExists(options.menu))
            error = "--menu took " + options.menu +
                    " for the name of a template, but it is a file of its own: name the "
                    "template with --menu=NAME (--menu=grid), or put --menu after the files. ";
        else if (path.empty())
            error = NoTemplateText(options.menu);
        // The template is only loaded when no error was found first. The loaded look is only
        // checked here; the job carries the template's name.
        if (!error.empty() || !LoadMenuTemplate(path, look, error)) {
            ShowMessage(error);
            return resultError;
        }
    }
    std::vector<SConvertedContainer> probes;
    // The loop below indexes probes by input position, so it relies on one probe per input, in
    // order.
    if (!ProbeVideos(options.inputs, newDisc.Conversion, probes))
        return resultError;
    if (newDisc.Conversion.UltraHd)
        out << "an Ultra HD disc, read at "
            << (newDisc.UltraHdRate != 0 ? newDisc.UltraHdRate : kUltraHdMuxRate) / 1000000
            << " Mbit/s\n";
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        SConvertedContainer& probe = probes[i];
        out << "title " << i + 1 << ": " << options.inputs[i] << " (" << probe.Chapters.size()
            << " chapters)\n";
        // Indexed by TrackKind. Track numbers are printed from 1 while StreamIndex counts from 0.
        static const char* const kKinds[] = {"video", "audio", "subtitles"};
        for (const SContainerTrack& t : probe.Tracks) {
            out << "  track " << t.StreamIndex + 1 << ": " << kKinds[t.TrackKind];
            if (t.TrackKind == SContainerTrack::video)
                out << ": " << t.Description << "\n";
            else
                out << ", " << t.Codec << (t.Language.empty() ? "" : ", " + t.Language) << ": "
                    << t.Action << "\n";
        }
    }
    if (newDisc.FitBytes > 0) {
        // The refusal, when nothing fits, comes from the run itself.
        const SFitChoice fit = ChooseFitRate(probes, newDisc.FitBytes);
        // When nothing fits, nothing is printed here.
        if (fit.Fits)
            out << "fit: " << newDisc.FitBytes << " bytes: converted video at "
                << fit.VideoRate / 1000 << " kbit/s (two passes), the disc about " << fit.Bytes
                << " bytes\n";
    }
    // The listing is flushed before the long run, so it appears ahead of the progress bar's
    // output.
    out.flush();
    SNewDiscJob job;
    job.Destination = options.destination;
    job.Inputs = options.inputs;
    job.Options = newDisc;
    job.MenuTemplate = options.menu;
    // Each call of this factory makes a new key-picture reader at the thumbnail source size.
    job.Thumbnails = [] {
        return NewKeyPictureReader(kThumbnailSourceWidth, kThumbnailSourceHeight);
    };
    job.Image = options.iso.image;
    job.Label = options.iso.label;
    job.KeepFolder = options.iso.keepFolder;
    ProgressBar bar;
    SNewDiscResult made;
    std::ostringstream report;
    const int result = MakeNewDisc(job, bar.Callback(), made, report);
    // The bar is hidden before warnings and results are printed, so they do not mix with it.
    bar.Callback().HideBar();
    for (const std::string& warning : made.Warnings) std::cerr << "warning: " << warning << '\n';
    if (result != resultSuccess)
        return result;
    if (!made.Bdmv.empty())
        out << "disc: " << made.Bdmv << "\n";
    // The run's report is kept in a buffer and printed only after the run succeeded.
    out << report.str();
    if (!made.Image.empty())
        PrintImage(out, made.Image, made.Label, made.ImageBytes);
    return resultSuccess;
}

}  // namespace vx::cli
