#pragma once
// The window long operations report to: a title with the percent done, a status text, a bar,
// an estimate of the time left and a " Cancel " button. It is the core's progress callback:
// each report pumps the application's events, so the window stays alive and the user can
// cancel; the owner window is disabled while it is open.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "foundation/messages.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vx::ui {

class CProgressWnd : public QWidget {
public:
    // Shows the window over the owner (at the remembered position when its title bar lies
    // wholly on a screen) and disables the owner. With showAfterMs above 0 the window shows
    // only at the first report after that long: work done sooner flashes no window.
    explicit CProgressWnd(QWidget* owner, const QString& caption = "Progress",
                          bool rememberPosition = true, int showAfterMs = 0);
    ~CProgressWnd() override;

    // Stores the position when remembering, re-enables the owner and closes the window.
    void Destroy();

    // The core's progress callback with this window as its context.
    ProgressCallback Callback();
    bool Report(const ProgressRecord& record);

    void SetRange(int lower, int upper);
    // Moves the bar; returns whether to go on.
    bool SetPos(int position);
    void SetStatus(const QString& text);
    void SetTitle(const QString& title);
    void HideBar();
    // What the Cancel button, the close box and Esc do.
    void Cancel();

    bool Cancelled() const { return cancelled_; }
    int Percent() const { return percent_; }
    const QString& StatusText() const { return status_; }
    QString StatusShown() const;
    QString TimeLeftShown() const;
    QPushButton* CancelButton() const { return cancel_; }

    // Whole seconds left after elapsedMs at position of range; -1 while no estimate is possible
    // (nothing done yet).
    static int RemainingSeconds(qint64 elapsedMs, int range, int position, int percent);
    // "Estimated time left:  1 hour 1 min" and the like.
    static QString TimeLeftText(int seconds);
    // Whether a window of this width at topLeft has its whole title bar on one screen.
    static bool TitleBarOnScreen(const QPoint& topLeft, int width);

    // Replaceable for tests: the milliseconds since the window was shown, and the pause taken
    // before the last step to 100 %.
    std::function<qint64()> Elapsed;
    std::function<void(int milliseconds)> Pause;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kMargin = 10;
    static constexpr int kStatusLines = 4;

    void Place();
    void StorePosition() const;
    void UpdateCaption();
    void UpdateTimeLeft();
    void UpdateStatusLabel();
    void Pump();

    QPointer<QWidget> owner_;
    bool remember_;
    QString title_ = "Progress";
    QString status_;
    int lower_ = 0, upper_ = 100, position_ = 0, percent_ = 0;
    bool cancelled_ = false;
    bool destroyed_ = false;
    int showAfterMs_ = 0;
    QElapsedTimer timer_;
    QLabel* statusLabel_;
    QProgressBar* bar_;
    QLabel* timeLeft_;
    QPushButton* cancel_;
};

}  // namespace vx::ui
