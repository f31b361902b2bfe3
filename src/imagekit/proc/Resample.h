#pragma once
// Whole-bitmap resizing for load-time corrections (resolution, reduced
// decoding). The view resamples only what it shows; this is for changing the
// bitmap itself.
#include "imagekit/Bitmap.h"

namespace imagekit {

// Resizes src to width × height into out. filtered: area-weighted when
// shrinking, bilinear when enlarging; otherwise nearest neighbour.
Status Resize(const Bitmap& src, int width, int height, bool filtered, Bitmap& out);

// Makes the horizontal and vertical resolution equal by stretching the axis
// with the lower resolution. Returns true when the bitmap changed.
bool AdjustDPI(Bitmap& bmp, int& dpiX, int& dpiY, bool filtered);

} // namespace imagekit
