#pragma once
// The "Preview" window: a built disc played through the core's libbluray player in real time,
// as a person with a remote control and a mouse would try its menus before burning it. The
// picture is the video at the time the disc has reached (decoded on a worker thread) or, where
// there is none, the page view's background colour, with the subtitle and interactive-
// graphics planes over it while libbluray shows them.
//
// Under the picture: Play/Pause (Space), a seek bar over the playlist being played with its
// chapters marked (dragging it seeks), the time, and the remote's keys, which also come from
// the keyboard (arrows, Return, P or F2 for Popup, M or F1 for the top menu). The pointer over
// a menu's button selects it and a click activates it, as libbluray's mouse events do. The log
// lists what the disc does: titles, playlists, play items, chapters, stream changes and menus,
// the keys sent and why the player stopped.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "player/frame_worker.h"
#include "player/player.h"

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;

namespace vx::ui {

class CPreviewScreen;
class CSeekBar;

class CPreviewWnd : public QWidget {
public:
    // The buttons under the picture: Up, Down, Left, Right, Enter, Popup, Menu.
    static constexpr int kKeyCount = 7;
    // How often the picture moves on while playing (ms).
    static constexpr int kTickMs = 20;

    CPreviewWnd(QWidget* parent, const QColor& background);
    ~CPreviewWnd() override;

    // Opens a BDMV folder and starts it at its first-play title, playing in real time; false
    // when libbluray cannot play it (the reason is in the log).
    bool Play(const QString& folder);
    // Sends one remote-control key (a BD_VK_ code) and plays on until it has taken effect.
    void Press(uint32_t key);
    // Holds the disc or plays it on in real time (Space, the Play button).
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Plays on by this much of the disc's time (90 kHz), as the timer does by the time gone
    // by since its last tick; the picture follows when the worker has decoded it.
    void PlayOn(int64_t time);
    // The pointer moved to, or clicked at, a point of the picture (its own pixels).
    void PointAt(const QPoint& point);
    void ClickAt(const QPoint& point);
    // Seeks the playlist being played (90 kHz from its start).
    void Seek(int64_t time);

    // The picture as shown: the video (or the background colour), the PG and the IG plane.
    const QImage& Picture() const { return picture_; }
    // The stream file and time of the video picture shown; an empty file while none is.
    const SStreamPosition& VideoPosition() const { return videoPosition_; }
    // The playlist played and the time reached in it (the seek bar's).
    const SPlaylistPosition& Position() const { return position_; }
    // "Playing", "Paused", or why nothing moves ("a menu waits for a key", "the title ended").
    QString State() const;
    // Whether libbluray shows a menu (the interactive-graphics plane) now.
    bool MenuShown() const { return player_->IgPlane().shown; }
    QListWidget* Log() const { return log_; }
    QPushButton* KeyButton(int index) const { return keys_[index]; }
    QPushButton* PlayButton() const { return playButton_; }
    QSlider* SeekBar() const;
    QWidget* Screen() const;
    bool Playing() const { return playing_; }
    // What the player tells as it plays: listed in the log when it is news to the author.
    void OnEvent(const SPlayerEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnTick();
    // Plays on by time (0: until a key sent has taken effect), then shows the seek bar, the
    // state and the picture, at once (decoded here) or when the worker has it.
    void AfterRun(int64_t time, bool pictureNow);
    void OnPicture(const std::string& file, int64_t pts, const QImage& video);
    void ComposePicture();
    void UpdateControls();
    void UpdateTimer();

    std::unique_ptr<CDiscPlayer> player_;
    SStreamPosition videoPosition_;
    SStreamPosition requested_;
    SPlaylistPosition position_;
    QColor background_;
    QImage video_;
    QImage planes_[2];  // PG, IG as last shown
    int planeFlushes_[2] = {-1, -1};
    QImage picture_;
    bool playing_ = false;
    bool paused_ = false;
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;
    CPreviewScreen* screen_ = nullptr;
    CSeekBar* seekBar_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* state_ = nullptr;
    QListWidget* log_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* keys_[kKeyCount] = {};
    // Last: stopped (its last picture delivered) before the rest goes.
    std::unique_ptr<CFrameWorker> frames_;
};

}  // namespace vx::ui
