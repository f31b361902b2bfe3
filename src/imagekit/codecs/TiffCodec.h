#pragma once
// TIFF through libtiff: one page (directory) of a multi-page file, in strips
// or tiles, 1 to 16 bits per sample, grey, palette, RGB, CMYK and JPEG-coded
// YCbCr with straight or premultiplied alpha, 16-bit samples rounded to 8;
// rarer layouts go through libtiff's RGBA reader. Resolution, orientation,
// the text tags and the ICC, XMP, IPTC and EXIF blocks are reported.
#include "../Codec.h"

namespace imagekit {

class TiffCodec : public Codec {
public:
    int fileType() const override { return FileType::TIFF; }
    const char* name() const override { return "TIFF"; }
    const char* extensions() const override { return "tif;tiff"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
