#pragma once
// The decoded picture every codec produces and the view shows: 8 bits per
// channel, 32 bits per pixel, stored as native-endian 0xAARRGGBB words (the
// byte order B, G, R, A on little-endian machines), rows top to bottom,
// no padding. When hasAlpha() is false the alpha bytes are 255.
#include "Status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>

namespace imagekit {

// Absolute limits checked before any pixel memory is allocated.
constexpr int kMaxDimension = 1 << 18;          // 262144 pixels a side
constexpr uint64_t kMaxPixels = 1ull << 29;      // 536 M pixels, 2 GiB of ARGB

// True when width × height is a size we are willing to allocate.
bool sizeAllowed(int64_t width, int64_t height);
// Why a size was refused: "<what> W x H is outside the supported limits".
std::string sizeRefusal(int64_t width, int64_t height, const char* what = "image size");

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    // Allocates width × height pixels, uninitialised; refuses sizes outside
    // the limits and failed allocations with an error instead of throwing.
    Status allocate(int width, int height, bool hasAlpha = false);
    void clear();
    void fill(uint32_t argb);

    bool empty() const { return !pixels_ || width_ <= 0 || height_ <= 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    size_t stride() const { return size_t(width_) * 4; }
    size_t byteSize() const { return stride() * size_t(height_); }
    bool hasAlpha() const { return hasAlpha_; }
    void setHasAlpha(bool on) { hasAlpha_ = on; }

    uint8_t* bits() { return pixels_.get(); }
    const uint8_t* bits() const { return pixels_.get(); }
    uint32_t* scanLine(int y) { return reinterpret_cast<uint32_t*>(pixels_.get() + size_t(y) * stride()); }
    const uint32_t* scanLine(int y) const {
        return reinterpret_cast<const uint32_t*>(pixels_.get() + size_t(y) * stride());
    }
    uint32_t pixel(int x, int y) const { return scanLine(y)[x]; }

    // Geometric transforms used for EXIF orientation and the rotate commands.
    void rotate90();     // clockwise
    void rotate180();
    void rotate270();    // clockwise by 270 = counter-clockwise by 90
    void flipHorizontal();
    void flipVertical();
    void transpose();    // mirror across the main diagonal
    void transverse();   // mirror across the anti-diagonal
    // Applies EXIF orientation 2..8 so the picture shows upright; 1 and
    // unknown values leave it alone.
    void applyExifOrientation(int orientation);

private:
    int width_ = 0;
    int height_ = 0;
    bool hasAlpha_ = false;
    std::unique_ptr<uint8_t[]> pixels_;
};

inline uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

} // namespace imagekit
