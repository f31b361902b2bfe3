// The image view's mouse side: panning, wheel, selection, the buttons over
// the picture and the cursor shapes.
#include "ImageView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace imagekit {

// ---- selection ----

void ImageView::SetSelectionRect(const QRect& r)
{
    // Normalising lets a drag up or left give a valid rect, and the intersection clips it to layer
    // 0. For example, (-5,-5) 20x20 on a 10x10 bitmap becomes (0,0) 10x10.
    const QRect clipped = r.normalized() & QRect(0, 0, IEBitmap().width(), IEBitmap().height());
    // Two differently shaped empty rects count as no change, so no repaint and no signal.
    if (clipped == selection_ || (clipped.isEmpty() && selection_.isEmpty()))
        return;
    // Taken before selection_ changes, so the old area is invalidated as well as the new one.
    const QRect before = selectionWidgetRect();
    // Every empty result is stored as a null QRect, so the test above and Selected() see a single
    // empty form.
    selection_ = clipped.isEmpty() ? QRect() : clipped;
    updateAntsTimer();
    // While painting is locked, only the state changes; SelectionChanged is still emitted.
    if (!PaintLocked()) {
        update(before.adjusted(-1, -1, 1, 1));
        update(selectionWidgetRect().adjusted(-1, -1, 1, 1));
    }
    emit SelectionChanged();
}

void ImageView::Deselect()
{
    SetSelectionRect(QRect());
}

QRect ImageView::selectionWidgetRect() const
{
    if (selection_.isEmpty())
        return {};
    // The far corner is the exclusive edge (x + width, y + height), and the inclusive rect ends
    // one pixel before it. For example, if the corners map to (4,4) and (12,12), the result is an
    // 8x8 rect at (4,4).
    const QPointF a = BitmapToScreen(selection_.topLeft());
    const QPointF b = BitmapToScreen(QPointF(selection_.x() + selection_.width(), selection_.y() + selection_.height()));
    const QPoint tl(int(std::lround(a.x())), int(std::lround(a.y())));
    const QPoint br(int(std::lround(b.x())), int(std::lround(b.y())));
    return QRect(tl, br - QPoint(1, 1));
}

QPoint ImageView::bitmapPixelAt(QPointF widgetPos) const
{
    const QPointF b = ScreenToBitmap(widgetPos);
    // The clamp runs up to width/height, not width-1, so a pointer past the right or bottom edge
    // still lets a drag cover the last column or row.
    return QPoint(std::clamp(int(std::floor(b.x())), 0, IEBitmap().width()),
                  std::clamp(int(std::floor(b.y())), 0, IEBitmap().height()));
}

// ---- buttons over the picture ----

void ImageView::SetShowButtons(int flags)
{
    // Unknown bits are dropped.
    buttons_ = flags & (ButtonPrevious | ButtonNext);
    requestRepaint();
}

void ImageView::SetButtonsOnlyOnHover(bool on)
{
    buttonsOnlyOnHover_ = on;
    requestRepaint();
}

QRect ImageView::ButtonRect(int which) const
{
    const QRect c = layout_.client;
    // The diameter scales from 44 px at 96 dpi, with a floor of 24; at 144 dpi it is 66, with a
    // margin of 16.
    const int d = std::max(24, 44 * logicalDpiX() / 96);
    const int margin = std::max(6, d / 4);
    const int y = c.top() + (c.height() - d) / 2;
    // c.right() + 1 is the client's exclusive right edge, so Next sits margin pixels in from it.
    const int x = which == NextButton ? c.right() + 1 - margin - d : c.left() + margin;
    return QRect(x, y, d, d);
}

int ImageView::ButtonAt(QPoint pos) const
{
    for (int which : {int(PreviousButton), int(NextButton)}) {
        // ButtonPrevious and ButtonNext equal 1 << PreviousButton and 1 << NextButton, so the
        // shift tests the matching flag.
        if (!(buttons_ & (1 << which)))
            continue;
        const QRectF r = ButtonRect(which);
        // The hit area is the inscribed circle, measured from the pixel's centre, so the rect's
        // corners do not count.
        const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - r.center();
        const double radius = r.width() / 2.0;
        if (d.x() * d.x() + d.y() * d.y() <= radius * radius)
            return which;
    }
    return -1;
}

// ---- mouse ----

void ImageView::mousePressEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    // While a drag runs, presses of other buttons are swallowed, so only one drag exists at a
    // time.
    if (drag_ != Drag::None) {
        event->accept();
        return;
    }
    // A left or right press on an overlay button only captures it; whether it was a click is
    // decided on release.
    if (button == Qt::LeftButton || button == Qt::RightButton) {
        const int which = ButtonAt(event->pos());
        if (which >= 0) {
            drag_ = Drag::Button;
            pressedButton_ = which;
            dragStart_ = event->pos();
            update(ButtonRect(which));
            event->accept();
            return;
        }
    }
    if (button != Qt::LeftButton) {
        event->ignore();   // middle and right buttons belong to the owner
        return;
    }
    // Both the start point and the start scroll are kept, so each move sets an absolute scroll and
    // small steps do not drift.
    if (mouseInteract_ == MouseInteractMode::Scroll) {
        drag_ = Drag::Pan;
        dragStart_ = event->pos();
        dragScrollStart_ = QPoint(scrollX_, scrollY_);
    } else if (mouseInteract_ == MouseInteractMode::Select && !IsEmpty()) {
        drag_ = Drag::Select;
        dragStart_ = event->pos();
        // The anchor is a bitmap pixel, so it stays put if the view zooms or scrolls during the
        // drag.
        selectAnchor_ = bitmapPixelAt(event->pos());
    }
    // In mode None, or Select on an empty picture, no drag starts, but the press is still
    // accepted.
    updateCursor(event->pos());
    event->accept();
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->pos();
    // The first move after leaveEvent marks the view hovered, which shows buttons kept for hover
    // only.
    if (!hovering_) {
        hovering_ = true;
        if (buttons_ && buttonsOnlyOnHover_)
            requestRepaint();
    }
    if (drag_ == Drag::Pan) {
        // The picture follows the mouse: moving 10 px right lowers the scroll by 10.
        const QPoint to = dragScrollStart_ - (pos - dragStart_);
        setScroll(to.x(), to.y(), true);
    } else if (drag_ == Drag::Select) {
        const QPoint at = bitmapPixelAt(pos);
        // The rect runs from the anchor to the current pixel, exclusive. An anchor of (3,4) and a
        // pointer pixel of (1,9) give 2x5 at (1,4). Equal points give an empty rect, which means
        // no selection.
        const QRect r(QPoint(std::min(at.x(), selectAnchor_.x()), std::min(at.y(), selectAnchor_.y())),
                      QSize(std::abs(at.x() - selectAnchor_.x()), std::abs(at.y() - selectAnchor_.y())));
        SetSelectionRect(r);
    }
    const int hover = ButtonAt(pos);
    if (hover != hoverButton_) {
        // Both the newly hovered and the previously hovered buttons are repainted; -1 is skipped.
        for (int which : {hover, hoverButton_})
            if (which >= 0)
                update(ButtonRect(which));
        hoverButton_ = hover;
    }
    updateCursor(pos);
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    const Drag drag = drag_;
    if (drag == Drag::None) {
        event->ignore();
        return;
    }
    // The drag ends with the button that started it.
    const bool ends = (drag == Drag::Button) ? !(event->buttons() & (Qt::LeftButton | Qt::RightButton))
                                             : event->button() == Qt::LeftButton;
    // A button drag ends only when neither left nor right is still held; pan and select end on the
    // left release.
    if (!ends) {
        event->accept();
        return;
    }
    // Cleared before emitting, so slots see no drag in progress.
    drag_ = Drag::None;
    event->accept();
    if (drag == Drag::Button) {
        const int which = pressedButton_;
        pressedButton_ = -1;
        update(ButtonRect(which));
        // It counts as a click only when released over the same button, so dragging off cancels.
        if (ButtonAt(event->pos()) == which) {
            // A slot may destroy the view; the guard then returns before any member is touched.
            QPointer<ImageView> self(this);
            emit ButtonClicked(which, event->button(), event->modifiers());
            if (!self)
                return;
        }
    } else if (drag == Drag::Select && event->pos() == dragStart_) {
        // Press and release on the same pixel clear the selection.
        Deselect();   // a click without a drag
    }
    updateCursor(event->pos());
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    // The owner's handler goes first; returning false falls through to the default handling.
    if (WheelHandler && WheelHandler(event)) {
        event->accept();
        return;
    }
    const QPoint delta = event->angleDelta();
    if (MouseWheelAction == WheelAction::Zoom) {
        // High-resolution wheels send fractions of a notch: one step per full notch.
        wheelZoomAccum_ += delta.y() != 0 ? delta.y() : delta.x();
        const QPointF anchor =
            ZoomPosition == WheelZoomPosition::Mouse ? event->position() : QRectF(layout_.client).center();
        // Large deltas take several ladder steps; the remainder stays in the accumulator.
        for (; wheelZoomAccum_ >= 120; wheelZoomAccum_ -= 120)
            applyZoom(ZoomLadderIn(zoom_), anchor, true);
        for (; wheelZoomAccum_ <= -120; wheelZoomAccum_ += 120)
            applyZoom(ZoomLadderOut(zoom_), anchor, true);
        event->accept();
        return;
    }
    int dx = delta.x(), dy = delta.y();
    // With Shift held, a vertical-only wheel scrolls sideways.
    if ((event->modifiers() & Qt::ShiftModifier) && dx == 0) {
        dx = dy;
        dy = 0;
    }
    // One notch (120) moves a few lines' worth, as text views do.
    const int notch = std::max(16, QApplication::wheelScrollLines() * 20);
    // With 3 scroll lines, notch is 60, so one notch up (dy 120) scrolls up by 60 px.
    setScroll(scrollX_ - dx * notch / 120, scrollY_ - dy * notch / 120, true);
    event->accept();
}

bool ImageView::event(QEvent* event)
{
    // A right click on a button is the button's: no menu, whatever the
    // context-menu policy the owner chose.
    if (event->type() == QEvent::ContextMenu && ButtonAt(static_cast<QContextMenuEvent*>(event)->pos()) >= 0) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ImageView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovering_ = false;
    // The button that was hovered is repainted without its highlight.
    if (hoverButton_ >= 0)
        update(ButtonRect(hoverButton_));
    hoverButton_ = -1;
    if (buttons_ && buttonsOnlyOnHover_)
        requestRepaint();
}

void ImageView::keyPressEvent(QKeyEvent* event)
{
    // Every key belongs to the owner.
    event->ignore();
}

void ImageView::updateCursor(QPoint pos)
{
    // With AutoCursors off, the cursor is left to the owner.
    if (!AutoCursors)
        return;
    // Precedence: an active drag, then a button under the pointer, then outside the client area or
    // an empty picture, then the mode. The open hand appears only when there is room to scroll.
    if (drag_ == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
    else if (drag_ == Drag::Select)
        setCursor(Qt::CrossCursor);
    else if (ButtonAt(pos) >= 0)
        setCursor(Qt::PointingHandCursor);
    else if (!layout_.client.contains(pos) || IsEmpty())
        unsetCursor();
    else if (mouseInteract_ == MouseInteractMode::Select)
        setCursor(Qt::CrossCursor);
    else if (mouseInteract_ == MouseInteractMode::Scroll && (layout_.maxScrollX > 0 || layout_.maxScrollY > 0))
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

} // namespace imagekit
