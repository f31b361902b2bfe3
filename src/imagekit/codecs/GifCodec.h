#pragma once
// GIF through giflib: every frame of an animation, composed on the logical
// screen with the frame disposal rules (or, with GIF_RAWLoad, the frame as
// stored), the transparent colour as alpha, frame delays, comments and the
// loop count. Only the frames up to the requested one are decoded; the rest
// of the file is walked without decompressing it, to count the frames.
#include "../Codec.h"

namespace imagekit {

class GifCodec : public Codec {
public:
    int fileType() const override { return FileType::GIF; }
    const char* name() const override { return "GIF"; }
    const char* extensions() const override { return "gif"; }
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
    [[nodiscard]] Status openFrames(Source& src, const IOParams& params, std::unique_ptr<FrameStream>& out) override;
};

} // namespace imagekit
