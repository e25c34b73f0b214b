#pragma once
// The views that draw pictures: CImageView scrolls and scales one image, CVideoView puts it on a
// background with the two safe areas of a television picture, and CPageView composes a menu
// page from its buttons in one display mode and lets the user select buttons with the mouse,
// follow their routes with the arrow keys (as a remote control moves the selection) and set a
// route by dragging from a button's edge onto the button it leads to.

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPen>
#include <functional>
#include <vector>

#include "graphics/bitmap.h"

namespace vx {
class CPage;
class CBdButton;
}  // namespace vx

namespace vx::ui {

// The core's picture as a 32-bit ARGB QImage (indexed pictures through their colour table).
QImage ToQImage(const CBitmap& bitmap);

class CImageView : public QAbstractScrollArea {
public:
    static constexpr QRgb kFill = 0xFF555555;

    explicit CImageView(QWidget* parent = nullptr);

    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    // The picture's size in its own pixels (1920 x 1080 until an image says otherwise).
    QSize ImageSize() const { return imageSize_; }
    void SetImageSize(const QSize& size);
    double Zoom() const { return zoom_; }
    void SetZoom(double zoom);

    // Where the picture lies in the viewport: its size times the zoom, centred when smaller
    // than the viewport, moved by the scroll position otherwise.
    QRect PictureRect() const;
    // A viewport point in picture pixels.
    QPointF ToPicture(const QPoint& viewportPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // What lies under the image (nothing here).
    virtual void DrawBackground(QPainter& painter, const QRect& picture);
    // What lies over it (nothing here).
    virtual void DrawOverlay(QPainter& painter, const QRect& picture);

private:
    void UpdateScrollBars();
    QImage image_;
    QSize imageSize_{1920, 1080};
    double zoom_ = 1.0;
};

class CVideoView : public CImageView {
public:
    static constexpr QRgb kSafeAreaColor = 0x80FFFFFF;

    using CImageView::CImageView;
    void SetBackgroundColor(const QColor& color);
    QColor BackgroundColor() const { return background_; }
    void SetBackgroundImage(const QImage& image, bool use);

    // The 90 % and 80 % rectangles of a picture area.
    static QRect SafeArea(const QRect& picture, int percent);

protected:
    void DrawBackground(QPainter& painter, const QRect& picture) override;
    void DrawOverlay(QPainter& painter, const QRect& picture) override;

private:
    QColor background_{0, 128, 128};
    QImage backgroundImage_;
    bool useBackgroundImage_ = false;
};

class CPageView : public CVideoView {
public:
    static constexpr double kZoomTable[] = {1.0, 0.75, 0.5, 0.25, 0.125};
    static constexpr int kDefaultZoomIndex = 2;

    explicit CPageView(QWidget* parent = nullptr);

    // Shows a page of this picture size (null: nothing); the marks and the current button go.
    void SetPage(CPage* page, const QSize& size = {1920, 1080});
    CPage* Page() const { return page_; }
    void SetZoomIndex(int index);
    int ZoomIndex() const { return zoomIndex_; }
    // 0 normal, 1 selected, 2 activated.
    void SetDisplayMode(int mode);
    // Draws the page again after its buttons changed.
    void Refresh() { Compose(); }
    int DisplayMode() const { return mode_; }
    // Whether the last picture of each state's animation is shown instead of the first.
    void SetShowLastImage(bool last);

    // The current button as (group, button) indices, (-1, -1) when none.
    std::pair<int, int> Current() const { return current_; }
    void SetCurrent(int group, int button);
    bool IsMarked(const CBdButton* button) const;
    std::vector<const CBdButton*> Marked() const;

    // The button under a viewport point, or null; buttons without graphics are never hit.
    CBdButton* ButtonAt(const QPoint& viewportPoint) const;
    // A click at a viewport point with these modifiers (Ctrl, Shift or none).
    void Click(const QPoint& viewportPoint, Qt::KeyboardModifiers modifiers);
    // The frame pen width in page pixels: 4 screen pixels at the current zoom.
    double FrameWidth() const { return 4.0 / Zoom(); }

    // Told of the button a click or an arrow key picked.
    std::function<void(CBdButton*)> OnButtonPicked;

    // Whether each button's routes are drawn: an arrow from the edge of its direction to the
    // button it leads to.
    void SetShowRoutes(bool show);
    bool ShowRoutes() const { return showRoutes_; }
    // Moves the current button along its route in a direction (CNeighborInfo::Direction), as
    // the arrow keys do; false when it has none there.
    bool Follow(int direction);
    // The direction whose edge of a button lies under a viewport point (a band a few screen
    // pixels wide inside the button's rectangle), -1 when none; the button in *button.
    int EdgeAt(const QPoint& viewportPoint, CBdButton** button = nullptr) const;
    // A drag from a viewport point to another, as the left mouse button makes it: from a
    // button's edge onto a button, the route of that direction is set to it (onto the button
    // itself: no route). True when a route was set.
    bool DragRoute(const QPoint& from, const QPoint& to);
    // Told of a route set by a drag, after it is set.
    std::function<void(CBdButton* button, int direction)> OnRouteSet;
    // The zoom step that shows the whole picture in the viewport: the largest that fits.
    int FitZoomIndex() const;
    // Told of the zoom step Ctrl and the mouse wheel ask for (a step in, or out).
    std::function<void(int index)> OnZoomWheel;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void DrawOverlay(QPainter& painter, const QRect& picture) override;

private:
    void Compose();
    void DrawRoutes(QPainter& painter) const;
    void MakePens();
    void Pick(CBdButton* button);
    std::pair<int, int> IndexOf(const CBdButton* button) const;
    CBdButton* ButtonOf(std::pair<int, int> at) const;

    CPage* page_ = nullptr;
    int zoomIndex_ = kDefaultZoomIndex;
    int mode_ = 0;
    bool lastImage_ = false;
    std::pair<int, int> current_{-1, -1};
    std::vector<const CBdButton*> marks_;
    QPen grey_, blue_, magenta_;
    bool showRoutes_ = true;
    // A route being dragged: from which button's edge, and where the pointer is (viewport).
    CBdButton* dragFrom_ = nullptr;
    int dragDirection_ = -1;
    QPoint dragStart_, dragAt_;
};

}  // namespace vx::ui
