#pragma once
// Colour management with Little CMS 2: converts decoded pixels from the
// file's embedded ICC profile to sRGB, the colour space the screen is assumed
// to show.
#include "../Bitmap.h"
#include "../ByteView.h"
#include "../Status.h"

namespace imagekit {

// Converts bmp from the RGB or grey profile icc to sRGB (perceptual intent),
// keeping alpha. A profile that cannot be read, has another colour space
// (CMYK, Lab, ...) or cannot be turned into a transform leaves the pixels
// untouched and returns an error. Thread-safe; the last transform is reused
// while the same profile keeps coming.
Status ApplyICCProfile(Bitmap& bmp, ByteView icc);

} // namespace imagekit
