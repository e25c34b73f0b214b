/*
 * Turns the core's progress reports into a dialog that shows the percent in its caption, a status
 * text cut to a few lines, a bar and an estimate of the time left, and lets the user cancel. The
 * core reaches Report through the function pointer and context that Callback hands out. Each
 * setter refreshes its widget and then calls Pump, which handles the application's pending events,
 * so clicks and Esc get to Cancel between two reports. cancelled_ is only ever set, never cleared,
 * and every report returns its negation. Destroy does its work once, whether it is called directly
 * or from the destructor.
 */
#include "ui/progress_wnd.h"
#include "ui/settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>

namespace vx::ui {

namespace {

// Gets the window back from the opaque context that Callback stored beside this function, so the
// context must still point at a live CProgressWnd.
bool ProgressThunk(void* context, const ProgressRecord& record) {
    return static_cast<CProgressWnd*>(context)->Report(record);
}

}  // namespace

CProgressWnd::CProgressWnd(QWidget* owner, const QString& caption, bool rememberPosition,
                           int showAfterMs)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      owner_(owner),
      remember_(rememberPosition),
      title_(caption),
      showAfterMs_(std::max(showAfterMs, 0)) {
    // The owner decides when the window goes away: closing never deletes it, and closeEvent turns
    // a close into Cancel.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(title_);
    statusLabel_ = new QLabel(this);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // 560 less the margin on each side, so with the label as the widest row the window is about
    // 560 pixels wide.
    statusLabel_->setMinimumWidth(560 - 2 * kMargin);
    // A fixed height of kStatusLines lines means a new status text never resizes the window;
    // UpdateStatusLabel cuts the text to that many lines.
    statusLabel_->setFixedHeight(QFontMetrics(font()).lineSpacing() * kStatusLines);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    timeLeft_ = new QLabel(this);
    cancel_ = new QPushButton(" Cancel ", this);
    connect(cancel_, &QPushButton::clicked, this, &CProgressWnd::Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kMargin);
    layout->addWidget(statusLabel_);
    layout->addWidget(bar_);
    layout->addWidget(timeLeft_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    resize(390, 130);
    adjustSize();

    // The real forms of the two hooks; a test can replace them after construction.
    Elapsed = [this] { return timer_.elapsed(); };
    Pause = [](int milliseconds) { QThread::msleep(milliseconds); };

    // Fills the time-left label before the first report; at position 0 RemainingSeconds gives -1,
    // so only the label text shows.
    UpdateTimeLeft();
    // Place centres by width() and height(), so it has to run after adjustSize has given the
    // window its layout's size.
    Place();
    if (owner_ != nullptr)
        owner_->setEnabled(false);
    // When there is a delay the window stays hidden until Pump finds that the delay has passed.
    if (showAfterMs_ == 0)
        show();
    timer_.start();
    // This first Pump lets the window paint before the work starts.
    Pump();
}

CProgressWnd::~CProgressWnd() {
    Destroy();
}

void CProgressWnd::Place() {
    if (remember_) {
        QSettings settings(kSettingsOrganization, kSettingsApplication);
        settings.beginGroup("ProgressWnd");
        if (settings.contains("X") && settings.contains("Y")) {
            const QPoint at(settings.value("X").toInt(), settings.value("Y").toInt());
            // The stored point is used only when the title bar would lie wholly on one screen, so
            // the window cannot come up out of reach on a screen that is gone.
            if (TitleBarOnScreen(at, width())) {
                move(at);
                return;
            }
        }
    }
    QRect area;
    if (owner_ != nullptr)
        area = owner_->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

bool CProgressWnd::TitleBarOnScreen(const QPoint& topLeft, int width) {
    // The height is at least 1, so the rectangle is never empty even when the style reports no
    // title bar. contains() needs the whole rectangle inside one screen's geometry, so a title bar
    // that straddles two screens counts as off screen.
    const int titleHeight =
        std::max(1, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const QRect titleBar(topLeft, QSize(width, titleHeight));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(titleBar))
            return true;
    return false;
}

void CProgressWnd::StorePosition() const {
    if (!remember_)
        return;
    // Writes the same group and keys that Place reads.
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.beginGroup("ProgressWnd");
    settings.setValue("X", pos().x());
    settings.setValue("Y", pos().y());
}

void CProgressWnd::Destroy() {
    // Guards against the second call that the destructor makes after an explicit Destroy.
    if (destroyed_)
        return;
    destroyed_ = true;
    // The position is stored only while the window is visible. A window that never showed because
    // its delay had not passed, or one that Cancel has already stored and hidden, keeps the
    // position stored before.
    if (isVisible())
        StorePosition();
    bar_->reset();
    if (owner_ != nullptr)
        owner_->setEnabled(true);
    hide();
}

ProgressCallback CProgressWnd::Callback() {
    return ProgressCallback{&ProgressThunk, this};
}

bool CProgressWnd::Report(const ProgressRecord& record) {
    switch (record.status) {
        case ProgressRecord::percent:
            // A report of 100 % or more first waits 50 ms through Pause, so the full bar can be
            // seen before the work ends. percentDone becomes a position in the current range, and
            // that is a percent only while the range is 0 to 100.
            if (record.percentDone >= 100)
                Pause(50);
            SetPos(record.percentDone);
            return !cancelled_;
        case ProgressRecord::statusText:
            SetStatus(QString::fromStdString(record.text));
            break;
        case ProgressRecord::title:
            SetTitle(QString::fromStdString(record.titleText));
            break;
        case ProgressRecord::hideBar:
            HideBar();
            break;
        // Report kinds not handled here are ignored, but they still answer whether to go on.
        default:
            break;
    }
    return !cancelled_;
}

void CProgressWnd::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    bar_->setRange(lower, upper);
}

bool CProgressWnd::SetPos(int position) {
    position_ = position;
    const int range = upper_ - lower_;
    // The rounded share of the range. Example: with range 0 to 200, position 50 gives lround(25.0)
    // = 25. An empty range gives 0.
    const int percent =
        range == 0 ? 0 : int(std::lround(100.0 * (position - lower_) / double(range)));
    if (percent != percent_) {
        percent_ = percent;
        UpdateCaption();
    }
    // The bar's value is clamped to the range whichever way round lower and upper are, while
    // position_ keeps the raw value for the time estimate.
    bar_->setValue(std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_)));
    UpdateTimeLeft();
    Pump();
    return !cancelled_;
}

void CProgressWnd::SetStatus(const QString& text) {
    // The comparison ignores case, so a text that differs only in case keeps the old label and the
    // old status_.
    if (text.compare(status_, Qt::CaseInsensitive) != 0) {
        status_ = text;
        UpdateStatusLabel();
    }
    update();
    Pump();
}

void CProgressWnd::SetTitle(const QString& title) {
    if (title != title_) {
        title_ = title;
        UpdateCaption();
    }
    update();
    Pump();
}

void CProgressWnd::HideBar() {
    bar_->hide();
}

// Only raises the flag: the work stops when its next report returns false. The owner is brought
// forward but stays disabled until Destroy runs.
void CProgressWnd::Cancel() {
    cancelled_ = true;
    StorePosition();
    hide();
    if (owner_ != nullptr) {
        owner_->raise();
        owner_->activateWindow();
    }
}

void CProgressWnd::UpdateCaption() {
    setWindowTitle(QString::asprintf("%s [%d%%]", qPrintable(title_), percent_));
}

// Scales the elapsed time by range/position to get the total, then subtracts the time already
// gone. Example: 30000 ms at position 25 of 100 gives a total of 120000 ms, so 90 s are left. A
// result of 0 or less becomes 1 while percent is under 100, so the label never reads 0 before the
// end.
int CProgressWnd::RemainingSeconds(qint64 elapsedMs, int range, int position, int percent) {
    if (position <= 0 || range <= 0)
        return -1;
    const double total = double(elapsedMs) * range / position;
    int seconds = int(std::lround((total - double(elapsedMs)) / 1000.0));
    if (seconds <= 0 && percent < 100)
        seconds = 1;
    return std::max(seconds, 0);
}

QString CProgressWnd::TimeLeftText(int seconds) {
    const QString label = "Estimated time left:";
    if (seconds < 0)
        return label;
    // Hours count only from 3601 s and minutes from 61 s, so 3600 s reads "60 min 0 sec" and 60 s
    // reads "60 sec". Example: 3725 s gives 1 hour with 125 s over, which is 2 min, so the text is
    // "1 hour 2 min"; the seconds are dropped once hours show.
    const int hours = seconds < 3601 ? 0 : seconds / 3600;
    const int afterHours = seconds - 3600 * hours;
    const int minutes = afterHours < 61 ? 0 : afterHours / 60;
    const int rest = afterHours - 60 * minutes;
    if (hours > 0)
        return QString::asprintf("%s  %d %s %d %s", qPrintable(label), hours, "hour", minutes,
                                 "min");
    if (minutes > 0)
        return QString::asprintf("%s  %d %s %d %s", qPrintable(label), minutes, "min", rest, "sec");
    return QString::asprintf("%s  %d %s", qPrintable(label), rest, "sec");
}

void CProgressWnd::UpdateTimeLeft() {
    timeLeft_->setText(
        TimeLeftText(RemainingSeconds(Elapsed(), upper_ - lower_, position_ - lower_, percent_)));
}

QString CProgressWnd::TimeLeftShown() const {
    return timeLeft_->text();
}
QString CProgressWnd::StatusShown() const {
    return statusLabel_->text();
}

void CProgressWnd::UpdateStatusLabel() {
    // Keeps the first kStatusLines lines and elides each one in its middle to the label's current
    // width, so both ends of a long path stay visible. status_ keeps the full text, and
    // resizeEvent calls this again so the elision follows the width.
    const QFontMetrics metrics(statusLabel_->font());
    const int width = std::max(1, statusLabel_->width());
    QStringList lines = status_.split('\n');
    while (lines.size() > kStatusLines) lines.removeLast();
    for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideMiddle, width);
    statusLabel_->setText(lines.join('\n'));
}

void CProgressWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateStatusLabel();
}

void CProgressWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The close box never closes the window itself: before Destroy it acts as Cancel, and after
// Destroy it does nothing.
void CProgressWnd::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!destroyed_)
        Cancel();
}

// Does nothing once cancelled. Otherwise it shows a delayed window when its time has come and then
// handles all pending events; this is where clicks on Cancel and the Esc key are taken in.
void CProgressWnd::Pump() {
    if (cancelled_)
        return;
    if (showAfterMs_ > 0 && !destroyed_ && !isVisible() && Elapsed() >= showAfterMs_) {
        // Shown late, the window says at once how far the work has got.
        UpdateCaption();
        UpdateTimeLeft();
        show();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace vx::ui
