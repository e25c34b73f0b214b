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
#include <set>
#include <string>
#include <vector>

#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "project/bd_disc.h"
#include "project/menu.h"
#include "project/story.h"

namespace vx {

// The numbers a build may not use: those of the source disc's playlists and clips and of every
// five-digit file in the STREAM, CLIPINF, PLAYLIST and BACKUP folders of the source and the
// destination.
struct STakenNumbers {
    std::set<int> Clips;
    std::set<int> Playlists;
    // Adds the numbered files of one BDMV folder.
    void AddFolder(const std::string& bdmv);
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

// What goes in front of the first-play object's commands.
struct SFirstPlayProgram {
    int LogoPlaylist = -1;     // -1: no logo
    int TopMenuPlaylist = -1;  // -1: no top menu
    int PopupPlaylist = 0;
};
// Inserts the first-play program at the front of the object's commands. The immediate GoTo
// targets of the commands it held are moved by the number of commands inserted; an object
// that is new (existing false) gets JumpTitle 0 behind the program. False when a command does
// not assemble.
bool InsertFirstPlayProgram(MOVIE_OBJECT& object, bool existing, const SFirstPlayProgram& program);

// Appends to copies of the disc's index and movie objects one title per episode (a movie
// object that plays the episode's playlist and resumes) and puts the first-play program in
// front of the first-play object: the existing HDMV one (a copy of it when a title runs it
// too), or a new one for a disc whose first playback is BD-J. False with the message shown.
bool AddTitlesAndFirstPlay(INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects,
                           const std::vector<int>& episodePlaylists,
                           const SFirstPlayProgram& program);

// True when none of the files the numbers stand for exists in the destination yet: a build
// writes only files of its own; false with a message naming the first that exists.
bool PlannedFilesAreNew(const std::string& folder, const SNumbers& numbers);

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
    std::vector<int> SourcePlaylists;
    std::vector<int> SourceClips;

    // Opens the source disc and creates the two empty menus.
    bool Open(const std::string& path) override;
    // Deletes the menus and the episodes, then the disc; the logo stays.
    void Clear() override;

    // Appends an episode named "Episode#<n>" with an id no other episode had.
    CTitleStoryObject* NewEpisode();
    // The episode with this id, or null.
    CTitleStoryObject* FindEpisode(int32_t id) const;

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

    // The disc's main playlist, or null.
    CMplsObject* FindMainPlaylist() const;

private:
    bool BuildIndexAndMovieObjects(const std::string& destination, const SNumbers& numbers,
                                   bool haveLogo, bool haveTopMenu);
    int32_t nextEpisodeId_ = 0;
};

}  // namespace vx
