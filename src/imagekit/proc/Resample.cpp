/*
 * Resizes whole bitmaps and evens out unequal horizontal and vertical resolution. makeTaps builds,
 * for one axis, the source span and normalised weights behind each output index. Resize applies
 * the horizontal taps to source rows, keeps those rows in a sliding float window, and combines
 * them with the vertical taps. Colour is weighted by alpha along the way and divided back out at
 * the end. AdjustDPI works out the stretched size from the two resolutions and hands the work to
 * Resize.
 */
#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace imagekit {

namespace {

// One output index's filter: weights apply to consecutive source indexes starting at first.
struct Tap {
    int first = 0;             // first source index
    std::vector<float> w;      // weights, summing to 1
};

// Per destination index, the source indexes and weights along one axis.
std::vector<Tap> makeTaps(int srcLen, int dstLen)
{
    std::vector<Tap> taps(static_cast<size_t>(dstLen));
    // Above 1 the destination is smaller than the source, so each output pixel covers several
    // source pixels.
    const double scale = double(srcLen) / dstLen;
    for (int d = 0; d < dstLen; ++d) {
        Tap& t = taps[size_t(d)];
        if (scale > 1.0) {
            // Shrinking: average the covered source span, partial pixels weighted.
            const double a = d * scale, b = (d + 1) * scale;
            // Example: srcLen 10, dstLen 4 gives scale 2.5; d = 1 covers [2.5, 5.0), so i0 = 2, i1
            // = 5 and the raw weights are 0.5, 1, 1.
            const int i0 = int(std::floor(a)), i1 = std::min(srcLen, int(std::ceil(b)));
            t.first = i0;
            for (int i = i0; i < i1; ++i)
                t.w.push_back(float(std::min<double>(i + 1, b) - std::max<double>(i, a)));
        } else {
            // Enlarging: linear interpolation between the two nearest centres.
            const double c = (d + 0.5) * scale - 0.5;
            // Example: srcLen 2, dstLen 4 gives scale 0.5. For d = 1, c = 0.25, so the weights are
            // 0.75 and 0.25 from index 0. For d = 0, c = -0.25 and only the edge pixel is taken.
            // For d = 3, c = 1.25 reaches the last index, which is also taken alone.
            int i0 = int(std::floor(c));
            const double f = c - i0;
            if (i0 < 0) {
                t.first = 0;
                t.w = {1.0f};
            } else if (i0 >= srcLen - 1) {
                t.first = srcLen - 1;
                t.w = {1.0f};
            } else {
                t.first = i0;
                t.w = {float(1.0 - f), float(f)};
            }
        }
        // Normalising turns the shrink example's 0.5, 1, 1 (sum 2.5) into 0.2, 0.4, 0.4, so
        // partial spans at the edges keep the overall brightness.
        float sum = 0;
        for (float v : t.w)
            sum += v;
        for (float& v : t.w)
            v /= sum;
    }
    return taps;
}

inline uint8_t clamp8(float v)
{
    // Rounds half up, then limits the result to the byte range 0..255.
    return uint8_t(std::clamp(int(v + 0.5f), 0, 255));
}

} // namespace

Status Resize(const Bitmap& src, int width, int height, bool filtered, Bitmap& out)
{
    if (src.empty())
        return Status::Error("nothing to resize");
    Bitmap dst;
    // The output takes the source's alpha flag; a failed allocation is passed back and out is left
    // untouched.
    Status st = dst.allocate(width, height, src.hasAlpha());
    if (!st)
        return st;
    if (!filtered) {
        for (int y = 0; y < height; ++y) {
            // Nearest neighbour: each output row or column maps to floor(index × source /
            // destination). For example, x = 5 of 6 from a width of 3 gives source 2. The 64-bit
            // product keeps large sizes from overflowing.
            const uint32_t* s = src.scanLine(int(int64_t(y) * src.height() / height));
            uint32_t* d = dst.scanLine(y);
            for (int x = 0; x < width; ++x)
                d[x] = s[int64_t(x) * src.width() / width];
        }
        out = std::move(dst);
        return Status::Ok();
    }
    const std::vector<Tap> tx = makeTaps(src.width(), width);
    const std::vector<Tap> ty = makeTaps(src.height(), height);
    // Horizontal pass per source row, kept only while output rows need it:
    // the vertical taps move forward monotonically.
    const size_t rowFloats = size_t(width) * 4;
    // Without alpha, every weight factor below is 1, so colours are averaged as they are and are
    // not un-multiplied afterwards.
    const bool alpha = src.hasAlpha();
    // window holds windowCount horizontally filtered rows, 4 floats per output pixel, for source
    // rows windowFirst onward.
    std::vector<float> window;
    int windowFirst = 0, windowCount = 0;
    auto horizontal = [&](int y, float* r) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(src.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Tap& t = tx[size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.w.size(); ++k) {
                const uint8_t* p = s + size_t(t.first + int(k)) * 4;
                // Colours weighted by alpha, so transparent pixels do not bleed their colour.
                const float a = alpha ? p[3] * (1.0f / 255.0f) : 1.0f;
                for (int c = 0; c < 3; ++c)
                    acc[c] += p[c] * a * t.w[k];
                // Alpha is accumulated unweighted, in 0..255, so it can later divide the weighted
                // colours back out.
                acc[3] += p[3] * t.w[k];
            }
            std::copy(acc, acc + 4, r + size_t(x) * 4);
        }
    };
    for (int y = 0; y < height; ++y) {
        const Tap& t = ty[size_t(y)];
        const int need = int(t.w.size());
        // The window is rebuilt only when this row's taps start elsewhere or need more rows than
        // it holds. Rows shared with the old window are copied instead of filtered again.
        if (t.first != windowFirst || need > windowCount) {
            // Shift what is still useful, compute the rest.
            std::vector<float> next(size_t(need) * rowFloats);
            for (int i = 0; i < need; ++i) {
                const int sy = t.first + i;
                float* dstRow = &next[size_t(i) * rowFloats];
                if (sy >= windowFirst && sy < windowFirst + windowCount)
                    std::copy_n(&window[size_t(sy - windowFirst) * rowFloats], rowFloats, dstRow);
                else
                    horizontal(sy, dstRow);
            }
            window.swap(next);
            windowFirst = t.first;
            windowCount = need;
        }
        uint8_t* d = reinterpret_cast<uint8_t*>(dst.scanLine(y));
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < need; ++k) {
                const float* p = &window[size_t(k) * rowFloats + size_t(x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * t.w[size_t(k)];
            }
            // Un-multiplying restores colour. Example: half of opaque red (255, alpha 255) and
            // half of transparent black gives red 127.5 and alpha 127.5; 255 / 127.5 = 2 brings
            // red back to 255. Fully transparent results keep their zero colour.
            if (alpha && acc[3] > 0.0f) {
                const float unmul = 255.0f / acc[3];
                for (int c = 0; c < 3; ++c)
                    acc[c] *= unmul;
            }
            for (int c = 0; c < 4; ++c)
                d[size_t(x) * 4 + size_t(c)] = clamp8(acc[c]);
        }
    }
    out = std::move(dst);
    return Status::Ok();
}

bool AdjustDPI(Bitmap& bmp, int& dpiX, int& dpiY, bool filtered)
{
    // Nothing to do for an empty bitmap, non-positive resolutions or resolutions that are already
    // equal.
    if (bmp.empty() || dpiX <= 0 || dpiY <= 0 || dpiX == dpiY)
        return false;
    int64_t w = bmp.width(), h = bmp.height();
    // Only the lower-resolution axis grows, with rounded integer division. Example: 100 × 100 at
    // 300 × 150 dpi: h = (30000 + 75) / 150 = 200.
    if (dpiX > dpiY)
        h = (h * dpiX + dpiY / 2) / dpiY;
    else
        w = (w * dpiY + dpiX / 2) / dpiX;
    // A refused size or a failed resize leaves the bitmap and both resolutions unchanged.
    if (!sizeAllowed(w, h))
        return false;
    Bitmap out;
    if (!Resize(bmp, int(w), int(h), filtered, out))
        return false;
    bmp = std::move(out);
    // Both resolutions end up at the higher value, matching the stretched axis.
    dpiX = dpiY = std::max(dpiX, dpiY);
    return true;
}

} // namespace imagekit
