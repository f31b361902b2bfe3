#pragma once
// The input/output object of a view: loads files into a Bitmap with the
// parameters in Params, detecting the format from the content.
#include "Bitmap.h"
#include "IOParams.h"
#include "Source.h"

#include <string>

namespace imagekit {

class ImageIO {
public:
    IOParams Params;

    // Detects the format from the content, decodes Params.ImageIndex with the
    // request fields of Params, applies the EXIF orientation when enabled and
    // fills the information fields. False and an empty bitmap on any failure;
    // lastError() then says why.
    bool LoadFromFileAuto(const std::string& fileName, Bitmap& out);
    bool LoadFromSource(Source& src, Bitmap& out);

    const std::string& lastError() const { return lastError_; }

private:
    std::string lastError_;
};

} // namespace imagekit
