#pragma once
// Key scripts: what a person does at a disc's menus, written down for a headless player.
//
// Tokens are separated by spaces or line ends; '#' starts a comment that runs to the end of its
// line; case does not matter. Keys: Up, Down, Left, Right, Enter, Popup, Menu (the top menu)
// and the digits 0 to 9. "wait N" lets N more reads (of 6144 bytes each, one aligned unit; a
// read at a still picture counts too) go by before the next step, "wait Ns" N seconds of the
// disc's playback time (what a viewer would sit through); "until EVENT" waits for the
// next event of that name as the player prints it (PLAYLIST, TITLE, MENU, ...).

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

struct SKeyStep {
    enum class Kind { key, wait, until };
    Kind kind = Kind::key;
    uint32_t key = 0;    // key: the BD_VK_ code (BD_VK_ROOT_MENU for Menu)
    int reads = 0;       // wait: how many reads
    int seconds = 0;     // wait: how many seconds of playback (when above 0)
    uint32_t event = 0;  // until: the bd_event_e code
    std::string text;    // the step as a person reads it: "Enter", "wait 10", "until PLAYLIST"
};

// The steps of script; false with the reason (which token, why) in error when a token is not
// a key, a count or an event name.
bool ParseKeyScript(const std::string& script, std::vector<SKeyStep>& steps, std::string* error);

// "Enter" for BD_VK_ENTER, "Menu" for BD_VK_ROOT_MENU, "5" for BD_VK_5; "?" for another code.
std::string KeyName(uint32_t key);

// libbluray's name of an event ("PLAYLIST" for BD_EVENT_PLAYLIST), or "EVENT_n" when it has
// none.
std::string EventName(uint32_t event);

}  // namespace vx
