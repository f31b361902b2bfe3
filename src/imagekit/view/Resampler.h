#pragma once
// Renders the part of a zoomed picture that falls inside the view, at display
// resolution: only the destination pixels that are visible are computed, so
// the cost follows the view size (and the filter support), not the picture
// size. Separable fixed-point filters in premultiplied-alpha arithmetic.
#include "imagekit/Bitmap.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>

namespace imagekit {

// The ordinals are stored in the settings file: never renumber.
enum class ResampleFilter {
    None = 0,        // no smoothing: nearest neighbour
    Triangle = 1,
    Hermite = 2,
    Bell = 3,
    BSpline = 4,
    Lanczos3 = 5,
    Mitchell = 6,
    Nearest = 7,
    Linear = 8,
    FastLinear = 9,  // area average when shrinking, bilinear when enlarging
    Bilinear = 10,
    Bicubic = 11,    // Catmull-Rom
};
constexpr int kResampleFilterCount = 12;

// A stored ordinal back to a filter; unknown values give fallback.
ResampleFilter ResampleFilterFromOrdinal(int ordinal, ResampleFilter fallback = ResampleFilter::FastLinear);
const char* ResampleFilterName(ResampleFilter filter);

struct RenderRequest {
    const Bitmap* src = nullptr;
    double zoom = 1.0;   // 1.0 = 100 %
    QPointF origin;      // destination position of the picture's top-left corner (negative when scrolled)
    QSize target;        // the visible area
    ResampleFilter filter = ResampleFilter::FastLinear;
};

// Fills out (resized to target, Format_ARGB32_Premultiplied) with the picture
// as the request places it; pixels the picture does not cover are
// transparent. A destination pixel belongs to the picture when its centre
// does. The origin is used to 1/256 of a pixel, so a scrolled render is the
// same crop of a larger one. At exactly 100 % the origin snaps to whole
// pixels and the source pixels are copied unfiltered. out keeps its buffer
// when it already has the right size and format.
void RenderVisible(const RenderRequest& request, QImage& out);

// The destination pixels RenderVisible computes (the rest are transparent).
QRect VisiblePictureRect(const RenderRequest& request);

// Tests and benchmarks: turn the AVX2 kernels off to run the portable ones.
// Returns whether the SIMD kernels are in use after the call.
bool SetResamplerSimd(bool enabled);

} // namespace imagekit
