#pragma once
// The image view: holds the decoded picture (layer 0 of a layer stack) and its
// IO object, and shows it fitted to the window (AutoShrink / AutoStretch) or
// at a zoom, scrolled by dragging, the wheel or its own scroll bars, with
// optional rulers, previous/next buttons over the picture and a rubber-band
// selection. Only the visible part is resampled; the last frame is kept so a
// repaint without a change is a plain copy. Keys are left to the owner.
#include "imagekit/Bitmap.h"
#include "imagekit/ImageIO.h"
#include "Layers.h"
#include "Resampler.h"
#include "ViewGeometry.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QScrollBar;
class QTimer;
class QWheelEvent;

namespace imagekit {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    ImageIO IO;

    // The picture: layer 0's bitmap. After changing it, call Update().
    Bitmap& IEBitmap() { return layers_.front().bitmap; }
    const Bitmap& IEBitmap() const { return layers_.front().bitmap; }
    bool IsEmpty() const { return IEBitmap().empty(); }

    // Loads through IO into the view's bitmap (dropping other layers and the
    // selection) and refits.
    bool LoadFromFileAuto(const std::string& fileName);

    void Clear();   // drops the picture, its layers and the selection
    void Blank();   // an empty picture: only the background shows
    void Update();  // the bitmap or layers changed: refit and repaint
    // Stretches a picture with unequal horizontal and vertical resolution.
    void AdjustDPI();

    // ---- fit and zoom ----
    bool AutoShrink = true;    // shrink pictures larger than the view
    bool AutoStretch = false;  // enlarge pictures smaller than the view
    bool AutoCursors = true;   // open/closed hand, cross and pointer shapes

    // ---- animation ----
    // Plays the frames of the loaded multi-image file (composed GIF frames at
    // their own delays; other files page by page), looping until stopped.
    // The frame on screen stays when playing stops; IO.Params.ImageIndex
    // follows the frame shown. Loading or clearing the picture stops it.
    bool Playing() const { return playing_; }
    void SetPlaying(bool on);

    // ---- transitions ----
    // Keeps the frame now on screen as the start of the next transition.
    void PrepareTransition();
    // Animates from the prepared frame to what the view shows now over `ms`
    // milliseconds with effect `effect` (see Transitions.h). Without a
    // prepared frame, or when the view changed size meanwhile, the new
    // picture just appears. Zooming or scrolling ends a running transition.
    void RunTransition(int effect, int ms);
    bool TransitionRunning() const { return transEffect_ != 0; }
    int TransitionEffect() const { return transEffect_; }
    // The time transitions run on, in milliseconds; tests fix it to record
    // frames at chosen moments.
    std::function<qint64()> TransitionClock;

    // Zoom in percent; with AutoShrink/AutoStretch it is the fitted value.
    double Zoom() const { return zoom_; }
    // Switches both fit modes off; the point at the middle of the view stays.
    void SetZoom(double percent);
    // Switches both fit modes off; the bitmap point under widget position
    // `anchor` stays there.
    void ZoomAt(double percent, QPointF anchor);
    // One step of the zoom ladder (1 % … 3200 %), centred by ZoomPosition.
    void ZoomIn();
    void ZoomOut();
    // Zoom so the picture's width (height) fills the view; fit modes off.
    void FitToWidth();
    void FitToHeight();

    enum class WheelZoomPosition { Center, Mouse };
    WheelZoomPosition ZoomPosition = WheelZoomPosition::Mouse;
    enum class WheelAction { VScroll, Zoom };
    WheelAction MouseWheelAction = WheelAction::VScroll;
    // Sees each wheel event first; returning true means the owner handled it.
    std::function<bool(QWheelEvent*)> WheelHandler;

    // ---- position ----
    // Scroll position: the bitmap point at the top-left of the picture area.
    double ViewX() const;
    double ViewY() const;
    void SetViewXY(double x, double y);
    // The picture's size on screen in pixels.
    int ExtX() const { return layout_.ext.width(); }
    int ExtY() const { return layout_.ext.height(); }
    // The picture area: the view minus rulers and scroll bars.
    QRect ClientRect() const { return layout_.client; }
    // The view's size minus the rulers (scroll bars not taken off).
    int ClientWidthWithoutRulers() const { return layout_.area.width(); }
    int ClientHeightWithoutRulers() const { return layout_.area.height(); }
    // Where layer 0 lands in widget coordinates.
    QRectF ImageRect() const;
    QPointF ScreenToBitmap(QPointF widgetPos) const;
    QPointF BitmapToScreen(QPointF bitmapPos) const;

    // ---- scroll bars ----
    ScrollBarsMode ScrollBars() const { return scrollBars_; }
    void SetScrollBars(ScrollBarsMode mode);
    bool ScrollBarsAlwaysVisible() const { return scrollBarsAlwaysVisible_; }
    void SetScrollBarsAlwaysVisible(bool on);

    // ---- mouse ----
    // Scroll: dragging with the left button pans. Select: it draws a selection.
    enum class MouseInteractMode { None, Scroll, Select };
    MouseInteractMode MouseInteract() const { return mouseInteract_; }
    void SetMouseInteract(MouseInteractMode mode);

    // ---- smoothing ----
    ResampleFilter ZoomFilter() const { return zoomFilter_; }
    void SetZoomFilter(ResampleFilter filter);
    // While the user pans or zooms, and for DelayZoomFilterMs after the last
    // change, frames are drawn unsmoothed; then once more with ZoomFilter.
    bool DelayZoomFilter = true;
    int DelayZoomFilterMs = 150;

    // ---- background ----
    QColor Background() const { return background_; }
    void SetBackground(const QColor& c);
    enum class BackgroundStyle { Solid, Chessboard };
    BackgroundStyle GetBackgroundStyle() const { return backgroundStyle_; }
    void SetBackgroundStyle(BackgroundStyle style);
    // Off: alpha channels are ignored and layers drawn opaque.
    bool EnableAlphaChannel = true;

    // ---- layers ----
    // Layer 0 is the picture and always exists. Adding or removing layers
    // invalidates references into the vector (IEBitmap() included). After
    // changing layers directly, call Update().
    std::vector<Layer>& Layers() { return layers_; }
    const std::vector<Layer>& Layers() const { return layers_; }
    int LayersCount() const { return int(layers_.size()); }
    int CurrentLayer() const { return currentLayer_; }
    void SetCurrentLayer(int index);
    int LayersAdd(Bitmap bitmap, QPoint pos = {}, const QString& name = {});
    void LayersRemove(int index);  // layer 0 stays
    // Flattens the visible layers into layer 0 (see MergeLayers); without
    // `alpha` the result is opaque on the background colour.
    bool LayersMergeAll(bool alpha);

    // ---- selection (bitmap coordinates of layer 0) ----
    bool Selected() const { return !selection_.isEmpty(); }
    QRect SelectionRect() const { return selection_; }
    void SetSelectionRect(const QRect& r);
    void Deselect();

    // ---- rulers ----
    enum RulerFlag { RulerHorizontal = 1, RulerVertical = 2 };
    int ShowRulers() const { return rulers_; }
    void SetShowRulers(int flags);
    QColor MeasureColor() const { return measureColor_; }
    void SetMeasureColor(const QColor& c);
    int RulerThickness() const;

    // ---- buttons over the picture ----
    enum ButtonFlag { ButtonPrevious = 1, ButtonNext = 2 };
    enum { PreviousButton = 0, NextButton = 1 };
    int ShowButtons() const { return buttons_; }
    void SetShowButtons(int flags);
    // Buttons appear only while the mouse is over the view.
    bool ButtonsOnlyOnHover() const { return buttonsOnlyOnHover_; }
    void SetButtonsOnlyOnHover(bool on);
    QRect ButtonRect(int which) const;
    // PreviousButton, NextButton, or -1 when no shown button is at `pos`.
    int ButtonAt(QPoint pos) const;

    // Drawn over the picture on every paint, after the cached frame.
    std::function<void(QPainter&)> DrawBackBuffer;

    void LockPaint() { ++paintLock_; }
    void UnlockPaint();
    bool PaintLocked() const { return paintLock_ > 0; }

    // Frames rendered from the bitmap so far and the filter of the last one
    // (for tests and benchmarks).
    quint64 RenderCount() const { return renderCount_; }
    ResampleFilter LastRenderFilter() const { return lastRenderFilter_; }

signals:
    // The zoom, the scroll position or the size of the picture area changed.
    void ViewChanged();
    void ButtonClicked(int which, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void SelectionChanged();
    // A load through the IO object finished (successfully or not).
    void FinishWork();
    // Playback moved to frame `index`.
    void AnimationFrameShown(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct FrameKey {
        quint64 generation = ~quint64(0);
        QRect client;
        QSize size;
        double zoom = 0;
        QPoint origin;
        ResampleFilter filter = ResampleFilter::None;
        QRgb background = 0;
        BackgroundStyle style = BackgroundStyle::Solid;
        bool alpha = true;
        int rulers = 0;
        QRgb measure = 0;
        bool operator==(const FrameKey& o) const;
    };

    ViewLayoutInput layoutInput(double zoom) const;
    // Recomputes the fitted zoom (in fit modes), the layout and the scroll
    // bars; emits ViewChanged when anything visible moved.
    void relayout();
    void setScroll(int x, int y, bool interactive);
    void applyZoom(double percent, QPointF anchor, bool interactive);
    void syncScrollBars();
    void userChange();          // starts or extends the fast-drawing period
    void requestRepaint();
    void resetForNewPicture();
    QPoint pictureOrigin() const;  // widget coordinates of bitmap (0, 0)
    ResampleFilter frameFilter() const;
    FrameKey currentKey() const;
    void renderFrame(const FrameKey& key);
    const Bitmap& drawable(int layer);
    QRect selectionWidgetRect() const;
    QPoint bitmapPixelAt(QPointF widgetPos) const;
    void updateCursor(QPoint pos);
    void updateAntsTimer();
    void scrollBarMoved();
    void animationStep();
    qint64 transitionNow() const;
    void endTransition();
    bool paintTransition(QPainter& p, const QRect& r);

    std::vector<Layer> layers_{1};
    int currentLayer_ = 0;
    double zoom_ = 100.0;
    int scrollX_ = 0, scrollY_ = 0;  // screen pixels
    ViewLayout layout_;
    QSize lastPicture_;

    ScrollBarsMode scrollBars_ = ScrollBarsMode::None;
    bool scrollBarsAlwaysVisible_ = false;
    QScrollBar* hBar_ = nullptr;
    QScrollBar* vBar_ = nullptr;
    QWidget* corner_ = nullptr;
    bool syncingBars_ = false;

    MouseInteractMode mouseInteract_ = MouseInteractMode::Scroll;
    ResampleFilter zoomFilter_ = ResampleFilter::FastLinear;
    QTimer* delayTimer_ = nullptr;

    QColor background_ = Qt::black;
    BackgroundStyle backgroundStyle_ = BackgroundStyle::Solid;

    QRect selection_;
    QTimer* antsTimer_ = nullptr;
    int antsPhase_ = 0;

    int rulers_ = 0;
    QColor measureColor_{224, 224, 224};
    QFont rulerFont_;

    int buttons_ = 0;
    bool buttonsOnlyOnHover_ = false;
    bool hovering_ = false;
    int hoverButton_ = -1;
    int pressedButton_ = -1;

    enum class Drag { None, Pan, Select, Button };
    Drag drag_ = Drag::None;
    QPoint dragStart_;
    QPoint dragScrollStart_;
    QPoint selectAnchor_;  // bitmap pixel where the selection drag began
    int wheelZoomAccum_ = 0;

    int paintLock_ = 0;
    quint64 generation_ = 0;
    quint64 renderCount_ = 0;
    ResampleFilter lastRenderFilter_ = ResampleFilter::None;
    QImage frame_;
    FrameKey frameKey_;
    QImage layerScratch_;
    // Opaque copies of layers for drawing with the alpha channel switched off.
    std::vector<Bitmap> opaque_;
    quint64 opaqueGeneration_ = ~quint64(0);

    bool playing_ = false;
    std::unique_ptr<FrameStream> frames_;
    QTimer* animationTimer_ = nullptr;

    QImage transFrom_;
    QImage transTo_;
    QImage transOut_;
    FrameKey transKey_;
    int transEffect_ = 0;
    int transMs_ = 0;
    qint64 transStart_ = 0;
    QTimer* transTimer_ = nullptr;
    QElapsedTimer transElapsed_;

    struct ViewState {
        double zoom = -1;
        int sx = -1, sy = -1;
        QRect client;
        QSize ext;
        bool operator!=(const ViewState& o) const;
    } emitted_;
};

} // namespace imagekit
