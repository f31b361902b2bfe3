/*
 * Loads an image by opening a Source, sniffing its head to pick a codec, decoding into a Bitmap,
 * then reading EXIF, converting colour, correcting DPI and applying EXIF orientation, in that
 * order. Results land in the public Params, whose information fields are reset before each load
 * while the request fields persist. Failures return false with an empty bitmap and a message in
 * lastError_. OpenFrames returns the codec's own animation or a PagedFrameStream that reloads one
 * page per frame.
 */
#include "ImageIO.h"

#include "FormatRegistry.h"
#include "Globals.h"
#include "color/ColorManagement.h"
#include "metadata/Exif.h"
#include "proc/Resample.h"

#include <exception>
#include <utility>

namespace imagekit {

void IOParams::ResetInfo()
{
    // A default-built copy supplies the defaults that are not zero or empty, such as GIF_LoopCount
    // and EXIF_Flash at -1. Request fields, including Width, Height and ImageIndex, are left as
    // they are.
    IOParams fresh;
    FileName.clear();
    FileType = fresh.FileType;
    ImageCount = fresh.ImageCount;
    OriginalWidth = OriginalHeight = 0;
    BitsPerSample = SamplesPerPixel = 0;
    DpiX = DpiY = 0;
    EXIF_Orientation = 0;
    HEIF_ExifOrientation = 0;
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
    GIF_Delays.clear();
    GIF_LoopCount = fresh.GIF_LoopCount;
    TIFF_Compression = 0;
    PSD_HasMergedImage = false;
    PSD_Layers.reset();
    RAW_Camera.clear();
    EXIF_HasEXIFData = fresh.EXIF_HasEXIFData;
    EXIF_Make.clear();
    EXIF_Model.clear();
    EXIF_Software.clear();
    EXIF_Artist.clear();
    EXIF_Copyright.clear();
    EXIF_ImageDescription.clear();
    EXIF_DateTime.clear();
    EXIF_DateTimeOriginal.clear();
    EXIF_DateTimeDigitized.clear();
    EXIF_UserComment.clear();
    EXIF_UserCommentCode.clear();
    EXIF_ExifVersion.clear();
    EXIF_InteropIndex.clear();
    EXIF_ExposureTime = fresh.EXIF_ExposureTime;
    EXIF_FNumber = fresh.EXIF_FNumber;
    EXIF_ISOSpeedRatings = fresh.EXIF_ISOSpeedRatings;
    EXIF_FocalLength = fresh.EXIF_FocalLength;
    EXIF_Flash = fresh.EXIF_Flash;
    EXIF_XResolution = fresh.EXIF_XResolution;
    EXIF_YResolution = fresh.EXIF_YResolution;
    EXIF_ResolutionUnit = fresh.EXIF_ResolutionUnit;
    EXIF_HasGPS = fresh.EXIF_HasGPS;
    EXIF_GPSLatitude = fresh.EXIF_GPSLatitude;
    EXIF_GPSLongitude = fresh.EXIF_GPSLongitude;
    EXIF_HasGPSAltitude = fresh.EXIF_HasGPSAltitude;
    EXIF_GPSAltitude = fresh.EXIF_GPSAltitude;
    EXIF_HasThumbnail = fresh.EXIF_HasThumbnail;
    ICC_Applied = fresh.ICC_Applied;
    DICOM_Tags.clear();
    PDF_FileVersion.clear();
    PDF_Title.clear();
    PDF_Author.clear();
    PDF_Subject.clear();
    PDF_Keywords.clear();
    PDF_Creator.clear();
    PDF_Producer.clear();
    PDF_CreationDate.clear();
    PDF_ModDate.clear();
}

bool ImageIO::LoadFromFileAuto(const std::string& fileName, Bitmap& out)
{
    std::unique_ptr<Source> src;
    Status st = Source::openFile(fileName, src);
    if (!st) {
        // LoadFromSource is never reached on this path, so its reset and FileName assignment are
        // done here.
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
        // Only the first kSniffBytes are read for detection; the codec then reads what it needs
        // from the same Source.
        ByteView head = src.head(FormatRegistry::kSniffBytes);
        Codec* codec = FormatRegistry::instance().bySniff(head);
        if (!codec) {
            lastError_ = "unknown or unsupported image format: " + src.name();
            return false;
        }
        Params.FileType = codec->fileType();
        Status st = codec->readImage(src, out, Params);
        // A codec that reports success without pixels still fails the load, with a message naming
        // the codec.
        if (!st || out.empty()) {
            out.clear();
            lastError_ = st ? codec->name() + std::string(": no image decoded from ") + src.name()
                            : st.message();
            return false;
        }
        // Metadata and colour: a bad EXIF block or ICC profile never fails the load.
        if (!Params.EXIF_Data.empty())
            (void)ReadExifInfo(Params);
        if (GlobalSettings().EnableCMS && !Params.ICC_Data.empty())
            Params.ICC_Applied = ApplyICCProfile(out, ByteView{Params.ICC_Data.data(), Params.ICC_Data.size()}).ok();
        // This runs before orientation, so DpiX and DpiY still match the stored pixel axes.
        if (AutoAdjustDPI)
            AdjustDPI(out);
        const bool orient = Params.EnableAdjustOrientation &&
                            (Params.FileType != FileType::JPEG || Params.JPEG_EnableAdjustOrientation);
        if (orient && Params.EXIF_Orientation >= 2 && Params.EXIF_Orientation <= 8) {
            out.applyExifOrientation(Params.EXIF_Orientation);
            // Orientations 5 to 8 swap the axes: a 4000 x 3000 picture tagged 6 becomes 3000 x
            // 4000, so the original size and the resolutions are swapped to describe the upright
            // picture.
            if (Params.EXIF_Orientation >= 5) {
                std::swap(Params.OriginalWidth, Params.OriginalHeight);
                std::swap(Params.DpiX, Params.DpiY);
            }
        }
        Params.Width = out.width();
        Params.Height = out.height();
        return true;
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught ahead of std::exception, from which it derives; both paths end by
        // clearing the bitmap below.
        lastError_ = "out of memory loading " + src.name();
    } catch (const std::exception& e) {
        lastError_ = std::string(e.what()) + " loading " + src.name();
    }
    out.clear();
    return false;
}

namespace {

// Pages through a file by loading each image in turn.
class PagedFrameStream : public FrameStream {
public:
    // Every page stays on screen for the same fixed time.
    static constexpr int kPageDelayMs = 100;

    // io_ is a copy of the caller's ImageIO, so paging changes only its own Params. current_
    // starts at the caller's ImageIndex, so the first next() yields the page after it.
    PagedFrameStream(const ImageIO& io, std::string fileName, int count)
        : io_(io), fileName_(std::move(fileName)), count_(count), current_(io.Params.ImageIndex)
    {
    }

    int frameCount() const override { return count_; }

    Status next(Bitmap& out, int& index, int& delayMs) override
    {
        // Wraps to 0 past the last page or from a negative start: with count 3 and a start of 0,
        // the pages go 1, 2, 0, 1.
        current_ = current_ + 1 >= count_ || current_ < 0 ? 0 : current_ + 1;
        io_.Params.ImageIndex = current_;
        // Reopens and fully reloads the file for every frame. On failure current_ has already
        // moved on, so the next call tries the following page.
        if (!io_.LoadFromFileAuto(fileName_, out))
            return Status::Error(io_.lastError());
        index = current_;
        delayMs = kPageDelayMs;
        return Status::Ok();
    }

private:
    ImageIO io_;
    std::string fileName_;
    int count_;
    int current_;
};

} // namespace

bool ImageIO::OpenFrames(const std::string& fileName, std::unique_ptr<FrameStream>& out)
{
    out.reset();
    lastError_.clear();
    try {
        std::unique_ptr<Source> src;
        Status st = Source::openFile(fileName, src);
        if (!st) {
            lastError_ = st.message();
            return false;
        }
        ByteView head = src->head(FormatRegistry::kSniffBytes);
        Codec* codec = FormatRegistry::instance().bySniff(head);
        if (!codec) {
            lastError_ = "unknown or unsupported image format: " + fileName;
            return false;
        }
        st = codec->openFrames(*src, Params, out);
        if (!st) {
            out.reset();
            lastError_ = st.message();
            return false;
        }
        if (!out) {
            // The header is read into a copy with ImageIndex 0, so the caller's Params keeps its
            // request and information.
            IOParams header = Params;
            header.ImageIndex = 0;
            st = codec->readHeader(*src, header);
            if (!st) {
                lastError_ = st.message();
                return false;
            }
            if (header.ImageCount < 2) {
                lastError_ = fileName + " holds a single image";
                return false;
            }
            // This copies the object, so later changes to Params or to the DPI options do not
            // reach the stream.
            out = std::make_unique<PagedFrameStream>(*this, fileName, header.ImageCount);
        }
        return true;
    } catch (const std::bad_alloc&) {
        lastError_ = "out of memory opening the frames of " + fileName;
    } catch (const std::exception& e) {
        lastError_ = std::string(e.what()) + " opening the frames of " + fileName;
    }
    out.reset();
    return false;
}

bool ImageIO::AdjustDPI(Bitmap& bmp)
{
    // The call is qualified so it reaches the free function rather than this member of the same
    // name.
    return imagekit::AdjustDPI(bmp, Params.DpiX, Params.DpiY, FilteredAdjustDPI);
}

} // namespace imagekit
