/*
 * Shows a stack of bitmap layers with zoom, scrolling, rulers, a selection outline and navigation
 * buttons. Changes to the picture go through Update, which bumps a generation counter and trims
 * the selection. Changes to geometry go through relayout, which computes the layout, clamps the
 * scroll offsets, syncs the scroll bars and emits ViewChanged only when the view really moved.
 * paintEvent keeps one rendered frame and redraws it only when the FrameKey built from the current
 * state differs. The selection, callback drawing and buttons are painted over that frame each
 * time. A paint lock holds the last frame until UnlockPaint, and a delay timer swaps in
 * nearest-neighbour filtering for a short while after interactive zooming or scrolling.
 */
#include "ImageView.h"

#include "ViewOverlays.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace imagekit {

namespace {

// Zoom is kept in percent, and applyZoom clamps every request to this range.
constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 100000.0;

const QBrush& chessboardBrush()
{
    // 8-pixel squares of light and mid grey, like any image editor's transparency grid.
    static const QBrush brush = [] {
        // The 16 × 16 tile has grey in two opposite quadrants; the static lambda builds it once
        // and shares it across all views.
        QImage t(16, 16, QImage::Format_RGB32);
        t.fill(QColor(255, 255, 255));
        QPainter tp(&t);
        tp.fillRect(0, 0, 8, 8, QColor(204, 204, 204));
        tp.fillRect(8, 8, 8, 8, QColor(204, 204, 204));
        return QBrush(t);
    }();
    return brush;
}

} // namespace

bool ImageView::FrameKey::operator==(const FrameKey& o) const
{
    // Lists every input that changes the rendered frame; any difference makes paintEvent render
    // again.
    return generation == o.generation && client == o.client && size == o.size && zoom == o.zoom &&
           origin == o.origin && filter == o.filter && background == o.background && style == o.style &&
           alpha == o.alpha && rulers == o.rulers && measure == o.measure;
}

bool ImageView::ViewState::operator!=(const ViewState& o) const
{
    // relayout compares against the last emitted state so ViewChanged fires only on a real change
    // of zoom, scroll, client area or extent.
    return zoom != o.zoom || sx != o.sx || sy != o.sy || client != o.client || ext != o.ext;
}

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    // paintEvent always covers the exposed rect itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);

    rulerFont_ = font();
    // Rulers use 80 % of the widget font, with a floor of 6 points or 8 pixels. Pixel size is used
    // when the font has no point size. Example: 10 pt becomes 8 pt, while 7 pt stays at 6 pt.
    if (rulerFont_.pointSizeF() > 0)
        rulerFont_.setPointSizeF(std::max(6.0, rulerFont_.pointSizeF() * 0.8));
    else
        rulerFont_.setPixelSize(std::max(8, rulerFont_.pixelSize() * 4 / 5));

    // The bars and the corner patch are placed by hand in syncScrollBars from the computed layout,
    // hidden until it asks for them, and kept from taking keyboard focus.
    hBar_ = new QScrollBar(Qt::Horizontal, this);
    vBar_ = new QScrollBar(Qt::Vertical, this);
    corner_ = new QWidget(this);
    corner_->setAutoFillBackground(true);
    for (QWidget* w : {static_cast<QWidget*>(hBar_), static_cast<QWidget*>(vBar_), corner_}) {
        w->setFocusPolicy(Qt::NoFocus);
        w->hide();
    }
    // scrollBarMoved ignores these signals while syncScrollBars is setting the bars itself.
    connect(hBar_, &QScrollBar::valueChanged, this, [this] { scrollBarMoved(); });
    connect(vBar_, &QScrollBar::valueChanged, this, [this] { scrollBarMoved(); });

    // While this timer runs, frameFilter returns Nearest; its timeout repaints, and the changed
    // filter in the key brings the full-quality frame.
    delayTimer_ = new QTimer(this);
    delayTimer_->setSingleShot(true);
    connect(delayTimer_, &QTimer::timeout, this, [this] { requestRepaint(); });

    animationTimer_ = new QTimer(this);
    animationTimer_->setSingleShot(true);
    animationTimer_->setTimerType(Qt::PreciseTimer);
    connect(animationTimer_, &QTimer::timeout, this, [this] { animationStep(); });

    // About one repaint per display refresh while a transition runs.
    transTimer_ = new QTimer(this);
    transTimer_->setInterval(15);
    transTimer_->setTimerType(Qt::PreciseTimer);
    connect(transTimer_, &QTimer::timeout, this, [this] { update(); });
    transElapsed_.start();

    antsTimer_ = new QTimer(this);
    antsTimer_->setInterval(120);
    connect(antsTimer_, &QTimer::timeout, this, [this] {
        // The phase moves on even while painting is locked, so the pattern continues where time
        // left it after unlocking.
        antsPhase_ = (antsPhase_ + 1) % 8;
        if (PaintLocked())
            return;
        // Only the outline moves: repaint its four edges, not the inside.
        const QRect r = selectionWidgetRect();
        QRegion edges(r.adjusted(-1, -1, 1, 1));
        // For a rectangle of 4 pixels or less across, the whole rectangle is repainted rather than
        // a ring.
        if (r.width() > 4 && r.height() > 4)
            edges -= QRegion(r.adjusted(2, 2, -2, -2));
        update(edges);
    });
}

ImageView::~ImageView() = default;

// ---- picture ----

bool ImageView::LoadFromFileAuto(const std::string& fileName)
{
    // Layers, scrolling and selection are reset before loading, and Update and FinishWork follow
    // whether or not loading succeeded.
    resetForNewPicture();
    const bool ok = IO.LoadFromFileAuto(fileName, IEBitmap());
    Update();
    emit FinishWork();
    return ok;
}

void ImageView::Clear()
{
    resetForNewPicture();
    IEBitmap().clear();
    Update();
}

void ImageView::Blank()
{
    Clear();
}

void ImageView::resetForNewPicture()
{
    // Only the base layer survives. Its bitmap is left as it is, but its position, opacity,
    // visibility and name return to defaults, and the selection is dropped.
    SetPlaying(false);
    layers_.resize(1);
    Layer& base = layers_.front();
    base.pos = {};
    base.opacity = 1;
    base.visible = true;
    base.name.clear();
    currentLayer_ = 0;
    scrollX_ = scrollY_ = 0;
    Deselect();
}

void ImageView::Update()
{
    // A transition still running belongs to the picture before this one.
    if (transEffect_ != 0)
        endTransition();
    // A new generation makes the cached frame and the opaque copies stale.
    ++generation_;
    const QSize picture(IEBitmap().width(), IEBitmap().height());
    // A picture of the same size keeps its scroll position; a different size starts at the
    // top-left.
    if (picture != lastPicture_) {
        // Another picture: start at its top-left corner.
        scrollX_ = scrollY_ = 0;
        lastPicture_ = picture;
    }
    if (Selected()) {
        // Example: a selection at (50, 50), 100 × 100, on a picture shrunk to 120 × 120 becomes
        // (50, 50), 70 × 70. SelectionChanged fires only when clipping changed something.
        const QRect clipped = selection_ & QRect(QPoint(0, 0), picture);
        if (clipped != selection_) {
            selection_ = clipped;
            updateAntsTimer();
            emit SelectionChanged();
        }
    }
    relayout();
    requestRepaint();
}

void ImageView::AdjustDPI()
{
    // Update runs only when the bitmap was actually stretched.
    if (IO.AdjustDPI(IEBitmap()))
        Update();
}

// ---- layout, zoom and scrolling ----

ViewLayoutInput ImageView::layoutInput(double zoom) const
{
    // Gathers every input ComputeViewLayout needs. The zoom is a parameter so the fitting code can
    // try a zoom other than the current one.
    ViewLayoutInput in;
    in.widget = size();
    in.picture = QSize(IEBitmap().width(), IEBitmap().height());
    in.zoom = zoom;
    in.rulerTop = rulers_ & RulerHorizontal;
    in.rulerLeft = rulers_ & RulerVertical;
    in.rulerThickness = RulerThickness();
    in.scrollBars = scrollBars_;
    in.scrollBarsAlwaysVisible = scrollBarsAlwaysVisible_;
    in.scrollBarExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, vBar_);
    return in;
}

void ImageView::relayout()
{
    // Auto fit sets zoom_ from the available area before the final layout; an empty area, as in a
    // widget too small for anything, leaves the zoom alone.
    if (!IsEmpty() && (AutoShrink || AutoStretch)) {
        const QSize area = FitArea(layoutInput(zoom_));
        if (!area.isEmpty())
            zoom_ = FitZoom(area, QSize(IEBitmap().width(), IEBitmap().height()), AutoShrink, AutoStretch, zoom_);
    }
    layout_ = ComputeViewLayout(layoutInput(zoom_));
    // The scroll range may have shrunk with the new layout, so the offsets are clamped to it.
    scrollX_ = std::clamp(scrollX_, 0, layout_.maxScrollX);
    scrollY_ = std::clamp(scrollY_, 0, layout_.maxScrollY);
    syncScrollBars();
    const ViewState now{zoom_, scrollX_, scrollY_, layout_.client, layout_.ext};
    if (now != emitted_) {
        emitted_ = now;
        emit ViewChanged();
    }
    requestRepaint();
}

void ImageView::syncScrollBars()
{
    // Setting range and value makes the bars emit valueChanged; the flag keeps that from feeding
    // back into setScroll. Each value is set after its range so it is not clamped against the old
    // range.
    syncingBars_ = true;
    auto place = [](QWidget* w, bool on, const QRect& r) {
        if (on)
            w->setGeometry(r);
        w->setVisible(on);
    };
    place(hBar_, layout_.hBar, layout_.hBarRect);
    place(vBar_, layout_.vBar, layout_.vBarRect);
    place(corner_, layout_.hBar && layout_.vBar, layout_.corner);
    hBar_->setRange(0, layout_.maxScrollX);
    hBar_->setPageStep(std::max(1, layout_.client.width()));
    hBar_->setSingleStep(20);
    hBar_->setValue(scrollX_);
    hBar_->setEnabled(layout_.maxScrollX > 0);
    vBar_->setRange(0, layout_.maxScrollY);
    vBar_->setPageStep(std::max(1, layout_.client.height()));
    vBar_->setSingleStep(20);
    vBar_->setValue(scrollY_);
    vBar_->setEnabled(layout_.maxScrollY > 0);
    syncingBars_ = false;
}

void ImageView::scrollBarMoved()
{
    if (!syncingBars_)
        setScroll(hBar_->value(), vBar_->value(), true);
}

void ImageView::setScroll(int x, int y, bool interactive)
{
    // Unchanged offsets return early, with no delayed filter and no relayout.
    x = std::clamp(x, 0, layout_.maxScrollX);
    y = std::clamp(y, 0, layout_.maxScrollY);
    if (x == scrollX_ && y == scrollY_)
        return;
    scrollX_ = x;
    scrollY_ = y;
    if (interactive)
        userChange();
    relayout();
}

void ImageView::applyZoom(double percent, QPointF anchor, bool interactive)
{
    // Any explicit zoom turns off automatic fitting.
    AutoShrink = AutoStretch = false;
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    // The bitmap point under the anchor, taken at the old zoom, is placed back under the anchor at
    // the new zoom. Example: that point at x = 300, anchor 100 pixels into the client, zoom 200 %
    // gives scrollX = 600 − 100 = 500. The layout is computed first so the clamp uses the new
    // scroll range.
    const QPointF at = ScreenToBitmap(anchor);
    const double before = zoom_;
    zoom_ = percent;
    if (!IsEmpty()) {
        layout_ = ComputeViewLayout(layoutInput(zoom_));
        const double s = zoom_ / 100.0;
        scrollX_ = std::clamp(int(std::lround(at.x() * s - (anchor.x() - layout_.client.left()))), 0, layout_.maxScrollX);
        scrollY_ = std::clamp(int(std::lround(at.y() * s - (anchor.y() - layout_.client.top()))), 0, layout_.maxScrollY);
    }
    // The delayed filter starts only for user actions that really changed the zoom.
    if (interactive && zoom_ != before)
        userChange();
    relayout();
}

void ImageView::SetZoom(double percent)
{
    // Programmatic zoom keeps the centre of the client area in place.
    applyZoom(percent, QRectF(layout_.client).center(), false);
}

void ImageView::ZoomAt(double percent, QPointF anchor)
{
    applyZoom(percent, anchor, false);
}

void ImageView::ZoomIn()
{
    // The zoom-ladder step is anchored at the pointer when it is set to and lies inside the client
    // area; otherwise it is anchored at the centre.
    QPointF anchor = QRectF(layout_.client).center();
    if (ZoomPosition == WheelZoomPosition::Mouse) {
        const QPoint cursor = mapFromGlobal(QCursor::pos());
        if (layout_.client.contains(cursor))
            anchor = cursor;
    }
    applyZoom(ZoomLadderIn(zoom_), anchor, true);
}

void ImageView::ZoomOut()
{
    QPointF anchor = QRectF(layout_.client).center();
    if (ZoomPosition == WheelZoomPosition::Mouse) {
        const QPoint cursor = mapFromGlobal(QCursor::pos());
        if (layout_.client.contains(cursor))
            anchor = cursor;
    }
    applyZoom(ZoomLadderOut(zoom_), anchor, true);
}

void ImageView::FitToWidth()
{
    AutoShrink = AutoStretch = false;
    if (IsEmpty())
        return;
    ViewLayoutInput in = layoutInput(zoom_);
    const QSize area = FitArea(in);
    // Example: an 800-pixel area and a 1600-pixel-wide bitmap give 50 %.
    double z = area.width() * 100.0 / IEBitmap().width();
    // The picture may now be too tall: the vertical bar it brings takes width.
    in.zoom = z;
    const ViewLayout l = ComputeViewLayout(in);
    // If that zoom brings a vertical bar that narrows the client area, the zoom is taken from the
    // narrower width instead. Example: 783 pixels give 48.9375 %.
    if (l.vBar && l.client.width() < area.width())
        z = l.client.width() * 100.0 / IEBitmap().width();
    // A zero area would give zero here, so nothing is applied.
    if (z > 0)
        applyZoom(z, layout_.client.topLeft(), false);
}

void ImageView::FitToHeight()
{
    AutoShrink = AutoStretch = false;
    if (IsEmpty())
        return;
    ViewLayoutInput in = layoutInput(zoom_);
    const QSize area = FitArea(in);
    // The same two-step fit as FitToWidth, for height: a horizontal bar that appears at the first
    // zoom shortens the client area, and the zoom is recomputed from what is left.
    double z = area.height() * 100.0 / IEBitmap().height();
    in.zoom = z;
    const ViewLayout l = ComputeViewLayout(in);
    if (l.hBar && l.client.height() < area.height())
        z = l.client.height() * 100.0 / IEBitmap().height();
    if (z > 0)
        applyZoom(z, layout_.client.topLeft(), false);
}

double ImageView::ViewX() const
{
    // Scroll offsets are in screen pixels; dividing by the scale gives bitmap pixels. Example: 500
    // at 200 % is 250.
    return scrollX_ * 100.0 / zoom_;
}

double ImageView::ViewY() const
{
    return scrollY_ * 100.0 / zoom_;
}

void ImageView::SetViewXY(double x, double y)
{
    const double s = zoom_ / 100.0;
    // The inverse of ViewX and ViewY, rounded to whole screen pixels, and not treated as a user
    // action.
    setScroll(int(std::lround(x * s)), int(std::lround(y * s)), false);
}

QPoint ImageView::pictureOrigin() const
{
    // The widget position of bitmap pixel (0, 0); PictureOffset combines the client size, the
    // extent and the scroll offsets.
    return layout_.client.topLeft() + PictureOffset(layout_.client.size(), layout_.ext, scrollX_, scrollY_);
}

QRectF ImageView::ImageRect() const
{
    if (IsEmpty())
        return {};
    const double s = zoom_ / 100.0;
    return QRectF(pictureOrigin(), QSizeF(IEBitmap().width() * s, IEBitmap().height() * s));
}

QPointF ImageView::ScreenToBitmap(QPointF widgetPos) const
{
    // Example: at 200 % with the origin at (10, 10), widget point (110, 30) is bitmap point (50,
    // 10).
    return (widgetPos - QPointF(pictureOrigin())) * (100.0 / zoom_);
}

QPointF ImageView::BitmapToScreen(QPointF bitmapPos) const
{
    return QPointF(pictureOrigin()) + bitmapPos * (zoom_ / 100.0);
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// ---- options ----

void ImageView::SetScrollBars(ScrollBarsMode mode)
{
    scrollBars_ = mode;
    relayout();
}

void ImageView::SetScrollBarsAlwaysVisible(bool on)
{
    scrollBarsAlwaysVisible_ = on;
    relayout();
}

void ImageView::SetMouseInteract(MouseInteractMode mode)
{
    mouseInteract_ = mode;
    // Any drag in progress is dropped, and the cursor is refreshed at the pointer's current
    // position.
    drag_ = Drag::None;
    updateCursor(mapFromGlobal(QCursor::pos()));
}

void ImageView::SetZoomFilter(ResampleFilter filter)
{
    zoomFilter_ = ResampleFilterFromOrdinal(int(filter));
    requestRepaint();
}

void ImageView::SetBackground(const QColor& c)
{
    background_ = c;
    requestRepaint();
}

void ImageView::SetBackgroundStyle(BackgroundStyle style)
{
    backgroundStyle_ = style;
    requestRepaint();
}

void ImageView::SetShowRulers(int flags)
{
    // Only the two ruler bits are kept; rulers take space from the client area, hence the
    // relayout.
    rulers_ = flags & (RulerHorizontal | RulerVertical);
    relayout();
}

void ImageView::SetMeasureColor(const QColor& c)
{
    measureColor_ = c;
    requestRepaint();
}

int ImageView::RulerThickness() const
{
    return QFontMetrics(rulerFont_).height() + 6;
}

void ImageView::UnlockPaint()
{
    // Locks nest: only the outermost unlock repaints, and unlocking with no lock held is ignored.
    if (paintLock_ > 0 && --paintLock_ == 0)
        Update();
}

void ImageView::userChange()
{
    // Each interactive change restarts the delay; a negative delay is treated as zero.
    if (DelayZoomFilter)
        delayTimer_->start(std::max(0, DelayZoomFilterMs));
}

void ImageView::requestRepaint()
{
    if (!PaintLocked())
        update();
}

// ---- layers ----

void ImageView::SetCurrentLayer(int index)
{
    // The index is clamped to the current stack, so out-of-range values pick the first or last
    // layer.
    currentLayer_ = std::clamp(index, 0, LayersCount() - 1);
}

int ImageView::LayersAdd(Bitmap bitmap, QPoint pos, const QString& name)
{
    Layer layer;
    // The new layer goes on top of the stack and becomes current; the generation bump forces a new
    // frame.
    layer.bitmap = std::move(bitmap);
    layer.pos = pos;
    layer.name = name;
    layers_.push_back(std::move(layer));
    currentLayer_ = LayersCount() - 1;
    ++generation_;
    requestRepaint();
    return currentLayer_;
}

void ImageView::LayersRemove(int index)
{
    // The base layer at index 0 can't be removed; out-of-range indexes are ignored.
    if (index <= 0 || index >= LayersCount())
        return;
    layers_.erase(layers_.begin() + index);
    currentLayer_ = std::min(currentLayer_, LayersCount() - 1);
    ++generation_;
    requestRepaint();
}

bool ImageView::LayersMergeAll(bool alpha)
{
    Bitmap merged;
    // If merging fails, the stack is left as it was. MergeLayers is given the background colour.
    if (!MergeLayers(layers_, alpha, background_, merged))
        return false;
    // The view stays where it is: only the layer stack collapses.
    layers_.resize(1);
    Layer& base = layers_.front();
    base.bitmap = std::move(merged);
    base.opacity = 1;
    base.visible = true;
    currentLayer_ = 0;
    Update();
    return true;
}

// ---- painting ----

ResampleFilter ImageView::frameFilter() const
{
    // At 100 % the key holds None no matter which filter is set.
    if (zoom_ == 100.0)
        return ResampleFilter::None;  // a plain copy, whatever the filter
    // Nearest serves as a cheap interim filter only while the delay runs and a real filter is
    // chosen.
    if (DelayZoomFilter && delayTimer_->isActive() && zoomFilter_ != ResampleFilter::None)
        return ResampleFilter::Nearest;
    return zoomFilter_;
}

ImageView::FrameKey ImageView::currentKey() const
{
    FrameKey k;
    k.generation = generation_;
    k.client = layout_.client;
    k.size = size();
    k.zoom = zoom_;
    k.origin = pictureOrigin();
    k.filter = frameFilter();
    k.background = background_.rgba();
    k.style = backgroundStyle_;
    k.alpha = EnableAlphaChannel;
    k.rulers = rulers_;
    k.measure = measureColor_.rgba();
    return k;
}

const Bitmap& ImageView::drawable(int index)
{
    const Bitmap& bmp = layers_[size_t(index)].bitmap;
    // With alpha display on, or for an opaque bitmap, the layer is drawn as it is.
    if (EnableAlphaChannel || !bmp.hasAlpha())
        return bmp;
    // Opaque copies are indexed like layers_; a new generation or a changed layer count throws
    // them all away.
    if (opaqueGeneration_ != generation_ || opaque_.size() != layers_.size()) {
        opaque_.clear();
        opaque_.resize(layers_.size());
        opaqueGeneration_ = generation_;
    }
    Bitmap& copy = opaque_[size_t(index)];
    // Each copy is built lazily, the first time its layer is drawn, with the top byte of every
    // pixel forced to 0xFF.
    if (copy.empty()) {
        copy = bmp;
        for (int y = 0; y < copy.height(); ++y) {
            uint32_t* row = copy.scanLine(y);
            for (int x = 0; x < copy.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        copy.setHasAlpha(false);
    }
    return copy;
}

void ImageView::renderFrame(const FrameKey& key)
{
    ++renderCount_;
    lastRenderFilter_ = key.filter;
    // Opaque copies are not needed once alpha is shown, so they are released.
    if (EnableAlphaChannel && !opaque_.empty())
        opaque_.clear();
    // The frame buffer is reallocated only when the widget size changes.
    if (frame_.size() != size())
        frame_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    if (frame_.isNull())
        return;
    QPainter p(&frame_);
    // Source mode overwrites the previous frame outright; the background colour is used without
    // its alpha.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (backgroundStyle_ == BackgroundStyle::Chessboard)
        p.fillRect(frame_.rect(), chessboardBrush());
    else
        p.fillRect(frame_.rect(), QColor(background_.red(), background_.green(), background_.blue()));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const QRect client = layout_.client;
    if (!IsEmpty() && !client.isEmpty()) {
        p.save();
        p.setClipRect(client);
        const double s = zoom_ / 100.0;
        // Each layer is rendered into a client-sized scratch image, so the origin is taken
        // relative to the client and shifted by the layer's scaled position.
        const QPointF origin = key.origin - client.topLeft();
        for (int i = 0; i < LayersCount(); ++i) {
            const Layer& layer = layers_[size_t(i)];
            if (!layer.visible || layer.bitmap.empty() || layer.opacity <= 0)
                continue;
            RenderRequest req;
            req.src = &drawable(i);
            req.zoom = s;
            req.origin = origin + QPointF(layer.pos) * s;
            req.target = client.size();
            req.filter = key.filter;
            RenderVisible(req, layerScratch_);
            p.setOpacity(std::min(1.0, layer.opacity));
            p.drawImage(client.topLeft(), layerScratch_);
        }
        p.restore();
    }
    // Rulers are drawn after the clip is restored, since they lie outside the client area.
    DrawRulers(p, layout_, key.origin, zoom_, measureColor_, rulerFont_);
    frameKey_ = key;
}

void ImageView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QRect r = event->rect();
    // A running transition may paint everything itself; when paintTransition returns false, the
    // cached frame is used.
    if (!(transEffect_ != 0 && paintTransition(p, r))) {
        const FrameKey key = currentKey();
        // Locked: show the last frame as it was; the unlock repaints.
        if (frame_.isNull() || (!PaintLocked() && !(key == frameKey_)))
            renderFrame(key);
        // While locked, the frame may keep an older size; the exposed area is filled first so any
        // part the frame doesn't cover shows background.
        if (frame_.size() != size())
            p.fillRect(r, backgroundStyle_ == BackgroundStyle::Chessboard ? chessboardBrush() : QBrush(background_));
        p.drawImage(r.topLeft(), frame_, r);
    }

    // These overlays are painted over the frame on every paint and are not cached in it.
    if (Selected()) {
        p.save();
        p.setClipRect(layout_.client);
        DrawSelectionOutline(p, selectionWidgetRect(), antsPhase_);
        p.restore();
    }
    if (DrawBackBuffer) {
        p.save();
        DrawBackBuffer(p);
        p.restore();
    }
    // Buttons show when enabled and not restricted to hover, or while the pointer hovers, or while
    // one is pressed.
    if (buttons_ && (!buttonsOnlyOnHover_ || hovering_ || drag_ == Drag::Button)) {
        for (int which : {int(PreviousButton), int(NextButton)}) {
            // buttons_ is a bit mask with one bit per button, shifted by the button's number.
            if (buttons_ & (1 << which))
                DrawNavButton(p, ButtonRect(which), which == NextButton, hoverButton_ == which,
                              drag_ == Drag::Button && pressedButton_ == which);
        }
    }
}

void ImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateAntsTimer();
}

void ImageView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateAntsTimer();
}

void ImageView::updateAntsTimer()
{
    // The ants animate only while a selection exists and the widget is visible.
    const bool run = Selected() && isVisible();
    if (run && !antsTimer_->isActive())
        antsTimer_->start();
    else if (!run)
        antsTimer_->stop();
}

} // namespace imagekit
