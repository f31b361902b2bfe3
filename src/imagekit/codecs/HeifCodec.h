#pragma once
// HEIF and AVIF through libheif: the primary image or another top-level image,
// with alpha, the EXIF block, ICC profile and XMP packet. libheif applies the
// container's rotation and mirroring itself, so the EXIF orientation is not
// applied again: EXIF_Orientation stays 0, the block's own Orientation is
// rewritten to 1 in EXIF_Data (as libheif's writer does) and the value the
// file carried is kept in HEIF_ExifOrientation.
#include "../Codec.h"

namespace imagekit {

class HeifCodec : public Codec {
public:
    int fileType() const override { return FileType::HEIF; }
    const char* name() const override { return "HEIF"; }
    const char* extensions() const override { return "heic;heif;hif;avif"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

// Whether the libheif of this system has a decoder for AV1 (AVIF) images;
// HEVC comes with Debian's libheif through libde265.
bool heifCanDecodeAv1();

} // namespace imagekit
