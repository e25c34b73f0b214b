#include "project/project.h"

#include <cctype>
#include <cstdio>

#include "bdmv/nav_command.h"
#include "foundation/file.h"
#include "foundation/paths.h"
#include "project/safe_files.h"

namespace vx {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The value of a five-digit file title ("00012.m2ts" -> 12), or -1.
int NumberOfFile(const std::string& name) {
    if (name.size() < 6 || name[5] != '.')
        return -1;
    int value = 0;
    for (int i = 0; i < 5; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[size_t(i)])))
            return -1;
        value = value * 10 + (name[size_t(i)] - '0');
    }
    return value;
}

void AddNumbers(const std::string& folder, std::set<int>& into) {
    for (const FolderEntry& entry : EnumerateFolder(folder + "/*"))
        if (!entry.isFolder)
            if (int number = NumberOfFile(entry.name); number >= 0)
                into.insert(number);
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The menu's size against the video it plays over: false with a message naming both.
bool SameSize(const CVxIgObject& menu, int width, int height, const char* what) {
    const SVideoDescriptor& video = menu.VideoDescriptor;
    if (menu.HasNoButtons() || width == 0 || (video.Width == width && video.Height == height))
        return true;
    ShowMessage(Quoted(menu.GetName()) + " is " + SizeText(video.Width, video.Height) + " but " +
                what + " is " + SizeText(width, height) + "! ");
    return false;
}

}  // namespace

void STakenNumbers::AddFolder(const std::string& bdmv) {
    const std::string base = WithTrailingSeparator(bdmv);
    AddNumbers(base + bdmv_names::kStream, Clips);
    AddNumbers(base + bdmv_names::kClipInf, Clips);
    AddNumbers(base + "BACKUP/" + bdmv_names::kClipInf, Clips);
    AddNumbers(base + bdmv_names::kPlaylist, Playlists);
    AddNumbers(base + "BACKUP/" + bdmv_names::kPlaylist, Playlists);
}

bool InsertFirstPlayProgram(MOVIE_OBJECT& object, bool existing, const SFirstPlayProgram& program) {
    CNavCmds inserted;
    bool ok = AppendCommand(inserted, "Set GPR2010 = 0");
    if (program.LogoPlaylist >= 0)
        ok = ok && AppendCommand(inserted, "PlayPlaylist " + std::to_string(program.LogoPlaylist));
    ok = ok && AppendCommand(inserted, "Set GPR2011 = 1") &&
         AppendCommand(inserted, "Set GPR2012 = 1");
    const int topMenuAt = inserted.GetCount();
    if (program.TopMenuPlaylist >= 0)
        ok = ok &&
             AppendCommand(inserted, "PlayPlaylist " + std::to_string(program.TopMenuPlaylist));
    ok = ok && AppendCommand(inserted, "If GPR2010 == 0");
    const int skipAt = inserted.GetCount();
    inserted.Add(CNavCmd{});  // GoTo Z, once Z is known
    ok = ok && AppendCommand(inserted, "SetStream GPR2011 GPR2012 1 X X") &&
         AppendCommand(inserted, "PlayPlaylist " + std::to_string(program.PopupPlaylist));
    if (program.TopMenuPlaylist >= 0)
        ok = ok && AppendCommand(inserted, "GoTo " + std::to_string(topMenuAt));
    const int z = inserted.GetCount();
    ok = ok && ParseCommand("GoTo " + std::to_string(z), *inserted.GetAt(skipAt));
    if (!ok)
        return false;

    CNavCmds earlier;
    earlier.CopyFrom(object.Commands);
    if (existing)
        RelocateGoTo(earlier, 0, z);
    else
        ok = AppendCommand(earlier, "JumpTitle 0");
    object.Commands.RemoveAll();
    for (const CNavCmd* command : inserted.Records()) object.Commands.Add(*command);
    for (const CNavCmd* command : earlier.Records()) object.Commands.Add(*command);
    return ok;
}

CVxObject::CVxObject() {
    Logo.SetName("Logo");
    Episodes.SetName("New Episodes");
}

CVxObject::~CVxObject() {
    CVxObject::Clear();
}

bool CVxObject::Open(const std::string& path) {
    Clear();
    if (!CBDDisc::Open(path))
        return false;
    SourcePlaylists.clear();
    SourceClips.clear();
    for (const CMplsObject* playlist : Playlists->Children())
        SourcePlaylists.push_back(playlist->GetId());
    for (const CClpiObject* clip : Clips->Children()) SourceClips.push_back(clip->GetId());

    auto episodeTitle = [this](int32_t id) {
        const CTitleStoryObject* episode = FindEpisode(id);
        return episode ? episode->TitleNumber : -1;
    };
    // The top menu plays over its background video; the popup menu over the main film.
    auto makeMenu = [&](const char* name, bool popup) {
        auto menu = std::make_unique<CVxIgObject>();
        menu->SetName(name);
        menu->Popup = popup;
        menu->UsesBackgroundStory = !popup;
        menu->EpisodeTitle = episodeTitle;
        menu->SetParent(this);
        return menu;
    };
    TopMenu = makeMenu("Top Menu", false);
    PopupMenu = makeMenu("Popup Menu", true);
    return true;
}

void CVxObject::Clear() {
    TopMenu.reset();
    PopupMenu.reset();
    Episodes.RemoveAll();
    CBDDisc::Clear();
}

CTitleStoryObject* CVxObject::NewEpisode() {
    auto episode = std::make_unique<CTitleStoryObject>();
    NameChild(*episode, "Episode", Episodes.GetCount());
    episode->SetId(nextEpisodeId_++);
    return Episodes.Add(std::move(episode));
}

CTitleStoryObject* CVxObject::FindEpisode(int32_t id) const {
    for (CTitleStoryObject* episode : Episodes.Children())
        if (episode->GetId() == id)
            return episode;
    return nullptr;
}

bool CVxObject::MenuExists(const CVxIgObject& menu) const {
    if (!menu.UsesBackgroundStory)
        return true;
    for (const SStoryTrack& track : menu.Background.TrackList)
        if (track.Checked)
            return true;
    return false;
}

CMplsObject* CVxObject::FindMainPlaylist() const {
    return Playlists && MainPlaylist >= 0 ? Playlists->FindPlaylist(MainPlaylist) : nullptr;
}

bool CVxObject::Validate() const {
    if (!TopMenu || !PopupMenu) {
        ShowMessage("No source disc is open. ");
        return false;
    }
    if (!PopupMenu->HasNoButtons() && MainPlaylist == -1) {
        ShowMessage("Please set MPLS ID of the title! ");
        return false;
    }
    if (!TopMenu->CheckMenu() || !PopupMenu->CheckMenu())
        return false;
    for (const CTitleStoryObject* episode : Episodes.Children())
        if (!episode->CheckTracks())
            return false;

    // What the build would otherwise stop at without a word.
    if (!MenuExists(*TopMenu)) {
        ShowMessage("Please set m2ts for " + TopMenu->GetName() + "! ");
        return false;
    }
    if (PopupMenu->HasNoButtons()) {
        ShowMessage(Quoted(PopupMenu->GetName()) + " has no button: load a PSD into it! ");
        return false;
    }
    for (const CVxIgObject* menu : {TopMenu.get(), PopupMenu.get()}) {
        if (!menu->HasNoButtons() && menu->OnlyDisplaySet() == nullptr) {
            ShowMessage(Quoted(menu->GetName()) + " has no display set! ");
            return false;
        }
    }
    const CMplsObject* main = FindMainPlaylist();
    if (main == nullptr || main->PlayItems.GetCount() == 0) {
        ShowMessage("The main playlist " + std::to_string(MainPlaylist) +
                    " is not a playlist of the source disc! ");
        return false;
    }
    const CClpiObject* clip =
        FindCurrentClip(ClipNumberFromName(main->PlayItems.GetAt(0)->ClipInformationFileName));
    const STREAM_INFO* video = nullptr;
    if (clip)
        for (const STREAM_INFO* stream : clip->ProgramInfo.Streams.Records())
            if (stream->StreamPID == CClpiObject::kPrimaryVideoPid)
                video = stream;
    if (video == nullptr) {
        ShowMessage("The main playlist " + std::to_string(MainPlaylist) +
                    " plays no primary video stream (PID 0x1011)! ");
        return false;
    }
    SVideoFormat background;
    if (TopMenu->Background.FirstVideoFormat(background) &&
        !SameSize(*TopMenu, background.Width, background.Height, "its background video"))
        return false;
    int width = 0, height = 0;
    VideoFormatSize(video->VideoFormat, width, height);
    if (!SameSize(*PopupMenu, width, height, "the main film"))
        return false;
    for (const CVxIgObject* menu : {TopMenu.get(), PopupMenu.get()}) {
        CDisplaySet* set = menu->OnlyDisplaySet();
        if (set == nullptr)
            continue;
        for (CPage* page : set->Children())
            for (CBog* bog : page->Children())
                for (CBdButton* button : bog->Children())
                    if (button->GetType() == buttonEpisode &&
                        FindEpisode(button->Parameters[0]) == nullptr) {
                        ShowMessage(Quoted(button->GetName()) + " hasn't no link object! ");
                        return false;
                    }
    }
    return true;
}

int CVxObject::NextFree(const std::set<int>& taken, int start) {
    for (int n = std::max(start, 0); n < kNumberLimit; ++n)
        if (taken.count(n) == 0)
            return n;
    return -1;
}

bool CVxObject::AssignNumbers(const STakenNumbers& taken, SNumbers& numbers) {
    numbers = SNumbers{};
    bool ranOut = false;
    int clip = NextFree(taken.Clips, 0);
    int playlist = 0;
    auto takeClip = [&] {
        const int n = clip;
        ranOut = ranOut || n < 0;
        clip = n < 0 ? -1 : NextFree(taken.Clips, n + 1);
        return n;
    };
    auto takePlaylist = [&] {
        const int n = playlist;
        ranOut = ranOut || n < 0;
        playlist = n < 0 ? -1 : NextFree(taken.Playlists, n + 1);
        return n;
    };
    // A story needs a clip of its own unless it uses a clip of the disc whole.
    auto needsClip = [](const CStoryObject& story) {
        return !story.ExistingClip || !story.IsWholeStream();
    };
    const bool logoTicked = std::any_of(Logo.TrackList.begin(), Logo.TrackList.end(),
                                        [](const SStoryTrack& t) { return t.Checked; });
    if (logoTicked && needsClip(Logo))
        numbers.LogoClip = takeClip();
    playlist = NextFree(taken.Playlists, 0);
    numbers.LogoPlaylist = takePlaylist();
    if (TopMenu && MenuExists(*TopMenu)) {
        if (!TopMenu->HasNoButtons())
            numbers.TopMenuClip = takeClip();
        numbers.TopMenuPlaylist = takePlaylist();
        if (needsClip(TopMenu->Background))
            numbers.BackgroundClip = takeClip();
    }
    if (PopupMenu && !PopupMenu->HasNoButtons())
        numbers.PopupClip = takeClip();
    numbers.PopupPlaylist = takePlaylist();
    const int titles = Index ? Index->Titles.GetCount() : 0;
    for (int i = 0; i < Episodes.GetCount(); ++i) {
        SNumbers::Episode episode;
        if (needsClip(*Episodes.GetAt(i)))
            episode.Clip = takeClip();
        episode.Playlist = takePlaylist();
        episode.Title = titles + i + 1;
        numbers.Episodes.push_back(episode);
    }
    if (ranOut) {
        ShowMessage("No free clip or playlist number is left on the disc! ");
        return false;
    }

    // The numbers go into the objects.
    Logo.ClipNumber = Logo.ExistingClip ? Logo.ClipNumber : numbers.LogoClip;
    Logo.NewClipNumber = numbers.LogoClip;
    Logo.PlaylistNumber = numbers.LogoPlaylist;
    if (TopMenu) {
        TopMenu->GraphicsClipNumber = numbers.TopMenuClip;
        TopMenu->PlaylistNumber = numbers.TopMenuPlaylist;
        if (!TopMenu->Background.ExistingClip)
            TopMenu->Background.ClipNumber = numbers.BackgroundClip;
        TopMenu->Background.NewClipNumber = numbers.BackgroundClip;
    }
    if (PopupMenu) {
        PopupMenu->GraphicsClipNumber = numbers.PopupClip;
        PopupMenu->PlaylistNumber = numbers.PopupPlaylist;
    }
    for (int i = 0; i < Episodes.GetCount(); ++i) {
        CTitleStoryObject& episode = *Episodes.GetAt(i);
        const SNumbers::Episode& n = numbers.Episodes[size_t(i)];
        if (!episode.ExistingClip)
            episode.ClipNumber = n.Clip;
        episode.NewClipNumber = n.Clip;
        episode.PlaylistNumber = n.Playlist;
        episode.TitleNumber = n.Title;
    }
    return true;
}

bool PlannedFilesAreNew(const std::string& folder, const SNumbers& numbers) {
    std::vector<int> clips = {numbers.LogoClip, numbers.TopMenuClip, numbers.BackgroundClip,
                              numbers.PopupClip};
    std::vector<int> playlists = {numbers.LogoPlaylist, numbers.TopMenuPlaylist,
                                  numbers.PopupPlaylist};
    for (const SNumbers::Episode& episode : numbers.Episodes) {
        clips.push_back(episode.Clip);
        playlists.push_back(episode.Playlist);
    }
    std::vector<std::string> paths;
    std::string path;
    for (int clip : clips) {
        if (StreamPath(folder, clip, path))
            paths.push_back(path);
        for (bool backup : {false, true})
            if (ClipInfoPath(folder, clip, backup, path))
                paths.push_back(path);
    }
    for (int playlist : playlists)
        for (bool backup : {false, true})
            if (PlaylistPath(folder, playlist, backup, path))
                paths.push_back(path);
    for (const std::string& planned : paths) {
        if (FileExists(planned)) {
            ShowMessage(planned + ":\nThe build was given this number, but the file exists: "
                                  "nothing was written. ");
            return false;
        }
    }
    return true;
}

bool CVxObject::Build(const std::string& destination, const ProgressCallback& progress) {
    const std::string folder = WithTrailingSeparator(destination);
    for (const char* sub :
         {"STREAM", "CLIPINF", "PLAYLIST", "BACKUP", "BACKUP/CLIPINF", "BACKUP/PLAYLIST"}) {
        if (!CreateFolder(folder + sub)) {
            ShowMessage("Can't create directory: " + folder + sub + " !");
            return false;
        }
    }
    if (!TopMenu || !PopupMenu)
        return false;
    // Clips made of elementary streams alone (the menus) start at the clip start time, which
    // an episode's re-multiplex moves to its own clip's start: every build begins from the
    // same value, so that the same project builds the same disc.
    SetClipStartTime(kDefaultClipStartTime);
    STakenNumbers taken;
    taken.Clips.insert(SourceClips.begin(), SourceClips.end());
    taken.Playlists.insert(SourcePlaylists.begin(), SourcePlaylists.end());
    taken.AddFolder(BdmvPath);
    taken.AddFolder(folder);
    SNumbers numbers;
    if (!AssignNumbers(taken, numbers) || !PlannedFilesAreNew(folder, numbers))
        return false;

    if (!MenuExists(*TopMenu))
        return false;
    if (!TopMenu->BuildMenu(folder, nullptr, progress))
        return false;
    if (PopupMenu->HasNoButtons())
        return false;
    const CMplsObject* main = FindMainPlaylist();
    if (main == nullptr || main->PlayItems.GetCount() == 0)
        return false;
    if (const CClpiObject* clip = FindCurrentClip(
            ClipNumberFromName(main->PlayItems.GetAt(0)->ClipInformationFileName))) {
        for (const STREAM_INFO* stream : clip->ProgramInfo.Streams.Records())
            if (stream->StreamPID == CClpiObject::kPrimaryVideoPid)
                PopupMenu->SetVideoFromStream(stream->StreamCodingType, stream->VideoFormat,
                                              stream->FrameRate, stream->AspectRatio);
    }
    if (!PopupMenu->BuildMenu(folder, main, progress))
        return false;

    const bool haveLogo = std::any_of(Logo.TrackList.begin(), Logo.TrackList.end(),
                                      [](const SStoryTrack& t) { return t.Checked; });
    if (haveLogo && Logo.BuildStory(folder, progress) != resultSuccess)
        return false;
    for (CTitleStoryObject* episode : Episodes.Children())
        if (episode->BuildStory(folder, progress) != resultSuccess)
            return false;
    return BuildIndexAndMovieObjects(folder, numbers, haveLogo, true);
}

bool AddTitlesAndFirstPlay(INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects,
                           const std::vector<int>& episodePlaylists,
                           const SFirstPlayProgram& program) {
    MOVIE_OBJECTS& list = objects.MovieObjects;
    for (int playlist : episodePlaylists) {
        MOVIE_OBJECT* object = list.Add();
        object->MenuCallMask = 1;
        if (!AppendCommand(object->Commands, "PlayPlaylist " + std::to_string(playlist)) ||
            !AppendCommand(object->Commands, "Resume"))
            return false;
        TI title;
        title.ObjectType = TI::kHdmv;
        title.TitleAccessType = 0;
        title.TitlePlaybackType = 0;
        title.MovieObjectId = uint16_t(list.GetCount() - 1);
        title.SetBdjoName("00000");
        index.Titles.Add(title);
    }

    bool existing = false;
    int firstPlay = -1;
    if (index.FirstPlayback.IsHdmv()) {
        firstPlay = index.FirstPlayback.MovieObjectId;
        if (firstPlay >= list.GetCount()) {
            ShowMessage("Wrong MovieObject ID for FirstPlay in original title! ");
            return false;
        }
        existing = true;
        // A title that runs the same object must not run the new program: first play gets a
        // copy of its own.
        bool shared = index.TopMenu.IsHdmv() && index.TopMenu.MovieObjectId == firstPlay;
        for (const TI* title : index.Titles.Records())
            shared = shared || (title->IsHdmv() && title->MovieObjectId == firstPlay);
        if (shared) {
            MOVIE_OBJECT* copy = list.Add();
            MOVIE_OBJECT::Copy(*list.GetAt(firstPlay), *copy);
            firstPlay = list.GetCount() - 1;
        }
    } else {
        list.Add();
        firstPlay = list.GetCount() - 1;
        index.FirstPlayback.ObjectType = TI::kHdmv;
    }
    index.FirstPlayback.TitlePlaybackType = 0;
    index.FirstPlayback.MovieObjectId = uint16_t(firstPlay);
    if (!InsertFirstPlayProgram(*list.GetAt(firstPlay), existing, program)) {
        ShowMessage("The first-play program could not be made. ");
        return false;
    }
    return true;
}

bool CVxObject::BuildIndexAndMovieObjects(const std::string& folder, const SNumbers& numbers,
                                          bool haveLogo, bool haveTopMenu) {
    INDEX_BDMV index;
    MOVIE_OBJECT_BDMV objects;
    INDEX_BDMV::Copy(*Index, index);
    MOVIE_OBJECT_BDMV::Copy(*MovieObjects, objects);
    std::vector<int> episodePlaylists;
    for (const CTitleStoryObject* episode : Episodes.Children())
        episodePlaylists.push_back(episode->PlaylistNumber);
    SFirstPlayProgram program;
    program.LogoPlaylist = haveLogo ? numbers.LogoPlaylist : -1;
    program.TopMenuPlaylist = haveTopMenu ? numbers.TopMenuPlaylist : -1;
    program.PopupPlaylist = numbers.PopupPlaylist;
    if (!AddTitlesAndFirstPlay(index, objects, episodePlaylists, program))
        return false;

    std::vector<uint8_t> indexImage, objectImage;
    index.Build(&indexImage);
    objects.Build(&objectImage);
    std::string indexPath, indexBackup, objectPath, objectBackup;
    IndexPath(folder, false, indexPath);
    IndexPath(folder, true, indexBackup);
    MovieObjectPath(folder, false, objectPath);
    MovieObjectPath(folder, true, objectBackup);
    return WriteImageSafely(indexPath, indexImage) && WriteImageSafely(indexBackup, indexImage) &&
           WriteImageSafely(objectPath, objectImage) && WriteImageSafely(objectBackup, objectImage);
}

}  // namespace vx
