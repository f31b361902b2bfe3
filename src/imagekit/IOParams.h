#pragma once
// Per-file parameters: what the caller asks of a load (requested size, JPEG
// scale, orientation, camera RAW options, ...) and what the codec found in the
// file (type, page count, original size, bit depth, resolution, metadata).
// Member names follow the viewer's vocabulary so the loading code reads
// straight onto them.
#include <cstdint>
#include <string>
#include <vector>

namespace imagekit {

// The format registry's type codes. The numbers are stored and compared by the
// viewer, so they never change; new formats get new numbers.
namespace FileType {
constexpr int Unknown = 0;
constexpr int TIFF = 1;
constexpr int GIF = 2;
constexpr int JPEG = 3;
constexpr int PCX = 4;
constexpr int BMP = 5;
constexpr int ICO = 6;
constexpr int CUR = 7;
constexpr int PNG = 8;
constexpr int WMF = 9;
constexpr int EMF = 10;
constexpr int TGA = 11;
constexpr int PXM = 12;   // PBM, PGM, PPM
constexpr int JP2 = 13;
constexpr int J2K = 14;
constexpr int PDF = 18;
constexpr int RAW = 20;   // camera RAW
constexpr int PSD = 24;
constexpr int DICOM = 28;
constexpr int HDP = 29;   // JPEG XR
constexpr int SVG = 31;
constexpr int PCD = 32;
constexpr int HEIF = 33;
constexpr int WEBP = 34;
constexpr int AAI = 11000;
constexpr int WEBP_FREEIMAGE = 11001;
} // namespace FileType

enum class JpegScale { FullSize, Half, Quarter, Eighth, AutoCalc };
enum class JpegDCTMethod { ISLOW, IFAST, FLOAT };
enum class RawEmbeddedJpegLoading { Default, Scaled };

struct JpegMarker {
    int code = 0;                  // marker code, e.g. 254 for COM, 0xE1 for APP1
    std::vector<uint8_t> data;     // payload without the length bytes
};

struct IOParams {
    // ---- request (set before a load) ----
    int Width = 0;                 // requested size for reduced decoding; after a load, the loaded size
    int Height = 0;
    int ImageIndex = 0;            // page / frame to load
    bool GetThumbnail = false;
    bool EnableAdjustOrientation = true;
    bool JPEG_EnableAdjustOrientation = true;
    JpegScale JPEG_Scale = JpegScale::AutoCalc;
    JpegDCTMethod JPEG_DCTMethod = JpegDCTMethod::ISLOW;
    int JPEG_Quality = 95;         // 1..100, used when writing
    bool BMP_HandleTransparency = true;
    bool RAW_HalfSize = false;
    bool RAW_GetExifThumbnail = false;
    bool RAW_GetEmbeddedJpeg = false;
    RawEmbeddedJpegLoading RAW_EmbeddedJpegLoading = RawEmbeddedJpegLoading::Default;
    int RAW_EmbeddedJpegMinWidth = 300;
    int RAW_EmbeddedJpegMinHeight = 300;
    bool RAW_UseCameraWB = false;
    bool RAW_UseAutoWB = false;
    bool RAW_AutoAdjustColors = false;
    bool PSD_LoadLayers = false;
    int PDFWantedDPI = 72;
    bool GIF_RAWLoad = false;      // frames as stored, without composing

    // ---- information (filled by the codec) ----
    std::string FileName;
    int FileType = FileType::Unknown;
    int ImageCount = 0;
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int BitsPerSample = 0;
    int SamplesPerPixel = 0;
    int DpiX = 0;
    int DpiY = 0;

    int EXIF_Orientation = 0;      // 0 when the file has none
    std::vector<uint8_t> EXIF_Data;   // TIFF-structured EXIF block ("Exif\0\0" stripped)
    std::vector<uint8_t> ICC_Data;    // ICC profile
    std::string XMP_Data;             // XMP packet
    std::vector<uint8_t> IPTC_Data;   // IPTC-IIM records

    bool JPEG_Progressive = false;
    std::vector<JpegMarker> JPEG_MarkerList;   // APPn and COM markers in file order
    std::vector<std::string> PNG_TextKeys;
    std::vector<std::string> PNG_TextValues;
    std::string TGA_Descriptor;
    std::string TIFF_ImageDescription;
    std::string TIFF_DocumentName;
    std::string TIFF_PageName;
    std::vector<std::string> GIF_Comments;
    int GIF_ImageCount = 0;
    int GIF_DelayTime = 0;         // hundredths of a second, of the loaded frame
    bool PSD_HasMergedImage = false;
    std::string RAW_Camera;

    // Restores every request field to its default and clears the information.
    void SetDefaultParams() { *this = IOParams(); }
    // Clears what a previous load found, keeping the request fields.
    void ResetInfo();
};

} // namespace imagekit
