#include "player/player.h"

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/player_settings.h>

#include <algorithm>
#include <cstring>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/paths.h"

namespace vx {

namespace {

// libbluray opens the folder that holds BDMV; a BDMV folder given directly stands for its
// parent.
std::string DiscRoot(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (EqualsNoCase(PathFileName(folder), bdmv_names::kBdmv) &&
        FileExists(WithTrailingSeparator(folder) + "index.bdmv")) {
        const std::string parent = PathFolder(folder);
        return parent.empty() ? "." : parent;
    }
    return folder;
}

// Events that libbluray repeats at every read while a state lasts.
bool RepeatsWhileItLasts(uint32_t code) {
    return code == BD_EVENT_STILL_TIME || code == BD_EVENT_END_OF_TITLE || code == BD_EVENT_IDLE;
}

}  // namespace

std::string DescribeEvent(const SPlayerEvent& event) {
    switch (event.kind) {
        case SPlayerEvent::Kind::event:
            return event.text + " " + std::to_string(event.param);
        case SPlayerEvent::Kind::key:
            return "KEY " + event.text;
        case SPlayerEvent::Kind::flush:
            return "FLUSH " + event.text + " " + std::to_string(event.param);
        case SPlayerEvent::Kind::log:
            return "LOG " + event.text;
        case SPlayerEvent::Kind::stop:
            return "STOP " + event.text;
    }
    return "";
}

void CDiscPlayer::Closer::operator()(bluray* bd) const {
    bd_close(bd);
}

CDiscPlayer::CDiscPlayer() = default;

CDiscPlayer::~CDiscPlayer() {
    // Closing the disc still draws (libbluray clears its planes): the planes must be alive, and
    // no one listens any more.
    listener_ = nullptr;
    bd_.reset();
}

bool CDiscPlayer::Open(const std::string& path) {
    bd_.reset();
    s_ = State{};
    log_ = std::make_unique<CBlurayLog>();
    bdmv_ = DiscRoot(path) + "/BDMV/";
    bd_.reset(bd_open(DiscRoot(path).c_str(), nullptr));
    const BLURAY_DISC_INFO* info = bd_ ? bd_get_disc_info(bd_.get()) : nullptr;
    if (info == nullptr || !info->bluray_detected) {
        bd_.reset();
        TakeLogLines();
        ShowMessage(path + ": libbluray finds no disc there (a BDMV folder with index.bdmv). ");
        return false;
    }
    for (uint32_t setting : {BLURAY_PLAYER_SETTING_MENU_LANG, BLURAY_PLAYER_SETTING_AUDIO_LANG,
                             BLURAY_PLAYER_SETTING_PG_LANG})
        bd_set_player_setting_str(bd_.get(), setting, "eng");
    bd_set_player_setting(bd_.get(), BLURAY_PLAYER_SETTING_DECODE_PG, 1);
    s_.titleCount = bd_get_titles(bd_.get(), TITLES_RELEVANT, 0);
    // HDMV menus are drawn only for a player that takes overlays before the disc starts.
    bd_register_overlay_proc(bd_.get(), this, &CDiscPlayer::OnOverlay);
    TakeLogLines();
    return true;
}

bool CDiscPlayer::StreamPosition(SStreamPosition& position) const {
    if (!bd_ || s_.titleEnded || s_.clipId.empty())
        return false;
    position.file = bdmv_ + "STREAM/" + s_.clipId + ".m2ts";
    position.pts = std::clamp(ClipTime(), s_.itemIn, std::max(s_.itemIn, s_.itemOut));
    return true;
}

bool CDiscPlayer::PlaylistPosition(SPlaylistPosition& position) const {
    if (!bd_ || s_.titlePlaylists.empty())
        return false;
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd_.get(), s_.titlePlaylists.back(), 0);
    if (info == nullptr)
        return false;
    position.playlist = s_.titlePlaylists.back();
    position.duration = int64_t(info->duration);
    position.chapters.clear();
    for (uint32_t c = 0; c < info->chapter_count; ++c)
        position.chapters.push_back(int64_t(info->chapters[c].start));
    bd_free_title_info(info);
    position.time = s_.titleEnded ? position.duration : PlaylistTime();
    return true;
}

void CDiscPlayer::TakePlayItem() {
    s_.clipId.clear();
    s_.stc = -1;
    if (s_.titlePlaylists.empty() || s_.playItem < 0)
        return;
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd_.get(), s_.titlePlaylists.back(), 0);
    if (info == nullptr)
        return;
    if (uint64_t(s_.playItem) < info->clip_count) {
        const BLURAY_CLIP_INFO& clip = info->clips[s_.playItem];
        s_.clipId.assign(clip.clip_id, strnlen(clip.clip_id, 5));
        s_.itemIn = int64_t(clip.in_time);
        s_.itemOut = int64_t(clip.out_time);
        s_.itemStart = int64_t(clip.start_time);
    }
    bd_free_title_info(info);
}

int64_t CDiscPlayer::ClipTime() const {
    if (s_.stc >= 0)
        return s_.stc;
    return s_.itemIn + std::max<int64_t>(int64_t(bd_tell_time(bd_.get())) - s_.itemStart, 0);
}

int64_t CDiscPlayer::PlaylistTime() const {
    if (s_.clipId.empty())
        return int64_t(bd_tell_time(bd_.get()));
    return s_.itemStart + std::clamp<int64_t>(ClipTime() - s_.itemIn, 0,
                                              std::max<int64_t>(s_.itemOut - s_.itemIn, 0));
}

void CDiscPlayer::TakeClock(const unsigned char* data, int size) {
    // Source packets: a 4-byte arrival time stamp, then the 188-byte transport packet. A PCR
    // is in the adaptation field of any PID: its 33-bit base counts 90 kHz.
    for (int at = 0; at + 192 <= size; at += 192) {
        const unsigned char* p = data + at + 4;
        const bool adaptation = (p[3] & 0x20) != 0;
        if (p[0] != 0x47 || !adaptation || p[4] < 7 || (p[5] & 0x10) == 0)
            continue;
        s_.stc = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                 (int64_t(p[9]) << 1) | (p[10] >> 7);
    }
}

bool CDiscPlayer::PointAt(int x, int y) {
    if (!bd_ || x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF)
        return false;
    const int hit = bd_mouse_select(bd_.get(), -1, uint16_t(x), uint16_t(y));
    TakeLogLines();
    return hit > 0;
}

void CDiscPlayer::ClickAt(int x, int y) {
    PointAt(x, y);
    SKeyStep step;
    step.key = BD_VK_MOUSE_ACTIVATE;
    step.text = KeyName(step.key);
    SetKeyScript({step});
}

bool CDiscPlayer::Seek(int64_t time) {
    if (!bd_ || s_.titlePlaylists.empty() || s_.titleEnded || time < 0)
        return false;
    if (bd_seek_time(bd_.get(), uint64_t(time)) < 0)
        return false;
    // The clock starts again from the data read at the new place.
    s_.stc = -1;
    s_.lastTell = -1;
    TakeLogLines();
    return true;
}

void CDiscPlayer::SetKeyScript(std::vector<SKeyStep> steps) {
    script_ = std::move(steps);
    s_.nextStep = 0;
    s_.stepStartRead = s_.reads;
    s_.stepStartEvent = s_.events.size();
}

void CDiscPlayer::SetListener(std::function<void(const SPlayerEvent&)> listener) {
    listener_ = std::move(listener);
}

void CDiscPlayer::OnOverlay(void* handle, const BD_OVERLAY* overlay) {
    auto* player = static_cast<CDiscPlayer*>(handle);
    // libbluray passes no command when it lets go of the handler.
    if (overlay == nullptr || overlay->plane > BD_OVERLAY_IG)
        return;
    const bool ig = overlay->plane == BD_OVERLAY_IG;
    SPlane& plane = ig ? player->s_.ig : player->s_.pg;
    plane.Apply(*overlay);
    if (overlay->cmd != BD_OVERLAY_FLUSH)
        return;
    if (ig) {
        player->s_.lastIgFlushRead = player->s_.reads;
        player->s_.igShown = plane.HasContent();
    }
    player->Record({SPlayerEvent::Kind::flush, overlay->plane, uint32_t(plane.flushes),
                    ig ? "IG" : "PG", player->s_.reads, overlay->pts});
}

void CDiscPlayer::Record(SPlayerEvent event) {
    if (event.kind != SPlayerEvent::Kind::log && event.kind != SPlayerEvent::Kind::stop)
        s_.lastRecordRead = s_.reads;
    s_.events.push_back(std::move(event));
    if (listener_)
        listener_(s_.events.back());
}

void CDiscPlayer::TakeLogLines() {
    if (!log_)
        return;
    for (std::string& line : log_->LinesSince(s_.criticalLines.size())) {
        s_.criticalLines.push_back(line);
        Record({SPlayerEvent::Kind::log, 0, 0, std::move(line), s_.reads});
    }
}

void CDiscPlayer::HandleEvent(uint32_t code, uint32_t param) {
    switch (code) {
        case BD_EVENT_ERROR:
        case BD_EVENT_ENCRYPTED:
            s_.fatal = true;
            break;
        case BD_EVENT_END_OF_TITLE:
            s_.titleEnded = true;
            break;
        case BD_EVENT_TITLE:
            s_.titleEnded = false;
            s_.titlePlaylists.clear();
            s_.playItem = -1;
            s_.clipId.clear();
            break;
        case BD_EVENT_PLAYITEM:
            s_.titleEnded = false;
            s_.playItem = param;
            TakePlayItem();
            break;
        case BD_EVENT_SEEK:
            s_.titleEnded = false;
            s_.stc = -1;
            break;
        case BD_EVENT_PLAYLIST:
            s_.titleEnded = false;
            // A title that plays a playlist again once the script is done loops for good.
            if (s_.nextStep >= script_.size() &&
                std::find(s_.titlePlaylists.begin(), s_.titlePlaylists.end(), param) !=
                    s_.titlePlaylists.end())
                s_.playlistRepeated = true;
            s_.titlePlaylists.push_back(param);
            TakePlayItem();
            break;
        case BD_EVENT_MENU:
            s_.menuShown = param != 0;
            break;
        case BD_EVENT_STILL:
            s_.stillOn = param != 0;
            break;
        case BD_EVENT_STILL_TIME:
            // A timed still ends at once; an endless one (0) waits for the program or a key.
            if (param != 0)
                bd_read_skip_still(bd_.get());
            break;
        default:
            break;
    }
    if (RepeatsWhileItLasts(code)) {
        for (auto it = s_.events.rbegin(); it != s_.events.rend(); ++it)
            if (it->kind == SPlayerEvent::Kind::event) {
                if (it->code == code && it->param == param)
                    return;
                break;
            }
    }
    Record({SPlayerEvent::Kind::event, code, param, EventName(code), s_.reads});
}

bool CDiscPlayer::KeyHasTakenEffect() const {
    const bool redrawn = s_.ig.flushes > s_.keyFlushes && s_.reads > s_.lastIgFlushRead;
    return redrawn || s_.reads - s_.keyRead >= kSettleReads;
}

void CDiscPlayer::SendKey(const SKeyStep& step) {
    s_.keyRead = s_.reads;
    s_.keyFlushes = s_.ig.flushes;
    Record({SPlayerEvent::Kind::key, step.key, 0, step.text, s_.reads});
    if (step.key == BD_VK_ROOT_MENU)
        bd_menu_call(bd_.get(), -1);
    else
        bd_user_input(bd_.get(), -1, step.key);
    TakeLogLines();
}

void CDiscPlayer::AdvanceScript() {
    while (s_.nextStep < script_.size()) {
        const SKeyStep& step = script_[s_.nextStep];
        if (step.kind == SKeyStep::Kind::key) {
            if (!KeyHasTakenEffect())
                return;
            SendKey(step);
        } else if (step.kind == SKeyStep::Kind::wait) {
            if (s_.reads - s_.stepStartRead < step.reads ||
                s_.played90k - s_.stepStartPlayed < int64_t(step.seconds) * 90000)
                return;
        } else {
            const auto from = s_.events.begin() + std::ptrdiff_t(s_.stepStartEvent);
            if (std::none_of(from, s_.events.end(), [&](const SPlayerEvent& event) {
                    return event.kind == SPlayerEvent::Kind::event && event.code == step.event;
                }))
                return;
        }
        ++s_.nextStep;
        s_.stepStartRead = s_.reads;
        s_.stepStartPlayed = s_.played90k;
        s_.stepStartEvent = s_.events.size();
        // One key per read: the next waits for this one to take effect.
        if (step.kind == SKeyStep::Kind::key)
            return;
    }
}

std::string CDiscPlayer::IdleReason(bool menuCounts) const {
    if (s_.reads - s_.lastRecordRead < kSettleReads)
        return "";
    if (menuCounts && (s_.menuShown || s_.igShown))
        return "a menu waits for a key";
    if (s_.reads - s_.lastDataRead >= kSettleReads)
        return s_.titleEnded ? "the title ended and nothing follows" : "nothing more to play";
    return "";
}

std::string CDiscPlayer::WhyStop() const {
    if (s_.nextStep < script_.size()) {
        // A step that waits for an event gives up when nothing more plays; a menu's background
        // plays on and may still bring it.
        const SKeyStep& step = script_[s_.nextStep];
        const std::string idle = IdleReason(false);
        if (step.kind == SKeyStep::Kind::until && !idle.empty())
            return "no " + EventName(step.event) + " came: " + idle;
        return "";
    }
    if (!KeyHasTakenEffect())
        return "";
    if (s_.playlistRepeated)
        return "the title plays playlist " + std::to_string(s_.titlePlaylists.back()) + " again";
    return IdleReason(true);
}

void CDiscPlayer::CountPlayedTime() {
    // The clock moves on while a playlist plays and starts again with the next one; a still
    // picture holds it. Only steps forward count, so a playlist played again adds its length
    // once more, as it does for a viewer.
    const int64_t now = PlaylistTime();
    if (s_.lastTell >= 0 && now > s_.lastTell && now - s_.lastTell < 10 * 90000)
        s_.played90k += now - s_.lastTell;
    s_.lastTell = now;
}

bool CDiscPlayer::Start() {
    s_.stopReason.clear();
    if (!bd_) {
        ShowMessage("No disc is open. ");
        return false;
    }
    if (!s_.started) {
        if (!bd_play(bd_.get())) {
            TakeLogLines();
            ShowMessage("libbluray does not start the disc at its first-play title. ");
            return false;
        }
        s_.started = true;
    }
    s_.playlistRepeated = false;
    return true;
}

bool CDiscPlayer::Step(std::vector<unsigned char>& buffer, bool& readFailed) {
    ++s_.reads;
    BD_EVENT event{};
    // While the program holds the playback still, and once a title has ended, polling runs the
    // program without reading on (a read past the end would resume a program that no longer
    // plays a playlist, which libbluray logs as a critical error).
    const bool poll = s_.stillOn || s_.titleEnded;
    const int got = bd_read_ext(bd_.get(), buffer.data(), poll ? 0 : int(buffer.size()), &event);
    while (event.event != BD_EVENT_NONE) {
        HandleEvent(event.event, event.param);
        if (!bd_get_event(bd_.get(), &event))
            break;
    }
    TakeLogLines();
    if (got > 0) {
        s_.lastDataRead = s_.reads;
        TakeClock(buffer.data(), got);
    }
    CountPlayedTime();
    readFailed = got < 0;
    return !s_.fatal && !readFailed;
}

int CDiscPlayer::Stopped(bool readFailed) {
    if (s_.fatal)
        s_.stopReason = "libbluray reports a fatal error";
    else if (readFailed)
        s_.stopReason = "libbluray reads no further";
    else if (s_.stopReason.empty())
        s_.stopReason = "the read bound";
    Record({SPlayerEvent::Kind::stop, 0, 0, s_.stopReason, s_.reads});
    if (s_.fatal || readFailed) {
        ShowMessage("The disc stops: " + s_.stopReason + ". ");
        return resultError;
    }
    return resultSuccess;
}

int CDiscPlayer::Run(int maxReads) {
    if (!Start())
        return resultError;
    std::vector<unsigned char> buffer(kReadSize);
    bool readFailed = false;
    for (int n = 0; n < maxReads && s_.stopReason.empty(); ++n) {
        if (!Step(buffer, readFailed))
            break;
        AdvanceScript();
        s_.stopReason = WhyStop();
    }
    return Stopped(readFailed);
}

int CDiscPlayer::Advance(int64_t time, int maxReads) {
    if (!Start())
        return resultError;
    // The time to reach carries over from one call to the next: the clock moves in steps (a
    // PCR every 90 ms or so), and a call that stepped past its time leaves the next less to
    // play. After a jump (a seek, a still picture, a start) the count starts again.
    constexpr int64_t kSecond = 90000;
    if (s_.playTarget < s_.played90k - kSecond || s_.playTarget > s_.played90k + kSecond)
        s_.playTarget = s_.played90k;
    s_.playTarget += time;
    std::vector<unsigned char> buffer(kReadSize);
    bool readFailed = false;
    for (int n = 0; n < maxReads; ++n) {
        const bool scriptDone = s_.nextStep >= script_.size() && KeyHasTakenEffect();
        if (scriptDone && (n > 0 || time > 0)) {
            if (s_.played90k >= s_.playTarget)
                return resultSuccess;
            if (s_.reads - s_.lastDataRead >= kSettleReads) {
                // Nothing more plays: the time waited is not played later.
                s_.playTarget = s_.played90k;
                s_.stopReason = s_.titleEnded                  ? "the title ended"
                                : (s_.menuShown || s_.igShown) ? "a menu waits for a key"
                                                               : "a still picture";
                return resultSuccess;
            }
        }
        if (!Step(buffer, readFailed))
            return Stopped(readFailed);
        AdvanceScript();
    }
    return resultSuccess;
}

}  // namespace vx
