/*
 * Shows pictures in scroll areas that can zoom and edit a page of Blu-ray menu buttons. CImageView
 * keeps an image and a logical image size, lays the zoomed picture out in the viewport (centred or
 * scrolled), and maps viewport points back to picture pixels. Subclasses draw under and over the
 * picture through DrawBackground and DrawOverlay. CVideoView adds a background colour or image and
 * dashed safe-area frames. CPageView composes the page itself (button pictures in player colours,
 * frames for marked and current buttons, route arrows) into one image at page size, calls Compose
 * after every change of state, and turns mouse and key input into marks, the current button and
 * routes between buttons.
 */
#include "ui/page_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "graphics/colour_matrix.h"
#include "graphics/graphic_object.h"
#include "graphics/ig_model.h"

namespace vx::ui {

// Copies pixels one by one into a 32-bit ARGB image of the same size, taking each pixel from
// ArgbAt.
QImage ToQImage(const CBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x) row[x] = bitmap.ArgbAt(x, y);
    }
    return image;
}

namespace {

// A button's picture in the colours a player shows for it: each colour put into a palette and
// read back with the matrix of the video (an indexed picture's table, else every pixel).
QImage PlayerColours(CBitmap picture, ColourMatrix matrix) {
    // Fully transparent colours stay 0 and are never converted, so only visible colours go through
    // the matrix.
    auto shown = [matrix](uint32_t argb) {
        return (argb >> 24) == 0 ? 0u : AsPlayerShows(argb, matrix);
    };
    // An indexed picture needs only its colour table converted, not every pixel. The bitmap is
    // taken by value, so changing its table leaves the caller's bitmap as it was.
    if (IsIndexed(picture.Format())) {
        ColorTable& table = picture.Colors();
        for (uint32_t& entry : table.Entries)
            entry = shown((table.Flags & ColorTable::kHasAlpha) ? entry : (entry | 0xFF000000u));
        table.Flags |= ColorTable::kHasAlpha;
        return ToQImage(picture);
    }
    QImage image = ToQImage(picture);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = shown(row[x]);
    }
    return image;
}

}  // namespace

// ---- CImageView ----

CImageView::CImageView(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setAutoFillBackground(false);
}

// A null image keeps the previous imageSize_, so the size set by SetImageSize still governs the
// layout and scroll ranges.
void CImageView::SetImage(const QImage& image) {
    image_ = image;
    if (!image.isNull())
        imageSize_ = image.size();
    UpdateScrollBars();
    viewport()->update();
}

void CImageView::SetImageSize(const QSize& size) {
    imageSize_ = size;
    UpdateScrollBars();
    viewport()->update();
}

void CImageView::SetZoom(double zoom) {
    if (zoom == zoom_)
        return;
    zoom_ = zoom;
    UpdateScrollBars();
    viewport()->update();
}

// Each scroll range is the zoomed size minus the viewport, never below 0. For example, a 1920-wide
// image at zoom 0.5 is 960 wide; in a 700-wide viewport the range is 0 to 260, and in a 1200-wide
// viewport it is 0 to 0.
void CImageView::UpdateScrollBars() {
    const QSize scaled(int(std::lround(imageSize_.width() * zoom_)),
                       int(std::lround(imageSize_.height() * zoom_)));
    const QSize page = viewport()->size();
    horizontalScrollBar()->setPageStep(page.width());
    verticalScrollBar()->setPageStep(page.height());
    horizontalScrollBar()->setRange(0, std::max(0, scaled.width() - page.width()));
    verticalScrollBar()->setRange(0, std::max(0, scaled.height() - page.height()));
}

// A picture smaller than the viewport is centred, so 960 wide in 1200 starts at x = 120. A larger
// picture is shifted left or up by the scroll value.
QRect CImageView::PictureRect() const {
    const QSize scaled(int(std::lround(imageSize_.width() * zoom_)),
                       int(std::lround(imageSize_.height() * zoom_)));
    const QSize area = viewport()->size();
    const int x = scaled.width() < area.width() ? (area.width() - scaled.width()) / 2
                                                : -horizontalScrollBar()->value();
    const int y = scaled.height() < area.height() ? (area.height() - scaled.height()) / 2
                                                  : -verticalScrollBar()->value();
    return QRect(QPoint(x, y), scaled);
}

// Inverts PictureRect, giving picture pixels that can be fractional or lie outside the picture.
QPointF CImageView::ToPicture(const QPoint& viewportPoint) const {
    const QRect picture = PictureRect();
    return QPointF((viewportPoint.x() - picture.x()) / zoom_,
                   (viewportPoint.y() - picture.y()) / zoom_);
}

// Paints in layers: the whole viewport with kFill, then the background under the picture
// rectangle, the image scaled into it, and the overlay last.
void CImageView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor::fromRgba(kFill));
    const QRect picture = PictureRect();
    DrawBackground(painter, picture);
    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(picture, image_);
    }
    DrawOverlay(painter, picture);
}

void CImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// PictureRect reads the scroll bars itself, so a repaint is all that scrolling needs; the shift
// amounts are not used.
void CImageView::scrollContentsBy(int, int) {
    viewport()->update();
}

void CImageView::DrawBackground(QPainter&, const QRect&) {}
void CImageView::DrawOverlay(QPainter&, const QRect&) {}

// ---- CVideoView ----

void CVideoView::SetBackgroundColor(const QColor& color) {
    background_ = color;
    viewport()->update();
}

void CVideoView::SetBackgroundImage(const QImage& image, bool use) {
    backgroundImage_ = image;
    useBackgroundImage_ = use;
    viewport()->update();
}

// Shrinks the picture by half of the missing percentage on each side. For 1920 wide at 90, the
// inset is 1920 × 10 / 200 = 96, leaving 1728 = 90 %.
QRect CVideoView::SafeArea(const QRect& picture, int percent) {
    const int insetX = int(std::lround(picture.width() * (100 - percent) / 200.0));
    const int insetY = int(std::lround(picture.height() * (100 - percent) / 200.0));
    return picture.adjusted(insetX, insetY, -insetX, -insetY);
}

// The image replaces the colour only when it is both chosen and present; otherwise the colour
// fills the picture.
void CVideoView::DrawBackground(QPainter& painter, const QRect& picture) {
    if (useBackgroundImage_ && !backgroundImage_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(picture, backgroundImage_);
    } else {
        painter.fillRect(picture, background_);
    }
}

void CVideoView::DrawOverlay(QPainter& painter, const QRect& picture) {
    QPen pen(QColor::fromRgba(kSafeAreaColor), 1, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (int percent : {90, 80}) painter.drawRect(SafeArea(picture, percent));
}

// ---- CPageView ----

namespace {

// A 70 % hatch: seven of every ten pixels in the foreground colour.
QBrush Hatch70(QRgb foreground, QRgb background) {
    // A pixel is background when (x + 3y) mod 10 < 3, which is 3 pixels in each row of 10: x = 0
    // to 2 in row 0 and x = 7 to 9 in row 1. The pattern shifts by 3 per row and repeats every 10
    // pixels across tiles.
    QImage tile(10, 10, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            tile.setPixel(x, y, (x + 3 * y) % 10 < 3 ? background : foreground);
    return QBrush(tile);
}

QPen FramePen(QRgb foreground, QRgb background, double width) {
    QPen pen(Hatch70(foreground, background), width);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

}  // namespace

// The zoom is set before MakePens so the pens are made with the starting zoom in place.
CPageView::CPageView(QWidget* parent) : CVideoView(parent) {
    setFocusPolicy(Qt::StrongFocus);  // the arrow keys follow the routes
    viewport()->setMouseTracking(true);
    SetZoom(kZoomTable[zoomIndex_]);
    MakePens();
}

// Grey frames unmarked buttons, blue frames marked ones, and magenta frames the current one (see
// Compose). Each is a hatch of two colours so it stays visible on light and dark pictures.
void CPageView::MakePens() {
    grey_ = FramePen(0xA8606060, 0x80000000, FrameWidth());
    blue_ = FramePen(0xC40000FF, 0xC4FFFFFF, FrameWidth());
    magenta_ = FramePen(0xE1FF00FF, 0xE1FFFFFF, FrameWidth());
}

// Marks and the current index refer to buttons of the previous page, so they are reset before the
// new page is composed.
void CPageView::SetPage(CPage* page, const QSize& size) {
    page_ = page;
    marks_.clear();
    current_ = {-1, -1};
    SetImageSize(size);
    Compose();
}

// Out-of-range indexes are ignored. Pens and the composed image are rebuilt because they are drawn
// in page pixels with sizes derived from the zoom.
void CPageView::SetZoomIndex(int index) {
    if (index < 0 || index >= int(std::size(kZoomTable)))
        return;
    zoomIndex_ = index;
    const double old = Zoom();
    SetZoom(kZoomTable[index]);
    MakePens();
    Compose();
    if (old != Zoom())
        viewport()->update();
}

// Because the table runs from the largest zoom down, the first index at which the whole image fits
// is the largest zoom that fits. When none fits, the last (smallest) index is returned.
int CPageView::FitZoomIndex() const {
    const QSize room = viewport()->size();
    for (int index = 0; index < int(std::size(kZoomTable)); ++index)
        if (ImageSize().width() * kZoomTable[index] <= room.width() &&
            ImageSize().height() * kZoomTable[index] <= room.height())
            return index;
    return int(std::size(kZoomTable)) - 1;
}

void CPageView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) {
        CVideoView::wheelEvent(event);
        return;
    }
    // The table runs from the largest zoom down: a step in is a step back in it.
    const int step = event->angleDelta().y() > 0 ? -1 : 1;
    // Clamping at the ends makes wheel steps past either end do nothing.
    const int index = std::clamp(zoomIndex_ + step, 0, int(std::size(kZoomTable)) - 1);
    if (index != zoomIndex_) {
        // When OnZoomWheel is set, the owner receives the index and decides whether to apply it;
        // otherwise it is applied here.
        if (OnZoomWheel)
            OnZoomWheel(index);
        else
            SetZoomIndex(index);
    }
    event->accept();
}

void CPageView::SetDisplayMode(int mode) {
    // mode_ indexes button->States in Compose, so it is kept between 0 and 2.
    mode_ = std::clamp(mode, 0, 2);
    Compose();
}

void CPageView::SetShowLastImage(bool last) {
    lastImage_ = last;
    Compose();
}

void CPageView::SetCurrent(int group, int button) {
    current_ = {group, button};
    Compose();
}

bool CPageView::IsMarked(const CBdButton* button) const {
    return std::find(marks_.begin(), marks_.end(), button) != marks_.end();
}

// Returns the marks in page order (groups, then buttons), not in the order they were marked.
std::vector<const CBdButton*> CPageView::Marked() const {
    std::vector<const CBdButton*> ordered;
    if (page_ == nullptr)
        return ordered;
    for (const CBog* bog : page_->Children())
        for (const CBdButton* button : bog->Children())
            if (IsMarked(button))
                ordered.push_back(button);
    return ordered;
}

// Returns {-1, -1} for a button that is not on the page. Callers use .first < 0 to reject route
// targets on other pages.
std::pair<int, int> CPageView::IndexOf(const CBdButton* button) const {
    if (page_ != nullptr)
        for (int g = 0; g < page_->GetCount(); ++g)
            for (int b = 0; b < page_->GetAt(g)->GetCount(); ++b)
                if (page_->GetAt(g)->GetAt(b) == button)
                    return {g, b};
    return {-1, -1};
}

CBdButton* CPageView::ButtonOf(std::pair<int, int> at) const {
    if (page_ == nullptr || at.first < 0 || at.first >= page_->GetCount())
        return nullptr;
    CBog* bog = page_->GetAt(at.first);
    return at.second >= 0 && at.second < bog->GetCount() ? bog->GetAt(at.second) : nullptr;
}

// Tests picture pixels against each button's rectangle, with Right and Bottom excluded. Buttons
// with empty rectangles never match, and the first match in page order wins when buttons overlap.
CBdButton* CPageView::ButtonAt(const QPoint& viewportPoint) const {
    if (page_ == nullptr)
        return nullptr;
    const QPointF at = ToPicture(viewportPoint);
    for (CBog* bog : page_->Children())
        for (CBdButton* button : bog->Children()) {
            const SRect r = button->Rect();
            if (!r.IsEmpty() && at.x() >= r.Left && at.x() < r.Right && at.y() >= r.Top &&
                at.y() < r.Bottom)
                return button;
        }
    return nullptr;
}

// Shift toggles a mark. Unmarking the current button moves current to the first remaining mark in
// page order, or leaves it unchanged when none remain. Ctrl adds a mark and makes the button
// current. A plain click makes it the only mark. Clicks that change nothing return before Compose
// and OnButtonPicked.
void CPageView::Click(const QPoint& viewportPoint, Qt::KeyboardModifiers modifiers) {
    CBdButton* hit = ButtonAt(viewportPoint);
    if (hit == nullptr)
        return;
    const bool isCurrent = ButtonOf(current_) == hit;
    if (modifiers & Qt::ShiftModifier) {
        if (IsMarked(hit)) {
            std::erase(marks_, hit);
            if (isCurrent) {
                const auto marked = Marked();
                if (!marked.empty())
                    current_ = IndexOf(marked.front());
            }
        } else {
            marks_.push_back(hit);
            current_ = IndexOf(hit);
        }
    } else if (modifiers & Qt::ControlModifier) {
        if (isCurrent)
            return;
        if (!IsMarked(hit))
            marks_.push_back(hit);
        current_ = IndexOf(hit);
    } else {
        if (isCurrent && marks_.size() == 1 && marks_.front() == hit)
            return;
        marks_.assign(1, hit);
        current_ = IndexOf(hit);
    }
    Compose();
    if (OnButtonPicked)
        OnButtonPicked(hit);
}

void CPageView::Pick(CBdButton* button) {
    marks_.assign(1, button);
    current_ = IndexOf(button);
    Compose();
    if (OnButtonPicked)
        OnButtonPicked(button);
}

void CPageView::SetShowRoutes(bool show) {
    showRoutes_ = show;
    Compose();
}

// Direction 0 to 3 indexes Neighbors.Buttons. A route to itself, to nothing, or to a button not on
// this page leaves the selection unchanged.
bool CPageView::Follow(int direction) {
    CBdButton* from = ButtonOf(current_);
    if (from == nullptr || direction < 0 || direction > 3)
        return false;
    CBdButton* to = from->Neighbors.Buttons[size_t(direction)].Ptr;
    if (to == nullptr || to == from || IndexOf(to).first < 0)
        return false;
    Pick(to);
    return true;
}

// Returns the edge nearest the point, in the order top, bottom, left, right (0 to 3), when it lies
// within the band; otherwise -1. DragRoute uses this index as the route direction.
int CPageView::EdgeAt(const QPoint& viewportPoint, CBdButton** button) const {
    CBdButton* hit = ButtonAt(viewportPoint);
    if (button != nullptr)
        *button = hit;
    if (hit == nullptr)
        return -1;
    const SRect r = hit->Rect();
    const QPointF at = ToPicture(viewportPoint);
    // The band: 6 screen pixels, but at most a third of the button, whose middle picks it.
    const double band = std::min({6.0 / Zoom(), r.Width() / 3.0, r.Height() / 3.0});
    const double distances[4] = {at.y() - r.Top, r.Bottom - at.y(), at.x() - r.Left,
                                 r.Right - at.x()};
    const int nearest =
        int(std::min_element(std::begin(distances), std::end(distances)) - std::begin(distances));
    return distances[nearest] < band ? nearest : -1;
}

bool CPageView::DragRoute(const QPoint& from, const QPoint& to) {
    CBdButton* button = nullptr;
    const int direction = EdgeAt(from, &button);
    CBdButton* target = ButtonAt(to);
    if (direction < 0 || target == nullptr)
        return false;
    // Dropping back on the button itself clears the route in that direction instead of making it
    // point to itself.
    button->Neighbors.Buttons[size_t(direction)].Set(target == button ? nullptr : target);
    Pick(button);
    if (OnRouteSet)
        OnRouteSet(button, direction);
    return true;
}

void CPageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // A press on an edge starts a route; the button is picked when the drag ends (or at once
    // when the mouse does not move: a click).
    if (event->modifiers() == Qt::NoModifier && EdgeAt(at, &dragFrom_) >= 0) {
        // dragFrom_ was set by the EdgeAt call above, and this call only fetches the direction.
        // Pressing with a modifier never starts a drag.
        dragDirection_ = EdgeAt(at);
        dragStart_ = dragAt_ = at;
        return;
    }
    dragFrom_ = nullptr;
    Click(at, event->modifiers());
}

void CPageView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (dragFrom_ != nullptr) {
        dragAt_ = at;
        viewport()->update();
        return;
    }
    // Over an edge the pointer shows that a drag starts a route there.
    viewport()->setCursor(EdgeAt(at) >= 0 ? Qt::CrossCursor : Qt::ArrowCursor);
}

void CPageView::mouseReleaseEvent(QMouseEvent* event) {
    if (dragFrom_ == nullptr || event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // A move under 4 pixels (Manhattan distance) counts as a click, so a slightly shaky press on
    // an edge still picks the button.
    const bool moved = (at - dragStart_).manhattanLength() >= 4;
    dragFrom_ = nullptr;
    viewport()->update();
    // A drag that ends off any button sets no route and falls back to a click at the press point.
    if (!moved || !DragRoute(dragStart_, at))
        Click(dragStart_, Qt::NoModifier);
}

void CPageView::keyPressEvent(QKeyEvent* event) {
    static constexpr std::pair<int, int> kArrows[] = {{Qt::Key_Up, CNeighborInfo::kUp},
                                                      {Qt::Key_Down, CNeighborInfo::kDown},
                                                      {Qt::Key_Left, CNeighborInfo::kLeft},
                                                      {Qt::Key_Right, CNeighborInfo::kRight}};
    // Arrow keys are handled only with no modifiers and a current button. Otherwise they reach the
    // scroll area, which scrolls.
    if (event->modifiers() == Qt::NoModifier && ButtonOf(current_) != nullptr)
        for (const auto& [key, direction] : kArrows)
            if (event->key() == key) {
                Follow(direction);  // a button without a route there stays, as on a player
                event->accept();
                return;
            }
    CVideoView::keyPressEvent(event);
}

void CPageView::DrawOverlay(QPainter& painter, const QRect& picture) {
    CVideoView::DrawOverlay(painter, picture);
    if (dragFrom_ == nullptr)
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(255, 165, 0), 2, Qt::DashLine));
    painter.drawLine(dragStart_, dragAt_);
}

// The arrows of the routes, in the page's pixels: from the middle of a button's edge to the
// middle of the facing edge of the button it leads to, moved a little to the side so that the
// routes there and back stay apart.
void CPageView::DrawRoutes(QPainter& painter) const {
    // Sizes are divided by the zoom because the arrows are drawn in page pixels. At zoom 0.5 the
    // pen is 4 page pixels, so it looks 2 pixels wide on screen.
    const double width = 2.0 / Zoom(), head = 12.0 / Zoom(), aside = 5.0 / Zoom();
    const CBdButton* current = ButtonOf(current_);
    for (const CBog* bog : page_->Children())
        for (const CBdButton* button : bog->Children()) {
            const SRect r = button->Rect();
            if (r.IsEmpty())
                continue;
            for (int d = 0; d < 4; ++d) {
                const CBdButton* target = button->Neighbors.Buttons[size_t(d)].Ptr;
                if (target == nullptr || target == button || target->Rect().IsEmpty() ||
                    IndexOf(target).first < 0)
                    continue;
                const SRect t = target->Rect();
                const bool vertical = d == CNeighborInfo::kUp || d == CNeighborInfo::kDown;
                // Down and Right shift the line one way and Up and Left the other, so a route A to
                // B going down and B to A going up run on opposite sides of the edges' middle.
                const double side =
                    (d == CNeighborInfo::kDown || d == CNeighborInfo::kRight) ? aside : -aside;
                auto edge = [&](const SRect& rect, int direction) {
                    switch (direction) {
                        case CNeighborInfo::kUp:
                            return QPointF((rect.Left + rect.Right) / 2.0 + side, rect.Top);
                        case CNeighborInfo::kDown:
                            return QPointF((rect.Left + rect.Right) / 2.0 + side, rect.Bottom);
                        case CNeighborInfo::kLeft:
                            return QPointF(rect.Left, (rect.Top + rect.Bottom) / 2.0 + side);
                        default:
                            return QPointF(rect.Right, (rect.Top + rect.Bottom) / 2.0 + side);
                    }
                };
                const int facing = vertical ? (d ^ 1)
                                            : (d == CNeighborInfo::kLeft ? CNeighborInfo::kRight
                                                                         : CNeighborInfo::kLeft);
                const QPointF from = edge(r, d), to = edge(t, facing);
                const QColor colour =
                    button == current ? QColor(255, 0, 255, 230) : QColor(255, 165, 0, 210);
                painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
                // A route against its direction (Up to a button further down: the selection
                // wraps round) goes out of the edge and round the side, so that it does not run
                // over the buttons between; the others are straight.
                const QPointF direction = vertical ? QPointF(0, d == CNeighborInfo::kUp ? -1 : 1)
                                                   : QPointF(d == CNeighborInfo::kLeft ? -1 : 1, 0);
                const QPointF delta = to - from;
                QPointF back = from;  // where the arrow's last stretch comes from
                // A negative dot product of the route's span with its direction means the target
                // lies behind the edge. For a vertical route between buttons 200 and 100 wide at
                // zoom 1, the curve bulges 200 / 2 + 60 = 160 pixels sideways.
                if (delta.x() * direction.x() + delta.y() * direction.y() < 0) {
                    const double reach = 60.0 / Zoom();
                    const QPointF sideways = vertical ? QPointF(1, 0) : QPointF(0, 1);
                    const double bulge = (vertical ? std::max(r.Width(), t.Width())
                                                   : std::max(r.Height(), t.Height())) /
                                             2.0 +
                                         reach;
                    QPainterPath path(from);
                    back = to - direction * reach + sideways * bulge;
                    path.cubicTo(from + direction * reach + sideways * bulge, back, to);
                    painter.drawPath(path);
                } else {
                    painter.drawLine(from, to);
                }
                // The head points along the last stretch into the target: a triangle 12 screen
                // pixels long and as wide at its base. A stretch under one pixel gives no usable
                // direction, so no head is drawn.
                const QLineF line(to, back);
                if (line.length() < 1)
                    continue;
                const QPointF unit = (back - to) / line.length();
                const QPointF normal(-unit.y(), unit.x());
                const QPointF base = to + unit * head;
                painter.setBrush(colour);
                painter.setPen(Qt::NoPen);
                painter.drawPolygon(
                    QPolygonF({to, base + normal * (head / 2), base - normal * (head / 2)}));
                painter.setBrush(Qt::NoBrush);
            }
        }
}

// Builds the whole page in page pixels at the image size. Each button's picture is drawn for the
// display mode, with the last image (End, else Start) or the first. Frames come next, with the
// current button drawn after the others so its magenta frame lies on top. Routes are drawn last,
// above everything.
void CPageView::Compose() {
    if (page_ == nullptr) {
        SetImage(QImage());
        return;
    }
    QImage composed(ImageSize(), QImage::Format_ARGB32);
    composed.fill(Qt::transparent);
    QPainter painter(&composed);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The colour matrix follows the page height, the same as the video the menu plays over.
    const ColourMatrix matrix = MatrixForVideo(ImageSize().height());
    for (const CBog* bog : page_->Children())
        for (const CBdButton* button : bog->Children()) {
            const CButtonStateInfo& state = button->States[size_t(mode_)];
            const CGraphicObject* object =
                lastImage_ ? (state.End.Ptr ? state.End.Ptr : state.Start.Ptr) : state.First();
            CBitmap picture;
            if (object != nullptr && object->LoadPicture(picture))
                painter.drawImage(QPoint(button->HorPos, button->VerPos),
                                  PlayerColours(std::move(picture), matrix));
        }
    const CBdButton* current = ButtonOf(current_);
    for (const CBog* bog : page_->Children())
        for (const CBdButton* button : bog->Children()) {
            const SRect r = button->Rect();
            if (r.IsEmpty() || button == current)
                continue;
            painter.setPen(IsMarked(button) ? blue_ : grey_);
            painter.drawRect(QRectF(r.Left, r.Top, r.Width(), r.Height()));
        }
    if (current != nullptr && !current->Rect().IsEmpty()) {
        const SRect r = current->Rect();
        painter.setPen(magenta_);
        painter.drawRect(QRectF(r.Left, r.Top, r.Width(), r.Height()));
    }
    if (showRoutes_)
        DrawRoutes(painter);
    painter.end();
    SetImage(composed);
}

}  // namespace vx::ui
