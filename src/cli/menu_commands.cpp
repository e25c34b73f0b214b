#include "cli/menu_commands.h"

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <filesystem>
#include <set>

#include "bdmv/json.h"
#include "bdmv/nav_disasm.h"
#include "cli/build_command.h"
#include "foundation/file.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/paths.h"
#include "player/video_frame.h"
#include "project/bd_disc.h"
#include "project/menu.h"
#include "project/safe_files.h"
#include "project/story.h"
#include "templates/menu_template.h"
#include "templates/thumbnail.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// A title of the disc as the menu shows it: the playlist its movie object plays first (named
// by number, not through a register).
struct STitle {
    int number = 0;  // 1, 2 ... in the index
    const CMplsObject* playlist = nullptr;
};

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
            const size_t space = text.find(' ');
            const std::string operand =
                space == std::string::npos
                    ? ""
                    : text.substr(space + 1, text.find(' ', space + 1) - space - 1);
            int playlist = -1;
            if (text.rfind("PlayPlaylist", 0) == 0 && !operand.empty() &&
                operand.find_first_not_of("0123456789") == std::string::npos)
                playlist = std::atoi(operand.c_str());
            if (playlist < 0)
                continue;
            const CMplsObject* found = disc.Playlists->FindPlaylist(playlist);
            if (found && found->PlayItems.GetCount() > 0 && seen.insert(playlist).second)
                titles.push_back({number, found});
            break;
        }
    }
    return titles;
}

std::string StreamFile(const CBDDisc& disc, const PLAY_ITEM& item) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.m2ts", ClipNumberFromName(item.ClipInformationFileName));
    return WithTrailingSeparator(disc.BdmvPath) + "STREAM/" + name;
}

// The picture for a stretch of the playlist's first play item (45 kHz times).
CBitmap ThumbnailOf(CVideoFrames& frames, const CBDDisc& disc, const PLAY_ITEM& item, int64_t from,
                    int64_t to) {
    const std::string file = StreamFile(disc, item);
    return PickThumbnail([&](int64_t pts) { return frames.KeyPictureAfter(file, pts); }, from * 2,
                         (to - from) * 2);
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteImageSafely(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

std::string FindTemplate(const std::string& name) {
    if (name.find('/') != std::string::npos || name.ends_with(".json"))
        return name;
    std::vector<std::string> folders;
    if (const char* own = std::getenv("VEXILLA_TEMPLATES"))
        folders.push_back(own);
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back((exe.parent_path() / "../share/vexilla/templates").string());
    folders.push_back(VEXILLA_SOURCE_TEMPLATES);
    for (const std::string& folder : folders)
        if (FileExists(folder + "/" + name + ".json"))
            return folder + "/" + name + ".json";
    return "";
}

int RunMenuMake(const MenuMakeOptions& options, std::ostream& out) {
    const std::string templatePath = FindTemplate(options.templateName);
    SMenuTemplate look;
    std::string error;
    if (templatePath.empty()) {
        ShowMessage("No template \"" + options.templateName +
                    "\" (NAME.json in $VEXILLA_TEMPLATES, "
                    "../share/vexilla/templates beside the program, or a path to a file). ");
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
    std::string bdmv = options.source;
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
    const PLAY_ITEM& first = *main.PlayItems.GetAt(0);
    int width = 1920, height = 1080;
    const CClpiObject* clip =
        disc.Clips ? disc.Clips->FindClip(ClipNumberFromName(first.ClipInformationFileName))
                   : nullptr;
    std::vector<int> otherPids;
    if (clip)
        for (const STREAM_INFO* stream : clip->ProgramInfo.Streams.Records()) {
            if (stream->StreamPID == CClpiObject::kPrimaryVideoPid) {
                int videoWidth = 0, videoHeight = 0;
                VideoFormatSize(stream->VideoFormat, videoWidth, videoHeight);
                GraphicsPlaneSize(videoWidth, videoHeight, width, height);
            } else
                otherPids.push_back(stream->StreamPID);
        }

    CVideoFrames frames;
    std::vector<SMenuEntry> titleEntries;
    for (const STitle& title : titles) {
        const PLAY_ITEM& item = *title.playlist->PlayItems.GetAt(0);
        SMenuEntry entry;
        const auto named = options.titleNames.find(title.playlist->GetId());
        entry.Name = named != options.titleNames.end() ? named->second
                                                       : "Title " + std::to_string(title.number);
        entry.Playlist = title.playlist->GetId();
        entry.Thumbnail = ThumbnailOf(frames, disc, item, item.InTime, item.OutTime);
        titleEntries.push_back(std::move(entry));
    }
    // The popup: the main title's chapters (its entry marks in its first play item), its audio
    // and subtitle streams, Top Menu.
    std::vector<SMenuEntry> popupEntries;
    int chapter = 0;
    for (int m = 0; m < main.PlayListMarks.GetCount(); ++m) {
        const PLAY_MARK& mark = *main.PlayListMarks.GetAt(m);
        if (mark.MarkType != 1)
            continue;
        ++chapter;
        SMenuEntry entry;
        entry.Name = "Chapter " + std::to_string(chapter);
        entry.Playlist = main.GetId();
        entry.Mark = m;
        if (mark.RefToPlayItemID == 0)
            entry.Thumbnail = ThumbnailOf(frames, disc, first, mark.MarkTimeStamp,
                                          std::max(first.OutTime, mark.MarkTimeStamp));
        popupEntries.push_back(std::move(entry));
    }
    // Audio when the film has several tracks, subtitles when it has any: named by language.
    const StnTable& streams = first.Stn;
    auto choice = [&](const std::string& name, const std::string& action) {
        SMenuEntry entry;
        entry.Name = name;
        entry.Action = action;
        popupEntries.push_back(std::move(entry));
    };
    auto language = [](const PRIMARY_STREAM_ENTRY& entry) {
        const std::string code = entry.StreamAttributes.LanguageCode();
        const int index = IndexOfCode(code);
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
    choice("Top Menu", "Top Menu");

    const std::string folder = WithTrailingSeparator(options.output);
    if (!CreateFolder(options.output)) {
        ShowMessage("Can't create directory: " + options.output + " !");
        return resultError;
    }
    const SPsdWriteDocument top = DrawMenu(look, text, "Titles", titleEntries, width, height);
    const SPsdWriteDocument popup = DrawMenu(look, text, "Chapters", popupEntries, width, height);
    for (const auto& [name, document] :
         {std::pair{"top-menu.psd", &top}, {"popup-menu.psd", &popup}})
        if (!WriteLayeredPsd(folder + name, *document, error)) {
            ShowMessage(error);
            return resultError;
        }
    // The project: the top menu over the main title's video (its other tracks left out), the
    // popup over the main title.
    const std::string background = StreamFile(disc, first);
    Json tracks = Json::array();
    for (int pid : otherPids)
        tracks.push_back({{"file", background}, {"pid", pid}, {"checked", false}});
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
    out << folder << "top-menu.psd: " << titleEntries.size() << " title(s)\n"
        << folder << "popup-menu.psd: " << chapter << " chapter(s) of playlist " << main.GetId()
        << ", " << popupEntries.size() - size_t(chapter) - 1 << " stream choice(s) and Top Menu\n"
        << folder << "project.json: vexilla build " << folder << "project.json --dest DEST\n";
    return resultSuccess;
}

std::string VideoTitle(const std::string& path) {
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
        if (shown != ' ' || (!cleaned.empty() && cleaned.back() != ' '))
            cleaned += shown;
    }
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    return cleaned.empty() ? fs::path(path).filename().string() : cleaned;
}

int MakeMenusForNewDisc(const std::string& bdmv, const std::vector<std::string>& inputs,
                        const std::string& templateName, std::ostream& out) {
    MenuMakeOptions options;
    options.source = bdmv;
    options.templateName = templateName;
    const fs::path root = fs::path(bdmv).lexically_normal().parent_path();
    options.output = (root.parent_path() / (root.filename().string() + "-menus")).string();
    for (size_t i = 0; i < inputs.size(); ++i)
        options.titleNames[int(i) + 1] = VideoTitle(inputs[i]);
    const int made = RunMenuMake(options, out);
    if (made != resultSuccess)
        return made;
    return RunBuild(WithTrailingSeparator(options.output) + "project.json", bdmv, IsoOptions{},
                    out);
}

}  // namespace vx::cli
