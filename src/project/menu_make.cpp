/*
 * Builds a starting pair of menu PSDs and a project file from an existing disc. MakeMenus resolves
 * a template through the template folders, checks the font, cleans the given title and chapter
 * names, and opens the disc. TitlesOf and ChaptersOf turn the disc's navigation into entries for a
 * top menu (titles, Scenes pages, stream choices) and a popup menu (main chapters, stream choices,
 * Top Menu). The layout is fitted to the player's picture buffer, thumbnails are decoded once per
 * stretch, and the PSDs and project.json are written. VideoTitle and VideoChapterNames read names
 * from input videos for MenusForNewDisc.
 */
#include "project/menu_make.h"

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "bdmv/json.h"
#include "bdmv/nav_disasm.h"
#include "foundation/file.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/parallel.h"
#include "foundation/paths.h"
#include "graphics/ig_encode.h"
#include "libav/log.h"
#include "project/bd_disc.h"
#include "project/menu.h"
#include "project/safe_files.h"
#include "project/story.h"
#include "templates/menu_template.h"
#include "templates/text_render.h"
#include "templates/thumbnail.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// A title of the disc as the menu shows it: the playlist its movie object plays first (named
// by number, not through a register).
struct STitle {
    // Counts every index record, skipped ones included, so a title keeps its position in the
    // index.
    int number = 0;  // 1, 2 ... in the index
    const CMplsObject* playlist = nullptr;
};

// Returns nothing unless the index, movie objects and playlists are all present. Each HDMV title
// whose movie object exists is scanned in command order; the first PlayPlaylist command whose
// operand is a plain decimal number decides the title.
std::vector<STitle> TitlesOf(const CBDDisc& disc) {
    std::vector<STitle> titles;
    std::set<int> seen;
    if (!disc.Index || !disc.MovieObjects || !disc.Playlists)
        return titles;
    int number = 0;
    for (const TI* title : disc.Index->Titles.Records()) {
        ++number;
        if (!title->IsHdmv() || title->MovieObjectId >= disc.MovieObjects->MovieObjects.GetCount())
            continue;
        const CNavCmds& commands =
            disc.MovieObjects->MovieObjects.GetAt(title->MovieObjectId)->Commands;
        for (const CNavCmd* command : commands.Records()) {
            // PlayPlaylist, PlayPlaylistAtMark, PlayPlaylistAtPlayItem with a number first.
            const std::string text = DisassembleCommand(*command);
            // The operand is the text between the first and the second space. For "PlayPlaylist 12
            // 3" it is "12"; with no second space, substr takes the rest of the text.
            const size_t space = text.find(' ');
            const std::string operand =
                space == std::string::npos
                    ? ""
                    : text.substr(space + 1, text.find(' ', space + 1) - space - 1);
            int playlist = -1;
            // rfind at position 0 is a prefix test. Any operand holding a non-digit (a register)
            // leaves playlist at -1, so the command is passed over.
            if (text.rfind("PlayPlaylist", 0) == 0 && !operand.empty() &&
                operand.find_first_not_of("0123456789") == std::string::npos)
                playlist = std::atoi(operand.c_str());
            if (playlist < 0)
                continue;
            const CMplsObject* found = disc.Playlists->FindPlaylist(playlist);
            // A playlist that is missing, has no play items or was claimed by an earlier title is
            // dropped; seen makes the first title win.
            if (found && found->PlayItems.GetCount() > 0 && seen.insert(playlist).second)
                titles.push_back({number, found});
            // Only the first numbered PlayPlaylist counts, even when its playlist was dropped just
            // above; later commands of the title are not tried.
            break;
        }
    }
    return titles;
}

// "; 11.9 of a player's 16 MiB for menu pictures, thumbnails at 80 %".
std::string FitText(const SMenuFit& fit) {
    std::string out =
        "; " + MebibytesText(fit.DecodedBytes) + " MiB of a player's 16 MiB for menu pictures";
    if (fit.Scale < 1)
        out += ", thumbnails at " + std::to_string(int(std::lround(fit.Scale * 100))) + " %";
    return out;
}

// The clip number is zero-padded to five digits, so clip 7 gives "BDMV/STREAM/00007.m2ts" under
// the disc's BDMV path.
std::string StreamFile(const CBDDisc& disc, const PLAY_ITEM& item) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.m2ts", ClipNumberFromName(item.ClipInformationFileName));
    return WithTrailingSeparator(disc.BdmvPath) + "STREAM/" + name;
}

// A stretch of a stream file (45 kHz times) whose picture a menu shows.
struct SStretch {
    std::string file;
    int64_t from = 0, to = 0;
    // The ordering lets SStretch key a map, so entries showing the same stretch share one decode.
    bool operator<(const SStretch& o) const {
        return std::tie(file, from, to) < std::tie(o.file, o.from, o.to);
    }
};

// The entries that show the picture of a stretch, by the size they show it at (width, height).
using SPictureJobs = std::map<SStretch, std::map<std::pair<int, int>, std::vector<SMenuEntry*>>>;

// The pictures of the stretches, decoded on up to two cores, each worker with its own reader.
// Each picture is scaled to the sizes its entries show it at as soon as it is decoded and let
// go: a core holds one picture at its full size at a time, however many titles there are.
void DecodePictures(SPictureJobs& jobs, const KeyPictureReaders& readers) {
    // Pointers into the map let each worker pick its job by index.
    std::vector<SPictureJobs::value_type*> list;
    for (auto& job : jobs) list.push_back(&job);
    ForEachOnCores(list.size(), [&] {
        // readers() runs in the outer lambda, so each worker captures a reader of its own and
        // reuses it for every job it takes.
        return [&, frames = readers()](size_t i) {
            const auto& [stretch, sizes] = *list[i];
            // The doubling turns the 45 kHz stretch into 90 kHz: from 1000 to 3000 passes a start
            // of 2000 and a length of 4000.
            const CBitmap picture =
                PickThumbnail([&](int64_t pts) { return frames(stretch.file, pts); },
                              stretch.from * 2, (stretch.to - stretch.from) * 2);
            for (const auto& [size, entries] : sizes) {
                // Each size is scaled once, and every entry at that size gets the same bitmap.
                const CBitmap thumbnail = Scaled(picture, size.first, size.second);
                for (SMenuEntry* entry : entries) entry->Thumbnail = thumbnail;
            }
        };
    });
}

// An entry mark of a playlist as a chapter: the play item it is in, where it starts and where
// the next one (or the play item) ends it, 45 kHz; and how far into the title it starts.
struct SChapterSpan {
    int mark = 0;
    const PLAY_ITEM* item = nullptr;
    int64_t from = 0, to = 0;
    int64_t sinceStart = 0;
};

// Play item durations are summed into a time line, with a negative duration counting as 0. A
// chapter ends where the next entry mark in the same item begins, else at the item's OutTime. Item
// 1000–10000 with marks at 1000 and 4000 gives chapters 1000–4000 and 4000–10000, with sinceStart
// 0 and 3000.
std::vector<SChapterSpan> ChaptersOf(const CMplsObject& playlist) {
    std::vector<SChapterSpan> chapters;
    const int items = playlist.PlayItems.GetCount();
    // Where each play item begins on the title's time line.
    std::vector<int64_t> itemStart(size_t(items) + 1, 0);
    for (int i = 0; i < items; ++i) {
        const PLAY_ITEM& item = *playlist.PlayItems.GetAt(i);
        itemStart[size_t(i) + 1] =
            itemStart[size_t(i)] + std::max<int64_t>(0, int64_t(item.OutTime) - item.InTime);
    }
    for (int m = 0; m < playlist.PlayListMarks.GetCount(); ++m) {
        const PLAY_MARK& mark = *playlist.PlayListMarks.GetAt(m);
        // Only entry marks (type 1) that refer to an existing play item become chapters.
        if (mark.MarkType != 1 || mark.RefToPlayItemID >= items)
            continue;
        const PLAY_ITEM* item = playlist.PlayItems.GetAt(mark.RefToPlayItemID);
        const int64_t from = mark.MarkTimeStamp;
        if (!chapters.empty() && chapters.back().item == item)
            chapters.back().to = std::max(chapters.back().from, from);
        chapters.push_back({m, item, from, std::max<int64_t>(from, item->OutTime),
                            itemStart[mark.RefToPlayItemID] + from - int64_t(item->InTime)});
    }
    return chapters;
}

// The audio streams (when there are several) and the subtitle streams of a play item as
// choices named by language, and subtitles off.
std::vector<SMenuEntry> StreamChoices(const StnTable& streams) {
    // Actions number streams from 0 in STN order. Audio is offered only when there are at least
    // two tracks, and "Subtitles off" only when there is a subtitle stream. One audio track and
    // two PG streams give "Subtitle 0", "Subtitle 1" and "Subtitle -1".
    std::vector<SMenuEntry> choices;
    auto choice = [&](const std::string& name, const std::string& action) {
        SMenuEntry entry;
        entry.Name = name;
        entry.Action = action;
        choices.push_back(std::move(entry));
    };
    auto language = [](const PRIMARY_STREAM_ENTRY& entry) {
        const std::string code = entry.StreamAttributes.LanguageCode();
        const int index = IndexOfCode(code);
        // The language's name is shown only when the code maps back to itself; otherwise the raw
        // code is shown.
        return CodeOf(index) == code ? NameOf(index) : code;
    };
    int index = 0;
    if (streams.PrimaryAudio.GetCount() > 1)
        for (const PRIMARY_STREAM_ENTRY* entry : streams.PrimaryAudio.Children())
            choice("Audio: " + language(*entry), "Audio " + std::to_string(index++));
    index = 0;
    for (const PRIMARY_STREAM_ENTRY* entry : streams.PG.Children())
        choice("Subtitles: " + language(*entry), "Subtitle " + std::to_string(index++));
    if (streams.PG.GetCount() > 0)
        choice("Subtitles off", "Subtitle " + std::to_string(kSubtitleOffParameter));
    return choices;
}

// A name as the menus draw it: without the control characters no font has glyphs for, with a
// warning naming it when it had some ("The chapter "..." of playlist 1 holds ...").
std::string DrawnName(const std::string& name, const std::string& kind, const std::string& place,
                      std::vector<std::string>* warnings) {
    // warnings may be null, and then the name is only cleaned.
    const std::string drawn = WithoutControlCharacters(name);
    if (drawn != name && warnings)
        warnings->push_back("The " + kind + " \"" + ControlCharactersEscaped(name) + "\"" + place +
                            " holds control characters, which have no glyphs: the menus show it "
                            "as \"" +
                            drawn + "\".");
    return drawn;
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteImageSafely(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

// The search order is the environment variable, the share folder beside the executable (resolved
// through /proc/self/exe), then the build-time source folder. Earlier folders win in FindTemplate
// and in TemplateNames' duplicate check.
std::vector<std::string> TemplateFolders() {
    std::vector<std::string> folders;
    if (const char* own = std::getenv("VEXILLA_TEMPLATES"))
        folders.push_back(own);
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back((exe.parent_path() / "../share/vexilla/templates").string());
    folders.push_back(VEXILLA_SOURCE_TEMPLATES);
    return folders;
}

std::string FindTemplate(const std::string& name) {
    // A name holding a slash or ending in .json is taken as a path without checking it exists.
    // Otherwise the first folder holding NAME.json is used, and the result is empty when none
    // does.
    if (name.find('/') != std::string::npos || name.ends_with(".json"))
        return name;
    for (const std::string& folder : TemplateFolders())
        if (FileExists(folder + "/" + name + ".json"))
            return folder + "/" + name + ".json";
    return "";
}

// Every failure shows a message and returns resultError; warnings may be null.
int MakeMenus(const SMenuMakeOptions& options, const KeyPictureReaders& readers, std::ostream& out,
              std::vector<std::string>* warnings) {
    const std::string templatePath = FindTemplate(options.templateName);
    SMenuTemplate look;
    std::string error;
    if (templatePath.empty()) {
        ShowMessage(NoTemplateText(options.templateName));
        return resultError;
    }
    if (!LoadMenuTemplate(templatePath, look, error)) {
        ShowMessage(error);
        return resultError;
    }
    CTextRenderer text(options.font);
    if (!text.Ok()) {
        ShowMessage("No font for \"" + options.font + "\" (fontconfig finds none). ");
        return resultError;
    }
    // A substituted family does not stop the build; it only adds a warning.
    if (!text.IsFamilyAskedFor() && warnings)
        warnings->push_back("No font of the family \"" + options.font +
                            "\": the menus' text is drawn in \"" + text.Family() +
                            "\" (fontconfig's choice).");
    // A name left empty without its control characters is as good as none.
    std::map<int, std::string> titleNames;
    // Title names that cleaning empties are dropped, so the entry falls back to "Title N". Empty
    // chapter names are kept, but the nearest-name search skips them.
    for (const auto& [playlist, name] : options.titleNames)
        if (std::string drawn = DrawnName(name, "title", "", warnings); !drawn.empty())
            titleNames[playlist] = std::move(drawn);
    std::map<int, std::map<int64_t, std::string>> chapterNames;
    for (const auto& [playlist, names] : options.chapterNames)
        for (const auto& [start, name] : names)
            chapterNames[playlist][start] =
                DrawnName(name, "chapter", " of playlist " + std::to_string(playlist), warnings);
    std::string bdmv = options.source;
    // The source may be the BDMV folder itself or the disc root above it.
    if (!FileExists(WithTrailingSeparator(bdmv) + "index.bdmv"))
        bdmv = WithTrailingSeparator(bdmv) + "BDMV";
    CBDDisc disc;
    disc.UnpackImageStreams = false;
    if (!disc.Open(bdmv))
        return resultError;
    const std::vector<STitle> titles = TitlesOf(disc);
    if (titles.empty()) {
        ShowMessage(options.source + ": no title of the disc plays a playlist of its own. ");
        return resultError;
    }
    // The graphics plane of the main title's video.
    const CMplsObject& main = *titles.front().playlist;
    // TitlesOf keeps only playlists with play items, so titles.front() and GetAt(0) are valid
    // here.
    const PLAY_ITEM& first = *main.PlayItems.GetAt(0);
    // These are used when the clip information or its primary video stream is missing.
    int width = 1920, height = 1080;
    const CClpiObject* clip =
        disc.Clips ? disc.Clips->FindClip(ClipNumberFromName(first.ClipInformationFileName))
                   : nullptr;
    std::vector<int> otherPids;
    if (clip)
        for (const STREAM_INFO* stream : clip->ProgramInfo.Streams.Records()) {
            // The primary video sets the plane size, and every other PID is collected for the
            // project's unchecked tracks.
            if (stream->StreamPID == CClpiObject::kPrimaryVideoPid) {
                int videoWidth = 0, videoHeight = 0;
                VideoFormatSize(stream->VideoFormat, videoWidth, videoHeight);
                GraphicsPlaneSize(videoWidth, videoHeight, width, height);
            } else
                otherPids.push_back(stream->StreamPID);
        }

    // Where the picture of each entry is (the title's first play item, the chapter's stretch),
    // by playlist and mark (-1: the title).
    std::map<std::pair<int, int>, SStretch> stretches;
    // Entries are named "Chapter N" by position. A given name replaces it when its 90 kHz start
    // lies within kChapterNameSlack of the chapter's start; the strictly nearer name wins, so ties
    // keep the earlier one. For a chapter at sinceStart 45000 (90000), names at 90100 and 89950
    // are off by 100 and 50, and the second wins.
    auto chapterEntries = [&](const CMplsObject& playlist) {
        std::vector<SMenuEntry> entries;
        const auto names = chapterNames.find(playlist.GetId());
        for (const SChapterSpan& chapter : ChaptersOf(playlist)) {
            SMenuEntry entry;
            entry.Name = "Chapter " + std::to_string(entries.size() + 1);
            // The name whose start lies nearest the mark, within the slack.
            int64_t nearest = kChapterNameSlack + 1;
            if (names != chapterNames.end())
                for (const auto& [start, name] : names->second)
                    if (const int64_t off = std::abs(start - chapter.sinceStart * 2);
                        off < nearest && !name.empty()) {
                        entry.Name = name;
                        nearest = off;
                    }
            entry.Playlist = playlist.GetId();
            entry.Mark = chapter.mark;
            // Each chapter's picture is keyed by playlist and mark. The popup's pass over the main
            // title writes the same values again.
            stretches[{entry.Playlist, entry.Mark}] = {StreamFile(disc, *chapter.item),
                                                       chapter.from, chapter.to};
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    // The top menu: the titles, then the scenes of each title with chapters, then the audio and
    // subtitle choices; the popup: the main title's chapters, its audio and subtitle streams,
    // Top Menu.
    std::vector<SMenuSection> top(1), popup(1);
    top[0].Heading = "Titles";
    for (size_t t = 0; t < titles.size(); ++t) {
        const STitle& title = titles[t];
        const PLAY_ITEM& item = *title.playlist->PlayItems.GetAt(0);
        SMenuEntry entry;
        const auto named = titleNames.find(title.playlist->GetId());
        // Names are keyed by playlist number, and the fallback uses the title's index number.
        entry.Name =
            named != titleNames.end() ? named->second : "Title " + std::to_string(title.number);
        entry.Playlist = title.playlist->GetId();
        // A title's picture comes from its whole first play item, keyed with mark -1.
        stretches[{entry.Playlist, -1}] = {StreamFile(disc, item), item.InTime, item.OutTime};
        // A title with chapters beyond its start gets its Scenes pages.
        std::vector<SMenuEntry> marks = chapterEntries(*title.playlist);
        // A title with one chapter or none gets no Scenes page. entry.Scenes is the index in top
        // of the section that holds its pages.
        if (marks.size() > 1) {
            entry.Scenes = int(top.size());
            SMenuSection scenes;
            scenes.Heading = "Scenes: " + entry.Name;
            scenes.Entries = std::move(marks);
            scenes.Links = {{"Titles", 0, t}};
            scenes.Columns = look.SceneColumns, scenes.Rows = look.SceneRows;
            top.push_back(std::move(scenes));
        }
        top[0].Entries.push_back(std::move(entry));
    }
    // Both menus take the stream choices from the main title's first play item.
    const std::vector<SMenuEntry> choices = StreamChoices(first.Stn);
    // A lone choice gets no page. One subtitle stream already gives two choices (it and "off"), so
    // a page is made.
    if (choices.size() > 1) {
        top[0].Links.push_back({"Audio and Subtitles", int(top.size()), 0});
        SMenuSection streams;
        streams.Heading = "Audio and Subtitles";
        streams.Entries = choices;
        streams.Links = {{"Titles", 0, 0}};
        top.push_back(std::move(streams));
    }
    popup[0].Heading = "Chapters";
    popup[0].Entries = chapterEntries(main);
    // The count is taken before the stream choices and Top Menu are appended; it feeds the
    // summary.
    const size_t chapters = popup[0].Entries.size();
    popup[0].Entries.insert(popup[0].Entries.end(), choices.begin(), choices.end());
    SMenuEntry topMenu;
    topMenu.Name = topMenu.Action = "Top Menu";
    popup[0].Entries.push_back(std::move(topMenu));

    // FitMenu sets each section's thumbnail size and the decoded bytes. A menu that still exceeds
    // the player's buffer stops the build.
    const SMenuFit topFit = FitMenu(look, text, top, width, height);
    const SMenuFit popupFit = FitMenu(look, text, popup, width, height);
    for (const auto& [name, fit] : {std::pair{"top menu", &topFit}, {"popup menu", &popupFit}})
        if (fit->DecodedBytes > kDecodedObjectBufferBytes) {
            ShowMessage("The " + std::string(name) +
                        " has too many buttons for a player: even with its thumbnails at a "
                        "quarter of their size, " +
                        DecodedObjectBufferOverflow("the " + std::string(name), fit->DecodedBytes) +
                        ". Make menus for fewer titles or chapters. ");
            return resultError;
        }
    // The pictures, each of the size its section draws it at.
    SPictureJobs jobs;
    // Only entries with no action and a recorded stretch get pictures, which are grouped by
    // stretch and then by their section's thumbnail size. jobs points into top and popup, which
    // must not change size before DecodePictures returns.
    for (const auto& [sections, fit] : {std::pair{&top, &topFit}, {&popup, &popupFit}})
        for (size_t s = 0; s < sections->size(); ++s)
            for (SMenuEntry& entry : (*sections)[s].Entries)
                if (const auto at = stretches.find({entry.Playlist, entry.Mark});
                    entry.Action.empty() && at != stretches.end())
                    jobs[at->second][fit->Thumbnails[s]].push_back(&entry);
    DecodePictures(jobs, readers);

    const std::string folder = WithTrailingSeparator(options.output);
    if (!CreateFolder(options.output)) {
        ShowMessage("Can't create directory: " + options.output + " !");
        return resultError;
    }
    // One document at a time: drawn, written and let go.
    for (const auto& [name, sections] :
         {std::pair{"top-menu.psd", &top}, {"popup-menu.psd", &popup}})
        if (!WriteLayeredPsd(folder + name, DrawMenu(look, text, *sections, width, height),
                             error)) {
            ShowMessage(error);
            return resultError;
        }
    // The project: the top menu over the main title's video (its other tracks left out), the
    // popup over the main title.
    const std::string background =
        fs::absolute(StreamFile(disc, first)).lexically_normal().string();
    Json tracks = Json::array();
    for (int pid : otherPids)
        tracks.push_back({{"file", background}, {"pid", pid}, {"checked", false}});
    // The popup is set to the pop-up interface model, closing after 8 seconds without a key.
    const Json project = {
        {"version", 1},
        {"source", fs::absolute(bdmv).lexically_normal().string()},
        {"main_playlist", main.GetId()},
        {"top_menu",
         {{"psd", "top-menu.psd"}, {"background", {{"files", {background}}, {"tracks", tracks}}}}},
        {"popup_menu",
         {{"psd", "popup-menu.psd"}, {"interface", {{"model", "pop-up"}, {"timeout", 8}}}}}};
    if (!WriteText(folder + "project.json", project.dump(2) + "\n"))
        return resultError;
    size_t scenes = 0;
    // Counts the titles that got Scenes pages.
    for (const SMenuEntry& entry : top[0].Entries) scenes += entry.Scenes >= 0;
    out << folder << "top-menu.psd: " << top[0].Entries.size() << " title(s), " << scenes
        << " with Scenes pages" << (choices.size() > 1 ? ", Audio and Subtitles" : "")
        << FitText(topFit) << "\n"
        << folder << "popup-menu.psd: " << chapters << " chapter(s) of playlist " << main.GetId()
        << ", " << choices.size() << " stream choice(s) and Top Menu" << FitText(popupFit) << "\n"
        << folder << "project.json: vexilla build " << folder << "project.json --dest DEST\n";
    return resultSuccess;
}

// The container's title tag is used when it has a character other than a blank. Otherwise the file
// stem is used, with underscores and dots made spaces and runs collapsed: "my_home..movie.mkv"
// gives "my home movie". The full file name is used when nothing remains.
std::string VideoTitle(const std::string& path) {
    RouteFfmpegLog();
    AVFormatContext* format = nullptr;
    std::string title;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) == 0) {
        if (const AVDictionaryEntry* tag = av_dict_get(format->metadata, "title", nullptr, 0))
            title = tag->value;
        avformat_close_input(&format);
    }
    if (title.find_first_not_of(" \t") != std::string::npos)
        return title;
    std::string cleaned;
    for (char c : fs::path(path).stem().string()) {
        const char shown = c == '_' || c == '.' ? ' ' : c;
        // A space is added only after a non-space, so leading spaces and runs collapse; the loop
        // below trims a trailing one.
        if (shown != ' ' || (!cleaned.empty() && cleaned.back() != ' '))
            cleaned += shown;
    }
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    return cleaned.empty() ? fs::path(path).filename().string() : cleaned;
}

// Chapter starts are converted to 90 kHz and measured from the video stream's start, so they line
// up with the title's time line. A video starting at 45000 with a chapter at 900000 gives the key
// 855000. The start offset stays 0 when stream information fails, and chapters without a non-blank
// title are left out.
std::map<int64_t, std::string> VideoChapterNames(const std::string& path) {
    std::map<int64_t, std::string> names;
    RouteFfmpegLog();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        return names;
    constexpr AVRational kClock90k{1, 90000};
    int64_t videoStart = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVStream* stream = video >= 0 ? format->streams[video] : nullptr;
        if (stream && stream->start_time != AV_NOPTS_VALUE)
            videoStart = av_rescale_q(stream->start_time, stream->time_base, kClock90k);
    }
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter* chapter = format->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        if (title && std::string(title->value).find_first_not_of(" \t") != std::string::npos)
            names[av_rescale_q(chapter->start, chapter->time_base, kClock90k) - videoStart] =
                title->value;
    }
    avformat_close_input(&format);
    return names;
}

SMenuMakeOptions MenusForNewDisc(const std::string& bdmv, const std::vector<std::string>& inputs,
                                 const std::string& templateName) {
    SMenuMakeOptions options;
    options.source = bdmv;
    options.templateName = templateName;
    fs::path folder = fs::path(bdmv).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name, so the parent is taken
    // instead.
    if (folder.filename().empty())  // "X/BDMV/"
        folder = folder.parent_path();
    const fs::path root = folder.parent_path();
    // The output sits beside the disc root: ".../Disc/BDMV" gives ".../Disc-menus".
    options.output = (root.parent_path() / (root.filename().string() + "-menus")).string();
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The i-th input's names are keyed by playlist number i + 1.
        options.titleNames[int(i) + 1] = VideoTitle(inputs[i]);
        options.chapterNames[int(i) + 1] = VideoChapterNames(inputs[i]);
    }
    return options;
}

std::string NoTemplateText(const std::string& name) {
    return "No template \"" + name +
           "\" (NAME.json in $VEXILLA_TEMPLATES, ../share/vexilla/templates beside the program, "
           "or a path to a file). ";
}

// Collects the stems of .json files across all template folders, each name once with the first
// folder winning, sorted.
std::vector<std::string> TemplateNames() {
    std::vector<std::string> names;
    for (const std::string& folder : TemplateFolders()) {
        // A folder that cannot be read, or fails partway, gives what it gave.
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (it->path().extension() == ".json" &&
                std::find(names.begin(), names.end(), it->path().stem().string()) == names.end())
                names.push_back(it->path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vx
