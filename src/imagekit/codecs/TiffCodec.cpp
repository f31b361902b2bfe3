/*
 * Decodes TIFF and BigTIFF pages with libtiff, fed from memory through client callbacks that read,
 * seek and map the Source's bytes. openPage opens the file with per-file error handlers, selects
 * the page named by params.ImageIndex and fills params through takeInfo, which also rebuilds an
 * EXIF block from the page's directory. decodePage then asks describe whether the page's samples
 * can be converted here. If so, readSamples reads strips or tiles band by band and convertRow
 * turns each row into ARGB; otherwise libtiff's RGBA reader decodes the page. A TiffFile holds the
 * memory cursor and the error text the callbacks use, so it must stay in place while its TIFF
 * handle is open.
 */
#include "TiffCodec.h"

#include "imagekit/Text.h"

#include "ExifIfd0.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

namespace imagekit {
namespace {

// Largest single allocation libtiff may make for one load, and the largest
// band of strips or tiles we hold at once. A strip that claims more is
// refused instead of allocated.
constexpr tmsize_t kLibtiffMaxAlloc = tmsize_t(1) << 30;
constexpr uint64_t kMaxBandBytes = uint64_t(1) << 30;

// ---------------------------------------------------------------- libtiff glue

struct MemoryInput {
    // A seek may move pos past size, in which case reads return nothing.
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

// Copies up to n bytes from the cursor and advances it; a short count at the end of the data is
// how libtiff sees end of file.
tmsize_t readProc(thandle_t handle, void* buf, tmsize_t n)
{
    auto* in = static_cast<MemoryInput*>(handle);
    if (n <= 0 || in->pos >= in->size)
        return 0;
    const uint64_t take = std::min<uint64_t>(uint64_t(n), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, size_t(take));
    in->pos += take;
    return tmsize_t(take);
}

// The file is opened read-only, and any write attempt reports failure.
tmsize_t writeProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

// Offsets count from 0, from the cursor or from the end; SEEK_END with offset 0 on 1000 bytes puts
// pos at 1000. Only a negative target fails.
toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* in = static_cast<MemoryInput*>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = int64_t(in->pos);
    else if (whence == SEEK_END)
        base = int64_t(in->size);
    const int64_t target = base + int64_t(offset);
    if (target < 0)
        return toff_t(-1);
    in->pos = uint64_t(target);
    return in->pos;
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryInput*>(handle)->size;
}

// The content is already in memory: libtiff reads uncompressed strips
// straight from it instead of copying.
int mapProc(thandle_t handle, void** base, toff_t* size)
{
    auto* in = static_cast<MemoryInput*>(handle);
    *base = const_cast<uint8_t*>(in->data);
    *size = in->size;
    return 1;
}

// Nothing is released, because the mapping is the input buffer itself.
void unmapProc(thandle_t, void*, toff_t) {}

// The first error libtiff reports is kept for the Status; warnings are
// dropped. Nothing reaches libtiff's global handlers, which print.
struct ErrorText {
    // The first byte is 0 until the first error arrives; TiffFile zero-initialises it.
    char message[512];
};

// Formats the text into at most 399 characters, then prefixes "module: " when libtiff names a
// module; later errors are ignored, so the first cause is the one reported.
int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* err = static_cast<ErrorText*>(user);
    if (err->message[0] == '\0') {
        char text[400];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(err->message, sizeof err->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
    }
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const noexcept { TIFFOpenOptionsFree(o); }
};

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* img) const noexcept { TIFFRGBAImageEnd(img); }
};

// An open file and the error text its handlers write to.
struct TiffFile {
    MemoryInput input = {};
    ErrorText error = {};
    TiffPtr tif;
    std::string name;

    Status fail(const std::string& what) const
    {
        std::string text = "libtiff: " + name + ": " + what;
        if (error.message[0])
            text += " (" + std::string(error.message) + ")";
        return Status::Error(text);
    }
};

// The options only need to live through the open call; the handlers write to this file's own error
// member, so each TiffFile keeps its own message.
Status openTiff(ByteView data, const std::string& name, TiffFile& file)
{
    file.input = MemoryInput{data.data, data.size, 0};
    file.name = name;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return file.fail("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &file.error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
    // Caps each libtiff allocation, so a directory that claims a huge strip or table fails instead
    // of allocating it.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kLibtiffMaxAlloc);
    file.tif.reset(TIFFClientOpenExt(name.c_str(), "r", &file.input, readProc, writeProc, seekProc, closeProc,
                                     sizeProc, mapProc, unmapProc, options.get()));
    if (!file.tif)
        return file.fail("not a readable TIFF file");
    return Status::Ok();
}

// ---------------------------------------------------------------- metadata

// ASCII tags hold 7-bit text by the format's rules; writers put UTF-8 or
// Latin-1 there.
std::string asciiTag(TIFF* tif, uint32_t tag)
{
    const char* value = nullptr;
    if (!TIFFGetField(tif, tag, &value) || !value)
        return {};
    return Utf8OrLatin1(value);
}

// Copies count * unit bytes of an array tag and returns empty when the tag is absent; IPTC stored
// as LONG has unit 4, so a count of 10 copies 40 bytes.
std::vector<uint8_t> blobTag(TIFF* tif, uint32_t tag, size_t unit)
{
    uint32_t count = 0;
    const void* data = nullptr;
    if (!TIFFGetField(tif, tag, &count, &data) || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size_t(count) * unit);
}

// Returns pixels per inch, rounded. RESUNIT_NONE, zero, negative, NaN or absurd values give 0;
// 118.11 per centimetre gives 118.11 * 2.54 + 0.5 = 300.5, truncated to 300.
int dpiFrom(float resolution, uint16_t unit)
{
    if (!(resolution > 0) || resolution > 1e6f || unit == RESUNIT_NONE)
        return 0;
    return int(unit == RESUNIT_CENTIMETER ? resolution * 2.54 + 0.5 : resolution + 0.5);
}

// The EXIF block is rebuilt from the page's directory: the descriptive tags
// of the directory (image-structure tags left out) and its EXIF, GPS and
// interoperability directories, with their data, in a small TIFF structure
// of the file's byte order.
class ExifRebuilder {
public:
    // The input is parsed in the file's byte order and the output is written in the same order, so
    // values copied byte for byte keep their meaning.
    ExifRebuilder(ByteView file, bool bigEndian) : file_(file), reader_(file, bigEndian), bigEndian_(bigEndian) {}

    // Lays out a TIFF header ('II' or 'MM', 42, first directory at offset 8) and copies the page
    // directory right after it; the result is empty when the directory has no EXIF or GPS pointer
    // or cannot be copied.
    std::vector<uint8_t> build(uint64_t ifdOffset)
    {
        if (!hasExifPointer(ifdOffset))
            return {};
        out_.assign(2, uint8_t(bigEndian_ ? 'M' : 'I'));
        out_.reserve(4096);
        put16(42);
        put32(8);
        if (!copyIfd(ifdOffset, 0))
            return {};
        return std::move(out_);
    }

private:
    // The rebuilt block is limited to 16 MiB, checked per value and in total, and each directory
    // to 1000 entries.
    static constexpr size_t kMaxBlock = 16u << 20;
    static constexpr uint32_t kMaxEntries = 1000;

    // Gives the bytes per value of each classic TIFF field type; 0 marks a type that is not
    // copied, so such entries are dropped.
    static size_t typeSize(uint32_t type)
    {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
        }
    }

    // These are the EXIF, GPS and interoperability pointers, whose values are offsets of nested
    // directories rather than data.
    static bool isSubIfd(uint32_t tag) { return tag == 34665 || tag == 34853 || tag == 40965; }

    // Tags that describe the stored pixels of this file, or blocks reported
    // on their own (XMP, IPTC, Photoshop, ICC).
    static bool structural(uint32_t tag)
    {
        static const uint32_t kTags[] = {254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280,
                                         281, 284, 288, 289, 290, 291, 317, 320, 322, 323, 324, 325, 330, 338,
                                         339, 340, 341, 347, 513, 514, 530, 531, 532, 700, 33723, 34377, 34675,
                                         37724};
        return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
    }

    // Scans entry tags only; an interoperability pointer alone does not count, since it is reached
    // through the EXIF directory.
    bool hasExifPointer(uint64_t ifd) const
    {
        uint32_t count = 0, tag = 0;
        if (ifd > file_.size || !reader_.u16(size_t(ifd), count))
            return false;
        for (uint32_t i = 0; i < count && i < kMaxEntries; ++i)
            if (reader_.u16(size_t(ifd) + 2 + size_t(i) * 12, tag) && (tag == 34665 || tag == 34853))
                return true;
        return false;
    }

    // Writes in the output's byte order; put32 does the same for 32-bit values, and patch32
    // overwrites bytes already written.
    void put16(uint32_t v)
    {
        out_.push_back(uint8_t(bigEndian_ ? v >> 8 : v));
        out_.push_back(uint8_t(bigEndian_ ? v : v >> 8));
    }
    void put32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out_.push_back(uint8_t(v >> (bigEndian_ ? 24 - 8 * i : 8 * i)));
    }
    void patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out_[at + size_t(i)] = uint8_t(v >> (bigEndian_ ? 24 - 8 * i : 8 * i));
    }

    // Copies one directory and what its entries point to; depth bounds the
    // nesting (directory, EXIF, interoperability).
    bool copyIfd(uint64_t ifd, int depth)
    {
        // The first pass keeps entries of a known type whose out-of-line data lies inside the
        // file, dropping structural tags at the top level. The second pass writes the table with
        // the original 4 value bytes, then appends each out-of-line value or nested directory and
        // patches its offset. Those offsets are relative to the start of the output, which is the
        // rebuilt TIFF header.
        struct Entry {
            uint32_t tag, type, count;
            size_t entryAt;   // in the file
            size_t size;
        };
        uint32_t count = 0;
        // Depth 0 is the page directory, 1 an EXIF or GPS directory, 2 interoperability; deeper
        // nesting, a directory outside the file, or one with more than 1000 entries is refused.
        if (depth > 2 || ifd > file_.size || !reader_.u16(size_t(ifd), count) || count > kMaxEntries)
            return false;
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = size_t(ifd) + 2 + size_t(i) * 12;
            Entry e{0, 0, 0, at, 0};
            // An entry that cannot be read ends the table there; the entries before it are kept.
            if (!reader_.u16(at, e.tag) || !reader_.u16(at + 2, e.type) || !reader_.u32(at + 4, e.count))
                break;
            const size_t unit = typeSize(e.type);
            // Bounding count by kMaxBlock / unit keeps unit * count from overflowing; SHORT values
            // (2 bytes) allow up to 8 Mi of them.
            if (unit == 0 || (depth == 0 && structural(e.tag)) || e.count > kMaxBlock / unit)
                continue;
            e.size = unit * e.count;
            // Values of more than 4 bytes live elsewhere in the file and need their range checked;
            // smaller ones sit inside the entry.
            if (e.size > 4) {
                uint32_t offset = 0;
                if (!reader_.u32(at + 8, offset) || offset > file_.size || file_.size - offset < e.size)
                    continue;
            }
            entries.push_back(e);
        }
        const size_t table = out_.size();
        put16(uint32_t(entries.size()));
        for (const Entry& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            const uint8_t* value = file_.data + e.entryAt + 8;
            // Inline values are copied as their raw 4 bytes; pointers and out-of-line offsets are
            // patched below.
            out_.insert(out_.end(), value, value + 4);
        }
        put32(0);   // no next directory
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // Entry i's value field sits 2 bytes of count plus 12 bytes per earlier entry plus 8
            // into the table.
            const size_t valueAt = table + 2 + i * 12 + 8;
            if (isSubIfd(e.tag)) {
                uint32_t child = 0;
                reader_.u32(e.entryAt + 8, child);
                // TIFF offsets must be even, hence the pad byte before each appended block.
                if (out_.size() & 1)
                    out_.push_back(0);
                const size_t at = out_.size();
                // A nested directory that cannot be copied is cut from the output and its pointer
                // set to 0; the parent directory is still kept.
                if (!copyIfd(child, depth + 1)) {
                    out_.resize(at);
                    patch32(valueAt, 0);
                    continue;
                }
                patch32(valueAt, uint32_t(at));
            } else if (e.size > 4) {
                uint32_t offset = 0;
                reader_.u32(e.entryAt + 8, offset);
                // Unlike a failing nested directory, an oversized value fails the whole block.
                if (out_.size() + e.size > kMaxBlock)
                    return false;
                if (out_.size() & 1)
                    out_.push_back(0);
                patch32(valueAt, uint32_t(out_.size()));
                out_.insert(out_.end(), file_.data + offset, file_.data + offset + e.size);
            }
        }
        // Nested copies may have grown the output past the limit.
        return out_.size() <= kMaxBlock;
    }

    ByteView file_;
    exif_detail::TiffReader reader_;
    bool bigEndian_;
    std::vector<uint8_t> out_;
};

// Fills what the current directory says; no pixel data is read.
void takeInfo(TiffFile& file, ByteView data, int pageCount, IOParams& p)
{
    TIFF* tif = file.tif.get();
    uint32_t width = 0, height = 0;
    // When tags are missing the defaults are 1 bit, 1 sample, no compression and inches; an absent
    // width or height reports 0.
    uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, unit = RESUNIT_INCH, orientation = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    p.FileType = FileType::TIFF;
    p.ImageCount = pageCount;
    // Dimensions above INT32_MAX are clamped to fit the int fields.
    p.OriginalWidth = int(std::min<uint32_t>(width, INT32_MAX));
    p.OriginalHeight = int(std::min<uint32_t>(height, INT32_MAX));
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
    p.TIFF_Compression = compression;

    float xres = 0, yres = 0;
    p.DpiX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) ? dpiFrom(xres, unit) : 0;
    p.DpiY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) ? dpiFrom(yres, unit) : 0;
    // Only orientations 1 to 8 are kept; any other value is reported as 0.
    p.EXIF_Orientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8
                             ? orientation
                             : 0;
    p.TIFF_ImageDescription = asciiTag(tif, TIFFTAG_IMAGEDESCRIPTION);
    p.TIFF_DocumentName = asciiTag(tif, TIFFTAG_DOCUMENTNAME);
    p.TIFF_PageName = asciiTag(tif, TIFFTAG_PAGENAME);
    p.ICC_Data = blobTag(tif, TIFFTAG_ICCPROFILE, 1);
    const std::vector<uint8_t> xmp = blobTag(tif, TIFFTAG_XMLPACKET, 1);
    p.XMP_Data.assign(xmp.begin(), xmp.end());
    // Photoshop stores it as LONG; libtiff reports the count in units of its
    // own definition of the tag, LONG in older versions, bytes in newer ones.
    const TIFFField* iptcField = TIFFFieldWithTag(tif, TIFFTAG_RICHTIFFIPTC);
    const size_t iptcUnit = iptcField && TIFFFieldDataType(iptcField) == TIFF_LONG ? 4 : 1;
    p.IPTC_Data = blobTag(tif, TIFFTAG_RICHTIFFIPTC, iptcUnit);
    p.EXIF_Data.clear();
    // The rebuilder reads classic 12-byte entries with 32-bit offsets, so BigTIFF pages get no
    // EXIF block.
    if (!TIFFIsBigTIFF(tif))
        p.EXIF_Data = ExifRebuilder(data, TIFFIsBigEndian(tif)).build(TIFFCurrentDirOffset(tif));
}

// ---------------------------------------------------------------- pixels

inline uint8_t to8(uint32_t v16)
{
    // Rounds a 16-bit value to 8 bits: 65535 gives 255, and 32768 gives (32768 * 255 + 32767) /
    // 65535 = 128.
    return uint8_t((v16 * 255 + 32767) / 65535);
}

enum class ColorModel { Grey, GreyInverted, Palette, Rgb, Cmyk };

// How the samples of the current directory turn into colours.
struct Layout {
    // describe fills this and readSamples and convertRow read it; samples counts every sample per
    // pixel, colorSamples only the leading colour ones.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG;
    ColorModel model = ColorModel::Rgb;
    int colorSamples = 3;
    int alphaSample = -1;        // index of the alpha sample, -1 when none
    // Set when the first extra sample is associated alpha, meaning colour is stored multiplied by
    // it.
    bool premultiplied = false;
    std::vector<uint32_t> palette;   // ARGB
};

// False when the directory needs libtiff's RGBA reader instead.
bool describe(TIFF* tif, Layout& l)
{
    // Width and height are read before any early return, so decodePage can check the size on
    // either path. Floating or signed samples, depths other than 1, 2, 4, 8 and 16, and
    // photometric kinds not listed below go to the RGBA reader.
    uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
        return false;
    if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16)
        return false;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK: l.model = ColorModel::Grey; l.colorSamples = 1; break;
    case PHOTOMETRIC_MINISWHITE: l.model = ColorModel::GreyInverted; l.colorSamples = 1; break;
    case PHOTOMETRIC_PALETTE: l.model = ColorModel::Palette; l.colorSamples = 1; break;
    case PHOTOMETRIC_RGB: l.model = ColorModel::Rgb; l.colorSamples = 3; break;
    case PHOTOMETRIC_SEPARATED:
        if (inkset != INKSET_CMYK)
            return false;
        l.model = ColorModel::Cmyk;
        l.colorSamples = 4;
        break;
    case PHOTOMETRIC_YCBCR:
        // libjpeg converts to RGB (and upsamples) for us; other YCbCr
        // codings take the RGBA reader.
        if (compression != COMPRESSION_JPEG || l.bits != 8)
            return false;
        // Makes libtiff's JPEG decoding deliver RGB, which is then handled as plain RGB samples;
        // this changes the open directory's state before any strip is read.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            return false;
        l.model = ColorModel::Rgb;
        l.colorSamples = 3;
        break;
    default: return false;
    }
    // Allows at most 16 samples per pixel, and palette indices of at most 8 bits so the table
    // below has at most 256 entries.
    if (l.samples < l.colorSamples || l.samples > 16 || (l.model == ColorModel::Palette && l.bits > 8))
        return false;

    uint16_t extraCount = 0;
    const uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // ExtraSamples counts only when the pixel really has samples beyond the colour ones.
    if (l.samples > l.colorSamples && extraCount > 0 && extraTypes) {
        // The first extra sample is taken as alpha whatever its declared kind.
        l.alphaSample = l.colorSamples;
        l.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    } else if (l.samples == 4 && l.model == ColorModel::Rgb) {
        // Four samples and no ExtraSamples tag: old writers' RGBA.
        l.alphaSample = 3;
    }

    if (l.model == ColorModel::Palette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            return false;
        // The palette has 2^bits entries: 16 for 4-bit indices, 256 for 8-bit ones.
        const size_t n = size_t(1) << l.bits;
        // Some writers store 8-bit entries; 16-bit ones have values above 255.
        bool wide = false;
        // If any entry exceeds 255, the whole table is taken as 16-bit and rounded with to8;
        // otherwise the values are used as they are.
        for (size_t i = 0; i < n; ++i)
            wide |= red[i] > 255 || green[i] > 255 || blue[i] > 255;
        l.palette.resize(n);
        for (size_t i = 0; i < n; ++i)
            l.palette[i] = wide ? argb(255, to8(red[i]), to8(green[i]), to8(blue[i]))
                                : argb(255, uint8_t(red[i]), uint8_t(green[i]), uint8_t(blue[i]));
    }
    return true;
}

// Raw sample values of n consecutive samples packed MSB first.
void unpack(const uint8_t* src, int bits, size_t n, uint16_t* dst, size_t stride)
{
    // stride spaces the outputs, so one plane's samples land every l.samples slots among the
    // others. Below 8 bits, sample i sits in byte i / perByte at shift 8 - bits * (i % perByte +
    // 1); at 4 bits, sample 0 is the high nibble (shift 4) and sample 1 the low one (shift 0).
    switch (bits) {
    case 8:
        for (size_t i = 0; i < n; ++i)
            dst[i * stride] = src[i];
        return;
    case 16:
        for (size_t i = 0; i < n; ++i) {
            uint16_t v;
            std::memcpy(&v, src + 2 * i, 2);   // libtiff already swapped to native order
            dst[i * stride] = v;
        }
        return;
    default: {
        const unsigned mask = (1u << bits) - 1;
        const int perByte = 8 / bits;
        for (size_t i = 0; i < n; ++i) {
            const int shift = 8 - bits * (int(i % size_t(perByte)) + 1);
            dst[i * stride] = uint16_t((src[i / size_t(perByte)] >> shift) & mask);
        }
    }
    }
}

// Colour divided by alpha, both 16-bit. Multiplying by the reciprocal of the
// alpha fraction (as ImageMagick does) makes exact halves round the same way
// in both readers.
inline uint32_t premultipliedTo16(uint32_t c, uint32_t a)
{
    // Zero alpha turns any colour to full and leaves no colour at 0. c = 32768 with a = 65535
    // stays 32768; c = 16384 with a = 32768 gives 32767.5, rounded to 32768; results are capped at
    // 65535.
    if (a == 0)
        return c ? 65535 : 0;
    const double v = double(c) * (1.0 / (double(a) * (1.0 / 65535.0)));
    return v >= 65535.0 ? 65535 : uint32_t(v + 0.5);
}

// One row of raw samples (pixel after pixel) to ARGB. Samples are brought to
// 16 bits, combined there and rounded to 8 once.
void convertRow(const Layout& l, const uint16_t* s, uint32_t* out)
{
    // Brings a sample to 16 bits exactly: 65535 for 1 bit, 4369 for 4 bits (15 * 4369 = 65535),
    // 257 for 8 bits, 1 for 16 bits.
    const uint32_t scale = 65535u / ((1u << l.bits) - 1);
    const int spp = l.samples;
    for (uint32_t x = 0; x < l.width; ++x, s += spp) {
        uint32_t a = 65535;
        uint32_t c[4] = {0, 0, 0, 0};
        for (int i = 0; i < l.colorSamples; ++i)
            c[i] = uint32_t(s[i]) * scale;
        if (l.alphaSample >= 0) {
            a = uint32_t(s[l.alphaSample]) * scale;
            // Palette colours come from the table, not the samples, so they are not divided.
            if (l.premultiplied && l.model != ColorModel::Palette)
                for (int i = 0; i < l.colorSamples; ++i)
                    c[i] = premultipliedTo16(c[i], a);
        }
        const uint8_t alpha = to8(a);
        switch (l.model) {
        case ColorModel::Grey: out[x] = argb(alpha, to8(c[0]), to8(c[0]), to8(c[0])); break;
        case ColorModel::GreyInverted: {
            const uint8_t g = to8(65535 - c[0]);
            out[x] = argb(alpha, g, g, g);
            break;
        }
        // The raw index is used, not the scaled value; it is below 2^bits, which is the palette's
        // size.
        case ColorModel::Palette: out[x] = (l.palette[s[0]] & 0x00FFFFFF) | uint32_t(alpha) << 24; break;
        case ColorModel::Rgb: out[x] = argb(alpha, to8(c[0]), to8(c[1]), to8(c[2])); break;
        case ColorModel::Cmyk: {
            // Ink subtracts from white; black ink scales what the others leave.
            const double k = c[3];
            uint8_t rgb[3];
            for (int i = 0; i < 3; ++i) {
                const double v = 65535.0 - (c[i] * (65535.0 - k) / 65535.0 + k);
                rgb[i] = to8(uint32_t(std::clamp(v, 0.0, 65535.0) + 0.5));
            }
            out[x] = argb(alpha, rgb[0], rgb[1], rgb[2]);
            break;
        }
        }
    }
}

// Reads strips or tiles band by band (one strip or one row of tiles), every
// plane of the band, and converts its rows.
Status readSamples(TiffFile& file, const Layout& l, Bitmap& out)
{
    TIFF* tif = file.tif.get();
    const bool tiled = TIFFIsTiled(tif);
    // With separate planes, each sample is its own plane holding one sample per pixel; contiguous
    // data has one plane carrying all samples.
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const size_t planeSamples = planes == 1 ? l.samples : 1;

    uint32_t bandWidth = l.width, bandHeight = 0;
    uint64_t rowBytes = 0, chunkBytes = 0;
    size_t chunksAcross = 1;
    if (tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0)
            return file.fail("invalid tile size");
        bandWidth = tw;
        bandHeight = th;
        rowBytes = TIFFTileRowSize64(tif);
        chunkBytes = TIFFTileSize64(tif);
        // Tiles across the width are rounded up: width 1000 with 256-wide tiles needs 4, and the
        // last holds 232 valid columns.
        chunksAcross = (size_t(l.width) + tw - 1) / tw;
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // A missing or oversized rows-per-strip is held to the image height, and 0 is raised to 1.
        bandHeight = std::clamp<uint32_t>(rows, 1, l.height);
        rowBytes = TIFFScanlineSize64(tif);
    }
    // The unpacking below relies on rows of exactly this many bytes.
    const uint64_t packedRow = (uint64_t(bandWidth) * planeSamples * l.bits + 7) / 8;
    // A 10-pixel-wide 1-bit grey row packs to (10 + 7) / 8 = 2 bytes and a contiguous 8-bit RGB
    // row to 30; libtiff's own row size must match.
    if (rowBytes == 0 || rowBytes != packedRow)
        return file.fail("unexpected strip or tile layout");
    // The division form keeps rowBytes * bandHeight from overflowing.
    if (rowBytes > kMaxBandBytes || bandHeight > kMaxBandBytes / rowBytes)
        return file.fail("strips or tiles are too large");
    if (!tiled)
        chunkBytes = rowBytes * bandHeight;
    // A tile smaller than its rows would let the row reads below run past its end.
    if (chunkBytes < rowBytes * bandHeight)
        return file.fail("unexpected strip or tile layout");
    if (chunkBytes > kMaxBandBytes)
        return file.fail("strips or tiles are too large");
    const uint64_t bandBytes = chunkBytes * chunksAcross;
    // The buffers of all planes together stay within kMaxBandBytes.
    if (bandBytes > kMaxBandBytes / uint64_t(planes))
        return file.fail("strips or tiles are too large");

    // Holds one buffer per plane, each a whole band: chunksAcross tiles side by side, or one
    // strip.
    std::vector<std::vector<uint8_t>> band(static_cast<size_t>(planes),
                                           std::vector<uint8_t>(static_cast<size_t>(bandBytes)));
    // Holds one row of samples in pixel order, with all planes interleaved, as convertRow expects.
    std::vector<uint16_t> samples(size_t(l.width) * l.samples);
    for (uint32_t y0 = 0; y0 < l.height; y0 += bandHeight) {
        // The last band may be shorter than the strip or tile height.
        const uint32_t rows = std::min(bandHeight, l.height - y0);
        for (int p = 0; p < planes; ++p) {
            uint8_t* buf = band[size_t(p)].data();
            if (tiled) {
                for (size_t t = 0; t < chunksAcross; ++t) {
                    // Picks the tile covering column t * tileWidth at row y0 in plane p; tiles in
                    // the last band are read whole even when their rows run past the image.
                    const uint32_t tile = TIFFComputeTile(tif, uint32_t(t) * bandWidth, y0, 0, uint16_t(p));
                    if (TIFFReadEncodedTile(tif, tile, buf + t * chunkBytes, tmsize_t(chunkBytes)) < 0)
                        return file.fail("cannot read tile " + std::to_string(tile));
                }
            } else {
                const uint32_t strip = TIFFComputeStrip(tif, y0, uint16_t(p));
                const tmsize_t want = tmsize_t(rowBytes * rows);
                // Strips are decoded to exactly the rows this band uses; fewer decoded bytes is an
                // error.
                if (TIFFReadEncodedStrip(tif, strip, buf, want) < want)
                    return file.fail("cannot read strip " + std::to_string(strip));
            }
        }
        for (uint32_t r = 0; r < rows; ++r) {
            for (int p = 0; p < planes; ++p) {
                const uint8_t* buf = band[size_t(p)].data();
                for (size_t t = 0; t < chunksAcross; ++t) {
                    const size_t x0 = t * bandWidth;
                    // The last tile column is cut to the image width.
                    const size_t n = std::min<size_t>(bandWidth, l.width - x0);
                    const uint8_t* src = buf + t * chunkBytes + r * rowBytes;
                    if (planes == 1)
                        unpack(src, l.bits, n * planeSamples, samples.data() + x0 * planeSamples, 1);
                    else
                        unpack(src, l.bits, n, samples.data() + x0 * l.samples + size_t(p), l.samples);
                }
            }
            // Row y0 + r is complete once every plane and tile has been unpacked into samples.
            convertRow(l, samples.data(), out.scanLine(int(y0 + r)));
        }
    }
    return Status::Ok();
}

// libtiff's general reader: old JPEG, subsampled YCbCr without JPEG, CIE
// Lab, LogLuv and other rarities, 8 bits per channel.
Status readRgba(TiffFile& file, uint32_t width, uint32_t height, Bitmap& out)
{
    // Checks that libtiff supports the layout, decodes the whole page in one call straight into
    // the bitmap's buffer, then rewrites each word in place as ARGB.
    TIFF* tif = file.tif.get();
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message))
        return file.fail(std::string("unsupported layout: ") + message);
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    if (!TIFFRGBAImageBegin(&img, tif, 0, message))
        return file.fail(std::string("unsupported layout: ") + message);
    // From here on, TIFFRGBAImageEnd runs on every return.
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> owner(&img);
    // Rows as stored: the Orientation tag is applied later, with rotation.
    img.req_orientation = img.orientation;
    const bool alpha = img.alpha != 0;
    Status st = out.allocate(int(width), int(height), alpha);
    if (!st)
        return file.fail(st.message());
    auto* raster = reinterpret_cast<uint32_t*>(out.bits());
    if (!TIFFRGBAImageGet(&img, raster, width, height))
        return file.fail("cannot decode the image");
    // libtiff packs A, B, G, R from the low byte up, colour premultiplied.
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
        const uint32_t p = raster[i];
        const uint32_t a = TIFFGetA(p);
        uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        // Undoes premultiplication with rounding: r = 64 at a = 128 becomes (64 * 255 + 64) / 128
        // = 128, and fully transparent pixels become black.
        if (alpha && a < 255) {
            r = a ? std::min<uint32_t>(255, (r * 255 + a / 2) / a) : 0;
            g = a ? std::min<uint32_t>(255, (g * 255 + a / 2) / a) : 0;
            b = a ? std::min<uint32_t>(255, (b * 255 + a / 2) / a) : 0;
        }
        // Without an alpha channel every pixel is made opaque.
        raster[i] = argb(uint8_t(alpha ? a : 255), uint8_t(r), uint8_t(g), uint8_t(b));
    }
    return Status::Ok();
}

Status decodePage(TiffFile& file, Bitmap& out)
{
    // Works on the directory openPage selected; the size is checked before either path allocates.
    TIFF* tif = file.tif.get();
    Layout l;
    const bool own = describe(tif, l);
    if (!sizeAllowed(l.width, l.height))
        return file.fail(sizeRefusal(l.width, l.height));
    if (!own)
        return readRgba(file, l.width, l.height, out);
    Status st = out.allocate(int(l.width), int(l.height), l.alphaSample >= 0);
    if (!st)
        return file.fail(st.message());
    return readSamples(file, l, out);
}

// Opens the file, selects the requested page and reports it.
Status openPage(Source& src, ByteView& data, TiffFile& file, IOParams& params)
{
    // libtiff reads straight from data, so the caller keeps both data and file alive together.
    Status st = src.readAll(data);
    if (!st)
        return st;
    st = openTiff(data, src.name(), file);
    if (!st)
        return st;
    // The directory count is clamped to int; ImageCount is reported even when the requested page
    // does not exist.
    const int pages = int(std::min<tdir_t>(TIFFNumberOfDirectories(file.tif.get()), INT32_MAX));
    params.FileType = FileType::TIFF;
    params.ImageCount = pages;
    const int index = params.ImageIndex;
    if (index < 0 || index >= pages)
        return file.fail("page " + std::to_string(index) + " does not exist; the file has " + std::to_string(pages));
    // Pages are numbered from 0 in directory order.
    if (!TIFFSetDirectory(file.tif.get(), tdir_t(index)))
        return file.fail("cannot read the directory of page " + std::to_string(index));
    takeInfo(file, data, pages, params);
    return Status::Ok();
}

} // namespace

bool TiffCodec::sniff(ByteView head) const
{
    // 'II' marks little-endian and 'MM' big-endian, with 42 ('*') for classic TIFF and 43 ('+')
    // for BigTIFF.
    return head.startsWith("II*\0", 4) || head.startsWith("MM\0*", 4) || head.startsWith("II+\0", 4) ||
           head.startsWith("MM\0+", 4);
}

Status TiffCodec::readHeader(Source& src, IOParams& params)
{
    // Follows the same opening path as readImage without decoding pixels; the file closes when it
    // goes out of scope.
    try {
        ByteView data;
        TiffFile file;
        return openPage(src, data, file, params);
    } catch (const std::bad_alloc&) {
        return Status::Error("libtiff: " + src.name() + ": out of memory");
    }
}

Status TiffCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    // out is cleared on entry and on every failure, including an allocation failure thrown during
    // decoding; params stay filled once the page has been opened.
    out.clear();
    try {
        ByteView data;
        TiffFile file;
        Status st = openPage(src, data, file, params);
        if (st)
            st = decodePage(file, out);
        if (!st)
            out.clear();
        return st;
    } catch (const std::bad_alloc&) {
        out.clear();
        return Status::Error("libtiff: " + src.name() + ": out of memory");
    }
}

} // namespace imagekit
