#include "ImageView.h"

#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

namespace imagekit {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

bool ImageView::LoadFromFileAuto(const std::string& fileName)
{
    const bool ok = IO.LoadFromFileAuto(fileName, bitmap_);
    Update();
    return ok;
}

void ImageView::Clear()
{
    bitmap_.clear();
    Update();
}

void ImageView::Blank()
{
    bitmap_.clear();
    Update();
}

void ImageView::Update()
{
    ++generation_;
    recomputeZoom();
    if (!PaintLocked())
        update();
}

void ImageView::AdjustDPI()
{
    if (IO.AdjustDPI(bitmap_))
        Update();
}

void ImageView::SetZoom(double percent)
{
    zoom_ = std::clamp(percent, 0.01, 100000.0);
    AutoShrink = AutoStretch = false;
    Update();
}

void ImageView::SetBackground(const QColor& c)
{
    background_ = c;
    if (!PaintLocked())
        update();
}

void ImageView::SetBackgroundStyle(BackgroundStyle style)
{
    backgroundStyle_ = style;
    if (!PaintLocked())
        update();
}

void ImageView::UnlockPaint()
{
    if (paintLock_ > 0 && --paintLock_ == 0)
        Update();
}

void ImageView::recomputeZoom()
{
    if (bitmap_.empty() || width() <= 0 || height() <= 0)
        return;
    const double before = zoom_;
    const double fit = std::min(double(width()) / bitmap_.width(), double(height()) / bitmap_.height()) * 100.0;
    if ((AutoShrink && fit < 100.0) || (AutoStretch && fit > 100.0))
        zoom_ = fit;
    else if (AutoShrink || AutoStretch)
        zoom_ = 100.0;
    if (zoom_ != before)
        emit ViewChanged();
}

QRectF ImageView::ImageRect() const
{
    if (bitmap_.empty())
        return {};
    const double w = bitmap_.width() * zoom_ / 100.0;
    const double h = bitmap_.height() * zoom_ / 100.0;
    return QRectF((width() - w) / 2.0, (height() - h) / 2.0, w, h);
}

QImage ImageView::wrapBitmap() const
{
    return QImage(bitmap_.bits(), bitmap_.width(), bitmap_.height(), int(bitmap_.stride()),
                  bitmap_.hasAlpha() && EnableAlphaChannel ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    recomputeZoom();
}

void ImageView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    if (backgroundStyle_ == BackgroundStyle::Chessboard) {
        // 8-pixel squares of light and mid grey, like any image editor's transparency grid.
        static const QPixmap tile = [] {
            QPixmap t(16, 16);
            t.fill(QColor(255, 255, 255));
            QPainter tp(&t);
            tp.fillRect(0, 0, 8, 8, QColor(204, 204, 204));
            tp.fillRect(8, 8, 8, 8, QColor(204, 204, 204));
            return t;
        }();
        p.fillRect(event->rect(), QBrush(tile));
    } else {
        p.fillRect(event->rect(), background_);
    }
    if (bitmap_.empty())
        return;
    const QRectF target = ImageRect();
    const QSize size(std::max(1, int(std::lround(target.width()))), std::max(1, int(std::lround(target.height()))));
    if (size == QSize(bitmap_.width(), bitmap_.height())) {
        p.drawImage(target.topLeft(), wrapBitmap());
        return;
    }
    if (scaledGeneration_ != generation_ || scaledFor_ != size) {
        scaled_ = wrapBitmap().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaledFor_ = size;
        scaledGeneration_ = generation_;
    }
    p.drawImage(QPointF(target.left(), target.top()), scaled_);
}

} // namespace imagekit
