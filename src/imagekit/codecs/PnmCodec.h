#pragma once
// Netpbm images, read by our own small parser: PBM, PGM and PPM in their
// plain (ASCII) and raw forms (P1 to P6), and PAM (P7) with grey, RGB and
// alpha tuples. Samples up to 16 bits are rounded to 8.
#include "../Codec.h"

namespace imagekit {

class PnmCodec : public Codec {
public:
    int fileType() const override { return FileType::PXM; }
    const char* name() const override { return "PNM"; }
    const char* extensions() const override { return "pbm;pgm;ppm;pnm"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
