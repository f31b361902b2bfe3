// The image view as an offscreen widget: the fit/zoom/scroll arithmetic, the
// mouse and wheel, the pixels it paints, layers, selection, rulers, the
// buttons over the picture and the cached frame.
#include "imagekit/view/ImageView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

using namespace imagekit;

namespace {

// Fills a freshly allocated bitmap with one 32-bit value. alpha chooses whether the bitmap keeps
// an alpha channel; a failed allocation is recorded but does not stop the test.
Bitmap solid(int w, int h, uint32_t px, bool alpha = false)
{
    Bitmap b;
    EXPECT_TRUE(b.allocate(w, h, alpha).ok());
    b.fill(px);
    return b;
}

// Every pixel a different colour: red from x, green from y.
Bitmap pattern(int w, int h)
{
    Bitmap b;
    EXPECT_TRUE(b.allocate(w, h).ok());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.scanLine(y)[x] = argb(255, uint8_t(x * 37 + 11), uint8_t(y * 53 + 7), 0x80);
    return b;
}

// Forces the top byte to 0xFF, so a grabbed pixel compares with an opaque bitmap value or qRgb
// whatever alpha byte the grab carried.
QRgb rgb(QRgb px) { return px | 0xFF000000u; }

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Delivered synchronously by sendEvent, so the view has handled it when the helper returns.
    // held gives the buttons down during the event.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, mods);
    QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPoint from, QPoint to)
{
    // Press, a move to the midpoint, a move to the end, then release, with the left button held
    // throughout. The view thus sees a drag in two steps.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

bool wheel(QWidget* w, QPoint pos, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // angle is in eighths of a degree, 120 being one standard notch. The returned flag tells
    // whether the view accepted the event.
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

// Each test starts with a 200x100 view on black, with wheel zoom anchored at the centre. make
// replaces the view for tests that need another size.
class ViewTest : public ::testing::Test {
protected:
    std::unique_ptr<ImageView> view;

    void SetUp() override { make(QSize(200, 100)); }
    void make(QSize size)
    {
        view = std::make_unique<ImageView>();
        view->resize(size);
        view->SetBackground(Qt::black);
        view->ZoomPosition = ImageView::WheelZoomPosition::Center;
        view->show();
        // Lets show and resize settle before any test reads geometry.
        QApplication::processEvents();
    }
    void setPicture(Bitmap b)
    {
        // Replaces the bitmap through the reference IEBitmap returns. Update then makes fit,
        // extents and frame follow the new picture.
        view->IEBitmap() = std::move(b);
        view->Update();
    }
    // grab paints the widget into a pixmap, so the result goes through its paint path, cached
    // frame and paint hook included.
    QImage shot() { return view->grab().toImage(); }
};

// ---- fit, zoom and position on the widget ----

TEST_F(ViewTest, FitModesExtentsAndCentring)
{
    // shrink and stretch set AutoShrink and AutoStretch, zoom is in percent, ext is the on-screen
    // size, and topLeft is where ImageRect starts. 400x100 shrinks to 50 %, giving 200x50 placed
    // (100 - 50) / 2 = 25 down. Shrink alone never enlarges, so 50x20 stays at 100 % centred at
    // (75, 40). 3x7 stretched to 100 / 7 * 100 % is about 42.9 wide, shown as 43, and starts at
    // (200 - 43) / 2, rounded down to 78.
    struct Case {
        QSize picture;
        bool shrink, stretch;
        double zoom;
        QSize ext;
        QPointF topLeft;
    } cases[] = {
        {{400, 100}, true, false, 50, {200, 50}, {0, 25}},
        {{100, 400}, true, false, 25, {25, 100}, {87, 0}},
        {{50, 20}, true, false, 100, {50, 20}, {75, 40}},
        {{50, 20}, true, true, 400, {200, 80}, {0, 10}},
        {{200, 100}, true, true, 100, {200, 100}, {0, 0}},
        {{3, 7}, true, true, 100.0 / 7 * 100, {43, 100}, {78, 0}},
    };
    for (const Case& c : cases) {
        view->AutoShrink = c.shrink;
        view->AutoStretch = c.stretch;
        setPicture(solid(c.picture.width(), c.picture.height(), 0xFF808080));
        EXPECT_DOUBLE_EQ(view->Zoom(), c.zoom) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(QSize(view->ExtX(), view->ExtY()), c.ext) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(view->ImageRect().topLeft(), c.topLeft) << c.picture.width() << "x" << c.picture.height();
    }
    // A resize refits.
    view->AutoShrink = true;
    view->AutoStretch = false;
    setPicture(solid(400, 100, 0xFF808080));
    // Narrowing the widget to 100x100 refits the 400-wide picture to 25 %.
    view->resize(100, 100);
    EXPECT_DOUBLE_EQ(view->Zoom(), 25);
}

TEST_F(ViewTest, FitToWidthAndHeight)
{
    view->AutoStretch = true;
    setPicture(solid(100, 400, 0xFF808080));
    // FitToWidth switches both automatic modes off. 100 wide into 200 gives 200 %, an 800-high
    // extent that starts at the top.
    view->FitToWidth();
    EXPECT_FALSE(view->AutoShrink || view->AutoStretch);
    EXPECT_DOUBLE_EQ(view->Zoom(), 200);
    EXPECT_EQ(view->ExtX(), 200);
    EXPECT_EQ(view->ExtY(), 800);
    EXPECT_EQ(view->ImageRect().topLeft(), QPointF(0, 0));

    setPicture(solid(400, 50, 0xFF808080));
    // 50 high into 100 again gives 200 %, 800 wide.
    view->FitToHeight();
    EXPECT_DOUBLE_EQ(view->Zoom(), 200);
    EXPECT_EQ(view->ExtX(), 800);
    EXPECT_EQ(view->ExtY(), 100);

    // With scroll bars the bar the fitted picture brings takes its room.
    view->SetScrollBars(ScrollBarsMode::Both);
    setPicture(solid(100, 400, 0xFF808080));
    // In Both mode the width fit leaves room for the vertical bar that the tall extent needs. ExtX
    // then equals the client width, which is less than 200.
    view->FitToWidth();
    EXPECT_EQ(view->ExtX(), view->ClientRect().width());
    EXPECT_LT(view->ClientRect().width(), 200);
    EXPECT_GT(view->ExtY(), view->ClientRect().height());
}

TEST_F(ViewTest, FitWidthKeepsTheTopRowScrolled)
{
    setPicture(solid(100, 400, 0xFF808080));
    view->SetZoom(100);
    view->SetViewXY(0, 120);
    ASSERT_DOUBLE_EQ(view->ViewY(), 120);
    // ViewY is measured in bitmap rows, so doubling the zoom keeps row 120 at the top.
    view->FitToWidth();
    EXPECT_DOUBLE_EQ(view->Zoom(), 200);
    EXPECT_DOUBLE_EQ(view->ViewY(), 120) << "the bitmap row at the top stays there";
    // FitToHeight shows all 400 rows in 100 pixels at 25 %, leaving nothing to scroll, so ViewY
    // clamps to 0.
    view->FitToHeight();
    EXPECT_DOUBLE_EQ(view->ViewY(), 0);
}

TEST_F(ViewTest, ZoomStepsSwitchFitOffAndClamp)
{
    setPicture(solid(400, 100, 0xFF808080));
    ASSERT_DOUBLE_EQ(view->Zoom(), 50);
    // ZoomIn moves from the fitted 50 to the next level, 67, and turns fitting off. The levels
    // seen in these tests run 33, 50, 67 and, after 100, 125 and 150.
    view->ZoomIn();
    EXPECT_DOUBLE_EQ(view->Zoom(), 67);
    EXPECT_FALSE(view->AutoShrink || view->AutoStretch);
    view->ZoomOut();
    view->ZoomOut();
    EXPECT_DOUBLE_EQ(view->Zoom(), 33);
    // Forty steps reach the lower limit of 1 %, and forty up reach 3200 %. SetZoom has a wider
    // ceiling of 100000 % and turns 0 into some positive zoom.
    for (int i = 0; i < 40; ++i)
        view->ZoomOut();
    EXPECT_DOUBLE_EQ(view->Zoom(), 1);
    for (int i = 0; i < 40; ++i)
        view->ZoomIn();
    EXPECT_DOUBLE_EQ(view->Zoom(), 3200);
    view->SetZoom(1e9);
    EXPECT_DOUBLE_EQ(view->Zoom(), 100000);
    view->SetZoom(0);
    EXPECT_GT(view->Zoom(), 0);
}

TEST_F(ViewTest, ZoomKeepsTheCentreOrTheMousePoint)
{
    setPicture(pattern(400, 400));
    view->SetZoom(100);
    // At 100 % the view centre (100, 50) shows bitmap (100 + 100, 150 + 50) = (200, 200).
    view->SetViewXY(100, 150);  // centre of the view shows bitmap (200, 200)
    // With ZoomPosition at Center, the centre keeps its bitmap point within a pixel across the
    // step to 125 %.
    view->ZoomIn();
    EXPECT_NEAR(view->ScreenToBitmap(QPointF(100, 50)).x(), 200, 1);
    EXPECT_NEAR(view->ScreenToBitmap(QPointF(100, 50)).y(), 200, 1);

    view->MouseWheelAction = ImageView::WheelAction::Zoom;
    view->ZoomPosition = ImageView::WheelZoomPosition::Mouse;
    // Bitmap point under the mouse before the wheel. With WheelZoomPosition::Mouse it must still
    // be under (30, 20) afterwards.
    const QPointF under = view->ScreenToBitmap(QPointF(30, 20));
    EXPECT_TRUE(wheel(view.get(), QPoint(30, 20), QPoint(0, 120)));
    EXPECT_DOUBLE_EQ(view->Zoom(), 150);
    EXPECT_NEAR(view->ScreenToBitmap(QPointF(30, 20)).x(), under.x(), 1);
    EXPECT_NEAR(view->ScreenToBitmap(QPointF(30, 20)).y(), under.y(), 1);
    wheel(view.get(), QPoint(30, 20), QPoint(0, -120));
    EXPECT_DOUBLE_EQ(view->Zoom(), 125);
    // A high-resolution wheel: one step per whole notch.
    wheel(view.get(), QPoint(30, 20), QPoint(0, 40));
    wheel(view.get(), QPoint(30, 20), QPoint(0, 40));
    EXPECT_DOUBLE_EQ(view->Zoom(), 125);
    wheel(view.get(), QPoint(30, 20), QPoint(0, 40));
    EXPECT_DOUBLE_EQ(view->Zoom(), 150);
}

TEST_F(ViewTest, SetViewXYClampsAtTheEdges)
{
    struct Case {
        // All values are in bitmap pixels, and the limit is (picture * zoom - view) / zoom. At 50
        // % the 300 rows take 150 screen pixels, 50 more than the view's 100, which is 100 bitmap
        // rows, so y = 1000 clamps to 100. The 200 screen pixels of width fit exactly, so x clamps
        // to 0.
        double zoom, x, y, viewX, viewY;
    } cases[] = {
        {100, 1000, 1000, 200, 200},  // 400x300 in 200x100
        {100, -5, -5, 0, 0},
        {100, 50, 60, 50, 60},
        {200, 50, 60, 50, 60},
        {200, 1000, 1000, 300, 250},  // (800-200)/2, (600-100)/2
        {50, 10, 10, 0, 10},          // 200x150: x fits exactly, 50 px to scroll in y
        {50, 10, 1000, 0, 100},
        {25, 10, 10, 0, 0},           // 100x75: centred both ways
    };
    setPicture(pattern(400, 300));
    for (const Case& c : cases) {
        view->SetZoom(c.zoom);
        view->SetViewXY(c.x, c.y);
        EXPECT_DOUBLE_EQ(view->ViewX(), c.viewX) << c.zoom << " " << c.x;
        EXPECT_DOUBLE_EQ(view->ViewY(), c.viewY) << c.zoom << " " << c.y;
    }
}

TEST_F(ViewTest, ViewChangedOnlyWhenSomethingMoved)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    // ViewChanged fires once per real change of position, zoom or size. Repeating a position emits
    // nothing.
    QSignalSpy spy(view.get(), &ImageView::ViewChanged);
    view->SetViewXY(10, 10);
    EXPECT_EQ(spy.count(), 1);
    view->SetViewXY(10, 10);
    EXPECT_EQ(spy.count(), 1);
    view->SetZoom(200);
    EXPECT_EQ(spy.count(), 2);
    view->resize(150, 100);
    EXPECT_EQ(spy.count(), 3);
}

// ---- mouse, wheel, keys ----

TEST_F(ViewTest, DragPans)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    view->SetViewXY(0, 0);
    // The picture follows the hand: dragging by (-50, -30) at 100 % raises ViewX and ViewY by 50
    // and 30.
    drag(view.get(), QPoint(150, 80), QPoint(100, 50));
    EXPECT_DOUBLE_EQ(view->ViewX(), 50);
    EXPECT_DOUBLE_EQ(view->ViewY(), 30);
    // A drag by (+140, +80) would go to (-90, -50), which clamps to 0.
    drag(view.get(), QPoint(10, 10), QPoint(150, 90));
    EXPECT_DOUBLE_EQ(view->ViewX(), 0) << "clamped";
    EXPECT_DOUBLE_EQ(view->ViewY(), 0);

    // Other buttons do not pan and are left to the owner.
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(100, 50), view->mapToGlobal(QPoint(100, 50)), Qt::MiddleButton,
                  Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &e);
    // The view leaves a middle press unaccepted so its owner can take it, and a move with that
    // button held does not pan.
    EXPECT_FALSE(e.isAccepted());
    mouse(view.get(), QEvent::MouseMove, QPoint(50, 10), Qt::NoButton, Qt::MiddleButton);
    EXPECT_DOUBLE_EQ(view->ViewX(), 0);
}

TEST_F(ViewTest, WheelScrollsAndTheHandlerComesFirst)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    view->SetViewXY(0, 0);
    // Per the expectations below, one notch scrolls wheelScrollLines * 20 screen pixels, at least
    // 16. At 100 % that equals bitmap pixels.
    const int notch = std::max(16, QApplication::wheelScrollLines() * 20);
    wheel(view.get(), QPoint(50, 50), QPoint(0, -120));
    EXPECT_DOUBLE_EQ(view->ViewY(), notch);
    EXPECT_DOUBLE_EQ(view->ViewX(), 0);
    wheel(view.get(), QPoint(50, 50), QPoint(0, -120), Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(view->ViewX(), notch) << "Shift scrolls sideways";
    EXPECT_DOUBLE_EQ(view->ViewY(), notch);

    int seen = 0;
    bool handled = true;
    // WheelHandler sees each wheel event first. Returning true marks it handled and the view does
    // nothing more; returning false lets the view scroll as usual.
    view->WheelHandler = [&](QWheelEvent* e) {
        ++seen;
        EXPECT_EQ(e->angleDelta().y(), -120);
        return handled;
    };
    EXPECT_TRUE(wheel(view.get(), QPoint(50, 50), QPoint(0, -120)));
    EXPECT_EQ(seen, 1);
    EXPECT_DOUBLE_EQ(view->ViewY(), notch) << "handled by the owner: the view does not scroll";
    handled = false;
    wheel(view.get(), QPoint(50, 50), QPoint(0, -120));
    EXPECT_EQ(seen, 2);
    EXPECT_DOUBLE_EQ(view->ViewY(), 2 * notch);
}

TEST_F(ViewTest, KeysAreLeftToTheOwner)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    view->SetViewXY(0, 0);
    // Arrow, page and space keys are left unaccepted and do not move the view.
    for (int key : {int(Qt::Key_Right), int(Qt::Key_Down), int(Qt::Key_PageDown), int(Qt::Key_Space)}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
        EXPECT_FALSE(e.isAccepted()) << key;
    }
    EXPECT_DOUBLE_EQ(view->ViewX(), 0);
    EXPECT_DOUBLE_EQ(view->ViewY(), 0);
}

TEST_F(ViewTest, ScrollBars)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    // The view owns exactly two scroll bars, present from the start and hidden in the default
    // mode.
    auto bars = view->findChildren<QScrollBar*>();
    ASSERT_EQ(bars.size(), 2);
    for (QScrollBar* b : bars)
        EXPECT_FALSE(b->isVisible());
    view->SetScrollBars(ScrollBarsMode::Both);
    // Told apart by orientation, since findChildren gives no fixed order.
    QScrollBar* h = bars[0]->orientation() == Qt::Horizontal ? bars[0] : bars[1];
    QScrollBar* v = h == bars[0] ? bars[1] : bars[0];
    EXPECT_TRUE(h->isVisible() && v->isVisible());
    // Visible bars take their thickness off the client area on the right and at the bottom.
    EXPECT_EQ(view->ClientRect(), QRect(0, 0, 200 - v->width(), 100 - h->height()));
    // At 100 % the horizontal range is the picture width less the client width, and the bar value
    // tracks ViewX in both directions.
    EXPECT_EQ(h->maximum(), 400 - view->ClientRect().width());
    h->setValue(40);
    EXPECT_DOUBLE_EQ(view->ViewX(), 40);
    view->SetViewXY(0, 17);
    EXPECT_EQ(v->value(), 17);

    // A 20x20 picture fits, so the bars hide. SetScrollBarsAlwaysVisible shows them anyway, with
    // the horizontal one disabled since there is nothing to scroll.
    setPicture(solid(20, 20, 0xFF00FF00));
    EXPECT_FALSE(h->isVisible() || v->isVisible());
    view->SetScrollBarsAlwaysVisible(true);
    EXPECT_TRUE(h->isVisible() && v->isVisible());
    EXPECT_FALSE(h->isEnabled());
}

// ---- painted pixels ----

TEST_F(ViewTest, PixelsAt100And200Percent)
{
    make(QSize(40, 40));
    // Nearest filtering, so each screen pixel copies exactly one bitmap pixel.
    view->SetZoomFilter(ResampleFilter::Nearest);
    const Bitmap pic = pattern(4, 4);
    setPicture(pic);
    ASSERT_DOUBLE_EQ(view->Zoom(), 100);
    // The 4x4 picture at 100 % is centred at (40 - 4) / 2 = 18, covering 18..21; the ring around
    // it is background black.
    QImage img = shot();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(rgb(img.pixel(18 + x, 18 + y)), pic.pixel(x, y)) << x << "," << y;
    for (QPoint p : {QPoint(17, 18), QPoint(22, 18), QPoint(18, 17), QPoint(18, 22), QPoint(0, 0), QPoint(39, 39)})
        EXPECT_EQ(rgb(img.pixel(p)), qRgb(0, 0, 0)) << p.x() << "," << p.y();

    view->SetZoom(200);
    // At 200 % it becomes 8x8 centred at 16, each bitmap pixel a 2x2 block.
    img = shot();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(rgb(img.pixel(16 + x, 16 + y)), pic.pixel(x / 2, y / 2)) << x << "," << y;
    EXPECT_EQ(rgb(img.pixel(15, 16)), qRgb(0, 0, 0));
    EXPECT_EQ(rgb(img.pixel(24, 24)), qRgb(0, 0, 0));

    // Scrolled: the top-left widget pixel shows the bitmap point ViewX, ViewY.
    const Bitmap big = pattern(100, 100);
    setPicture(big);
    view->SetZoom(200);
    // 100x100 at 200 % is 200 wide, so it scrolls. Widget (5, 9) shows bitmap (10 + 2, 20 + 4).
    view->SetViewXY(10, 20);
    img = shot();
    for (QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(2, 0), QPoint(5, 9), QPoint(39, 39)})
        EXPECT_EQ(rgb(img.pixel(p)), big.pixel(10 + p.x() / 2, 20 + p.y() / 2)) << p.x() << "," << p.y();
}

TEST_F(ViewTest, AlphaOverTheChessboard)
{
    make(QSize(40, 40));
    view->SetBackgroundStyle(ImageView::BackgroundStyle::Chessboard);
    Bitmap pic = solid(16, 16, argb(0, 255, 0, 0), true);   // transparent red
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            pic.scanLine(y)[x] = argb(128, 0, 0, 255);      // half blue
    setPicture(pic);
    // (40 - 16) / 2 = 12 on both axes. The left half is fully transparent red and the right half
    // is blue at alpha 128.
    ASSERT_EQ(view->ImageRect().topLeft(), QPointF(12, 12));
    // The grid: 8-pixel squares, grey (204) where the square indices sum even.
    auto board = [](QPoint p) { return ((p.x() / 8 + p.y() / 8) % 2 == 0) ? 204 : 255; };

    // The board is laid out from the widget origin: (12, 12) is square (1, 1), an even sum, so
    // grey 204; (20, 12) is square (2, 1), so white.
    QImage img = shot();
    for (QPoint p : {QPoint(12, 12), QPoint(17, 20), QPoint(19, 27)})
        EXPECT_EQ(rgb(img.pixel(p)), qRgb(board(p), board(p), board(p))) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(20, 12), QPoint(27, 27)}) {
        // Half blue over grey g gives red g * 127 / 255 and blue 128 + g * 127 / 255. On white at
        // (20, 12) that is 127 and 255; on grey at (27, 27) it is 101 and 229, within 2 for
        // rounding.
        const QColor c(img.pixel(p));
        const int g = board(p);
        EXPECT_NEAR(c.red(), g * 127 / 255, 2) << p.x();
        EXPECT_NEAR(c.blue(), 128 + g * 127 / 255, 2) << p.x();
    }

    // With EnableAlphaChannel off, colours are drawn opaque: the transparent red shows as pure red
    // and the half blue as pure blue. Only the drawing changes.
    view->EnableAlphaChannel = false;
    view->Update();
    img = shot();
    EXPECT_EQ(rgb(img.pixel(12, 12)), qRgb(255, 0, 0));
    EXPECT_EQ(rgb(img.pixel(27, 27)), qRgb(0, 0, 255));
    EXPECT_TRUE(view->IEBitmap().hasAlpha()) << "the bitmap itself is untouched";
    EXPECT_EQ(view->IEBitmap().pixel(0, 0), argb(0, 255, 0, 0));
}

// ---- layers ----

int blend(int top, int bottom, double a) { return int(std::lround(top * a + bottom * (1 - a))); }

TEST_F(ViewTest, LayersDrawnInOrderWithOpacityAndVisibility)
{
    // A 10x10 widget and picture at 100 % cover each other exactly, so widget and layer
    // coordinates coincide.
    make(QSize(10, 10));
    view->SetZoomFilter(ResampleFilter::Nearest);
    setPicture(solid(10, 10, argb(255, 200, 0, 0)));
    EXPECT_EQ(view->LayersCount(), 1);
    // LayersAdd returns the new layer's index and makes it the current layer.
    EXPECT_EQ(view->LayersAdd(solid(4, 4, argb(255, 0, 0, 200)), QPoint(2, 2), "blue"), 1);
    EXPECT_EQ(view->LayersAdd(solid(2, 2, argb(255, 0, 200, 0)), QPoint(3, 3), "green"), 2);
    EXPECT_EQ(view->CurrentLayer(), 2);
    // Blue covers 2..5 on both axes at half opacity, and green covers 3..4 but is hidden. Points
    // (2, 2), (3, 3) and (5, 5) thus show blue half over red, blend(0, 200, 0.5) = 100 red, while
    // (6, 6) stays plain red.
    view->Layers()[1].opacity = 0.5;
    view->Layers()[2].visible = false;
    view->Update();

    QImage img = shot();
    EXPECT_EQ(rgb(img.pixel(0, 0)), qRgb(200, 0, 0));
    for (QPoint p : {QPoint(2, 2), QPoint(3, 3), QPoint(5, 5)}) {
        const QColor c(img.pixel(p));
        EXPECT_NEAR(c.red(), blend(0, 200, 0.5), 2) << p.x();
        EXPECT_NEAR(c.blue(), blend(200, 0, 0.5), 2) << p.x();
    }
    EXPECT_EQ(rgb(img.pixel(6, 6)), qRgb(200, 0, 0));

    view->Layers()[2].visible = true;
    view->Update();
    img = shot();
    // The visible green is drawn after the blue, so it covers it fully.
    EXPECT_EQ(rgb(img.pixel(3, 3)), qRgb(0, 200, 0)) << "the later layer is on top";
    EXPECT_EQ(rgb(img.pixel(4, 4)), qRgb(0, 200, 0));

    // Order matters: the green one under the blue one shows through half.
    std::swap(view->Layers()[1], view->Layers()[2]);
    view->Update();
    img = shot();
    EXPECT_NEAR(QColor(img.pixel(3, 3)).green(), blend(0, 200, 0.5), 2);
    EXPECT_NEAR(QColor(img.pixel(3, 3)).blue(), blend(200, 0, 0.5), 2);

    view->Layers()[0].visible = false;
    view->Update();
    // (0, 0) is reached by no other layer, so hiding the base exposes the background there.
    EXPECT_EQ(rgb(shot().pixel(0, 0)), qRgb(0, 0, 0)) << "a hidden base layer shows the background";

    // Layer 0 cannot be removed. Removing the last layer moves CurrentLayer down to 1.
    view->LayersRemove(0);
    EXPECT_EQ(view->LayersCount(), 3) << "layer 0 stays";
    view->LayersRemove(2);
    EXPECT_EQ(view->LayersCount(), 2);
    EXPECT_EQ(view->CurrentLayer(), 1);
}

TEST_F(ViewTest, LayersMergeAll)
{
    struct Case {
        bool alpha;
        QColor background;
    } cases[] = {{false, Qt::white}, {true, Qt::white}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        view->SetBackground(c.background);
        Bitmap base = solid(8, 6, argb(255, 200, 0, 0), true);
        for (int x = 0; x < 8; ++x)
            base.scanLine(5)[x] = argb(0, 0, 0, 0);          // a transparent bottom row
        setPicture(std::move(base));
        // Positions share layer 0's grid, so with the base at (1, 1) the blue layer at (6, 2)
        // starts on base pixel (5, 1).
        view->Layers()[0].pos = QPoint(1, 1);
        view->LayersAdd(solid(3, 3, argb(255, 0, 0, 200)), QPoint(6, 2));  // hangs over the right edge
        view->Layers()[1].opacity = 0.25;
        view->LayersAdd(solid(2, 2, argb(255, 0, 255, 0)), QPoint(1, 1));
        view->Layers()[2].visible = false;

        // Merging keeps the base's 8x6 size and its position. Hidden layers are dropped without
        // being drawn.
        ASSERT_TRUE(view->LayersMergeAll(c.alpha));
        EXPECT_EQ(view->LayersCount(), 1);
        const Bitmap& m = view->IEBitmap();
        ASSERT_EQ(m.width(), 8);
        ASSERT_EQ(m.height(), 6);
        EXPECT_EQ(m.hasAlpha(), c.alpha);
        EXPECT_EQ(m.pixel(0, 0), argb(255, 200, 0, 0)) << "the hidden green layer is gone";
        // Quarter-opacity blue over red: red blend(0, 200, 0.25) = 150 and blue 50.
        const uint32_t mixed = m.pixel(5, 1);   // the blue layer at base (5, 1)
        EXPECT_NEAR(int((mixed >> 16) & 0xFF), blend(0, 200, 0.25), 2);
        EXPECT_NEAR(int(mixed & 0xFF), blend(200, 0, 0.25), 2);
        EXPECT_EQ(m.pixel(4, 1), argb(255, 200, 0, 0));
        // The transparent row stays transparent when alpha is kept, and is flattened onto white
        // when it is not.
        const uint32_t bottom = m.pixel(0, 5);
        if (c.alpha)
            EXPECT_EQ(bottom >> 24, 0u);
        else
            EXPECT_EQ(bottom, argb(255, 255, 255, 255)) << "flattened on the background";
        EXPECT_EQ(view->Layers()[0].pos, QPoint(1, 1));
    }

    // Merging leaves the view where it was.
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    view->SetViewXY(30, 40);
    view->LayersAdd(solid(5, 5, 0xFFFFFFFF), QPoint(35, 45));
    ASSERT_TRUE(view->LayersMergeAll(false));
    // Merging leaves ViewX and ViewY where they were.
    EXPECT_DOUBLE_EQ(view->ViewX(), 30);
    EXPECT_DOUBLE_EQ(view->ViewY(), 40);
    EXPECT_EQ(view->IEBitmap().pixel(36, 46), 0xFFFFFFFFu);
}

// ---- selection ----

TEST_F(ViewTest, SelectionFromADragAt200Percent)
{
    make(QSize(200, 200));
    view->SetMouseInteract(ImageView::MouseInteractMode::Select);
    setPicture(pattern(50, 50));
    view->SetZoom(200);
    // The 50x50 picture at 200 % is a 100x100 image at (50, 50), so widget (x, y) is bitmap ((x -
    // 50) / 2, (y - 50) / 2).
    ASSERT_EQ(view->ImageRect().topLeft(), QPointF(50, 50));
    QSignalSpy changed(view.get(), &ImageView::SelectionChanged);

    // (60, 70) to (100, 90) is bitmap (5, 10) to (25, 20), a 20x10 rectangle. In Select mode the
    // left drag selects instead of panning.
    drag(view.get(), QPoint(60, 70), QPoint(100, 90));
    EXPECT_TRUE(view->Selected());
    EXPECT_EQ(view->SelectionRect(), QRect(5, 10, 20, 10));
    EXPECT_GE(changed.count(), 1);
    EXPECT_DOUBLE_EQ(view->ViewX(), 0) << "selecting does not pan";

    // Dragged up-left and past the picture: normalised and clipped.
    drag(view.get(), QPoint(81, 61), QPoint(5, 3));
    EXPECT_EQ(view->SelectionRect(), QRect(0, 0, 15, 5));
    // (140, 140) maps to (45, 45) and (199, 199) to (74.5, 74.5), which is clipped at the
    // picture's 50.
    drag(view.get(), QPoint(140, 140), QPoint(199, 199));
    EXPECT_EQ(view->SelectionRect(), QRect(45, 45, 5, 5));

    // The outline is drawn on the selection's border.
    const QImage img = shot();
    // Widget (140, 140) is the selection's top-left corner, where the outline runs in black or
    // white.
    const QRgb edge = rgb(img.pixel(140, 140));
    EXPECT_TRUE(edge == qRgb(0, 0, 0) || edge == qRgb(255, 255, 255));

    // A click without a drag clears the selection.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_FALSE(view->Selected());
    // SetSelectionRect clips as well: 40..69 becomes 40..49.
    view->SetSelectionRect(QRect(40, 40, 30, 30));
    EXPECT_EQ(view->SelectionRect(), QRect(40, 40, 10, 10));
    view->Clear();
    EXPECT_FALSE(view->Selected());
}

// ---- rulers ----

TEST_F(ViewTest, RulersShrinkThePictureArea)
{
    setPicture(solid(400, 100, 0xFF808080));
    ASSERT_DOUBLE_EQ(view->Zoom(), 50);
    view->SetMeasureColor(QColor(180, 210, 190));
    // Rulers along the top and left reserve RulerThickness pixels. The client area starts at (t,
    // t), and the fit is redone on the smaller area with width as the limit: (200 - t) / 400.
    view->SetShowRulers(ImageView::RulerHorizontal | ImageView::RulerVertical);
    const int t = view->RulerThickness();
    ASSERT_GT(t, 0);
    EXPECT_EQ(view->ClientRect(), QRect(t, t, 200 - t, 100 - t));
    EXPECT_EQ(view->ClientHeightWithoutRulers(), 100 - t);
    EXPECT_EQ(view->ClientWidthWithoutRulers(), 200 - t);
    EXPECT_DOUBLE_EQ(view->Zoom(), (200.0 - t) / 400 * 100);
    EXPECT_EQ(view->ImageRect().left(), t);
    const QImage img = shot();
    // The ruler background is drawn in the measure colour.
    EXPECT_EQ(rgb(img.pixel(1, 1)), qRgb(180, 210, 190));
    // The labelled tick of bitmap column 0 sits above the picture's left edge.
    EXPECT_EQ(rgb(img.pixel(t, t - 3)), qRgb(20, 20, 20));
    // Column 0's tick is a dark line at x = t, three pixels above the picture's top. The next
    // column is plain ruler background.
    EXPECT_EQ(rgb(img.pixel(t + 1, t - 3)), qRgb(180, 210, 190));

    view->SetShowRulers(ImageView::RulerHorizontal);
    // With only the horizontal ruler, the client area is offset in y alone.
    EXPECT_EQ(view->ClientRect(), QRect(0, t, 200, 100 - t));
    view->SetShowRulers(0);
    EXPECT_EQ(view->ClientRect(), QRect(0, 0, 200, 100));
    // Without rulers the full area and the 50 % fit return.
    EXPECT_DOUBLE_EQ(view->Zoom(), 50);
}

TEST_F(ViewTest, CursorsFollowTheMouseMode)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    // Before any mouse movement the view has not set a cursor on itself.
    EXPECT_FALSE(view->testAttribute(Qt::WA_SetCursor));
    mouse(view.get(), QEvent::MouseMove, QPoint(50, 50), Qt::NoButton, Qt::NoButton);
    // Scroll mode shows an open hand, closed while the button is down.
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);

    view->SetMouseInteract(ImageView::MouseInteractMode::Select);
    mouse(view.get(), QEvent::MouseMove, QPoint(60, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);

    // Busy: the owner controls the cursor.
    view->AutoCursors = false;
    // With AutoCursors off the view leaves the cursor alone, so the cross from Select stays after
    // switching back to Scroll.
    view->SetMouseInteract(ImageView::MouseInteractMode::Scroll);
    mouse(view.get(), QEvent::MouseMove, QPoint(70, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
}

// ---- buttons over the picture ----

TEST_F(ViewTest, ButtonsHitTestAndClick)
{
    setPicture(solid(200, 100, 0xFF808080));
    // ButtonAt reports -1 for buttons not shown, even at their rectangle's centre.
    EXPECT_EQ(view->ButtonAt(view->ButtonRect(ImageView::NextButton).center()), -1) << "not shown";
    view->SetShowButtons(ImageView::ButtonPrevious | ImageView::ButtonNext);
    const QRect prev = view->ButtonRect(ImageView::PreviousButton);
    const QRect next = view->ButtonRect(ImageView::NextButton);
    // Previous sits in the left half of the 200-wide view and Next in the right.
    EXPECT_LT(prev.right(), 100);
    EXPECT_GT(next.left(), 100);
    EXPECT_EQ(view->ButtonAt(prev.center()), ImageView::PreviousButton);
    EXPECT_EQ(view->ButtonAt(next.center()), ImageView::NextButton);
    EXPECT_EQ(view->ButtonAt(next.topLeft()), -1) << "round: the corner is outside";
    EXPECT_EQ(view->ButtonAt(QPoint(100, 50)), -1);

    struct Click {
        int which;
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
    };
    std::vector<Click> clicked;
    // ButtonClicked carries the button hit, the mouse button and the modifiers; right clicks count
    // too.
    QObject::connect(view.get(), &ImageView::ButtonClicked,
                     [&](int which, Qt::MouseButton b, Qt::KeyboardModifiers m) { clicked.push_back({which, b, m}); });
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, next.center());
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0].which, int(ImageView::NextButton));
    EXPECT_EQ(clicked[0].button, Qt::LeftButton);
    QTest::mouseClick(view.get(), Qt::RightButton, Qt::ShiftModifier, prev.center());
    ASSERT_EQ(clicked.size(), 2u);
    EXPECT_EQ(clicked[1].which, int(ImageView::PreviousButton));
    EXPECT_EQ(clicked[1].button, Qt::RightButton);
    EXPECT_EQ(clicked[1].mods, Qt::ShiftModifier);

    // The owner's context menu opens everywhere but on a button.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    int menus = 0;
    QObject::connect(view.get(), &QWidget::customContextMenuRequested, [&](const QPoint&) { ++menus; });
    // Of these three points only (100, 50) is off a button, so exactly one menu request is
    // expected.
    for (QPoint at : {prev.center(), QPoint(100, 50), next.center()}) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view.get(), &e);
    }
    EXPECT_EQ(menus, 1);

    // Pressed on a button, released elsewhere: no click and no pan.
    view->SetZoom(200);
    const double x = view->ViewX();
    // Pressed on a button, dragged and released elsewhere: neither a click nor a pan follows.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, next.center());
    mouse(view.get(), QEvent::MouseMove, QPoint(20, 20), Qt::NoButton, Qt::LeftButton);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(clicked.size(), 2u);
    EXPECT_DOUBLE_EQ(view->ViewX(), x);
    // A click away from the buttons emits nothing.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    EXPECT_EQ(clicked.size(), 2u);
}

TEST_F(ViewTest, ButtonsOnlyOnHover)
{
    setPicture(solid(200, 100, argb(255, 0, 128, 0)));
    view->SetShowButtons(ImageView::ButtonNext);
    // With hover-only buttons, a button is drawn while the mouse is inside and hidden after Leave.
    // While hidden, the centre pixel shows the plain green picture.
    view->SetButtonsOnlyOnHover(true);
    const QPoint c = view->ButtonRect(ImageView::NextButton).center();
    EXPECT_EQ(rgb(shot().pixel(c)), qRgb(0, 128, 0)) << "not hovered: not drawn";
    mouse(view.get(), QEvent::MouseMove, QPoint(100, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_NE(rgb(shot().pixel(c)), qRgb(0, 128, 0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(rgb(shot().pixel(c)), qRgb(0, 128, 0));
    view->SetButtonsOnlyOnHover(false);
    EXPECT_NE(rgb(shot().pixel(c)), qRgb(0, 128, 0));
}

// ---- frame cache, paint hook, delayed smoothing, paint lock ----

TEST_F(ViewTest, RepaintWithoutChangeOnlyBlitsAndCallsTheHook)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    view->SetViewXY(0, 0);
    int hooks = 0;
    // DrawBackBuffer paints on top of the cached frame at every paint.
    view->DrawBackBuffer = [&](QPainter& p) {
        ++hooks;
        p.fillRect(0, 0, 3, 3, Qt::magenta);
    };
    QImage img = shot();
    // RenderCount counts full re-renders of the frame, not paints.
    const quint64 renders = view->RenderCount();
    EXPECT_EQ(rgb(img.pixel(1, 1)), qRgb(255, 0, 255));
    EXPECT_EQ(rgb(img.pixel(4, 4)), view->IEBitmap().pixel(4, 4));
    const int hooksBefore = hooks;
    // repaint and the following grab each paint once, calling the hook twice while reusing the
    // cache.
    view->repaint();
    img = shot();
    EXPECT_EQ(view->RenderCount(), renders) << "nothing changed: the cached frame is reused";
    EXPECT_EQ(hooks, hooksBefore + 2);
    EXPECT_EQ(rgb(img.pixel(1, 1)), qRgb(255, 0, 255)) << "the hook draws over the cached frame each time";

    // Without the hook the same cached frame shows no magenta, so the hook never draws into the
    // cache.
    view->DrawBackBuffer = nullptr;
    img = shot();
    EXPECT_EQ(view->RenderCount(), renders);
    EXPECT_EQ(rgb(img.pixel(1, 1)), view->IEBitmap().pixel(1, 1)) << "the hook's drawing is not in the frame";

    // A position or background change invalidates the cache, causing one re-render each.
    view->SetViewXY(5, 0);
    shot();
    EXPECT_EQ(view->RenderCount(), renders + 1);
    view->SetBackground(Qt::gray);
    shot();
    EXPECT_EQ(view->RenderCount(), renders + 2);
}

TEST_F(ViewTest, DelayedSmoothing)
{
    // 400x1200 at 50 % is 200x600 on screen; ViewY 200 leaves room to pan both ways.
    setPicture(pattern(400, 1200));
    view->SetZoomFilter(ResampleFilter::Lanczos3);
    view->DelayZoomFilterMs = 100;
    view->SetZoom(50);
    view->SetViewXY(0, 200);
    // A command such as SetZoom or SetViewXY renders with the chosen filter at once.
    shot();
    EXPECT_EQ(view->LastRenderFilter(), ResampleFilter::Lanczos3) << "a command draws smooth at once";

    // Dragging 20 screen pixels up at 50 % moves ViewY by 40 bitmap rows, to 240.
    drag(view.get(), QPoint(150, 80), QPoint(120, 60));
    ASSERT_DOUBLE_EQ(view->ViewY(), 240);
    shot();
    EXPECT_EQ(view->LastRenderFilter(), ResampleFilter::Nearest) << "fast while panning";
    const quint64 renders = view->RenderCount();
    // Waits well past DelayZoomFilterMs (100) for the timer to re-render once with Lanczos3.
    QTest::qWait(400);
    QApplication::processEvents();
    EXPECT_EQ(view->LastRenderFilter(), ResampleFilter::Lanczos3) << "smooth after the pause";
    EXPECT_EQ(view->RenderCount(), renders + 1);

    wheel(view.get(), QPoint(50, 50), QPoint(0, -120));
    shot();
    EXPECT_EQ(view->LastRenderFilter(), ResampleFilter::Nearest);

    // With the delay off, a wheel scroll renders smooth at once.
    view->DelayZoomFilter = false;
    QTest::qWait(10);
    wheel(view.get(), QPoint(50, 50), QPoint(0, -120));
    shot();
    EXPECT_EQ(view->LastRenderFilter(), ResampleFilter::Lanczos3);

    // At 100 % there is nothing to smooth: one copy, no second pass.
    view->DelayZoomFilter = true;
    // At 100 % the frame is copied with no filter, and no timer pass follows.
    view->SetZoom(100);
    wheel(view.get(), QPoint(50, 50), QPoint(0, -120));
    shot();
    EXPECT_EQ(view->LastRenderFilter(), ResampleFilter::None);
    const quint64 at100 = view->RenderCount();
    QTest::qWait(300);
    QApplication::processEvents();
    EXPECT_EQ(view->RenderCount(), at100);
}

TEST_F(ViewTest, PaintLock)
{
    setPicture(pattern(400, 300));
    view->SetZoom(100);
    view->SetViewXY(0, 0);
    shot();
    const quint64 renders = view->RenderCount();
    // While locked, geometry updates at once but painting keeps showing the last frame.
    view->LockPaint();
    view->FitToWidth();
    view->SetViewXY(0, 0);
    // FitToWidth puts 400 into 200, giving 50 %, so the 300 rows become 150.
    EXPECT_DOUBLE_EQ(view->Zoom(), 50) << "geometry follows at once";
    EXPECT_EQ(view->ExtY(), 150);
    const QImage stale = shot();
    EXPECT_EQ(view->RenderCount(), renders) << "locked: the last frame is shown";
    // The stale frame still shows the 100 % picture: widget (3, 3) holds bitmap (3, 3), where a 50
    // % frame would hold (6, 6).
    EXPECT_EQ(rgb(stale.pixel(3, 3)), view->IEBitmap().pixel(3, 3));
    // Unlocking leads to exactly one re-render at the next paint.
    view->UnlockPaint();
    shot();
    EXPECT_EQ(view->RenderCount(), renders + 1);
}

TEST_F(ViewTest, LoadClearAndBlank)
{
    // A new view is empty and paints only its background.
    EXPECT_TRUE(view->IsEmpty());
    const QImage empty = shot();
    EXPECT_EQ(rgb(empty.pixel(100, 50)), qRgb(0, 0, 0));
    // A failed load leaves the view empty.
    EXPECT_FALSE(view->LoadFromFileAuto("/nonexistent/picture.png"));
    EXPECT_TRUE(view->IsEmpty());

    setPicture(pattern(40, 30));
    view->LayersAdd(solid(2, 2, 0xFFFFFFFF));
    view->SetSelectionRect(QRect(1, 1, 5, 5));
    // Blank empties the picture, drops extra layers down to the base, clears the selection and
    // zeroes the extent.
    view->Blank();
    EXPECT_TRUE(view->IsEmpty());
    EXPECT_EQ(view->LayersCount(), 1);
    EXPECT_FALSE(view->Selected());
    EXPECT_EQ(view->ExtX(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is created, so the offscreen platform plugin is used and widgets
    // render without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets, events and grab all need a QApplication to exist.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
