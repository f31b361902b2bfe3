#pragma once
// Camera RAW through LibRaw (thread-safe build, decoding from memory). The
// request fields choose what is shown: the demosaiced sensor data at full or
// half size, the small EXIF-style thumbnail, or the largest embedded preview
// (only when it is big enough, optionally DCT-scaled towards the wanted size).
// Orientation is reported in EXIF_Orientation and applied by ImageIO, never by
// LibRaw. LibRaw is the only engine: the legacy engine setting decodes the
// same way.
#include "../Codec.h"

namespace imagekit {

class RawCodec : public Codec {
public:
    int fileType() const override { return FileType::RAW; }
    const char* name() const override { return "Camera RAW"; }
    const char* extensions() const override
    {
        return "dng;crw;cr2;cr3;nef;nrw;orf;arw;dcr;mrw;pef;raf;srf;sr2;x3f;mef;srw;3fr;mdc;rw2;erf;mos;kdc;raw";
    }
    // Non-TIFF RAWs by signature; TIFF-structured ones by IFD0 (DNGVersion,
    // Canon's "CR" mark, or a camera maker's Make on a layout no plain TIFF
    // writer produces). Needs IFD0 within the sniffed head.
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
