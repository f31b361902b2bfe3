#pragma once
// PDF pages through the optional renderer pixmere-pdf.so (Poppler), loaded on
// first use from the folder of the module that holds this code. One page per
// load (ImageIndex) at PDFWantedDPI, on white; the document information
// goes to the PDF_ parameters.
#include "../Codec.h"

#include <string>

namespace imagekit {

class PdfCodec : public Codec {
public:
    int fileType() const override { return FileType::PDF; }
    const char* name() const override { return "PDF"; }
    const char* extensions() const override { return "pdf"; }
    bool sniff(ByteView head) const override;
    // The page size of ImageIndex at PDFWantedDPI, the page count and the
    // document information, without rendering.
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;

    // True when the renderer is loaded (the first call tries to load it).
    static bool available();
    // Loads the renderer from `path` instead of the module's folder (empty:
    // back to the default) and forgets the earlier outcome, so the next use
    // tries again. A path that does not exist makes the renderer missing.
    static void SetLibraryPath(const std::string& path);
    // The file the renderer is (or would be) loaded from.
    static std::string LibraryPath();

    static constexpr int kMinDPI = 10;
    static constexpr int kMaxDPI = 2400;
};

} // namespace imagekit
