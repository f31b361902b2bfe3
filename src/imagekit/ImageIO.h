#pragma once
// The input/output object of a view: loads files into a Bitmap with the
// parameters in Params, detecting the format from the content.
#include "Bitmap.h"
#include "Codec.h"
#include "IOParams.h"
#include "Source.h"

#include <memory>
#include <string>

namespace imagekit {

class ImageIO {
public:
    IOParams Params;

    // Stretch pictures with unequal horizontal and vertical resolution while
    // loading, smoothly when FilteredAdjustDPI is set.
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;

    // The same correction on an already loaded bitmap; true when it changed.
    bool AdjustDPI(Bitmap& bmp);

    // Detects the format from the content, decodes Params.ImageIndex with the
    // request fields of Params, applies the EXIF orientation when enabled and
    // fills the information fields. False and an empty bitmap on any failure;
    // lastError() then says why.
    bool LoadFromFileAuto(const std::string& fileName, Bitmap& out);
    bool LoadFromSource(Source& src, Bitmap& out);

    // Frames of a multi-image file for playback, continuing after
    // Params.ImageIndex. Animated formats compose their own frames; any other
    // file with several images is paged through with this object's options.
    bool OpenFrames(const std::string& fileName, std::unique_ptr<FrameStream>& out);

    const std::string& lastError() const { return lastError_; }

private:
    std::string lastError_;
};

} // namespace imagekit
