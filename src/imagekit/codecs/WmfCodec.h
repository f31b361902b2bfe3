#pragma once
// Windows Metafile, rendered by libwmf's gd device (through an in-memory PNG)
// into an RGB bitmap. The size comes from the placeable header (or the
// picture's bounding box) at 72 dpi, scaled down so the larger side stays
// within MaxImageEMFSize. libwmf needs the URW base 35 fonts at run time.
#include "../Codec.h"

namespace imagekit {

class WmfCodec : public Codec {
public:
    int fileType() const override { return FileType::WMF; }
    const char* name() const override { return "WMF"; }
    const char* extensions() const override { return "wmf"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
