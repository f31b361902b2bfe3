/*
 * Reads camera RAW files through LibRaw, with a bounded TIFF walk of its own used for sniffing,
 * for refusing oversized sensor images before LibRaw allocates, and for finding embedded previews.
 * decode wraps a RawDecoder whose run opens the whole file as one buffer, fills IOParams from
 * LibRaw's metadata and, when an output bitmap is given, tries one preview path before falling
 * back to demosaicing the sensor data. readHeader passes no bitmap, so only the open and metadata
 * steps run. Every exception becomes a Status, and any failure leaves the output bitmap cleared.
 */
#include "RawCodec.h"

#include "ExifIfd0.h"
#include "JpegCodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <libraw/libraw.h>

namespace imagekit {
namespace {

using exif_detail::TiffReader;

// ---------------------------------------------------------------- TIFF layout
//
// A bounded walk over the IFDs of a TIFF-structured RAW: IFD0 for sniffing,
// and the whole chain plus SubIFDs to find the sensor image's claimed size and
// the previews. Every offset is checked against the bytes at hand.

enum : uint32_t {
    // Tag numbers the walk understands; readIfd skips every other tag.
    kTagNewSubFileType = 254,
    kTagWidth = 256,
    kTagHeight = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagMake = 271,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagStripByteCounts = 279,
    kTagPlanarConfig = 284,
    kTagSubIfds = 330,
    kTagJpegOffset = 513,
    kTagJpegLength = 514,
    kTagDngVersion = 50706,
};
// Photometric values that mark sensor data: such an IFD always counts as the sensor image and is
// never offered as a preview.
constexpr uint32_t kPhotometricCfa = 32803;
constexpr uint32_t kPhotometricLinearRaw = 34892;
// kAbsent marks a tag that was not present, so it can be told apart from a stored 0;
// isOrdinaryTiffImage substitutes the TIFF default of 1 for an absent compression or bit depth.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
// Caps that bound the work on damaged files: 32 IFDs in total (chain plus SubIFDs), 1024 entries
// per IFD, and 65536 strip offsets or byte counts per tag.
constexpr size_t kMaxIfds = 32;
constexpr size_t kMaxEntries = 1024;
constexpr size_t kMaxStrips = 65536;

// One decoded IFD. Width and height stay 0 when their tags are missing, samplesPerPixel and
// planarConfig default to 1, dng is set by the mere presence of the version tag, and hasMake is
// true only when the Make entry decoded as ASCII.
struct TiffIfd {
    uint32_t subFileType = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerSample = kAbsent;
    uint32_t compression = kAbsent;
    uint32_t photometric = kAbsent;
    uint32_t samplesPerPixel = 1;
    uint32_t planarConfig = 1;
    uint32_t jpegOffset = 0;
    uint32_t jpegLength = 0;
    std::vector<uint32_t> stripOffsets;
    std::vector<uint32_t> stripByteCounts;
    std::vector<uint32_t> subIfds;
    bool dng = false;
    bool hasMake = false;
    std::string make;
};

// Bytes per value of a TIFF field type, e.g. 3 (SHORT) is 2 and 5 (RATIONAL) is 8; an unknown type
// gives 0, which makes valueAt fail.
uint32_t typeSize(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// Where an entry's values are: in the entry itself when they fit in four bytes.
bool valueAt(const TiffReader& r, size_t entry, uint32_t type, uint32_t count, size_t& at)
{
    // A 64-bit product, so a count near 2^32 times 8 bytes cannot wrap; it is 0 for an unknown
    // type or a zero count.
    const uint64_t bytes = uint64_t(typeSize(type)) * count;
    if (bytes == 0)
        return false;
    // Example: two SHORTs take 4 bytes and sit in the entry at entry + 8; three SHORTs take 6, so
    // those four bytes hold an offset from the start of the TIFF data instead, which this function
    // does not range-check.
    if (bytes <= 4) {
        at = entry + 8;
        return true;
    }
    uint32_t offset = 0;
    if (!r.u32(entry + 8, offset))
        return false;
    at = offset;
    return true;
}

// SHORT or LONG values, at most `limit` of them.
bool integers(const TiffReader& r, size_t entry, size_t limit, std::vector<uint32_t>& out)
{
    // Accepts only types 3, 4 and 13 and a count from 1 to limit; out is untouched when these
    // header checks fail.
    uint32_t type = 0, count = 0;
    size_t at = 0;
    if (!r.u16(entry + 2, type) || !r.u32(entry + 4, count) || (type != 3 && type != 4 && type != 13) ||
        count == 0 || count > limit || !valueAt(r, entry, type, count, at))
        return false;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        // SHORT values lie 2 bytes apart, the 4-byte types 4 apart; any failed read clears out, so
        // a partial array is never kept.
        const bool ok = type == 3 ? r.u16(at + size_t(i) * 2, out[i]) : r.u32(at + size_t(i) * 4, out[i]);
        if (!ok) {
            out.clear();
            return false;
        }
    }
    return true;
}

// v is left as it was on failure, so the field keeps its default, e.g. kAbsent.
bool firstInteger(const TiffReader& r, size_t entry, uint32_t& v)
{
    std::vector<uint32_t> values;
    if (!integers(r, entry, 16, values))
        return false;
    v = values[0];
    return true;
}

// ASCII only, at most 256 bytes; the range is checked against data directly because the bytes are
// copied as they stand. A zero count fails in valueAt.
bool text(ByteView data, const TiffReader& r, size_t entry, std::string& out)
{
    uint32_t type = 0, count = 0;
    size_t at = 0;
    if (!r.u16(entry + 2, type) || type != 2 || !r.u32(entry + 4, count) || count > 256 ||
        !valueAt(r, entry, type, count, at) || at > data.size || data.size - at < count)
        return false;
    out.assign(reinterpret_cast<const char*>(data.data + at), count);
    // Cuts the string at its first NUL, so a padded "ABC\0\0" becomes "ABC".
    out.resize(std::strlen(out.c_str()));
    return true;
}

// Reads one IFD; false when its entry table is not inside the data.
bool readIfd(ByteView data, const TiffReader& r, uint32_t offset, TiffIfd& ifd, uint32_t& next)
{
    // An IFD with no entries or more than kMaxEntries is rejected as a whole.
    uint32_t count = 0;
    if (!r.u16(offset, count) || count == 0 || count > kMaxEntries)
        return false;
    // Two count bytes plus 12 per entry: an IFD at offset 8 with 10 entries ends at 130, and the
    // next-IFD offset is read from bytes 130 to 133.
    const size_t end = size_t(offset) + 2 + size_t(count) * 12;
    if (end > data.size)
        return false;
    // If those four bytes lie past the data, next stays 0 and the chain ends here.
    next = 0;
    (void)r.u32(end, next);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(offset) + 2 + size_t(i) * 12;
        uint32_t tag = 0;
        (void)r.u16(entry, tag);
        switch (tag) {
        case kTagNewSubFileType: (void)firstInteger(r, entry, ifd.subFileType); break;
        case kTagWidth: (void)firstInteger(r, entry, ifd.width); break;
        case kTagHeight: (void)firstInteger(r, entry, ifd.height); break;
        case kTagBitsPerSample: (void)firstInteger(r, entry, ifd.bitsPerSample); break;
        case kTagCompression: (void)firstInteger(r, entry, ifd.compression); break;
        case kTagPhotometric: (void)firstInteger(r, entry, ifd.photometric); break;
        case kTagSamplesPerPixel: (void)firstInteger(r, entry, ifd.samplesPerPixel); break;
        case kTagPlanarConfig: (void)firstInteger(r, entry, ifd.planarConfig); break;
        case kTagJpegOffset: (void)firstInteger(r, entry, ifd.jpegOffset); break;
        case kTagJpegLength: (void)firstInteger(r, entry, ifd.jpegLength); break;
        case kTagStripOffsets: (void)integers(r, entry, kMaxStrips, ifd.stripOffsets); break;
        case kTagStripByteCounts: (void)integers(r, entry, kMaxStrips, ifd.stripByteCounts); break;
        case kTagSubIfds: (void)integers(r, entry, 16, ifd.subIfds); break;
        case kTagDngVersion: ifd.dng = true; break;
        case kTagMake: ifd.hasMake = text(data, r, entry, ifd.make); break;
        default: break;
        }
    }
    return true;
}

// Accepts the little-endian "II" and big-endian "MM" headers with the magic 42 in the matching
// byte order, then reads IFD0's offset from byte 4.
bool tiffHeader(ByteView data, bool& bigEndian, uint32_t& ifd0)
{
    if (data.startsWith("II*\0", 4))
        bigEndian = false;
    else if (data.startsWith("MM\0*", 4))
        bigEndian = true;
    else
        return false;
    return TiffReader(data, bigEndian).u32(4, ifd0);
}

// IFD0 and its chain, then the SubIFDs of each (one level: RAWs keep the
// sensor data and previews there).
std::vector<TiffIfd> walkTiff(ByteView data)
{
    // seen keeps a loop from running forever: a chain 8 -> 200 -> 8 stops after two IFDs, and a
    // SubIFD offset already read is skipped.
    std::vector<TiffIfd> ifds;
    bool bigEndian = false;
    uint32_t offset = 0;
    if (!tiffHeader(data, bigEndian, offset))
        return ifds;
    const TiffReader r(data, bigEndian);
    std::set<uint32_t> seen;
    while (offset != 0 && ifds.size() < kMaxIfds && seen.insert(offset).second) {
        TiffIfd ifd;
        uint32_t next = 0;
        if (!readIfd(data, r, offset, ifd, next))
            break;
        ifds.push_back(std::move(ifd));
        offset = next;
    }
    // Only the IFDs of the main chain are searched for SubIFDs; those appended below are not
    // searched again.
    const size_t chain = ifds.size();
    for (size_t i = 0; i < chain; ++i) {
        // A copy, because push_back below may reallocate ifds and invalidate a reference to
        // ifds[i].
        const std::vector<uint32_t> subs = ifds[i].subIfds;
        for (uint32_t sub : subs) {
            TiffIfd ifd;
            uint32_t next = 0;
            if (ifds.size() < kMaxIfds && seen.insert(sub).second && readIfd(data, r, sub, ifd, next))
                ifds.push_back(std::move(ifd));
        }
    }
    return ifds;
}

// Case-insensitive prefix match, so a Make made of a listed name plus a suffix still matches; the
// cast to unsigned char keeps toupper defined for bytes above 127.
bool isCameraMaker(const std::string& make)
{
    static const char* const kMakers[] = {
        "CANON", "NIKON", "SONY", "PENTAX", "RICOH", "ASAHI", "OLYMPUS", "OM DIGITAL", "FUJIFILM",
        "PANASONIC", "LEICA", "SAMSUNG", "HASSELBLAD", "PHASE ONE", "LEAF", "MAMIYA", "KODAK",
        "EASTMAN KODAK", "MINOLTA", "KONICA MINOLTA", "SIGMA", "SINAR", "SEIKO EPSON", "NOKIA",
        "GOPRO", "DJI", "YUNEEC", "PARROT", "XIAOMI", "HUAWEI", "APPLE", "CASIO", "AGFAPHOTO",
    };
    std::string upper;
    for (char c : make)
        upper += char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* m : kMakers)
        if (upper.compare(0, std::strlen(m), m) == 0)
            return true;
    return false;
}

// What image writers make: one full-resolution grey, palette or RGB image in
// a standard compression and bit depth, without SubIFDs.
bool isOrdinaryTiffImage(const TiffIfd& ifd)
{
    // Absent compression and bit depth take the TIFF default of 1. An absent Photometric stays
    // kAbsent, which matches none of the standard values, so such an IFD is never ordinary.
    const uint32_t compression = ifd.compression == kAbsent ? 1 : ifd.compression;
    const uint32_t bps = ifd.bitsPerSample == kAbsent ? 1 : ifd.bitsPerSample;
    const bool standardCompression = compression == 1 || compression == 5 || compression == 7 ||
                                     compression == 8 || compression == 32773 || compression == 32946;
    const bool standardPhotometric = ifd.photometric <= 3 || ifd.photometric == 5 || ifd.photometric == 6;
    // A reduced-resolution flag (subFileType bit 0) or any SubIFD makes the IFD non-ordinary, so a
    // camera-made TIFF with SubIFDs is sniffed as RAW.
    return (ifd.subFileType & 1) == 0 && ifd.subIfds.empty() && standardCompression && standardPhotometric &&
           (bps == 1 || bps == 4 || bps == 8 || bps == 16 || bps == 32);
}

// Uses only the head bytes, so an IFD0 lying beyond them fails the sniff. Checks run in order:
// TIFF header, the two bytes at offset 8, a DNG version tag, then a camera Make on an IFD that is
// not an ordinary image.
bool sniffTiffRaw(ByteView head)
{
    bool bigEndian = false;
    uint32_t offset = 0;
    if (!tiffHeader(head, bigEndian, offset))
        return false;
    // Canon CR2 marks itself right after the header.
    if (head.size >= 10 && head.data[8] == 'C' && head.data[9] == 'R')
        return true;
    TiffIfd ifd0;
    uint32_t next = 0;
    if (!readIfd(head, TiffReader(head, bigEndian), offset, ifd0, next))
        return false;
    if (ifd0.dng)
        return true;
    return ifd0.hasMake && isCameraMaker(ifd0.make) && !isOrdinaryTiffImage(ifd0);
}

// Used only by open to refuse oversized files early. In DNG only the two sensor photometric values
// count; in other files any full-resolution IFD with a known depth other than 8, such as 12 or 14
// bits, counts as well.
bool isSensorImage(const TiffIfd& ifd, bool dng)
{
    if (ifd.photometric == kPhotometricCfa || ifd.photometric == kPhotometricLinearRaw)
        return true;
    // Vendor files keep their sensor data in private compressions at full size.
    return !dng && (ifd.subFileType & 1) == 0 && ifd.width > 0 && ifd.height > 0 &&
           ifd.bitsPerSample != 8 && ifd.bitsPerSample != kAbsent;
}

// A preview the TIFF structure holds: JPEG bytes, or uncompressed 8-bit RGB
// strips.
struct Preview {
    // Exactly one of jpeg or rgb is set. Sizes are capped at 2^30 so the int cast cannot go
    // negative; JPEG previews get their real size later from jpegSize. rgb points into the IFD
    // vector passed in, so that vector must stay unchanged while the preview is used.
    int width = 0;
    int height = 0;
    ByteView jpeg;
    const TiffIfd* rgb = nullptr;
};

std::vector<Preview> tiffPreviews(ByteView data, const std::vector<TiffIfd>& ifds)
{
    std::vector<Preview> previews;
    for (const TiffIfd& ifd : ifds) {
        if (ifd.photometric == kPhotometricCfa || ifd.photometric == kPhotometricLinearRaw)
            continue;
        // An absent bit depth counts as 8 here.
        const bool eightBit = ifd.bitsPerSample == 8 || ifd.bitsPerSample == kAbsent;
        Preview p;
        p.width = int(std::min<uint32_t>(ifd.width, 1u << 30));
        p.height = int(std::min<uint32_t>(ifd.height, 1u << 30));
        // Sources are tried in order: the JPEG offset and length tags, then a single-strip
        // JPEG-compressed 8-bit image, then reduced-resolution, uncompressed, interleaved 8-bit
        // RGB strips with one byte count per offset.
        if (ifd.jpegOffset > 0 && ifd.jpegLength > 0) {
            p.jpeg = data.sub(ifd.jpegOffset, ifd.jpegLength);
        } else if ((ifd.compression == 6 || ifd.compression == 7) && eightBit && ifd.stripOffsets.size() == 1 &&
                   ifd.stripByteCounts.size() == 1) {
            p.jpeg = data.sub(ifd.stripOffsets[0], ifd.stripByteCounts[0]);
        } else if (ifd.compression == 1 && ifd.photometric == 2 && ifd.bitsPerSample == 8 &&
                   ifd.samplesPerPixel == 3 && ifd.planarConfig == 1 && (ifd.subFileType & 1) &&
                   p.width > 0 && p.height > 0 && !ifd.stripOffsets.empty() &&
                   ifd.stripOffsets.size() == ifd.stripByteCounts.size()) {
            p.rgb = &ifd;
        } else {
            continue;
        }
        // RGB strip previews skip this SOI check; their strips are checked in fromRgbStrips.
        if (!p.rgb && !p.jpeg.startsWith("\xFF\xD8\xFF", 3))
            continue;   // outside the file, or not JPEG data
        previews.push_back(p);
    }
    return previews;
}

// ---------------------------------------------------------------- LibRaw

// LibRaw's default callbacks print to stderr.
void quietData(void*, const char*, const int) {}
void quietMemory(void*, const char*, const char*) {}

Status failure(const std::string& file, const std::string& message)
{
    return Status::Error("LibRaw: " + file + ": " + message);
}

Status libRawFailure(const std::string& file, int code)
{
    return failure(file, libraw_strerror(code));
}

// LibRaw's flip codes (bit 2 transpose, bit 1 vertical, bit 0 horizontal
// mirror) as EXIF orientations.
int exifOrientation(int flip)
{
    // A flip outside 0 to 7 gives 0, which largeEnough and embeddedJpeg treat as no transposition.
    static const int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? kExif[flip] : 0;
}

// Deleter, so every image LibRaw returns is freed with dcraw_clear_mem, also on early returns.
struct ProcessedImage {
    void operator()(libraw_processed_image_t* p) const noexcept { LibRaw::dcraw_clear_mem(p); }
};
using ProcessedPtr = std::unique_ptr<libraw_processed_image_t, ProcessedImage>;

// An 8-bit RGB or grey image from LibRaw; halve: average 2 x 2 blocks (for
// sensors LibRaw cannot shrink while demosaicing).
Status fromProcessed(const libraw_processed_image_t& img, bool halve, Bitmap& out, const std::string& file)
{
    // Only 8-bit bitmaps with 1 or 3 colours are accepted, matching output_bps = 8 set in open;
    // the data_size check keeps the loop inside w * h * colours bytes.
    if (img.type != LIBRAW_IMAGE_BITMAP || img.bits != 8 || (img.colors != 1 && img.colors != 3))
        return failure(file, "unexpected output image layout");
    const int w = img.width, h = img.height, ch = img.colors;
    if (uint64_t(img.data_size) < uint64_t(w) * h * ch)
        return failure(file, "short output image");
    // With halve, a 4001 x 3001 image becomes 2000 x 1500 and its last column and row are never
    // read; max(1, ...) keeps a 1-pixel-wide image 1 wide instead of 0.
    const int f = halve ? 2 : 1;
    const int ow = std::max(1, w / f), oh = std::max(1, h / f);
    Status st = out.allocate(ow, oh, false);
    if (!st)
        return st;
    for (int y = 0; y < oh; ++y) {
        uint32_t* row = out.scanLine(y);
        for (int x = 0; x < ow; ++x) {
            unsigned sum[3] = {0, 0, 0};
            int n = 0;
            // n counts only the pixels actually summed: for a 1 x 3 image halved to 1 x 1, the
            // block has two pixels and n is 2.
            for (int dy = 0; dy < f && y * f + dy < h; ++dy)
                for (int dx = 0; dx < f && x * f + dx < w; ++dx, ++n) {
                    const uint8_t* p = img.data + (size_t(y * f + dy) * w + size_t(x * f + dx)) * ch;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[ch == 3 ? c : 0];
                }
            // Rounded average: pixels 10, 11, 11 and 11 sum to 43, and (43 + 2) / 4 gives 11.
            row[x] = argb(255, uint8_t((sum[0] + n / 2) / n), uint8_t((sum[1] + n / 2) / n),
                          uint8_t((sum[2] + n / 2) / n));
        }
    }
    return Status::Ok();
}

// Concatenates strips in file order until width * height * 3 bytes are collected; bytes beyond
// that in the last strip are ignored. sizeAllowed runs first, so the reserve below stays bounded.
Status fromRgbStrips(ByteView data, const TiffIfd& ifd, Bitmap& out, const std::string& file)
{
    const size_t rowBytes = size_t(ifd.width) * 3;
    if (!sizeAllowed(ifd.width, ifd.height))
        return failure(file, "thumbnail size is outside the supported limits");
    std::vector<uint8_t> pixels;
    pixels.reserve(rowBytes * ifd.height);
    for (size_t i = 0; i < ifd.stripOffsets.size() && pixels.size() < rowBytes * ifd.height; ++i) {
        const ByteView strip = data.sub(ifd.stripOffsets[i], ifd.stripByteCounts[i]);
        // sub returning fewer bytes than the strip's byte count means the strip runs past the end
        // of the file.
        if (strip.size != ifd.stripByteCounts[i])
            return failure(file, "thumbnail strips lie outside the file");
        pixels.insert(pixels.end(), strip.data, strip.data + strip.size);
    }
    // Example: 160 x 120 needs 57600 bytes; strips totalling 57000 are refused here.
    if (pixels.size() < rowBytes * ifd.height)
        return failure(file, "thumbnail strips are too short");
    Status st = out.allocate(int(ifd.width), int(ifd.height), false);
    if (!st)
        return st;
    for (uint32_t y = 0; y < ifd.height; ++y) {
        const uint8_t* p = pixels.data() + y * rowBytes;
        uint32_t* row = out.scanLine(int(y));
        for (uint32_t x = 0; x < ifd.width; ++x, p += 3)
            row[x] = argb(255, p[0], p[1], p[2]);
    }
    return Status::Ok();
}

// Embedded JPEGs go through the JPEG codec; boxW x boxH > 0 asks for its
// DCT-scaled decoding to the smallest scale that still covers the box.
Status decodeJpeg(ByteView jpeg, const std::string& file, const IOParams& request, int boxW, int boxH, Bitmap& out)
{
    // A fresh IOParams, so only the DCT method carries over from the caller's request. The JPEG
    // bytes are copied into a memory Source of their own.
    JpegCodec codec;
    IOParams p;
    p.JPEG_DCTMethod = request.JPEG_DCTMethod;
    p.JPEG_Scale = boxW > 0 && boxH > 0 ? JpegScale::AutoCalc : JpegScale::FullSize;
    p.Width = boxW;
    p.Height = boxH;
    auto src = Source::fromMemory(std::vector<uint8_t>(jpeg.data, jpeg.data + jpeg.size), file);
    return codec.readImage(*src, out, p);
}

// Reads only the JPEG header; false when it cannot be read or reports a zero or negative size.
bool jpegSize(ByteView jpeg, int& width, int& height)
{
    JpegCodec codec;
    IOParams p;
    auto src = Source::fromMemory(std::vector<uint8_t>(jpeg.data, jpeg.data + jpeg.size));
    if (!codec.readHeader(*src, p).ok())
        return false;
    width = p.OriginalWidth;
    height = p.OriginalHeight;
    return width > 0 && height > 0;
}

// One decoder per call. The order is fixed: open reads the file and sets data_, ifds_, raw_ and
// orientation_; fillInfo needs raw_; the preview paths and decodeRaw use all of them, and
// Preview::rgb points into ifds_.
class RawDecoder {
public:
    RawDecoder(Source& src, IOParams& params) : src_(src), p_(params) {}

    Status run(Bitmap* out);

private:
    Status open();
    void fillInfo();
    Status decodeRaw(Bitmap& out);
    // Each preview path: Ok with a picture, Ok with an empty bitmap when the
    // file has nothing suitable (the caller falls back to the RAW data).
    Status embeddedJpeg(Bitmap& out);
    Status exifThumbnail(Bitmap& out);
    // On return, width and height are the thumbnail's size, and jpeg is non-empty only for a
    // readable JPEG thumbnail.
    Status libRawThumbnail(Bitmap& out, bool jpegOnly, int& width, int& height, ByteView& jpeg);
    bool largeEnough(int width, int height) const;

    Source& src_;
    IOParams& p_;
    ByteView data_;
    std::vector<TiffIfd> ifds_;
    std::unique_ptr<LibRaw> raw_;
    // An EXIF orientation from 1 to 8, or 0 when LibRaw's flip is out of range.
    int orientation_ = 0;
};

Status RawDecoder::open()
{
    Status st = src_.readAll(data_);
    if (!st)
        return st;
    // For formats that are not TIFF-structured the walk finds nothing, so the check below passes
    // and only LibRaw's own size check after open_buffer applies.
    ifds_ = walkTiff(data_);
    bool dng = false;
    for (const TiffIfd& ifd : ifds_)
        dng = dng || ifd.dng;
    // The claimed sensor size, before LibRaw allocates anything for it (its
    // own size fields are 16 bits wide and would wrap).
    for (const TiffIfd& ifd : ifds_)
        if (isSensorImage(ifd, dng) && !sizeAllowed(ifd.width, ifd.height))
            return failure(src_.name(), sizeRefusal(ifd.width, ifd.height));

    raw_ = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw_->set_dataerror_handler(quietData, nullptr);
    raw_->set_memerror_handler(quietMemory, nullptr);
    libraw_output_params_t& o = raw_->imgdata.params;
    o.user_flip = 0;                          // ImageIO rotates, once
    o.output_bps = 8;
    o.output_color = 1;                       // sRGB primaries
    o.gamm[0] = 1 / 2.4;                      // and the sRGB tone curve
    o.gamm[1] = 12.92;
    // LibRaw's half_size only shrinks Bayer data; decodeRaw halves other sensors itself.
    o.half_size = p_.RAW_HalfSize ? 1 : 0;
    o.use_camera_wb = p_.RAW_UseCameraWB ? 1 : 0;
    o.use_auto_wb = p_.RAW_UseAutoWB ? 1 : 0;
    // Inverted flag: asking for auto-adjusted colours leaves LibRaw's automatic brightening on.
    o.no_auto_bright = p_.RAW_AutoAdjustColors ? 0 : 1;
    o.bright = 1.0f;
    o.max_raw_memory_mb = unsigned(LIBRAW_MAX_ALLOC_MB_DEFAULT);
    // LibRaw's API takes a mutable pointer but only reads the buffer.
    const int rc = raw_->open_buffer(const_cast<uint8_t*>(data_.data), data_.size);
    if (rc != LIBRAW_SUCCESS)
        return libRawFailure(src_.name(), rc);
    const libraw_image_sizes_t& s = raw_->imgdata.sizes;
    // Both the full sensor area and the output area must be allowed and non-zero; the message
    // reports the sensor size.
    if (!sizeAllowed(s.raw_width, s.raw_height) || !sizeAllowed(s.width, s.height) || s.width == 0 || s.height == 0)
        return failure(src_.name(), sizeRefusal(s.raw_width, s.raw_height));
    // Set here, before largeEnough and the preview paths read it.
    orientation_ = exifOrientation(s.flip);
    return Status::Ok();
}

void RawDecoder::fillInfo()
{
    const libraw_data_t& d = raw_->imgdata;
    p_.FileType = FileType::RAW;
    p_.ImageCount = 1;
    p_.OriginalWidth = d.sizes.width;
    p_.OriginalHeight = d.sizes.height;
    // Describes the sensor decode; run lowers BitsPerSample to 8 when it returns a preview
    // instead.
    p_.BitsPerSample = 16;
    p_.SamplesPerPixel = 3;
    p_.DpiX = p_.DpiY = 0;
    p_.EXIF_Orientation = orientation_;
    // The space goes in only when a model is known: make "X" with model "Y1" gives "X Y1", with no
    // model just "X".
    p_.RAW_Camera = std::string(d.idata.make) + (d.idata.model[0] ? " " : "") + d.idata.model;
    // LibRaw parses the shooting data but keeps no EXIF block to hand on.
    p_.EXIF_Make = d.idata.make;
    p_.EXIF_Model = d.idata.model;
    p_.EXIF_Artist = d.other.artist;
    p_.EXIF_ImageDescription = d.other.desc;
    p_.EXIF_ExposureTime = d.other.shutter > 0 ? double(d.other.shutter) : 0;
    p_.EXIF_FNumber = d.other.aperture > 0 ? double(d.other.aperture) : 0;
    // Rounded to the nearest integer: 99.6 becomes 100.
    p_.EXIF_ISOSpeedRatings = d.other.iso_speed > 0 ? int(d.other.iso_speed + 0.5f) : 0;
    p_.EXIF_FocalLength = d.other.focal_len > 0 ? double(d.other.focal_len) : 0;
    // Formatted in local time in the EXIF layout; a zero timestamp or a failed conversion leaves
    // the field as it was.
    if (d.other.timestamp > 0) {
        std::tm tm{};
        const time_t t = d.other.timestamp;
        if (localtime_r(&t, &tm)) {
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
            p_.EXIF_DateTimeOriginal = buf;
        }
    }
}

bool RawDecoder::largeEnough(int width, int height) const
{
    // Orientations 5 to 8 transpose the picture, so stored sizes are swapped to compare with the
    // minimums in display orientation: stored 3000 x 2000 with orientation 6 is checked as 2000 x
    // 3000.
    if (orientation_ >= 5)
        std::swap(width, height);
    return width >= p_.RAW_EmbeddedJpegMinWidth && height >= p_.RAW_EmbeddedJpegMinHeight;
}

Status RawDecoder::libRawThumbnail(Bitmap& out, bool jpegOnly, int& width, int& height, ByteView& jpeg)
{
    // Cleared first, so zero sizes and an empty jpeg tell the caller nothing was found; a failing
    // unpack_thumb is not an error.
    width = height = 0;
    jpeg = {};
    if (raw_->unpack_thumb() != LIBRAW_SUCCESS)
        return Status::Ok();
    const libraw_thumbnail_t& t = raw_->imgdata.thumbnail;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0) {
        jpeg = ByteView{reinterpret_cast<const uint8_t*>(t.thumb), t.tlength};
        // A JPEG whose header cannot be read is dropped, so callers see no preview.
        if (!jpegSize(jpeg, width, height))
            jpeg = {};
        return Status::Ok();
    }
    // Bitmap thumbnails are converted only when the caller accepts non-JPEG output.
    if (jpegOnly || t.tformat != LIBRAW_THUMBNAIL_BITMAP)
        return Status::Ok();
    int rc = 0;
    ProcessedPtr img(raw_->dcraw_make_mem_thumb(&rc));
    if (!img)
        return Status::Ok();
    width = img->width;
    height = img->height;
    return fromProcessed(*img, false, out, src_.name());
}

Status RawDecoder::embeddedJpeg(Bitmap& out)
{
    // LibRaw picks the largest preview of the file, for every RAW format.
    int width = 0, height = 0;
    ByteView jpeg;
    Bitmap bitmapThumb;
    Status st = libRawThumbnail(bitmapThumb, true, width, height, jpeg);
    // Also returns Ok with an empty bitmap when the preview is too small, so run decodes the RAW
    // data instead.
    if (!st || !jpeg.data || !largeEnough(width, height))
        return st;
    int boxW = 0, boxH = 0;
    // Scaled mode hands the minimum size to the JPEG reader as its box, swapped for transposed
    // orientations because the box applies to the stored JPEG; otherwise 0 x 0 requests full size.
    if (p_.RAW_EmbeddedJpegLoading == RawEmbeddedJpegLoading::Scaled) {
        boxW = p_.RAW_EmbeddedJpegMinWidth;
        boxH = p_.RAW_EmbeddedJpegMinHeight;
        if (orientation_ >= 5)
            std::swap(boxW, boxH);
    }
    if (!decodeJpeg(jpeg, src_.name(), p_, boxW, boxH, out).ok())
        out.clear();   // a preview the JPEG reader refuses: show the RAW data instead
    return Status::Ok();
}

Status RawDecoder::exifThumbnail(Bitmap& out)
{
    // TIFF-structured files: the smallest preview is the EXIF-style thumbnail
    // (LibRaw itself only offers the largest).
    std::vector<Preview> previews = tiffPreviews(data_, ifds_);
    // JPEG previews take their real size from their header; those whose header fails are dropped
    // below.
    for (Preview& p : previews)
        if (p.jpeg.data && !jpegSize(p.jpeg, p.width, p.height))
            p.width = p.height = 0;
    previews.erase(std::remove_if(previews.begin(), previews.end(),
                                  [](const Preview& p) { return p.width <= 0 || p.height <= 0; }),
                   previews.end());
    // Smallest area first, ties keeping IFD order: previews of 160 x 120 and 1616 x 1080 are tried
    // in that order, and the first that decodes wins. The 64-bit product avoids int overflow at
    // sizes up to 2^30.
    std::stable_sort(previews.begin(), previews.end(), [](const Preview& a, const Preview& b) {
        return int64_t(a.width) * a.height < int64_t(b.width) * b.height;
    });
    for (const Preview& p : previews) {
        Status st = p.jpeg.data ? decodeJpeg(p.jpeg, src_.name(), p_, 0, 0, out)
                                : fromRgbStrips(data_, *p.rgb, out, src_.name());
        if (st)
            return st;
        out.clear();
    }
    int width = 0, height = 0;
    ByteView jpeg;
    Status st = libRawThumbnail(out, false, width, height, jpeg);
    // Stops on an error, on a bitmap thumbnail already placed in out, or when LibRaw has no JPEG
    // either.
    if (!st || !out.empty() || !jpeg.data)
        return st;
    if (!decodeJpeg(jpeg, src_.name(), p_, 0, 0, out).ok())
        out.clear();
    return Status::Ok();
}

Status RawDecoder::decodeRaw(Bitmap& out)
{
    int rc = raw_->unpack();
    if (rc != LIBRAW_SUCCESS)
        return libRawFailure(src_.name(), rc);
    // Files in which LibRaw counted data errors while unpacking are refused instead of shown
    // damaged.
    if (raw_->error_count() > 0)
        return failure(src_.name(), "the sensor data is damaged");
    rc = raw_->dcraw_process();
    if (rc != LIBRAW_SUCCESS)
        return libRawFailure(src_.name(), rc);
    ProcessedPtr img(raw_->dcraw_make_mem_image(&rc));
    if (!img)
        return libRawFailure(src_.name(), rc);
    // LibRaw halves Bayer data while demosaicing; other sensors come out whole.
    const bool halve = p_.RAW_HalfSize && img->width > (p_.OriginalWidth + 1) / 2;
    return fromProcessed(*img, halve, out, src_.name());
}

Status RawDecoder::run(Bitmap* out)
{
    Status st = open();
    if (!st)
        return st;
    fillInfo();
    if (!out)
        return Status::Ok();
    // Cleared so an empty bitmap after the preview paths means none was found. Only one path runs,
    // and the embedded JPEG takes precedence over the EXIF thumbnail.
    out->clear();
    if (p_.RAW_GetEmbeddedJpeg)
        st = embeddedJpeg(*out);
    else if (p_.RAW_GetExifThumbnail)
        st = exifThumbnail(*out);
    if (!st)
        return st;
    if (!out->empty()) {
        p_.BitsPerSample = 8;
        return Status::Ok();
    }
    return decodeRaw(*out);
}

Status decode(Source& src, IOParams& params, Bitmap* out)
{
    // bad_alloc is caught before std::exception because it derives from it; every failure clears
    // out so callers never get a partial bitmap.
    try {
        RawDecoder decoder(src, params);
        Status st = decoder.run(out);
        if (!st && out)
            out->clear();
        return st;
    } catch (const std::bad_alloc&) {
        if (out)
            out->clear();
        return failure(src.name(), "out of memory");
    } catch (const std::exception& e) {
        if (out)
            out->clear();
        return failure(src.name(), e.what());
    } catch (...) {
        if (out)
            out->clear();
        return failure(src.name(), "unexpected error");
    }
}

} // namespace

bool RawCodec::sniff(ByteView head) const
{
    // Checks fixed signatures first and the TIFF-based sniff last. This one needs 14 bytes: a
    // byte-order pair, then "HEAPCCDR" at offset 6.
    if (head.size >= 14 && (head.startsWith("II", 2) || head.startsWith("MM", 2)) &&
        std::memcmp(head.data + 6, "HEAPCCDR", 8) == 0)
        return true;                                        // Canon CRW
    // An ISO base media "ftyp" box at offset 4 with the brand "crx ".
    if (head.size >= 12 && std::memcmp(head.data + 4, "ftypcrx ", 8) == 0)
        return true;                                        // Canon CR3
    return head.startsWith("FUJIFILMCCD-RAW", 15) ||        // Fujifilm RAF
           head.startsWith("\0MRM", 4) ||                   // Minolta MRW
           head.startsWith("FOVb", 4) ||                    // Sigma X3F
           head.startsWith("IIRO", 4) || head.startsWith("IIRS", 4) ||
           head.startsWith("MMOR", 4) ||                    // Olympus ORF
           head.startsWith("IIU\0", 4) ||                   // Panasonic RW2, Leica RWL
           head.startsWith("NOKIARAW", 8) ||
           head.startsWith("ARRI\x12\x34\x56\x78", 8) ||
           sniffTiffRaw(head);
}

// Even header reading loads the whole source and opens it with LibRaw.
Status RawCodec::readHeader(Source& src, IOParams& params)
{
    return decode(src, params, nullptr);
}

Status RawCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return decode(src, params, &out);
}

} // namespace imagekit
