#pragma once
// Truevision TGA, read by our own small parser: colour-mapped, true-colour
// and grey images, raw or RLE, 8 to 32 bits, any origin corner. The image ID
// field becomes params.TGA_Descriptor. TGA has no magic number, so the sniff
// accepts only a strictly plausible header.
#include "../Codec.h"

namespace imagekit {

class TgaCodec : public Codec {
public:
    int fileType() const override { return FileType::TGA; }
    const char* name() const override { return "TGA"; }
    const char* extensions() const override { return "tga;vda;icb;vst"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    // Alpha comes from 32-bit pixels, 16-bit pixels whose descriptor names an
    // attribute bit, and grey+alpha pixels; an alpha channel that is zero
    // everywhere is ignored.
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
