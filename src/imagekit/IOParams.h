#pragma once
// Per-file parameters: what the caller asks of a load (requested size, JPEG
// scale, orientation, camera RAW options, ...) and what the codec found in the
// file (type, page count, original size, bit depth, resolution, metadata).
// Member names follow the viewer's vocabulary so the loading code reads
// straight onto them.
#include "Bitmap.h"

#include <cstdint>
#include <memory>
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

// One data element of a DICOM file, in file order; the elements of sequence
// items follow their sequence with depth + 1.
struct DicomTag {
    std::string tag;               // "(0010,0010)", upper-case hexadecimal
    std::string description;       // dictionary name, e.g. "PatientName"; empty when unknown
    std::string vr;                // value representation, e.g. "PN"
    std::string value;             // UTF-8 text, long values cut; binary data as "(N bytes)"
    int depth = 0;
    bool retired = false;          // no longer part of the standard
};

// One layer of a Photoshop file, placed on the canvas at (left, top); its
// bitmap carries the layer's own transparency, not yet its opacity.
struct PsdLayer {
    Bitmap bitmap;
    int left = 0;
    int top = 0;
    double opacity = 1.0;          // 0..1
    bool visible = true;
    std::string name;              // UTF-8
    std::string blendMode;         // four-character key, e.g. "norm", "mul "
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
    int HEIF_ExifOrientation = 0;  // orientation in a HEIF file's EXIF block, already shown by the container transforms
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
    std::vector<int> GIF_Delays;   // every frame's delay, hundredths of a second
    int GIF_LoopCount = -1;        // NETSCAPE2.0 repeat count (0 = forever); -1 when the file has none
    int TIFF_Compression = 0;      // Compression tag of the loaded page (1 none, 5 LZW, 7 JPEG, ...)
    bool PSD_HasMergedImage = false;
    // With PSD_LoadLayers and a file that has layers: element 0 stands for the
    // image the load returned (the merged picture; its bitmap is left empty),
    // 1..n are the file's layers with pixels, bottom to top.
    std::shared_ptr<const std::vector<PsdLayer>> PSD_Layers;
    std::string RAW_Camera;

    // Common EXIF values, read from EXIF_Data after every load. Texts are
    // UTF-8 and empty when absent; numbers are 0 when absent unless noted.
    bool EXIF_HasEXIFData = false;        // EXIF_Data held a readable block
    std::string EXIF_Make;
    std::string EXIF_Model;
    std::string EXIF_Software;
    std::string EXIF_Artist;
    std::string EXIF_Copyright;
    std::string EXIF_ImageDescription;
    std::string EXIF_DateTime;            // as stored: "YYYY:MM:DD HH:MM:SS"
    std::string EXIF_DateTimeOriginal;
    std::string EXIF_DateTimeDigitized;
    std::string EXIF_UserComment;         // decoded from its character code
    std::string EXIF_UserCommentCode;     // "ASCII", "UNICODE", "JIS", or empty when undefined
    std::string EXIF_ExifVersion;         // "0232"
    std::string EXIF_InteropIndex;        // "R98"
    double EXIF_ExposureTime = 0;         // seconds
    double EXIF_FNumber = 0;
    int EXIF_ISOSpeedRatings = 0;
    double EXIF_FocalLength = 0;          // millimetres
    int EXIF_Flash = -1;                  // the stored bit field; -1 when absent
    double EXIF_XResolution = 0;
    double EXIF_YResolution = 0;
    int EXIF_ResolutionUnit = 0;          // 1 none, 2 inch, 3 cm; 0 when absent
    bool EXIF_HasGPS = false;             // latitude and longitude both valid
    double EXIF_GPSLatitude = 0;          // decimal degrees, south negative
    double EXIF_GPSLongitude = 0;         // decimal degrees, west negative
    bool EXIF_HasGPSAltitude = false;
    double EXIF_GPSAltitude = 0;          // metres, below sea level negative
    bool EXIF_HasThumbnail = false;
    bool ICC_Applied = false;             // the pixels were converted from ICC_Data to sRGB
    std::vector<DicomTag> DICOM_Tags;     // file meta information, then the data set
    std::string PDF_FileVersion;          // "1.7"
    std::string PDF_Title;                // document information, UTF-8
    std::string PDF_Author;
    std::string PDF_Subject;
    std::string PDF_Keywords;
    std::string PDF_Creator;
    std::string PDF_Producer;
    std::string PDF_CreationDate;         // as stored: "D:YYYYMMDDHHmmSSOHH'mm'"
    std::string PDF_ModDate;

    // Restores every request field to its default and clears the information.
    void SetDefaultParams() { *this = IOParams(); }
    // Clears what a previous load found, keeping the request fields.
    void ResetInfo();
};

// How long a GIF frame stays on screen. Delays of 0 or 1 hundredth are shown
// at 100 ms, as web browsers do: files with them expect it.
inline int GifFrameDelayMs(int hundredths)
{
    return hundredths <= 1 ? 100 : hundredths * 10;
}

} // namespace imagekit
