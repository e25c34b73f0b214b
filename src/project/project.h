#pragma once
// The authoring project: the opened source disc plus what the user adds to it (a logo played
// first, a top menu, a popup menu over the main film, new episodes), and the build that turns
// it into new files of a destination BDMV folder: clips and playlists for the logo, the menus
// and the episodes, and index.bdmv and MovieObject.bdmv with one new title per episode and a
// first-play program that runs logo, top menu and main film.
//
// The build writes only files it creates, under numbers no file of the source or the
// destination uses yet, and index.bdmv and MovieObject.bdmv (with their BACKUP copies). A
// complete disc results when the destination is the source BDMV folder or a copy of it.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "project/bd_disc.h"
#include "project/build_record.h"
#include "project/disc_program.h"
#include "project/menu.h"
#include "project/story.h"

namespace vx {

// The numbers a build may not use: those of the source disc's playlists and clips and of every
// five-digit file in the STREAM, CLIPINF, PLAYLIST and BACKUP folders of the source and the
// destination.
struct STakenNumbers {
    std::set<int> Clips;
    std::set<int> Playlists;
    // Adds the numbered files of one BDMV folder, but for those an earlier build wrote (paths
    // relative to the folder), whose numbers the build takes again.
    void AddFolder(const std::string& bdmv, const std::set<std::string>& replaced = {});
};

// The numbers a build assigns.
struct SNumbers {
    int LogoClip = -1;
    int LogoPlaylist = -1;
    int TopMenuClip = -1;
    int TopMenuPlaylist = -1;
    int BackgroundClip = -1;
    int PopupClip = -1;
    int PopupPlaylist = -1;
    struct Episode {
        int Clip = -1, Playlist = -1, Title = -1;
    };
    std::vector<Episode> Episodes;
};

// The files the numbers stand for in a BDMV folder, relative to it: stream files, clip
// information and playlists with their BACKUP copies.
std::vector<std::string> PlannedFiles(const SNumbers& numbers);
// True when none of the files the numbers stand for exists in the destination yet, but for
// those an earlier build wrote (replaced, relative to the folder): a build writes only files of
// its own; false with a message naming the first that exists.
bool PlannedFilesAreNew(const std::string& folder, const SNumbers& numbers,
                        const std::set<std::string>& replaced = {});

class CVxObject : public CBDDisc {
    VX_DYNAMIC(CVxObject, CBDDisc)

public:
    static constexpr int kNumberLimit = 0xFFFF;

    CVxObject();
    ~CVxObject() override;

    CMplsStoryObject Logo;
    std::unique_ptr<CVxIgObject> TopMenu;
    std::unique_ptr<CVxIgObject> PopupMenu;
    CTsoFolderObject Episodes;
    int MainPlaylist = -1;
    // Stream files copied whole onto the disc (logo, background, episodes) stay as they are even
    // when the checker finds a rule broken; by default such a file is multiplexed again.
    bool CopyStreamsAsTheyAre = false;
    std::vector<int> SourcePlaylists;
    std::vector<int> SourceClips;

    // Opens the source disc and creates the two empty menus. A disc that an earlier build
    // wrote opens as it was before: its own index and movie objects, without the playlists
    // the build added.
    bool Open(const std::string& path) override;
    bool LoadIndex(const std::string& bdmvPath) override;
    bool LoadMovieObjects(const std::string& bdmvPath) override;
    bool LoadPlaylists(const std::string& bdmvPath) override;
    // Deletes the menus and the episodes, then the disc; the logo stays.
    void Clear() override;

    // Appends an episode named "Episode#<n>" with an id no other episode had.
    CTitleStoryObject* NewEpisode();
    // The episode with this id, or null.
    CTitleStoryObject* FindEpisode(int32_t id) const;
    // Renames an object of the project (an episode, a page, a group, a button) to the name
    // typed, without the spaces around it; false (the name unchanged) when nothing is left, or
    // for an episode, when another episode has the name, since buttons and project files find
    // episodes by name.
    bool Rename(CNamedObject& object, const std::string& typed);

    // Whether the menu takes part in the build: the top menu with a ticked background track,
    // the popup menu always.
    bool MenuExists(const CVxIgObject& menu) const;

    // The checks run before a build: false with the message shown.
    bool Validate() const;

    // The smallest number from start on (below 0xFFFF) that taken does not hold; -1 when
    // there is none.
    static int NextFree(const std::set<int>& taken, int start);
    // Assigns every clip, playlist and title number of the build, avoiding taken; false with a
    // message when the numbers run out.
    bool AssignNumbers(const STakenNumbers& taken, SNumbers& numbers);

    // Builds into the destination BDMV folder; false with the failing step's message.
    bool Build(const std::string& destination, const ProgressCallback& progress = {});

    // The registers the menus and the disc program use, chosen by the build.
    SMenuRegisters Registers;
    // What the last validation and build found worth telling without stopping: each a line.
    mutable std::vector<std::string> Warnings;

    // The disc's main playlist, or null.
    CMplsObject* FindMainPlaylist() const;

private:
    bool ChooseProgramRegisters();
    bool ValidateButtons(const CMplsObject& main) const;
    bool ValidateSounds() const;
    // Removes the files of the earlier build (those its record proves its own) from the work
    // folder, so that whatever lies under a planned name afterwards is this build's; false
    // with the message shown.
    bool RemoveEarlierBuild(const std::string& folder, const SBuildRecord& earlier);
    // The source's own index.bdmv and MovieObject.bdmv as files hold them, where the record
    // of an earlier build does not hold them yet; false with the message shown.
    bool ReadOwnDatabase(SBuildRecord& record) const;
    SBuildRecord sourceRecord_;
    std::vector<std::string> sourceWarnings_;  // what opening the source found
    void Warn(const std::string& text) const;
    bool BuildIndexAndMovieObjects(const std::string& destination, const SNumbers& numbers,
                                   bool haveLogo, bool haveTopMenu);
    int32_t nextEpisodeId_ = 0;
};

// What a build made, a line each: the logo's, the menus' and each episode's clip and playlist,
// the episodes' titles ("  Top Menu: menu clip 00003, playlist 00005").
void DescribeBuild(const CVxObject& project, std::ostream& out);

}  // namespace vx
