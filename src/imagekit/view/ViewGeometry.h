#pragma once
// The arithmetic of the image view, free of widgets: where the rulers, the
// scroll bars and the picture go, the fitted zoom, the zoom ladder and the
// ruler tick spacing.
#include <QRect>
#include <QSize>

namespace imagekit {

enum class ScrollBarsMode { None, Horizontal, Vertical, Both };

struct ViewLayoutInput {
    QSize widget;           // the whole view
    QSize picture;          // bitmap pixels; empty when there is no picture
    double zoom = 100.0;    // percent
    bool rulerTop = false;  // horizontal ruler along the top edge
    bool rulerLeft = false; // vertical ruler along the left edge
    int rulerThickness = 0;
    ScrollBarsMode scrollBars = ScrollBarsMode::None;
    bool scrollBarsAlwaysVisible = false;
    int scrollBarExtent = 0;
};

struct ViewLayout {
    QRect area;       // the widget minus the rulers
    QRect client;     // the area minus the scroll bars shown: where the picture goes
    QSize ext;        // the picture's size on screen
    bool hBar = false;
    bool vBar = false;
    QRect hBarRect, vBarRect, corner;
    QRect rulerTop, rulerLeft, rulerCorner;
    int maxScrollX = 0;  // scroll range in screen pixels
    int maxScrollY = 0;
};

// Picture size on screen: each side rounded to whole pixels, at least 1.
QSize ScaledExtent(QSize picture, double zoom);

ViewLayout ComputeViewLayout(const ViewLayoutInput& in);

// The part of the view a fitted picture may use: the area minus the scroll
// bars that stay visible whatever the picture's size.
QSize FitArea(const ViewLayoutInput& in);

// Zoom in percent for the fit modes: the whole picture in `area` when it is
// larger (shrink) or smaller (stretch), otherwise 100. Without either mode the
// current zoom stays.
double FitZoom(QSize area, QSize picture, bool shrink, bool stretch, double current);

// The next step of the zoom ladder above / below `current`; at either end of
// the ladder the current value stays.
double ZoomLadderIn(double current);
double ZoomLadderOut(double current);

// Top-left of the picture inside the client rectangle: centred along an axis
// where it is smaller than the client, otherwise moved by the scroll offset.
QPoint PictureOffset(QSize client, QSize ext, int scrollX, int scrollY);

// Ruler spacing in bitmap pixels: `major` is the labelled step (1, 2 or 5
// times a power of ten, at least `minPixels` apart on screen), `minor` the
// unlabelled subdivision, 0 when ticks would crowd.
struct RulerSteps {
    double major = 1;
    double minor = 0;
};
RulerSteps RulerTickSteps(double zoom, int minPixels);

} // namespace imagekit
