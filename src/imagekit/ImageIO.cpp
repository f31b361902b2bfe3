#include "ImageIO.h"

#include "FormatRegistry.h"

#include <exception>
#include <utility>

namespace imagekit {

void IOParams::ResetInfo()
{
    IOParams fresh;
    FileName.clear();
    FileType = fresh.FileType;
    ImageCount = fresh.ImageCount;
    OriginalWidth = OriginalHeight = 0;
    BitsPerSample = SamplesPerPixel = 0;
    DpiX = DpiY = 0;
    EXIF_Orientation = 0;
    EXIF_Data.clear();
    ICC_Data.clear();
    XMP_Data.clear();
    IPTC_Data.clear();
    JPEG_Progressive = false;
    JPEG_MarkerList.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    TGA_Descriptor.clear();
    TIFF_ImageDescription.clear();
    TIFF_DocumentName.clear();
    TIFF_PageName.clear();
    GIF_Comments.clear();
    GIF_ImageCount = 0;
    GIF_DelayTime = 0;
    PSD_HasMergedImage = false;
    RAW_Camera.clear();
}

bool ImageIO::LoadFromFileAuto(const std::string& fileName, Bitmap& out)
{
    std::unique_ptr<Source> src;
    Status st = Source::openFile(fileName, src);
    if (!st) {
        out.clear();
        Params.ResetInfo();
        Params.FileName = fileName;
        lastError_ = st.message();
        return false;
    }
    return LoadFromSource(*src, out);
}

bool ImageIO::LoadFromSource(Source& src, Bitmap& out)
{
    lastError_.clear();
    out.clear();
    Params.ResetInfo();
    Params.FileName = src.name();
    try {
        ByteView head = src.head(FormatRegistry::kSniffBytes);
        Codec* codec = FormatRegistry::instance().bySniff(head);
        if (!codec) {
            lastError_ = "unknown or unsupported image format: " + src.name();
            return false;
        }
        Params.FileType = codec->fileType();
        Status st = codec->readImage(src, out, Params);
        if (!st || out.empty()) {
            out.clear();
            lastError_ = st ? codec->name() + std::string(": no image decoded from ") + src.name()
                            : st.message();
            return false;
        }
        const bool orient = Params.EnableAdjustOrientation &&
                            (Params.FileType != FileType::JPEG || Params.JPEG_EnableAdjustOrientation);
        if (orient && Params.EXIF_Orientation >= 2 && Params.EXIF_Orientation <= 8) {
            out.applyExifOrientation(Params.EXIF_Orientation);
            if (Params.EXIF_Orientation >= 5)
                std::swap(Params.OriginalWidth, Params.OriginalHeight);
        }
        Params.Width = out.width();
        Params.Height = out.height();
        return true;
    } catch (const std::bad_alloc&) {
        lastError_ = "out of memory loading " + src.name();
    } catch (const std::exception& e) {
        lastError_ = std::string(e.what()) + " loading " + src.name();
    }
    out.clear();
    return false;
}

} // namespace imagekit
