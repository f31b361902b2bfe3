#pragma once
// Windows and OS/2 bitmaps, read by our own small parser: palette images of
// 1, 4 and 8 bits (RLE4 and RLE8 too), 16 and 32 bits with bit-field masks,
// 24 bits, bottom-up and top-down. Writes 24-bit files, or 32-bit files with
// an alpha mask when the bitmap has alpha.
#include "../Codec.h"

namespace imagekit {

class BmpCodec : public Codec {
public:
    int fileType() const override { return FileType::BMP; }
    const char* name() const override { return "BMP"; }
    const char* extensions() const override { return "bmp;dib"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    // Pixels an RLE stream leaves undefined (delta jumps, an early end of
    // line or bitmap) take the first palette colour, opaque. Runs may cover
    // the row padding, as some writers encode it; what lies past the width
    // is dropped.
    // The alpha of 16- and 32-bit files counts only when some pixel has a
    // non-zero alpha field and params.BMP_HandleTransparency is set.
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
    bool canWrite() const override { return true; }
    // BI_RGB 24-bit; with alpha, 32-bit BI_BITFIELDS with a V5 header.
    // params.DpiX/DpiY become the pixels-per-metre fields.
    [[nodiscard]] Status write(const std::string& path, const Bitmap& bmp, const IOParams& params) override;
};

} // namespace imagekit
