#pragma once
// PNG through libpng: every colour type and bit depth to 8-bit ARGB (16-bit
// samples rounded, tRNS turned into alpha, Adam7 de-interlaced), with the
// resolution, ICC profile, text chunks and eXIf block, and writing.
#include "../Codec.h"

namespace imagekit {

class PngCodec : public Codec {
public:
    int fileType() const override { return FileType::PNG; }
    const char* name() const override { return "PNG"; }
    const char* extensions() const override { return "png"; }
    bool sniff(ByteView head) const override;
    // Without decoding the image data, chunks that follow it (text written
    // after IDAT) are not seen; readImage reports them.
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
    bool canWrite() const override { return true; }
    // 8-bit RGB, or RGBA when the bitmap has alpha, with the resolution and
    // ICC profile of params.
    [[nodiscard]] Status write(const std::string& path, const Bitmap& bmp, const IOParams& params) override;
};

} // namespace imagekit
