#include "ui/preview_wnd.h"

#include <libbluray/bluray.h>
#include <libbluray/keys.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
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

}  // namespace

CPreviewWnd::CPreviewWnd(QWidget* parent, const QColor& background)
    : QWidget(parent, Qt::Window), player_(std::make_unique<CDiscPlayer>()),
      background_(background) {
    setObjectName("Preview");
    setWindowTitle("Preview");
    screen_ = new QLabel(this);
    screen_->setAlignment(Qt::AlignCenter);
    screen_->setMinimumSize(480, 270);
    screen_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    log_ = new QListWidget(this);
    log_->setObjectName("PreviewLog");
    log_->setMinimumWidth(260);
    log_->setFocusPolicy(Qt::NoFocus);  // the arrow keys go to the disc, not to the log

    auto* keys = new QHBoxLayout();
    for (int k = 0; k < kKeyCount; ++k) {
        keys_[k] = new QPushButton(QString::fromStdString(KeyName(kKeys[k])), this);
        keys_[k]->setFocusPolicy(Qt::NoFocus);  // the window's keys stay with the window
        connect(keys_[k], &QPushButton::clicked, this, [this, k] { Press(kKeys[k]); });
        keys->addWidget(keys_[k]);
    }
    keys->addStretch();

    auto* left = new QVBoxLayout();
    left->addWidget(screen_, 1);
    left->addLayout(keys);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addWidget(log_, 1);

    player_->SetListener([this](const SPlayerEvent& event) { OnEvent(event); });
    picture_ = QImage(kDefaultWidth, kDefaultHeight, QImage::Format_ARGB32);
    picture_.fill(background_);
    setFocusPolicy(Qt::StrongFocus);
    resize(1100, 560);
    ShowPicture();
}

CPreviewWnd::~CPreviewWnd() = default;

bool CPreviewWnd::Play(const QString& folder) {
    setWindowTitle(QString("Preview - %1").arg(folder));
    MessageCapture messages;  // libbluray's refusal goes to the log, not to a dialog
    playing_ = player_->Open(folder.toStdString());
    if (!playing_) {
        for (const std::string& text : messages.Texts())
            log_->addItem(QString::fromStdString(text));
        return false;
    }
    Run();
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
    Run();
}

void CPreviewWnd::Run() {
    CWaitCursor wait;
    MessageCapture messages;
    if (player_->Run() != 0) {
        playing_ = false;
        for (const std::string& text : messages.Texts())
            log_->addItem(QString::fromStdString(text));
    }
    ComposePicture();
    ShowPicture();
    log_->scrollToBottom();
}

void CPreviewWnd::OnEvent(const SPlayerEvent& event) {
    if (Logged(event))
        log_->addItem(QString::fromStdString(DescribeEvent(event)));
}

void CPreviewWnd::ComposePicture() {
    QImage video;
    videoPosition_ = {};
    SStreamPosition position;
    if (player_->StreamPosition(position)) {
        const CBitmap frame = frames_.FrameAt(position.file, position.pts);
        if (!frame.Empty()) {
            video = ToQImage(frame);
            videoPosition_ = position;
        }
    }
    // The planes' size is the picture's; before a plane is sized, the video's or a high-
    // definition picture's.
    const SPlane& ig = player_->IgPlane();
    const SPlane& pg = player_->PgPlane();
    QSize size(kDefaultWidth, kDefaultHeight);
    if (ig.width > 0 && ig.height > 0)
        size = QSize(ig.width, ig.height);
    else if (!video.isNull())
        size = video.size();
    picture_ = QImage(size, QImage::Format_ARGB32);
    picture_.fill(background_);
    QPainter painter(&picture_);
    if (!video.isNull())
        painter.drawImage(QRect(QPoint(0, 0), size), video);
    for (const SPlane* plane : {&pg, &ig})
        if (plane->shown && plane->width > 0 && plane->height > 0)
            painter.drawImage(QRect(QPoint(0, 0), size), ToQImage(plane->ToBitmap()));
}

void CPreviewWnd::ShowPicture() {
    screen_->setPixmap(QPixmap::fromImage(
        picture_.scaled(screen_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void CPreviewWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ShowPicture();
}

void CPreviewWnd::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up: Press(BD_VK_UP); break;
        case Qt::Key_Down: Press(BD_VK_DOWN); break;
        case Qt::Key_Left: Press(BD_VK_LEFT); break;
        case Qt::Key_Right: Press(BD_VK_RIGHT); break;
        case Qt::Key_Return:
        case Qt::Key_Enter: Press(BD_VK_ENTER); break;
        case Qt::Key_P:
        case Qt::Key_F2: Press(BD_VK_POPUP); break;
        case Qt::Key_M:
        case Qt::Key_F1: Press(BD_VK_ROOT_MENU); break;
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace vx::ui
