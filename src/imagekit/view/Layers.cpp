/*
 * Wraps bitmaps as QImages without copying, and flattens a layer stack. MergeLayers paints each
 * visible layer onto a premultiplied canvas the size of layer 0, converts it back to straight
 * ARGB, and copies its rows into a new Bitmap.
 */
#include "Layers.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

namespace imagekit {

QImage WrapBitmap(const Bitmap& bmp, bool useAlpha)
{
    if (bmp.empty())
        return {};
    // The QImage shares the bitmap's memory, so it is valid only while that bitmap's pixels stay
    // where they are.
    return QImage(bmp.bits(), bmp.width(), bmp.height(), int(bmp.stride()),
                  useAlpha && bmp.hasAlpha() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

Status MergeLayers(const std::vector<Layer>& layers, bool keepAlpha, QColor background, Bitmap& out)
{
    if (layers.empty() || layers.front().bitmap.empty())
        return Status::Error("merge layers: no base layer");
    const Layer& base = layers.front();
    const int w = base.bitmap.width(), h = base.bitmap.height();
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return Status::Error("merge layers: out of memory");
    if (keepAlpha) {
        canvas.fill(Qt::transparent);
    } else {
        // Forcing alpha to 255 keeps the canvas opaque, whatever alpha the colour had.
        background.setAlpha(255);
        canvas.fill(background);
    }
    {
        QPainter p(&canvas);
        for (const Layer& layer : layers) {
            if (!layer.visible || layer.bitmap.empty())
                continue;
            p.setOpacity(std::clamp(layer.opacity, 0.0, 1.0));
            // Positions are relative to layer 0: with the base at (10,0), a layer at (10,5) lands
            // at (0,5).
            p.drawImage(layer.pos - base.pos, WrapBitmap(layer.bitmap, true));
        }
    }
    canvas = canvas.convertToFormat(QImage::Format_ARGB32);

    Bitmap result;
    if (Status s = result.allocate(w, h, false); !s)
        return s;
    bool translucent = false;
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(canvas.constScanLine(y));
        uint32_t* dst = result.scanLine(y);
        std::memcpy(dst, src, size_t(w) * 4);
        // Scanning stops after the first non-opaque pixel. Without keepAlpha the result is never
        // flagged translucent.
        if (keepAlpha && !translucent)
            translucent = std::any_of(dst, dst + w, [](uint32_t px) { return (px >> 24) != 0xFF; });
    }
    result.setHasAlpha(translucent);
    // On any earlier error, out is left untouched.
    out = std::move(result);
    return Status::Ok();
}

} // namespace imagekit
