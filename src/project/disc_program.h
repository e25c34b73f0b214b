#pragma once
// The program a built disc runs, spread over four kinds of movie object:
//
//   first play   the disc's own first-play object with a prologue in front: it plays the logo,
//                clears the stream choices and jumps to the menu object. When the menu object
//                jumps back with the version register at "leaving", the prologue clears it to
//                "original" and runs the object's earlier commands, the disc's own program.
//   menu object  plays the top menu's playlist for as long as the viewer has not chosen (the
//                background loops, or holds its last frame when its play item is a still), then
//                either leaves for the disc's own program ("Original Version", or the optional
//                time-out after a number of passes), or applies the stream choices, plays the
//                main film with the popup menu and comes back to the top menu.
//   top menu     what the remote's Top Menu key runs: the menu object, with the registers as
//                they are, until "Original Version" was chosen; then the disc's own top menu.
//   episodes     one per new title: play its playlist, then resume.
//
// Titles of the source disc: a Title or Chapter button sets the version register to "title"
// with the playlist and mark in their registers and ends the menu's playlist (a button itself
// may not change the playlist). The menu object then plays that playlist from that mark (the
// main film as the popup menu's copy of it, so that the popup stays at hand) and comes back to
// the top menu when it ends, or plays the next title a popup button chose.
//
// Stream choices: the audio and subtitle registers stay 0 until a button sets them, and the
// menu object sets a stream only for a register that holds a choice, so that the player's own
// language settings stand. The subtitle register's kSubtitlesOff turns the display off.

#include <set>
#include <vector>

#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "project/menu.h"

namespace vx {

struct SDiscProgram {
    int LogoPlaylist = -1;     // -1: no logo
    int TopMenuPlaylist = -1;  // -1: no top menu
    int PopupPlaylist = 0;
    SMenuRegisters Registers;
    // 0: the top menu waits for a button; n: after n passes of its background (or the end of
    // its timed still) the disc's own program runs.
    int BackgroundPasses = 0;
    // The menus have Title or Chapter buttons; the main film's playlist, which plays as the
    // popup playlist.
    bool Titles = false;
    int MainPlaylist = -1;
};

// The menu object's commands; firstPlayObject is the id of the first-play object it leaves
// through. False when a command does not assemble.
bool MakeMenuProgram(const SDiscProgram& program, int firstPlayObject, CNavCmds& commands);

// Inserts the prologue at the front of the first-play object's commands. The immediate GoTo
// targets of the commands it held are moved by the number of commands inserted; an object that
// is new (existing false) gets JumpTitle 0 behind the prologue.
bool InsertFirstPlayProgram(MOVIE_OBJECT& object, bool existing, const SDiscProgram& program,
                            int menuObject);

// Appends to copies of the disc's index and movie objects one title per episode, the menu
// object and the top-menu object, points First Playback and Top Menu at them and puts the
// prologue in front of the first-play object: the existing HDMV one (a copy of it when a title
// or the top menu runs it too), or a new one for a disc whose first playback is BD-J. A BD-J
// top menu stays reachable after "Original Version" as a title of its own at the end. False
// with the message shown.
bool AddTitlesAndFirstPlay(INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects,
                           const std::vector<int>& episodePlaylists, const SDiscProgram& program);

// The general-purpose registers the commands read or write.
std::set<int> GprsUsed(const CNavCmds& commands);
std::set<int> GprsUsed(const MOVIE_OBJECT_BDMV& objects);

// Picks the registers of the program: 2010, 2011, 2012 (2013 for the passes, 2014 and 2015 for
// the title and mark of Title and Chapter buttons) when none of them is used, else the first
// run of as many free registers from 2010 on (then from 0). False when no such run is free.
bool ChooseRegisters(const std::set<int>& used, bool withPasses, SMenuRegisters& registers,
                     bool withTitles = false);

}  // namespace vx
