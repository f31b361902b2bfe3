/*
 * Turns plain sizes and flags into the image view's layout and zoom values, with no widget
 * involved. ComputeViewLayout carves the widget into rulers, scroll bars and the client rectangle,
 * using areaOf for the space the rulers leave and ScaledExtent for the picture's size on screen.
 * FitArea and FitZoom pick a zoom that fits, and the ladder functions step the zoom through fixed
 * percentages. PictureOffset places the picture inside the client, and RulerTickSteps chooses the
 * tick spacing. Nothing is kept between calls.
 */
#include "ViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace imagekit {

namespace {

// Zoom steps in percent, in ascending order; ZoomLadderIn scans forward and ZoomLadderOut
// backward, so both rely on that order.
const double kZoomLadder[] = {1,   2,   3,   5,   8,   10,  15,   20,   25,   33,   50,   67,  75,  100, 125,
                              150, 200, 300, 400, 500, 600, 800, 1000, 1200, 1600, 2000, 2400, 3200};

bool wantsH(ScrollBarsMode m) { return m == ScrollBarsMode::Horizontal || m == ScrollBarsMode::Both; }
bool wantsV(ScrollBarsMode m) { return m == ScrollBarsMode::Vertical || m == ScrollBarsMode::Both; }

// Rulers take room only from the left and top edges. Sizes clamp at 0, so a widget smaller than
// the rulers gives an empty area.
QRect areaOf(const ViewLayoutInput& in)
{
    const int left = in.rulerLeft ? in.rulerThickness : 0;
    const int top = in.rulerTop ? in.rulerThickness : 0;
    return QRect(left, top, std::max(0, in.widget.width() - left), std::max(0, in.widget.height() - top));
}

} // namespace

QSize ScaledExtent(QSize picture, double zoom)
{
    if (picture.isEmpty())
        return QSize(0, 0);
    const double s = zoom / 100.0;
    // Each side is at least 1, so a tiny zoom never makes the picture vanish: a 3x2 picture at 10%
    // rounds 0.3 and 0.2 to 0, which are raised to 1x1.
    return QSize(std::max(1, int(std::lround(picture.width() * s))), std::max(1, int(std::lround(picture.height() * s))));
}

QSize FitArea(const ViewLayoutInput& in)
{
    QSize size = areaOf(in).size();
    // Only bars that are always shown are subtracted; bars shown on demand depend on the zoom that
    // the fit is still computing.
    if (in.scrollBarsAlwaysVisible) {
        if (wantsV(in.scrollBars))
            size.rwidth() = std::max(0, size.width() - in.scrollBarExtent);
        if (wantsH(in.scrollBars))
            size.rheight() = std::max(0, size.height() - in.scrollBarExtent);
    }
    return size;
}

ViewLayout ComputeViewLayout(const ViewLayoutInput& in)
{
    ViewLayout out;
    out.area = areaOf(in);
    out.ext = ScaledExtent(in.picture, in.zoom);
    const int t = in.rulerThickness;
    if (in.rulerTop)
        out.rulerTop = QRect(out.area.left(), 0, out.area.width(), t);
    if (in.rulerLeft)
        out.rulerLeft = QRect(0, out.area.top(), t, out.area.height());
    if (in.rulerTop && in.rulerLeft)
        out.rulerCorner = QRect(0, 0, t, t);

    const int w = out.area.width(), h = out.area.height(), e = in.scrollBarExtent;
    bool hb = false, vb = false;
    if (in.scrollBarsAlwaysVisible) {
        hb = wantsH(in.scrollBars);
        vb = wantsV(in.scrollBars);
    } else {
        // A bar on one axis takes room from the other, which may then need its own.
        hb = wantsH(in.scrollBars) && out.ext.width() > w;
        vb = wantsV(in.scrollBars) && out.ext.height() > h;
        // Example: area 400x300, bar extent 16, picture 410x295. The horizontal bar is needed,
        // which leaves 284 rows, so the vertical bar follows. The next check covers the reverse
        // order, and no third pass is needed once both are set.
        if (hb && !vb)
            vb = wantsV(in.scrollBars) && out.ext.height() > h - e;
        if (vb && !hb)
            hb = wantsH(in.scrollBars) && out.ext.width() > w - e;
    }
    out.hBar = hb;
    out.vBar = vb;
    // The bars sit in the strips right of and below the client; min(e, w) and min(e, h) keep a bar
    // inside an area narrower than the bar.
    const int cw = std::max(0, w - (vb ? e : 0));
    const int ch = std::max(0, h - (hb ? e : 0));
    out.client = QRect(out.area.topLeft(), QSize(cw, ch));
    if (hb)
        out.hBarRect = QRect(out.area.left(), out.area.top() + ch, cw, std::min(e, h));
    if (vb)
        out.vBarRect = QRect(out.area.left() + cw, out.area.top(), std::min(e, w), ch);
    if (hb && vb)
        out.corner = QRect(out.area.left() + cw, out.area.top() + ch, std::min(e, w), std::min(e, h));
    // The scroll range is how far the scaled picture exceeds the client, 0 when it fits.
    out.maxScrollX = std::max(0, out.ext.width() - cw);
    out.maxScrollY = std::max(0, out.ext.height() - ch);
    return out;
}

double FitZoom(QSize area, QSize picture, bool shrink, bool stretch, double current)
{
    if (picture.isEmpty() || area.isEmpty() || !(shrink || stretch))
        return current;
    // The tighter axis decides: area 800x600 and picture 1600x900 give min(0.5, 0.667) * 100 = 50,
    // which is returned when shrinking.
    const double fit = std::min(double(area.width()) / picture.width(), double(area.height()) / picture.height()) * 100.0;
    if ((shrink && fit < 100.0) || (stretch && fit > 100.0))
        return fit;
    return 100.0;
}

double ZoomLadderIn(double current)
{
    // The 1e-9 margin makes a current value equal to a step move past it, so 100 goes to 125 and
    // not back to 100; a value off the ladder, such as a fitted 37, goes to 50.
    for (double step : kZoomLadder)
        if (step > current + 1e-9)
            return step;
    return current;
}

double ZoomLadderOut(double current)
{
    for (auto it = std::rbegin(kZoomLadder); it != std::rend(kZoomLadder); ++it)
        if (*it < current - 1e-9)
            return *it;
    return current;
}

QPoint PictureOffset(QSize client, QSize ext, int scrollX, int scrollY)
{
    // Example: a client 500 wide with a picture 300 wide gives x = 100; a picture wider than the
    // client gives x = -scrollX.
    const int x = ext.width() < client.width() ? (client.width() - ext.width()) / 2 : -scrollX;
    const int y = ext.height() < client.height() ? (client.height() - ext.height()) / 2 : -scrollY;
    return {x, y};
}

RulerSteps RulerTickSteps(double zoom, int minPixels)
{
    const double s = zoom / 100.0;
    RulerSteps r;
    // A zero or negative zoom keeps the defaults: major 1, minor 0.
    if (s <= 0)
        return r;
    // 1, 2, 5, 10, 20, 50, ... bitmap pixels; the first one far enough apart.
    double base = 1;
    // Example: zoom 50% (s = 0.5) with minPixels 40. Base 1 gives 0.5, 1 and 2.5 screen pixels,
    // and base 10 gives 5, 10 and 25, all too close. Base 100 gives 50, so major is 100.
    for (;;) {
        double chosen = 0;
        for (double m : {1.0, 2.0, 5.0})
            if (base * m * s >= minPixels) {
                chosen = base * m;
                break;
            }
        if (chosen > 0) {
            r.major = chosen;
            break;
        }
        base *= 10;
        // Stops the search for zooms so small that no step reaches minPixels.
        if (base > 1e9) {
            r.major = base;
            break;
        }
    }
    for (double div : {10.0, 5.0, 2.0}) {
        const double minor = r.major / div;
        // A minor step must be a whole number of bitmap pixels and at least 4 screen pixels apart.
        // With major 100 at s = 0.5, 100/10 = 10 spans 5 screen pixels and is taken. If no divisor
        // fits, minor stays 0.
        if (minor >= 1 && std::floor(minor) == minor && minor * s >= 4) {
            r.minor = minor;
            break;
        }
    }
    return r;
}

} // namespace imagekit
