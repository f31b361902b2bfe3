#pragma once
// The image view: holds the decoded bitmap and its IO object, and draws the
// picture fitted to the window (AutoShrink / AutoStretch) or at a zoom.
#include "imagekit/Bitmap.h"
#include "imagekit/ImageIO.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace imagekit {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    ImageIO IO;

    Bitmap& IEBitmap() { return bitmap_; }
    const Bitmap& IEBitmap() const { return bitmap_; }
    bool IsEmpty() const { return bitmap_.empty(); }

    // Loads through IO into the view's bitmap and refits.
    bool LoadFromFileAuto(const std::string& fileName);

    void Clear();   // drops the bitmap
    void Blank();   // an empty picture: only the background shows
    void Update();  // the bitmap changed: refit and repaint
    // Stretches a picture with unequal horizontal and vertical resolution.
    void AdjustDPI();

    bool AutoShrink = true;    // shrink pictures larger than the view
    bool AutoStretch = false;  // enlarge pictures smaller than the view
    bool AutoCursors = true;
    bool Playing = false;

    // Zoom in percent; with AutoShrink/AutoStretch it is the fitted value.
    double Zoom() const { return zoom_; }
    void SetZoom(double percent);

    QColor Background() const { return background_; }
    void SetBackground(const QColor& c);
    enum class BackgroundStyle { Solid, Chessboard };
    BackgroundStyle GetBackgroundStyle() const { return backgroundStyle_; }
    void SetBackgroundStyle(BackgroundStyle style);
    // Off: the alpha channel is ignored and the picture drawn opaque.
    bool EnableAlphaChannel = true;

    void LockPaint() { ++paintLock_; }
    void UnlockPaint();
    bool PaintLocked() const { return paintLock_ > 0; }

    // Where the picture lands in widget coordinates.
    QRectF ImageRect() const;

signals:
    // The zoom or the placement of the picture changed (fit after a resize, a new bitmap).
    void ViewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void recomputeZoom();
    QImage wrapBitmap() const;

    Bitmap bitmap_;
    double zoom_ = 100.0;
    QColor background_ = Qt::black;
    BackgroundStyle backgroundStyle_ = BackgroundStyle::Solid;
    int paintLock_ = 0;
    // Cache of the scaled picture, rebuilt only when the size or bitmap changes.
    QImage scaled_;
    QSize scaledFor_;
    quint64 generation_ = 0;
    quint64 scaledGeneration_ = ~quint64(0);
};

} // namespace imagekit
