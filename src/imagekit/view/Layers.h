#pragma once
// Layers of the image view: bitmaps stacked in order over layer 0, each at a
// position in layer 0's pixel grid, with an opacity and a visibility.
#include "imagekit/Bitmap.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <vector>

namespace imagekit {

struct Layer {
    Bitmap bitmap;
    QPoint pos;            // top-left in layer 0's pixels
    double opacity = 1;    // 0..1, over the layer's own alpha
    bool visible = true;
    QString name;
};

// A QImage over the bitmap's pixels (no copy); opaque when useAlpha is false
// or the bitmap has no alpha channel.
QImage WrapBitmap(const Bitmap& bmp, bool useAlpha);

// Composites the visible layers in order (normal blend, each with its
// opacity) on layer 0's rectangle. keepAlpha: uncovered and translucent parts
// stay transparent and out gets an alpha channel if any pixel is not opaque;
// otherwise everything lands on the opaque background colour.
Status MergeLayers(const std::vector<Layer>& layers, bool keepAlpha, QColor background, Bitmap& out);

} // namespace imagekit
