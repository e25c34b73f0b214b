/*
 * ParseKeyScript cuts each line at '#', splits the rest into words, then turns each word into one
 * SKeyStep; wait and until consume the following word as their argument. Keys match the kKeys
 * names or a single digit, and events match libbluray's names through bd_event_name. KeyName and
 * EventName map codes back to the text that fills each step's text.
 */
#include "player/key_script.h"

#include <libbluray/bluray.h>
#include <libbluray/keys.h>

#include <charconv>
#include <sstream>

#include "foundation/file.h"

namespace vx {

namespace {

struct NamedKey {
    const char* name;
    uint32_t key;
};

constexpr NamedKey kKeys[] = {
    {"Up", BD_VK_UP},          {"Down", BD_VK_DOWN},   {"Left", BD_VK_LEFT},
    {"Right", BD_VK_RIGHT},    {"Enter", BD_VK_ENTER}, {"Popup", BD_VK_POPUP},
    {"Menu", BD_VK_ROOT_MENU},
};

// bd_event_e runs from BD_EVENT_NONE to BD_EVENT_UO_MASK_CHANGED (33); later libbluray versions
// may add a few.
constexpr uint32_t kLastEventCode = 63;

// Tries every code from 1 to kLastEventCode, skipping BD_EVENT_NONE; codes with no name give null
// and are passed over. The first case-insensitive match wins, so "playlist" gives
// BD_EVENT_PLAYLIST.
bool FindEvent(const std::string& name, uint32_t& event) {
    for (uint32_t code = 1; code <= kLastEventCode; ++code) {
        const char* known = bd_event_name(code);
        if (known != nullptr && EqualsNoCase(name, known)) {
            event = code;
            return true;
        }
    }
    return false;
}

// The whole text must be a non-negative int: "12x" stops short of the end, "-3" fails the sign
// check, and from_chars reports an error for an empty text or one too large for int.
bool ParseCount(const std::string& text, int& count) {
    const char* end = text.data() + text.size();
    auto [at, failure] = std::from_chars(text.data(), end, count);
    return failure == std::errc() && at == end && count >= 0;
}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr)
        *error = text;
}

}  // namespace

std::string KeyName(uint32_t key) {
    // The digit codes run from 0 to 9, so the code is added to '0' directly.
    if (key <= BD_VK_9)
        return std::string(1, char('0' + key));
    for (const NamedKey& named : kKeys)
        if (named.key == key)
            return named.name;
    // Not a key of scripts: a click needs a place on the picture.
    if (key == BD_VK_MOUSE_ACTIVATE)
        return "Click";
    return "?";
}

std::string EventName(uint32_t event) {
    const char* name = bd_event_name(event);
    return name != nullptr ? name : "EVENT_" + std::to_string(event);
}

bool ParseKeyScript(const std::string& script, std::vector<SKeyStep>& steps, std::string* error) {
    std::vector<std::string> tokens;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        // find gives npos on a line without '#', and substr then keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        for (std::string word; words >> word;) tokens.push_back(word);
    }

    // Steps are gathered here and moved into steps only at the end, so a failing script leaves
    // steps as it was.
    std::vector<SKeyStep> parsed;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        SKeyStep step;
        if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') {
            step.key = uint32_t(BD_VK_0 + (token[0] - '0'));
            step.text = token;
        } else if (EqualsNoCase(token, "wait") || EqualsNoCase(token, "until")) {
            if (i + 1 == tokens.size()) {
                SetError(error, "\"" + token + "\" at the end of the key script: a " +
                                    (EqualsNoCase(token, "wait") ? "count" : "event name") +
                                    " must follow. ");
                return false;
            }
            const std::string& argument = tokens[++i];
            if (EqualsNoCase(token, "wait")) {
                step.kind = SKeyStep::Kind::wait;
                // "wait 120s": seconds of playback; "wait 120": reads.
                const bool seconds =
                    argument.size() > 1 && (argument.back() == 's' || argument.back() == 'S');
                // "120s" and "120S" lose their last character before parsing; a lone "s" is too
                // short to count as a unit, so it is parsed whole and fails.
                int count = 0;
                if (!ParseCount(seconds ? argument.substr(0, argument.size() - 1) : argument,
                                count)) {
                    SetError(error, "\"wait " + argument +
                                        "\": a number of reads, or of seconds (\"120s\"), must "
                                        "follow. ");
                    return false;
                }
                if (seconds)
                    step.seconds = count;
                else
                    step.reads = count;
                step.text = "wait " + argument;
            } else {
                step.kind = SKeyStep::Kind::until;
                if (!FindEvent(argument, step.event)) {
                    SetError(error, "\"until " + argument + "\": no event has that name. ");
                    return false;
                }
                step.text = "until " + EventName(step.event);
            }
        } else {
            bool found = false;
            // The loop does not stop at a match, but the names are distinct, so at most one
            // matches; step.text takes the table's spelling, so "enter" becomes "Enter".
            for (const NamedKey& named : kKeys)
                if (EqualsNoCase(token, named.name)) {
                    step.key = named.key;
                    step.text = named.name;
                    found = true;
                }
            if (!found) {
                SetError(error, "\"" + token +
                                    "\" is not a key (Up Down Left Right Enter Popup Menu 0-9), "
                                    "wait N or until EVENT. ");
                return false;
            }
        }
        parsed.push_back(step);
    }
    steps = std::move(parsed);
    return true;
}

}  // namespace vx
