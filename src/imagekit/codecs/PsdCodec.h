#pragma once
// Adobe Photoshop PSD and PSB, read by our own parser: bitmap, grey, indexed,
// RGB and CMYK at 1, 8 or 16 bits; the merged picture (raw or PackBits) and,
// on request, the layers. Files saved without a merged picture show their
// visible layers composed over transparency.
#include "../Codec.h"

namespace imagekit {

class PsdCodec : public Codec {
public:
    int fileType() const override { return FileType::PSD; }
    const char* name() const override { return "PSD"; }
    const char* extensions() const override { return "psd;psb"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
