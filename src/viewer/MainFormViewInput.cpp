// The view options that act through the image view: fit width/height, pan
// after load, zoom buttons, the wheel, rulers, buttons over the picture,
// selection, smoothing, the middle button and touch gestures.
#include "MainForm.h"

#include "ColorUtils.h"
#include "imagekit/view/Transitions.h"

#include <QAction>
#include <QApplication>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPinchGesture>
#include <QStatusBar>
#include <QSwipeGesture>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>

namespace viewer {

using imagekit::ImageView;

namespace {

// Duration in milliseconds of the slide after a swipe, shorter than the 600 ms used for keyboard
// steps.
constexpr int kSwipeTransitionMs = 200;

// Runs the view's paint-locked section and unlocks also when it throws.
struct PaintLock {
    ImageView* view;
    // Locks painting when the object is created; the destructor unlocks it when the scope ends.
    explicit PaintLock(ImageView* v) : view(v) { view->LockPaint(); }
    ~PaintLock() { view->UnlockPaint(); }
};

} // namespace

void TfmPixmereMain::connectView()
{
    // The view calls these functions to draw the info label and to offer wheel events to the form.
    imgMain->DrawBackBuffer = [this](QPainter& p) { imgMainDrawBackBuffer(p); };
    imgMain->WheelHandler = [this](QWheelEvent* e) {
        // handled starts false and is set inside the command, so the view gets true only when
        // imgMainMouseWheel ran and returned true.
        bool handled = false;
        RunCommand([&] { handled = imgMainMouseWheel(e); });
        return handled;
    };
    connect(imgMain, &ImageView::ButtonClicked, this,
            [this](int which, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
                RunCommand([&] { imgMainButtonClick(which, button, mods); });
            });
    // Swipe and pinch gestures on the view reach viewInputEvent, which passes them to SBGesture.
    imgMain->grabGesture(Qt::SwipeGesture);
    imgMain->grabGesture(Qt::PinchGesture);
    // The form filters events for itself, the tool bar and the status bar; viewInputEvent also
    // accepts events whose target is imgMain.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ToolBar), static_cast<QWidget*>(SB)})
        w->installEventFilter(this);
}

// Returns true when it consumed the event, so the watched object does not handle it as well.
bool TfmPixmereMain::viewInputEvent(QObject* watched, QEvent* e)
{
    // A second quick middle click arrives as a double click: it toggles back.
    if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton &&
        (watched == imgMain || watched == this || watched == ToolBar || watched == SB)) {
        // Any middle press on these widgets toggles full screen.
        RunCommand([this] { mnFullScreenClick(); });
        return true;
    }
    if (watched == imgMain && e->type() == QEvent::Gesture) {
        RunCommand([&] { SBGesture(static_cast<QGestureEvent*>(e)); });
        return true;
    }
    return false;
}

void TfmPixmereMain::SBGesture(QGestureEvent* e)
{
    // QGestureEvent::gesture returns null when the event carries no gesture of that type, so each
    // branch runs only for its own gesture.
    if (auto* swipe = static_cast<QSwipeGesture*>(e->gesture(Qt::SwipeGesture))) {
        if (swipe->state() == Qt::GestureFinished) {
            if (swipe->horizontalDirection() == QSwipeGesture::Left ||
                swipe->horizontalDirection() == QSwipeGesture::Right) {
                // A leftward swipe goes to the next file, a rightward swipe to the previous one.
                const bool next = swipe->horizontalDirection() == QSwipeGesture::Left;
                panels_[3]->setText(QStringLiteral("Loading..."));
                // repaint paints the status bar at once, so "Loading..." shows before the load.
                SB->repaint();
                // The new picture slides in from the side the finger moved away from.
                imgMain->PrepareTransition();
                // With force false, a one-file list does not move. No transition is asked for
                // here, because this method runs its own slide around the step.
                ShowNeighbourImage(next, false, false, false);
                imgMain->RunTransition(next ? imagekit::transitions::kSlideInFromRight
                                            : imagekit::transitions::kSlideInFromLeft,
                                       kSwipeTransitionMs);
            }
        }
        e->accept(swipe);
    }
    if (auto* pinch = static_cast<QPinchGesture*>(e->gesture(Qt::PinchGesture))) {
        if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
            imgMain->AutoShrink = false;
            // Each scale update moves the zoom by a fixed 5, up when the factor is at least 1 and
            // down otherwise. AutoShrink is switched off so the view keeps the manual zoom.
            imgMain->SetZoom(imgMain->Zoom() + (pinch->scaleFactor() >= 1.0 ? 5.0 : -5.0));
            UpdateZoomPanel(true, QString());
        }
        e->accept(pinch);
    }
}

// ---- wheel ----

bool TfmPixmereMain::imgMainMouseWheel(QWheelEvent* e)
{
    // Only Shift, Ctrl and Alt are counted; other modifiers are ignored.
    const Qt::KeyboardModifiers m = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int delta = e->angleDelta().y();
    if (m == Qt::NoModifier && SetupData.MouseWheelChangeImage) {
        if (dropWheel_)
            return true;   // queued while the last change was loading
        // A skip count from 1 to 10 swallows that many notches before each change. For example,
        // with 2 the counter goes 1 and 2 (both swallowed), then 3 changes the image and resets it
        // to 0.
        if (SetupData.WheelSkipCount >= 1 && SetupData.WheelSkipCount <= 10) {
            if (++WheelSkipsCounter <= SetupData.WheelSkipCount)
                return true;
            WheelSkipsCounter = 0;
        }
        // Wheel events that are already queued, or arrive during the load, are
        // dropped: the flag is cleared by an event posted after them.
        dropWheel_ = true;
        // Wheel down sends Space and wheel up sends Backspace, the same keys as the tool buttons.
        const int key = delta < 0 ? Qt::Key_Space : Qt::Key_Backspace;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(this, &press);
        QTimer::singleShot(0, this, [this] { dropWheel_ = false; });
        return true;
    }
    if (m == Qt::ControlModifier) {
        // With Ctrl, the wheel zooms around the centre and turns automatic fitting off.
        imgMain->ZoomPosition = ImageView::WheelZoomPosition::Center;
        imgMain->AutoStretch = imgMain->AutoShrink = false;
        if (delta < 0)
            imgMain->ZoomOut();
        else if (delta > 0)
            imgMain->ZoomIn();
        UpdateZoomPanel(true, QString());
        return true;
    }
    // Other wheel events switch the view to vertical scrolling and return false, so the view
    // handles them itself.
    imgMain->MouseWheelAction = ImageView::WheelAction::VScroll;
    return false;
}

// ---- fit and zoom ----

void TfmPixmereMain::fitToSide(bool width)
{
    // Holding Shift keeps the current scroll position; otherwise the view returns to the top-left.
    const bool keepScroll = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    {
        // Painting is held while fitting and scrolling, and released when the block closes, before
        // RefreshZoomPanel.
        PaintLock lock(imgMain);
        imgMain->AutoStretch = imgMain->AutoShrink = false;
        if (width)
            imgMain->FitToWidth();
        else
            imgMain->FitToHeight();
        if (!keepScroll)
            imgMain->SetViewXY(0, 0);
    }
    RefreshZoomPanel();
}

void TfmPixmereMain::mnFitImageWidthClick()
{
    fitToSide(true);
}

void TfmPixmereMain::mnFitImageHeightClick()
{
    fitToSide(false);
}

void TfmPixmereMain::ApplyPanAfterLoad()
{
    QAction* pan = action(QStringLiteral("mnFitImageWidthAfterLoad"));
    // Nothing is done unless pan after load is checked and an image is shown.
    if (!pan || !pan->isChecked() || imgMain->IsEmpty())
        return;
    const bool slideShow = IsSlideShowRunning();
    const bool oldDelay = imgMain->DelayZoomFilter;
    // During a slide show, delayed smoothing is switched off for this fit and restored afterwards.
    if (slideShow)
        imgMain->DelayZoomFilter = false;
    {
        PaintLock lock(imgMain);
        imgMain->AutoStretch = imgMain->AutoShrink = false;
        imgMain->FitToWidth();
        // A panorama fitted to width would leave the view partly empty: fit its height.
        if (imgMain->ExtY() < imgMain->ClientHeightWithoutRulers())
            imgMain->FitToHeight();
    }
    if (slideShow)
        imgMain->DelayZoomFilter = oldDelay;
}

void TfmPixmereMain::ToolButton4Click()
{
    imgMain->AutoStretch = imgMain->AutoShrink = false;
    imgMain->ZoomIn();
    UpdateZoomPanel(true, QString());
}

void TfmPixmereMain::ToolButton5Click()
{
    imgMain->AutoStretch = imgMain->AutoShrink = false;
    imgMain->ZoomOut();
    UpdateZoomPanel(true, QString());
}

// ---- rulers, buttons, selection ----

void TfmPixmereMain::mnSetupShowRulersClick()
{
    if (imgMain->ShowRulers()) {
        imgMain->SetShowRulers(0);
        return;
    }
    const QColor face = palette().color(QPalette::Button);
    // The ruler colour comes from the palette's button colour, passed through AdjustLightness.
    const RGB8 darker = AdjustLightness({face.red(), face.green(), face.blue()}, 90);
    imgMain->SetMeasureColor(QColor(darker.r, darker.g, darker.b));
    imgMain->SetShowRulers(ImageView::RulerHorizontal | ImageView::RulerVertical);
}

void TfmPixmereMain::mnSetupShowImageButtonsClick()
{
    // Buttons over the image appear only on hover; the call below toggles between none and
    // previous plus next.
    imgMain->SetButtonsOnlyOnHover(true);
    imgMain->SetShowButtons(imgMain->ShowButtons() ? 0 : ImageView::ButtonPrevious | ImageView::ButtonNext);
}

void TfmPixmereMain::imgMainButtonClick(int which, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const bool modifier = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Non-left buttons are ignored when a modifier is held; a left click always goes on.
    if (button != Qt::LeftButton && modifier)
        return;
    // The next button sends Space and every other button sends Backspace, so the click takes the
    // keyboard path.
    const int key = which == ImageView::NextButton ? Qt::Key_Space : Qt::Key_Backspace;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(this, &press);
}

void TfmPixmereMain::mnSetupAllowSelectClick()
{
    // Select mode shows both scroll bars all the time. Leaving it clears any selection, hides the
    // scroll bars and repaints.
    mnSetupAllowSelectChecked = !mnSetupAllowSelectChecked;
    if (mnSetupAllowSelectChecked) {
        imgMain->SetMouseInteract(ImageView::MouseInteractMode::Select);
        imgMain->SetScrollBars(imagekit::ScrollBarsMode::Both);
        imgMain->SetScrollBarsAlwaysVisible(true);
    } else {
        imgMain->SetMouseInteract(ImageView::MouseInteractMode::Scroll);
        imgMain->Deselect();
        imgMain->SetScrollBars(imagekit::ScrollBarsMode::None);
        imgMain->SetScrollBarsAlwaysVisible(false);
        imgMain->Update();
    }
}

} // namespace viewer
