// The image view's arithmetic without a widget: fitted zoom, zoom ladder,
// layout of rulers and scroll bars, centring and ruler spacing.
#include "imagekit/view/ViewGeometry.h"

#include <gtest/gtest.h>

using namespace imagekit;

namespace {

// The fitted zoom is the smaller of the width and height ratios, as a percentage: 200x100 over
// 400x100 gives min(0.5, 1) = 50, and stretching 50x20 gives min(4, 5) = 400. With neither mode
// set, or a zero-width area, the current zoom of 77 comes back unchanged.
TEST(ViewGeometry, FitZoom)
{
    struct Case {
        QSize area, picture;
        bool shrink, stretch;
        double current, zoom;
    } cases[] = {
        {{200, 100}, {400, 100}, true, false, 77, 50},    // wider than the view
        {{200, 100}, {100, 400}, true, false, 77, 25},    // taller
        {{200, 100}, {50, 20}, true, false, 77, 100},     // small, no stretch: actual size
        {{200, 100}, {50, 20}, true, true, 77, 400},      // stretched until the width fills
        {{200, 100}, {50, 20}, false, true, 77, 400},
        {{200, 100}, {400, 100}, false, true, 77, 100},   // big, stretch only: actual size
        {{200, 100}, {200, 100}, true, true, 77, 100},
        {{200, 100}, {400, 100}, false, false, 77, 77},   // no fit mode: unchanged
        {{0, 100}, {400, 100}, true, true, 77, 77},       // no room yet
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FitZoom(c.area, c.picture, c.shrink, c.stretch, c.current), c.zoom)
            << c.picture.width() << "x" << c.picture.height() << " shrink " << c.shrink << " stretch " << c.stretch;
}

// A zoom between rungs moves to the neighbouring rungs: 33.3333 goes in to 50 and out to 33. Below
// the lowest rung, zooming out keeps 0.5. Above the top, zooming in keeps 5000 and zooming out
// drops to 3200.
TEST(ViewGeometry, ZoomLadder)
{
    struct Case {
        double from, in, out;
    } cases[] = {
        {100, 125, 75}, {50, 67, 33}, {33.3333, 50, 33}, {98.5, 100, 75}, {1, 2, 1},
        {0.5, 1, 0.5},      // below the ladder: out stays, in reaches its first step
        {3200, 3200, 2400}, // top: in stays
        {5000, 5000, 3200}, {2, 3, 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ZoomLadderIn(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(ZoomLadderOut(c.from), c.out) << c.from;
    }
}

TEST(ViewGeometry, LayoutWithRulersAndScrollBars)
{
    ViewLayoutInput in;
    in.widget = QSize(300, 200);
    in.picture = QSize(280, 150);
    in.zoom = 100;
    in.rulerThickness = 20;
    in.scrollBarExtent = 15;

    ViewLayout l = ComputeViewLayout(in);
    EXPECT_EQ(l.client, QRect(0, 0, 300, 200));
    EXPECT_FALSE(l.hBar || l.vBar);

    // Each ruler takes 20 pixels from its edge, so the client shrinks from 300x200 to 280x180 and
    // each ruler runs beside it rather than across the corner.
    in.rulerTop = in.rulerLeft = true;
    l = ComputeViewLayout(in);
    EXPECT_EQ(l.client, QRect(20, 20, 280, 180));
    EXPECT_EQ(l.rulerTop, QRect(20, 0, 280, 20));
    EXPECT_EQ(l.rulerLeft, QRect(0, 20, 20, 180));
    EXPECT_EQ(l.maxScrollX, 0);

    // 280 wide fits 280 exactly, until a vertical bar takes 15 of it.
    in.scrollBars = ScrollBarsMode::Both;
    // Height 190 exceeds 180, so a vertical bar appears. That leaves 280 - 15 = 265 of width,
    // under the picture's 280, so a horizontal bar follows and the height drops to 165. The scroll
    // ranges are 280 - 265 = 15 and 190 - 165 = 25.
    in.picture = QSize(280, 190);
    l = ComputeViewLayout(in);
    EXPECT_TRUE(l.vBar);
    EXPECT_TRUE(l.hBar) << "the vertical bar narrows the view below the picture's width";
    EXPECT_EQ(l.client, QRect(20, 20, 265, 165));
    EXPECT_EQ(l.maxScrollX, 15);
    EXPECT_EQ(l.maxScrollY, 25);
    EXPECT_EQ(l.vBarRect, QRect(285, 20, 15, 165));
    EXPECT_EQ(l.hBarRect, QRect(20, 185, 265, 15));

    in.picture = QSize(10, 10);
    l = ComputeViewLayout(in);
    EXPECT_FALSE(l.hBar || l.vBar);
    // Always-visible bars reserve their extent even for a 10x10 picture, so FitArea gives 265x165.
    // With vertical bars only, the height stays at 180.
    in.scrollBarsAlwaysVisible = true;
    l = ComputeViewLayout(in);
    EXPECT_TRUE(l.hBar && l.vBar);
    EXPECT_EQ(FitArea(in), QSize(265, 165));
    in.scrollBars = ScrollBarsMode::Vertical;
    EXPECT_EQ(FitArea(in), QSize(265, 180));
}

TEST(ViewGeometry, PictureOffsetCentresSmallAxes)
{
    // Small axes are centred: (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40. An odd remainder, 149 /
    // 2, rounds down to 74.
    EXPECT_EQ(PictureOffset({200, 100}, {50, 20}, 0, 0), QPoint(75, 40));
    EXPECT_EQ(PictureOffset({200, 100}, {51, 21}, 0, 0), QPoint(74, 39));
    // An axis wider than the view is offset by the negated scroll position instead of being
    // centred.
    EXPECT_EQ(PictureOffset({200, 100}, {400, 20}, 30, 0), QPoint(-30, 40));
    EXPECT_EQ(PictureOffset({200, 100}, {400, 300}, 30, 12), QPoint(-30, -12));
}

TEST(ViewGeometry, RulerSteps)
{
    struct Case {
        double zoom;
        int minPixels;
        double major, minor;
    } cases[] = {
        {100, 50, 50, 5}, {100, 40, 50, 5}, {100, 60, 100, 10}, {10, 50, 500, 50},
        {400, 50, 20, 2}, {3200, 50, 2, 1}, {1600, 50, 5, 1}, {1, 50, 5000, 500},
    };
    for (const Case& c : cases) {
        const RulerSteps s = RulerTickSteps(c.zoom, c.minPixels);
        EXPECT_DOUBLE_EQ(s.major, c.major) << c.zoom;
        EXPECT_DOUBLE_EQ(s.minor, c.minor) << c.zoom;
        // At zoom 3200, a major step of 2 spans 64 screen pixels, which meets the 50-pixel
        // minimum.
        EXPECT_GE(s.major * c.zoom / 100, c.minPixels);
    }
}

} // namespace
