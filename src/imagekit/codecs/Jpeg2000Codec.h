#pragma once
// JPEG 2000 through OpenJPEG, both the JP2 container and bare codestreams:
// reduced-resolution decoding (a screen-sized picture from a large file
// without decoding every wavelet level), grey, RGB, sub-sampled YCC and alpha
// components of 1 to 31 bits, and the container's ICC profile.
#include "../Codec.h"

namespace imagekit {

class Jpeg2000Codec : public Codec {
public:
    // One reader for both: a bare codestream sets params.FileType to J2K.
    int fileType() const override { return FileType::JP2; }
    const char* name() const override { return "JPEG 2000"; }
    const char* extensions() const override { return "jp2;j2k;j2c;jpc;jpx;jpf"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

// The number of resolution levels dropped (each halves both sides) when an
// image of the given size with `resolutionLevels` levels is loaded with these
// parameters. JPEG_Scale Half/Quarter/Eighth ask for 1/2/3 levels; AutoCalc
// with a requested Width x Height picks the most levels whose result is
// still at least as large as the image fitted into that box. Never more than
// resolutionLevels - 1.
int jpeg2000ReductionLevel(const IOParams& params, int imageWidth, int imageHeight, int resolutionLevels);

} // namespace imagekit
