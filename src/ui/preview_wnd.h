#pragma once
// The "Preview" window: a built disc played through the core's libbluray player, as a person
// with a remote control would try its menus before burning it. The picture is the video at
// the place the disc has reached (decoded with libavcodec) or, where there is none, the page
// view's background colour, with the subtitle and interactive-graphics planes over it while
// libbluray shows them; the arrow keys, Enter, Popup and Menu come
// from the keyboard (arrows, Return, P or F2, M or F1) or from the buttons under the picture;
// the log lists what the disc does: titles, playlists, play items, chapters, stream changes and
// menus, the keys sent and why the player stopped to wait.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "player/player.h"
#include "player/video_frame.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace vx::ui {

class CPreviewWnd : public QWidget {
public:
    // The buttons under the picture: Up, Down, Left, Right, Enter, Popup, Menu.
    static constexpr int kKeyCount = 7;

    CPreviewWnd(QWidget* parent, const QColor& background);
    ~CPreviewWnd() override;

    // Opens a BDMV folder and plays it from first play until its menu waits for a key (or the
    // disc stops); false when libbluray cannot play it (the reason is in the log).
    bool Play(const QString& folder);
    // Sends one remote-control key (a BD_VK_ code) and plays on until it has taken effect.
    void Press(uint32_t key);

    // The picture as shown: the video (or the background colour), the PG and the IG plane.
    const QImage& Picture() const { return picture_; }
    // The stream file and time of the video picture shown; an empty file while none is.
    const SStreamPosition& VideoPosition() const { return videoPosition_; }
    QListWidget* Log() const { return log_; }
    QPushButton* KeyButton(int index) const { return keys_[index]; }
    bool Playing() const { return playing_; }
    // What the player tells as it plays: listed in the log when it is news to the author.
    void OnEvent(const SPlayerEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Run();
    void ComposePicture();
    void ShowPicture();

    std::unique_ptr<CDiscPlayer> player_;
    CVideoFrames frames_;
    SStreamPosition videoPosition_;
    QColor background_;
    QImage picture_;
    bool playing_ = false;
    QLabel* screen_ = nullptr;
    QListWidget* log_ = nullptr;
    QPushButton* keys_[kKeyCount] = {};
};

}  // namespace vx::ui
