#pragma once
// A disc played through libbluray headless, as a player with on-disc menus plays it: from the
// first-play title, with libbluray's HDMV virtual machine and graphics controller running, keys
// from a script, and the interactive (IG) and presentation (PG) graphics planes composed from
// libbluray's overlay commands. `vexilla play`, the desktop application's preview and the
// conformance tests use it.
//
// A run reads the disc in units of 6144 bytes through bd_read_ext, which also runs the virtual
// machine and the menus, and handles every event it reports. It ends
//   - when the script is done and the disc has settled (nothing new for kSettleReads reads)
//     with a menu shown, which then waits for a key;
//   - when the script is done and the disc has settled without giving stream data (the last
//     title ended and nothing follows, or an endless still picture);
//   - when the script is done and a title plays a playlist again that it has played already
//     (a looping background);
//   - at a fatal error of libbluray (an HDMV or BD-J failure, an encrypted stream, a read
//     failure), or after the number of reads the caller allows.
// Timed stills are skipped at once (a headless player has no one to wait for). While the
// program holds the playback still (the Still command) and once a title has ended, the run only
// polls (bd_read_ext without a buffer), which runs the program without reading on.
//
// Keys go out one at a time, each when the one before it has taken effect: after the first IG
// flush that follows it (the menu's redraw) and one more read (which runs the commands it
// started), or after kSettleReads reads when it redrew nothing. The first key waits the same way
// from the start of the disc (for the first flush of a menu). "wait N" lets N reads go by;
// "until EVENT" waits for that event and gives up, ending the run, when nothing more plays.
//
// Shared state: nothing beyond libbluray's process-wide debug handler and mask (see
// CBlurayLog): two players can live and run at the same time, each on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/bluray_log.h"
#include "player/key_script.h"
#include "player/plane.h"

struct bluray;

namespace vx {

// One thing that happened during a run, in order.
struct SPlayerEvent {
    enum class Kind {
        event,  // an event of libbluray: code and param as libbluray gives them
        key,    // a key sent: code is its BD_VK_ code
        flush,  // a graphics plane shown: code BD_OVERLAY_IG or BD_OVERLAY_PG, param the count
        log,    // a critical line of libbluray's log
        stop,   // why the run ended
    };
    Kind kind = Kind::event;
    uint32_t code = 0;
    uint32_t param = 0;
    std::string text;  // the event's or key's name, "IG" or "PG", the log line, the reason
    int64_t read = 0;  // the reads done when it happened
    int64_t pts = -1;  // a flush: the presentation time (90 kHz) libbluray gives it, if any
};

// Where the disc reads its main path: the stream file of the play item and the presentation
// time (90 kHz) reached in it.
struct SStreamPosition {
    std::string file;  // ".../BDMV/STREAM/00001.m2ts"
    int64_t pts = -1;
};

// Where the disc is in the playlist it plays, for a seek bar: times in 90 kHz from the
// playlist's start.
struct SPlaylistPosition {
    uint32_t playlist = 0;
    int64_t time = 0;
    int64_t duration = 0;
    std::vector<int64_t> chapters;  // where each chapter starts
};

// One line for a person: "PLAYLIST 0", "KEY Enter", "FLUSH IG 1", "LOG ...", "STOP ...".
std::string DescribeEvent(const SPlayerEvent& event);

class CDiscPlayer {
public:
    static constexpr int kReadSize = 6144;
    static constexpr int kDefaultMaxReads = 20000;
    static constexpr int kSettleReads = 20;

    CDiscPlayer();
    ~CDiscPlayer();
    CDiscPlayer(const CDiscPlayer&) = delete;
    CDiscPlayer& operator=(const CDiscPlayer&) = delete;

    // Opens a BDMV folder or the folder that holds one, with English as the menu, audio and
    // subtitle language and subtitles decoded. False, with the reason through ShowMessage,
    // when libbluray finds no disc there.
    bool Open(const std::string& path);

    // The steps the next runs take, in order, in place of those left (a run that ends before
    // its script leaves the rest for the next).
    void SetKeyScript(std::vector<SKeyStep> steps);
    // Called with each event as it is recorded; at a flush the plane holds what is shown.
    void SetListener(std::function<void(const SPlayerEvent&)> listener);

    // Starts the disc at its first-play title (the first time) or goes on where the last run
    // stopped, for at most maxReads reads. Returns 0, or 2 when the disc does not start or
    // libbluray reports a fatal error (the reason through ShowMessage).
    int Run(int maxReads = kDefaultMaxReads);

    // Plays on as a player does in real time: until the disc's playback time has grown by
    // `time` (90 kHz) and the key script is done, or for at most maxReads reads. A menu that
    // waits for a key and a background that loops do not end it; it ends early when nothing
    // more plays (a still picture, a title that ended: StopReason says which) and records no
    // stop unless the disc stops for good. Returns 0, or 2 as Run does.
    int Advance(int64_t time, int maxReads = kDefaultMaxReads);

    // The pointer at (x, y) of the graphics plane: libbluray selects the button under it, as a
    // player with a mouse does. True when a button is there.
    bool PointAt(int x, int y);
    // A click at (x, y): the button there is selected and activated, the activation going out
    // as the next key step ("Click"), which takes effect as keys do.
    void ClickAt(int x, int y);
    // Seeks the playlist being played to a time (90 kHz from its start); libbluray goes to the
    // entry point at or before it. False when no playlist plays.
    bool Seek(int64_t time);
    // The playlist being played and the time reached in it; false before a playlist plays.
    bool PlaylistPosition(SPlaylistPosition& position) const;

    const std::vector<SPlayerEvent>& Events() const { return s_.events; }
    const SPlane& IgPlane() const { return s_.ig; }
    const SPlane& PgPlane() const { return s_.pg; }
    // libbluray's critical lines since Open (of every disc played meanwhile in the process).
    const std::vector<std::string>& CriticalLog() const { return s_.criticalLines; }
    // Why the last run ended.
    const std::string& StopReason() const { return s_.stopReason; }
    int64_t Reads() const { return s_.reads; }
    // The disc's playback time so far (what a viewer sat through), 90 kHz.
    int64_t PlayedTime() const { return s_.played90k; }
    // The stream position of the play item being read; false before a playlist plays and once
    // a title has ended.
    bool StreamPosition(SStreamPosition& position) const;
    // The playlists libbluray lists on the disc (repeats of one playlist left out).
    uint32_t TitleCount() const { return s_.titleCount; }

private:
    struct Closer {
        void operator()(bluray* bd) const;
    };

    static void OnOverlay(void* handle, const BD_OVERLAY* overlay);
    bool Start();
    // One read (a poll while nothing is to be read) and the events it brings; false at a fatal
    // error of libbluray or when it reads no further (readFailed).
    bool Step(std::vector<unsigned char>& buffer, bool& readFailed);
    int Stopped(bool readFailed);
    void TakeClock(const unsigned char* data, int size);
    // The clip's time reached: the system clock of the data read, else libbluray's position;
    // and the same as the playlist's time (90 kHz from its start).
    int64_t ClipTime() const;
    int64_t PlaylistTime() const;
    // Looks up the play item being read in its playlist (item_).
    void TakePlayItem();
    void Record(SPlayerEvent event);
    void HandleEvent(uint32_t code, uint32_t param);
    void TakeLogLines();
    void CountPlayedTime();
    bool KeyHasTakenEffect() const;
    void AdvanceScript();
    void SendKey(const SKeyStep& step);
    std::string IdleReason(bool menuCounts) const;
    std::string WhyStop() const;

    std::string bdmv_;  // the BDMV folder opened, ending in '/'
    std::unique_ptr<CBlurayLog> log_;
    std::unique_ptr<bluray, Closer> bd_;
    std::function<void(const SPlayerEvent&)> listener_;
    std::vector<SKeyStep> script_;

    // Everything a disc's play changes; Open starts it afresh.
    struct State {
        bool started = false;
        uint32_t titleCount = 0;
        std::vector<SPlayerEvent> events;
        std::vector<std::string> criticalLines;
        SPlane ig, pg;
        int64_t reads = 0;

        size_t nextStep = 0;
        int64_t stepStartRead = 0;  // when the current step became current
        size_t stepStartEvent = 0;  // the events recorded by then
        int64_t keyRead = 0;        // when the last key went out (0: the start of the play)
        int keyFlushes = 0;         // IG flushes by then
        int64_t lastIgFlushRead = -1;

        int64_t played90k = 0;  // playback time so far, 90 kHz
        int64_t lastTell = -1;  // the playlist's time at the last read
        // The system time clock (90 kHz) of the last data read: the last PCR in it, -1 before
        // one is read in the play item. A player presents the pictures whose time it has
        // reached, so this is the time on the screen, finer than libbluray's position, which
        // moves from entry point to entry point.
        int64_t stc = -1;
        int64_t stepStartPlayed = 0;  // the playback time when the current step began
        int64_t playTarget = 0;       // the playback time Advance plays up to
        int64_t lastRecordRead = 0;   // when an event, key or flush was last recorded
        int64_t lastDataRead = 0;     // when a read last gave stream data
        bool menuShown = false;       // by libbluray's MENU event
        bool igShown = false;         // the IG plane held something at its last flush
        bool stillOn = false;
        bool titleEnded = false;  // until the program plays on
        bool fatal = false;
        bool playlistRepeated = false;
        std::vector<uint32_t> titlePlaylists;  // played in the current title
        int64_t playItem = -1;                 // the play item read, by libbluray's event
        // That item: its stream file's name ("00001") and where it lies in the clip's time
        // (in, out) and in the playlist's (start); valid when clipId is not empty.
        std::string clipId;
        int64_t itemIn = 0, itemOut = 0, itemStart = 0;
        std::string stopReason;
    } s_;
};

}  // namespace vx
