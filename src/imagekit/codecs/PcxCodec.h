#pragma once
// ZSoft PCX, read by our own small parser: 1-bit mono, 16 colours (one
// 4-bit plane or four 1-bit EGA planes), 256 colours with the palette at the
// end of the file, and 24-bit RGB in three planes; RLE or raw.
#include "../Codec.h"

namespace imagekit {

class PcxCodec : public Codec {
public:
    int fileType() const override { return FileType::PCX; }
    const char* name() const override { return "PCX"; }
    const char* extensions() const override { return "pcx"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
