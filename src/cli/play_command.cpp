/*
 * Plays a disc folder through the player with an optional key script and prints each player event
 * as a text line or a JSON object, optionally writing the graphics plane of each flush as a PNG.
 * The script and the PNG folder are checked before the disc is opened. During Run, the listener
 * reads the player's current IG or PG plane at each flush. A PNG that cannot be written is
 * reported and does not stop the run, but it turns the result into an error.
 */
#include "cli/play_command.h"

#include <cstdio>

#include "bdmv/json.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "graphics/bitmap.h"
#include "player/player.h"

namespace vx::cli {

// Help text for the play command, describing the key script, when keys go out, when the run ends
// and the event lines.
const char* const kPlayHelp =
    R"(The key script (a file, or the text itself): tokens separated by spaces or lines, '#'
to the end of a line a comment, case free. Keys: Up Down Left Right Enter Popup Menu (the top
menu) and the digits 0-9; "wait N" lets N reads (6144 bytes each) go by; "until EVENT" waits for
the next event of that name (PLAYLIST, TITLE, MENU, ...).
A key goes out when the one before has taken effect: after the next IG flush and one more read,
or after 20 reads when it redrew nothing; the first key waits so from the start of the disc.
The run ends when the script is done and a menu waits for a key (nothing new for 20 reads),
when nothing more plays (the last title ended, an endless still), when a title plays a
playlist again, at a fatal error of libbluray, or after --max-reads reads.
Lines: the event and its parameter ("PLAYLIST 0"), "KEY Enter", "FLUSH IG 1" (with the PNG
written), "LOG" (a critical line of libbluray's log), "STOP" and why.)";

namespace {

bool LoadScript(const std::string& keys, std::vector<SKeyStep>& steps) {
    std::string text = keys;
    // An existing file is read as the script; any other text, such as "Enter wait 10", is taken as
    // the script itself.
    if (FileExists(keys)) {
        const std::vector<uint8_t> bytes = ReadWholeFile(keys);
        text.assign(bytes.begin(), bytes.end());
    }
    std::string error;
    // A parse failure carries the parser's reason into a single message.
    if (!ParseKeyScript(text, steps, &error)) {
        ShowMessage("vexilla play: --keys: " + error);
        return false;
    }
    return true;
}

Json EventJson(const SPlayerEvent& event) {
    Json j;
    // Each kind sets its own fields and every object also gets the read count; a key, for example,
    // gives event "KEY", the key name and read.
    switch (event.kind) {
        case SPlayerEvent::Kind::event:
            j["event"] = event.text;
            j["param"] = event.param;
            break;
        case SPlayerEvent::Kind::key:
            j["event"] = "KEY";
            j["key"] = event.text;
            break;
        case SPlayerEvent::Kind::flush:
            j["event"] = "FLUSH";
            j["plane"] = event.text;
            j["param"] = event.param;
            // A negative pts means there is none and leaves the field out.
            if (event.pts >= 0)
                j["pts"] = event.pts;
            break;
        case SPlayerEvent::Kind::log:
            j["event"] = "LOG";
            j["text"] = event.text;
            break;
        case SPlayerEvent::Kind::stop:
            j["event"] = "STOP";
            j["reason"] = event.text;
            break;
    }
    j["read"] = event.read;
    return j;
}

// The plane of a flush as DIR/ig-NNNN.png or DIR/pg-NNNN.png; "" when it is not written.
std::string SavePlane(const std::string& folder, const SPlayerEvent& flush, const SPlane& plane) {
    char name[32];
    // Only "IG" gives the ig prefix and any other plane is written as pg; param 7 of an IG flush
    // gives "ig-0007.png", with four digits only the minimum width.
    std::snprintf(name, sizeof name, "%s-%04u.png", flush.text == "IG" ? "ig" : "pg", flush.param);
    const std::string path = WithTrailingSeparator(folder) + name;
    std::string error;
    if (!SavePng(path, plane.ToBitmap(), &error)) {
        ShowMessage("vexilla play: " + path + ": " + error);
        return "";
    }
    return path;
}

}  // namespace

int RunPlay(const PlayOptions& options, std::ostream& out) {
    std::vector<SKeyStep> steps;
    if (!options.keys.empty() && !LoadScript(options.keys, steps))
        return resultError;
    // The folder is made up front, so a failure stops before the disc is opened.
    if (!options.pngFolder.empty() && !CreateFolder(options.pngFolder)) {
        ShowMessage("vexilla play: --png: the folder " + options.pngFolder + " cannot be made. ");
        return resultError;
    }

    CDiscPlayer player;
    if (!player.Open(options.folder))
        return resultError;
    player.SetKeyScript(std::move(steps));
    bool pictureFailed = false;
    // The listener captures player, options and out by reference and is called from within Run.
    player.SetListener([&](const SPlayerEvent& event) {
        std::string png;
        if (event.kind == SPlayerEvent::Kind::flush && !options.pngFolder.empty()) {
            png = SavePlane(options.pngFolder, event,
                            event.text == "IG" ? player.IgPlane() : player.PgPlane());
            // Once a picture fails the run goes on, but the flag stays set.
            pictureFailed = pictureFailed || png.empty();
        }
        if (options.json) {
            Json j = EventJson(event);
            if (!png.empty())
                j["png"] = png;
            out << j.dump() << '\n';
        } else {
            out << DescribeEvent(event) << (png.empty() ? "" : " " + png) << '\n';
        }
    });
    const int result = player.Run(options.maxReads);
    // A failed PNG turns any result of the run into resultError.
    return pictureFailed ? int(resultError) : result;
}

}  // namespace vx::cli
