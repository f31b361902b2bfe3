#pragma once
// JPEG through libjpeg-turbo: DCT-scaled decoding (a screen-sized picture from
// a large file without decoding it in full), CMYK and YCCK converted to RGB,
// the APPn/COM markers and the metadata blocks they carry, and writing.
#include "../Codec.h"

namespace imagekit {

class JpegCodec : public Codec {
public:
    int fileType() const override { return FileType::JPEG; }
    const char* name() const override { return "JPEG"; }
    const char* extensions() const override { return "jpg;jpeg;jpe;jif;jfif"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
    bool canWrite() const override { return true; }
    // Baseline (or progressive when params.JPEG_Progressive) at
    // params.JPEG_Quality, with the resolution and ICC profile of params. The
    // alpha channel is dropped.
    [[nodiscard]] Status write(const std::string& path, const Bitmap& bmp, const IOParams& params) override;
};

// The DCT scale denominator (1, 2, 4 or 8) that a load with these parameters
// uses for an image of the given size. AutoCalc picks the smallest scale whose
// result is still at least as large as the image fitted into Width x Height.
int jpegScaleDenominator(const IOParams& params, int imageWidth, int imageHeight);

} // namespace imagekit
