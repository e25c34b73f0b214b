#include "ui/preview_wnd.h"

#include <libbluray/bluray.h>
#include <libbluray/keys.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/messages.h"
#include "player/player.h"
#include "ui/page_view.h"
#include "ui/wait_cursor.h"

namespace vx::ui {

namespace {

// The remote-control keys of the buttons under the picture, captioned by their names.
constexpr uint32_t kKeys[CPreviewWnd::kKeyCount] = {
    BD_VK_UP, BD_VK_DOWN, BD_VK_LEFT, BD_VK_RIGHT, BD_VK_ENTER, BD_VK_POPUP, BD_VK_ROOT_MENU};

// The picture before a menu is shown: the size of a high-definition plane.
constexpr int kDefaultWidth = 1920, kDefaultHeight = 1080;

// The most of the disc's time one tick plays: a window that was held up (a dialog, a slow
// machine) goes on from where it was instead of leaping.
constexpr int64_t kLongestTick = 45000;  // 0.5 s
// Reads one tick may take: half a second at the highest transport rate, 48 Mbit/s.
constexpr int kTickReads = 600;

// Whether the log lists the event: what the disc does (titles, playlists, play items, chapters,
// stream changes, menus), the keys and why the player waits; not the planes' flushes, which the
// picture shows, nor the angle, secondary-stream and mark events every playlist start repeats,
// nor libbluray's own log lines ("no timestamp for SPN 0"), which speak of its insides and not
// of the disc as its author made it (vexilla play lists them).
bool Logged(const SPlayerEvent& event) {
    if (event.kind == SPlayerEvent::Kind::flush || event.kind == SPlayerEvent::Kind::log)
        return false;
    if (event.kind != SPlayerEvent::Kind::event)
        return true;
    switch (event.code) {
        case BD_EVENT_ANGLE:
        case BD_EVENT_SECONDARY_AUDIO:
        case BD_EVENT_SECONDARY_AUDIO_STREAM:
        case BD_EVENT_SECONDARY_VIDEO:
        case BD_EVENT_SECONDARY_VIDEO_SIZE:
        case BD_EVENT_SECONDARY_VIDEO_STREAM:
        case BD_EVENT_PLAYMARK:
            return false;
        default:
            return true;
    }
}

// "1:02:03" or "2:03" for a time in 90 kHz.
QString Clock(int64_t time) {
    const int64_t seconds = std::max<int64_t>(time, 0) / 90000;
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QString("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'))
                 : QString("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

}  // namespace

// The picture, scaled into the widget with its proportions kept; the pointer's moves and
// clicks over it are passed on in the picture's own pixels.
class CPreviewScreen : public QWidget {
public:
    std::function<void(const QPoint&)> onMove, onClick;

    explicit CPreviewScreen(QWidget* parent) : QWidget(parent) {
        setMinimumSize(480, 270);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
    }
    void SetPicture(const QImage& picture) {
        picture_ = picture;
        update();
    }
    QRect PictureRect() const {
        if (picture_.isNull())
            return {};
        const QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
        return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }
    // A point of the widget in the picture's pixels; (-1, -1) outside it.
    QPoint ToPicture(const QPoint& point) const {
        const QRect rect = PictureRect();
        if (!rect.contains(point))
            return {-1, -1};
        return {int(int64_t(point.x() - rect.x()) * picture_.width() / rect.width()),
                int(int64_t(point.y() - rect.y()) * picture_.height() / rect.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(PictureRect(), picture_);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPoint at = ToPicture(event->position().toPoint());
        if (at.x() >= 0 && onMove)
            onMove(at);
    }
    void mousePressEvent(QMouseEvent* event) override {
        const QPoint at = ToPicture(event->position().toPoint());
        if (event->button() == Qt::LeftButton && at.x() >= 0 && onClick)
            onClick(at);
    }

private:
    QImage picture_;
};

// A seek bar in milliseconds of the playlist with a tick under the start of each chapter.
class CSeekBar : public QSlider {
public:
    explicit CSeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
        setObjectName("SeekBar");
        setFocusPolicy(Qt::NoFocus);
        setMinimumHeight(24);
    }
    void SetChapters(std::vector<int> chapters) {
        if (chapters != chapters_) {
            chapters_ = std::move(chapters);
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QSlider::paintEvent(event);
        if (maximum() <= minimum())
            return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        const int span = groove.width() - handle.width();
        for (const int chapter : chapters_) {
            const int x = groove.x() + handle.width() / 2 +
                          QStyle::sliderPositionFromValue(minimum(), maximum(), chapter, span);
            painter.drawLine(x, groove.bottom() + 1, x, height() - 1);
        }
    }

private:
    std::vector<int> chapters_;
};

CPreviewWnd::CPreviewWnd(QWidget* parent, const QColor& background)
    : QWidget(parent, Qt::Window),
      player_(std::make_unique<CDiscPlayer>()),
      background_(background) {
    setObjectName("Preview");
    setWindowTitle("Preview");
    screen_ = new CPreviewScreen(this);
    screen_->setObjectName("PreviewScreen");
    screen_->onMove = [this](const QPoint& at) { PointAt(at); };
    screen_->onClick = [this](const QPoint& at) { ClickAt(at); };
    log_ = new QListWidget(this);
    log_->setObjectName("PreviewLog");
    log_->setMinimumWidth(260);
    log_->setFocusPolicy(Qt::NoFocus);  // the arrow keys go to the disc, not to the log

    playButton_ = new QPushButton(this);
    playButton_->setObjectName("PlayPause");
    playButton_->setFocusPolicy(Qt::NoFocus);
    playButton_->setToolTip("Play or pause (Space)");
    connect(playButton_, &QPushButton::clicked, this, [this] { SetPaused(!paused_); });
    seekBar_ = new CSeekBar(this);
    connect(seekBar_, &QSlider::sliderMoved, this, [this](int ms) { Seek(int64_t(ms) * 90); });
    connect(seekBar_, &QSlider::actionTriggered, this, [this](int action) {
        // A click beside the handle pages; the value it takes is set after this signal.
        if (action == QAbstractSlider::SliderPageStepAdd ||
            action == QAbstractSlider::SliderPageStepSub)
            QTimer::singleShot(0, this, [this] { Seek(int64_t(seekBar_->value()) * 90); });
    });
    time_ = new QLabel(this);
    time_->setObjectName("PreviewTime");
    time_->setMinimumWidth(110);
    state_ = new QLabel(this);
    state_->setObjectName("PreviewState");
    auto* transport = new QHBoxLayout();
    transport->addWidget(playButton_);
    transport->addWidget(seekBar_, 1);
    transport->addWidget(time_);

    auto* keys = new QHBoxLayout();
    for (int k = 0; k < kKeyCount; ++k) {
        keys_[k] = new QPushButton(QString::fromStdString(KeyName(kKeys[k])), this);
        keys_[k]->setFocusPolicy(Qt::NoFocus);  // the window's keys stay with the window
        connect(keys_[k], &QPushButton::clicked, this, [this, k] { Press(kKeys[k]); });
        keys->addWidget(keys_[k]);
    }
    keys->addStretch();
    keys->addWidget(state_);

    auto* left = new QVBoxLayout();
    left->addWidget(screen_, 1);
    left->addLayout(transport);
    left->addLayout(keys);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addWidget(log_, 1);

    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { OnTick(); });

    player_->SetListener([this](const SPlayerEvent& event) { OnEvent(event); });
    frames_ = std::make_unique<CFrameWorker>([this](const std::string& file, int64_t pts,
                                                    CBitmap picture) {
        // On the worker's thread: the picture goes to the window's, which drops it if the
        // window has gone meanwhile.
        QImage video = picture.Empty() ? QImage() : ToQImage(picture);
        QMetaObject::invokeMethod(
            this, [this, file, pts, video] { OnPicture(file, pts, video); }, Qt::QueuedConnection);
    });
    picture_ = QImage(kDefaultWidth, kDefaultHeight, QImage::Format_ARGB32);
    picture_.fill(background_);
    setFocusPolicy(Qt::StrongFocus);
    resize(1100, 600);
    screen_->SetPicture(picture_);
    UpdateControls();
}

CPreviewWnd::~CPreviewWnd() {
    frames_.reset();
}

QSlider* CPreviewWnd::SeekBar() const {
    return seekBar_;
}

QWidget* CPreviewWnd::Screen() const {
    return screen_;
}

bool CPreviewWnd::Play(const QString& folder) {
    setWindowTitle(QString("Preview - %1").arg(folder));
    MessageCapture messages;  // libbluray's refusal goes to the log, not to a dialog
    playing_ = player_->Open(folder.toStdString());
    if (!playing_) {
        for (const std::string& text : messages.Texts())
            log_->addItem(QString::fromStdString(text));
        UpdateControls();
        return false;
    }
    // The disc starts; the first picture is there before the window plays on.
    AfterRun(0, true);
    clock_.start();
    UpdateTimer();
    return playing_;
}

void CPreviewWnd::Press(uint32_t key) {
    if (!playing_)
        return;
    SKeyStep step;
    step.kind = SKeyStep::Kind::key;
    step.key = key;
    step.text = KeyName(key);
    player_->SetKeyScript({step});
    CWaitCursor wait;
    AfterRun(0, true);
}

void CPreviewWnd::PointAt(const QPoint& point) {
    if (!playing_ || !player_->PointAt(point.x(), point.y()))
        return;
    // A button newly selected is drawn at once.
    ComposePicture();
}

void CPreviewWnd::ClickAt(const QPoint& point) {
    if (!playing_)
        return;
    player_->ClickAt(point.x(), point.y());
    AfterRun(0, true);
}

void CPreviewWnd::Seek(int64_t time) {
    if (!playing_ || !player_->Seek(time))
        return;
    // The data at the new place gives the picture; while the bar is dragged the worker
    // decodes it, so that the bar follows the hand.
    AfterRun(0, !seekBar_->isSliderDown());
}

void CPreviewWnd::SetPaused(bool paused) {
    paused_ = paused;
    clock_.restart();
    UpdateTimer();
    UpdateControls();
}

void CPreviewWnd::PlayOn(int64_t time) {
    if (!playing_)
        return;
    AfterRun(time, false);
}

void CPreviewWnd::OnTick() {
    const int64_t elapsed = std::min<int64_t>(clock_.restart() * 90, kLongestTick);
    PlayOn(elapsed);
}

void CPreviewWnd::AfterRun(int64_t time, bool pictureNow) {
    {
        // Why the disc stopped goes to the log, not to a dialog.
        MessageCapture messages;
        if (player_->Advance(time, time > 0 ? kTickReads : CDiscPlayer::kDefaultMaxReads) != 0) {
            playing_ = false;
            for (const std::string& text : messages.Texts())
                log_->addItem(QString::fromStdString(text));
            UpdateTimer();
        }
    }
    SStreamPosition at;
    if (player_->StreamPosition(at) && (at.file != requested_.file || at.pts != requested_.pts)) {
        requested_ = at;
        if (pictureNow) {
            const CBitmap frame = frames_->DecodeNow(at.file, at.pts);
            video_ = frame.Empty() ? QImage() : ToQImage(frame);
            videoPosition_ = frame.Empty() ? SStreamPosition{} : at;
        } else {
            frames_->Request(at.file, at.pts);
        }
    } else if (at.file.empty() && !videoPosition_.file.empty()) {
        // The title ended: nothing plays under the planes.
        requested_ = videoPosition_ = {};
        video_ = QImage();
    }
    ComposePicture();
    UpdateControls();
    log_->scrollToBottom();
}

void CPreviewWnd::OnPicture(const std::string& file, int64_t pts, const QImage& video) {
    // While the disc plays, the time asked for moves on before the worker answers: a picture
    // of the same file up to that time is shown, one from further on (asked before a seek
    // back) or older than the one shown (overtaken by a step that showed its own) is not.
    if (file != requested_.file || pts > requested_.pts ||
        (videoPosition_.file == file && pts < videoPosition_.pts))
        return;
    video_ = video;
    videoPosition_ = video.isNull() ? SStreamPosition{} : SStreamPosition{file, pts};
    ComposePicture();
}

void CPreviewWnd::OnEvent(const SPlayerEvent& event) {
    if (Logged(event))
        log_->addItem(QString::fromStdString(DescribeEvent(event)));
}

void CPreviewWnd::ComposePicture() {
    // The planes' size is the picture's; before a plane is sized, the video's or a high-
    // definition picture's.
    const SPlane* planes[2] = {&player_->PgPlane(), &player_->IgPlane()};
    QSize size(kDefaultWidth, kDefaultHeight);
    if (planes[1]->width > 0 && planes[1]->height > 0)
        size = QSize(planes[1]->width, planes[1]->height);
    else if (!video_.isNull())
        size = video_.size();
    if (picture_.size() != size)
        picture_ = QImage(size, QImage::Format_ARGB32);
    picture_.fill(background_);
    QPainter painter(&picture_);
    if (!video_.isNull())
        painter.drawImage(QRect(QPoint(0, 0), size), video_);
    for (int p = 0; p < 2; ++p) {
        const SPlane& plane = *planes[p];
        if (!plane.shown || plane.width <= 0 || plane.height <= 0)
            continue;
        // A plane is converted again only when libbluray has shown it anew.
        if (plane.flushes != planeFlushes_[p] || planes_[p].isNull()) {
            planes_[p] = ToQImage(plane.ToBitmap());
            planeFlushes_[p] = plane.flushes;
        }
        painter.drawImage(QRect(QPoint(0, 0), size), planes_[p]);
    }
    painter.end();
    screen_->SetPicture(picture_);
}

QString CPreviewWnd::State() const {
    if (!playing_)
        return "Stopped";
    if (!player_->StopReason().empty()) {
        QString reason = QString::fromStdString(player_->StopReason());
        reason[0] = reason[0].toUpper();
        return reason;
    }
    return paused_ ? "Paused" : "Playing";
}

void CPreviewWnd::UpdateControls() {
    playButton_->setEnabled(playing_);
    playButton_->setText(paused_ || !playing_ ? "Play" : "Pause");
    playButton_->setIcon(
        style()->standardIcon(paused_ || !playing_ ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    const bool known = playing_ && player_->PlaylistPosition(position_);
    if (!known)
        position_ = {};
    seekBar_->setEnabled(known && position_.duration > 0);
    if (!seekBar_->isSliderDown()) {
        const QSignalBlocker quiet(seekBar_);
        seekBar_->setRange(0, int(std::min<int64_t>(position_.duration / 90, INT32_MAX)));
        seekBar_->setPageStep(std::max(seekBar_->maximum() / 10, 1));
        seekBar_->setValue(int(std::min<int64_t>(position_.time / 90, INT32_MAX)));
    }
    std::vector<int> chapters;
    for (const int64_t start : position_.chapters) chapters.push_back(int(start / 90));
    seekBar_->SetChapters(std::move(chapters));
    time_->setText(known ? Clock(position_.time) + " / " + Clock(position_.duration) : "");
    state_->setText(State());
}

void CPreviewWnd::UpdateTimer() {
    const bool run = playing_ && !paused_ && isVisible();
    if (run && !timer_->isActive()) {
        clock_.restart();
        timer_->start();
    } else if (!run) {
        timer_->stop();
    }
}

void CPreviewWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateTimer();
}

void CPreviewWnd::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    UpdateTimer();
}

void CPreviewWnd::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            Press(BD_VK_UP);
            break;
        case Qt::Key_Down:
            Press(BD_VK_DOWN);
            break;
        case Qt::Key_Left:
            Press(BD_VK_LEFT);
            break;
        case Qt::Key_Right:
            Press(BD_VK_RIGHT);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Press(BD_VK_ENTER);
            break;
        case Qt::Key_P:
        case Qt::Key_F2:
            Press(BD_VK_POPUP);
            break;
        case Qt::Key_M:
        case Qt::Key_F1:
            Press(BD_VK_ROOT_MENU);
            break;
        case Qt::Key_Space:
            SetPaused(!paused_);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace vx::ui
