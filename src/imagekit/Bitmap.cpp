/*
 * Holds an image as 4 bytes per pixel in one contiguous block of width * height pixels and
 * transforms it for display. allocate checks sizes through sizeAllowed, keeps the existing block
 * when the byte count matches, and otherwise frees it before a non-throwing allocation; copy
 * assignment duplicates the whole block. Quarter turns, transpose and transverse build a new
 * bitmap through remap and move it over the old one, while the half turn and the flips rearrange
 * pixels in place. applyExifOrientation picks one of these transforms for orientation values 2 to
 * 8.
 */
#include "Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace imagekit {

bool sizeAllowed(int64_t width, int64_t height)
{
    // The product is taken in 64 bits, so two large dimensions cannot wrap before the kMaxPixels
    // check.
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
           uint64_t(width) * uint64_t(height) <= kMaxPixels;
}

std::string sizeRefusal(int64_t width, int64_t height, const char* what)
{
    return std::string(what) + " " + std::to_string(width) + " x " + std::to_string(height) +
           " is outside the supported limits";
}

Bitmap::Bitmap(const Bitmap& other)
{
    *this = other;
}

Bitmap& Bitmap::operator=(const Bitmap& other)
{
    // Self-assignment returns early; an empty source clears this bitmap but keeps the source's
    // alpha flag.
    if (this == &other)
        return *this;
    if (other.empty()) {
        clear();
        hasAlpha_ = other.hasAlpha_;
        return *this;
    }
    // The copy is made into a new block before anything is replaced, so if the allocation throws,
    // this bitmap is left unchanged.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[other.byteSize()]);
    std::memcpy(copy.get(), other.pixels_.get(), other.byteSize());
    pixels_ = std::move(copy);
    width_ = other.width_;
    height_ = other.height_;
    hasAlpha_ = other.hasAlpha_;
    return *this;
}

Status Bitmap::allocate(int width, int height, bool hasAlpha)
{
    if (!sizeAllowed(width, height))
        return Status::Error(sizeRefusal(width, height));
    size_t bytes = size_t(width) * size_t(height) * 4;
    // The same byte count keeps the block and its old contents: a 200 x 100 bitmap reallocated as
    // 100 x 200 changes only its sizes.
    if (pixels_ && size_t(width_) * size_t(height_) * 4 == bytes) {
        width_ = width;
        height_ = height;
        hasAlpha_ = hasAlpha;
        return Status::Ok();
    }
    // The old block is freed first so that old and new never coexist; on failure the bitmap is
    // left empty.
    pixels_.reset();
    width_ = height_ = 0;
    uint8_t* p = new (std::nothrow) uint8_t[bytes];
    if (!p)
        return Status::Error("out of memory for a " + std::to_string(width) + " x " +
                             std::to_string(height) + " image");
    pixels_.reset(p);
    width_ = width;
    height_ = height;
    hasAlpha_ = hasAlpha;
    return Status::Ok();
}

void Bitmap::clear()
{
    pixels_.reset();
    width_ = height_ = 0;
    hasAlpha_ = false;
}

void Bitmap::fill(uint32_t value)
{
    if (empty())
        return;
    uint32_t* p = reinterpret_cast<uint32_t*>(pixels_.get());
    std::fill(p, p + size_t(width_) * size_t(height_), value);
}

namespace {

// Builds a new bitmap of size (nw, nh) where destination (x, y) takes the
// source pixel given by map(x, y).
template <class Map>
void remap(Bitmap& bmp, int nw, int nh, Map map)
{
    if (bmp.empty())
        return;
    Bitmap out;
    if (!out.allocate(nw, nh, bmp.hasAlpha()))
        return;   // same pixel count as the source, so this cannot fail short of memory
    for (int y = 0; y < nh; ++y) {
        uint32_t* d = out.scanLine(y);
        for (int x = 0; x < nw; ++x) {
            int sx, sy;
            map(x, y, sx, sy);
            d[x] = bmp.pixel(sx, sy);
        }
    }
    bmp = std::move(out);
}

} // namespace

void Bitmap::rotate90()
{
    const int w = width_, h = height_;
    // The destination is h wide and w tall; for w = 3, h = 2, destination (0, 0) takes source (0,
    // 1), the bottom-left pixel, which makes a clockwise quarter turn.
    remap(*this, h, w, [h](int x, int y, int& sx, int& sy) { sx = y; sy = h - 1 - x; });
}

void Bitmap::rotate270()
{
    const int w = width_, h = height_;
    // Destination (0, 0) takes source (w - 1, 0), the top-right pixel, which makes a
    // counterclockwise quarter turn.
    remap(*this, h, w, [w](int x, int y, int& sx, int& sy) { sx = w - 1 - y; sy = x; });
}

void Bitmap::rotate180()
{
    if (empty())
        return;
    uint32_t* p = reinterpret_cast<uint32_t*>(pixels_.get());
    // Reversing the whole contiguous block reverses the row order and each row at once, giving a
    // half turn without a second buffer.
    std::reverse(p, p + size_t(width_) * size_t(height_));
}

void Bitmap::flipHorizontal()
{
    for (int y = 0; y < height_; ++y) {
        uint32_t* row = scanLine(y);
        std::reverse(row, row + width_);
    }
}

void Bitmap::flipVertical()
{
    // Only the top half of the rows is swapped with the mirrored bottom half; the middle row of an
    // odd height stays in place.
    for (int y = 0; y < height_ / 2; ++y)
        std::swap_ranges(scanLine(y), scanLine(y) + width_, scanLine(height_ - 1 - y));
}

void Bitmap::transpose()
{
    const int w = width_, h = height_;
    remap(*this, h, w, [](int x, int y, int& sx, int& sy) { sx = y; sy = x; });
}

void Bitmap::transverse()
{
    const int w = width_, h = height_;
    // Destination (0, 0) takes the bottom-right source pixel (w - 1, h - 1), mirroring transpose
    // across the other diagonal.
    remap(*this, h, w, [w, h](int x, int y, int& sx, int& sy) { sx = w - 1 - y; sy = h - 1 - x; });
}

void Bitmap::applyExifOrientation(int orientation)
{
    // 1 and any value outside 2..8 leave the pixels as they are.
    switch (orientation) {
    case 2: flipHorizontal(); break;
    case 3: rotate180(); break;
    case 4: flipVertical(); break;
    case 5: transpose(); break;
    case 6: rotate90(); break;
    case 7: transverse(); break;
    case 8: rotate270(); break;
    default: break;
    }
}

} // namespace imagekit
