#pragma once
// JPEG XR (HD Photo) through jxrlib: every pixel format jxrlib can convert to
// 8-bit RGB, grey or RGBA, with the resolution, ICC profile and XMP packet.
// jxrlib trusts its input: the container and the codestream header are
// checked here (sizes, offsets, signature) before the library sees the file,
// and the pixels are decoded in a child process, because damaged entropy-coded
// data makes jxrlib itself crash or write out of bounds.
#include "../Codec.h"

namespace imagekit {

class JxrCodec : public Codec {
public:
    int fileType() const override { return FileType::HDP; }
    const char* name() const override { return "JPEG XR"; }
    const char* extensions() const override { return "jxr;wdp;hdp;wmp"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
