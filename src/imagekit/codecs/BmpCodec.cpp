/*
 * Reads BMP files by parsing the file and info headers into a Header, then decoding either
 * uncompressed rows or an RLE stream into a Bitmap, and writes 24- or 32-bit files. readHeader and
 * readImage both pull the whole Source into memory and run parseHeader, which validates size,
 * compression, masks, pixel offset and palette, so the decoders can index the data without further
 * header checks. alphaUsed decides from the pixels whether the alpha mask counts, and fillParams
 * reports that choice, so both entry points report the same sample count. The writer builds the
 * whole file in memory and hands it to writeFileAtomically.
 */
#include "BmpCodec.h"

#include "AtomicFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace imagekit {
namespace {

// Values of the compression field; kJpeg and kPng are recognised only so they can be refused with
// a clear message.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitfields = 6;

// The file header holds the signature, the file size at byte 2 and the pixel data offset at byte
// 10; the info header starts right after it.
constexpr uint64_t kFileHeaderSize = 14;
// Length of the info header the writer uses for images with alpha.
constexpr uint32_t kV5HeaderSize = 124;
constexpr uint32_t kSrgbColorSpace = 0x73524742;   // 'sRGB'
constexpr uint32_t kIntentImages = 4;              // LCS_GM_IMAGES

// Little-endian readers; the caller must already have checked that the bytes lie inside the data.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Reinterprets the 32-bit pattern as signed, so a height stored as 0xFFFFFFF6 reads as -10.
int32_t sle32(const uint8_t* p) { return int32_t(le32(p)); }

Status failure(const std::string& file, const std::string& what)
{
    return Status::Error("BMP reader: " + file + ": " + what);
}

// One colour channel of a bit-field pixel.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // False for a mask whose bits are not contiguous.
    bool set(uint32_t m)
    {
        mask = m;
        shift = bits = 0;
        // A zero mask is an absent channel and still valid: shift and bits stay 0, and value()
        // returns 0.
        if (!m)
            return true;
        // shift counts the zero bits below the mask and bits the run of ones above them; any one
        // bit left after that run means a gap. Example: 0x03E0 gives shift 5, bits 5; 0x0500 gives
        // shift 8, bits 1, then 0b10 remains and set returns false.
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
        return m == 0;
    }

    uint8_t value(uint32_t pixel) const
    {
        if (!mask)
            return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (bits == 8)
            return uint8_t(v);
        // Fields wider than 8 bits are scaled by 255/(2^bits-1) with rounding: for 10 bits, 1023
        // gives 255 and 512 gives 128.
        if (bits > 8)
            return uint8_t((uint64_t(v) * 255 + (uint64_t(1) << (bits - 1))) / ((uint64_t(1) << bits) - 1));
        // Repeating the bit pattern maps 0 to 0 and all ones to 255 exactly.
        uint32_t r = 0;
        // Example for 5 bits: v=0x1F adds 0xF8 at pos 3 and 0x07 at pos -2, giving 0xFF; v=0x10
        // gives 0x80 | 0x04 = 0x84.
        for (int pos = 8; pos > 0;) {
            pos -= bits;
            r |= pos >= 0 ? v << pos : v >> -pos;
        }
        return uint8_t(r);
    }
};

// Info header fields after a successful parseHeader: height is positive with topDown recording the
// sign, masks are filled for every 16- and 32-bit image, and the palette has at least one entry
// whenever bpp is 8 or less.
struct Header {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool topDown = false;
    int bpp = 0;
    uint32_t compression = kRgb;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t masks[4] = {};   // red, green, blue, alpha
    uint64_t dataOffset = 0;
    std::vector<uint32_t> palette;   // opaque ARGB
};

// The info header lengths the parser accepts; sniff uses the same list, so data with any other
// length is not taken as a BMP.
bool knownHeaderSize(uint32_t size)
{
    switch (size) {
    case 12:    // OS/2 1.x core header
    case 16:    // OS/2 2.x, short form
    case 40:    // BITMAPINFOHEADER
    case 52:    // with RGB masks
    case 56:    // with RGBA masks
    case 64:    // OS/2 2.x
    case 108:   // V4
    case 124:   // V5
        return true;
    default:
        return false;
    }
}

// Converts pixels per metre to dots per inch, rounded: 2835 gives (2835*254+5000)/10000 = 72; zero
// or a negative value yields 0.
int dpiFromPelsPerMeter(int32_t ppm)
{
    return ppm > 0 ? int((int64_t(ppm) * 254 + 5000) / 10000) : 0;
}

Status parseHeader(ByteView d, const std::string& name, Header& h)
{
    // 18 bytes are needed to read the info header length at offset 14.
    if (d.size < kFileHeaderSize + 4 || !d.startsWith("BM", 2))
        return failure(name, "not a BMP file");
    h.headerSize = le32(d.data + 14);
    if (!knownHeaderSize(h.headerSize))
        return failure(name, "unsupported info header size " + std::to_string(h.headerSize));
    // Checked before any info header field is read, so every read below stays within the data.
    if (kFileHeaderSize + h.headerSize > d.size)
        return failure(name, "truncated header");
    const uint8_t* ih = d.data + kFileHeaderSize;
    // The 12-byte core header has 16-bit width and height and no compression field; the 16-byte
    // short form ends before the compression field, so compression stays kRgb.
    const bool os2Core = h.headerSize == 12;
    const bool os2v2 = h.headerSize == 16 || h.headerSize == 64;
    if (os2Core) {
        h.width = le16(ih + 4);
        h.height = le16(ih + 6);
        h.bpp = le16(ih + 10);
    } else {
        h.width = sle32(ih + 4);
        h.height = sle32(ih + 8);
        h.bpp = le16(ih + 14);
        if (h.headerSize >= 20)
            h.compression = le32(ih + 16);
        if (h.headerSize >= 40) {
            h.xPelsPerMeter = sle32(ih + 24);
            h.yPelsPerMeter = sle32(ih + 28);
        }
    }
    // A negative height marks top-down rows; because h.height is 64-bit, even INT32_MIN negates
    // without overflow.
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    if (h.width <= 0 || h.height <= 0)
        return failure(name, "invalid image size");

    const int bpp = h.bpp;
    const uint32_t c = h.compression;
    // OS/2 2.x headers are accepted only with compression 0, 1 or 2.
    if (os2v2 && c >= kBitfields)
        return failure(name, "unsupported OS/2 compression " + std::to_string(c));
    if (c == kJpeg || c == kPng)
        return failure(name, "embedded JPEG or PNG data is not supported");
    // Only these depth and compression pairs have a decoder below; anything else, such as 24 bits
    // with RLE8, is refused here.
    const bool valid = (c == kRgb && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
                       (c == kRle8 && bpp == 8) || (c == kRle4 && bpp == 4) ||
                       ((c == kBitfields || c == kAlphaBitfields) && (bpp == 16 || bpp == 32));
    if (!valid)
        return failure(name, "unsupported combination of " + std::to_string(bpp) + " bits per pixel and compression " +
                                 std::to_string(c));
    // The RLE decoder only walks rows bottom-up, so a negative height with RLE is refused.
    if (h.topDown && (c == kRle8 || c == kRle4))
        return failure(name, "an RLE bitmap cannot be top-down");

    // Masks of a 40-byte header follow it, before the palette; larger
    // headers hold three (52 bytes) or four of them.
    uint64_t paletteStart = kFileHeaderSize + h.headerSize;
    if (c == kBitfields || c == kAlphaBitfields) {
        unsigned count = c == kAlphaBitfields ? 4 : 3;
        const uint8_t* m = ih + 40;
        // Example: a 40-byte header with BI_ALPHABITFIELDS keeps four masks at byte 54, and the
        // palette, if any, would start at byte 70.
        if (h.headerSize == 40) {
            if (paletteStart + 4u * count > d.size)
                return failure(name, "truncated colour masks");
            m = d.data + paletteStart;
            paletteStart += 4u * count;
        } else {
            // Larger headers hold the masks themselves: 52 bytes leave room for (52-40)/4 = 3, and
            // 56 bytes or more for all 4, so a V4 or V5 header also supplies its alpha mask with
            // BI_BITFIELDS.
            count = std::min(4u, (h.headerSize - 40) / 4);
        }
        for (unsigned i = 0; i < count; ++i)
            h.masks[i] = le32(m + 4 * i);
    } else if (bpp == 16) {
        // BI_RGB 16-bit pixels are 5-5-5 with the top bit unused, so no alpha mask is set.
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else if (bpp == 32) {
        // The fourth byte of a BI_RGB pixel is officially unused, but many
        // writers keep alpha there; zeros everywhere mean it is unused.
        h.masks[0] = 0x00FF0000;
        h.masks[1] = 0x0000FF00;
        h.masks[2] = 0x000000FF;
        h.masks[3] = 0xFF000000;
    }
    // Red, green and blue must be present, every mask contiguous, no two masks overlapping, and
    // 16-bit masks within the low 16 bits; Channel::value and fillParams rely on this.
    if (bpp == 16 || bpp == 32) {
        const uint32_t* m = h.masks;
        Channel ch;
        bool ok = m[0] && m[1] && m[2];
        for (int i = 0; i < 4; ++i)
            ok = ok && ch.set(m[i]) && (bpp == 32 || m[i] <= 0xFFFF);
        ok = ok && !(m[0] & m[1]) && !(m[0] & m[2]) && !(m[1] & m[2]) && !(m[3] & (m[0] | m[1] | m[2]));
        if (!ok)
            return failure(name, "invalid colour masks");
    }

    // The offset may not point back into the headers or masks and must lie within the data, so
    // d.size - dataOffset used later cannot wrap.
    h.dataOffset = le32(d.data + 10);
    if (h.dataOffset < paletteStart || h.dataOffset > d.size)
        return failure(name, "pixel data offset " + std::to_string(h.dataOffset) + " outside the file");

    if (bpp <= 8) {
        // Core headers store 3-byte entries, the others 4-byte entries.
        const uint64_t entry = os2Core ? 3 : 4;
        // A count of 0, or one above 2^bpp, means the full 2^bpp entries; example: an 8-bit file
        // claiming 256 colours with only 64 bytes before the pixels keeps 16.
        uint64_t count = h.headerSize >= 40 ? le32(ih + 32) : 0;
        const uint64_t full = uint64_t(1) << bpp;
        if (count == 0 || count > full)
            count = full;
        // The palette ends where the pixels begin, whatever the header claims.
        count = std::min(count, (h.dataOffset - paletteStart) / entry);
        if (count == 0)
            return failure(name, "the palette is missing");
        h.palette.resize(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = d.data + paletteStart + i * entry;
            // Entries are stored blue, green, red; any fourth byte is ignored and every colour is
            // opaque.
            h.palette[size_t(i)] = argb(255, p[2], p[1], p[0]);
        }
    }
    return Status::Ok();
}

// Reports what readImage produces: for 16 and 32 bits BitsPerSample is the red mask width, e.g. 5
// for 5-5-5, and SamplesPerPixel is 4 only when alpha counts. Width and height are clamped to int.
void fillParams(const Header& h, bool alpha, IOParams& params)
{
    params.FileType = FileType::BMP;
    params.ImageCount = 1;
    params.OriginalWidth = int(std::min<int64_t>(h.width, std::numeric_limits<int>::max()));
    params.OriginalHeight = int(std::min<int64_t>(h.height, std::numeric_limits<int>::max()));
    if (h.bpp <= 8) {
        params.BitsPerSample = h.bpp;
        params.SamplesPerPixel = 1;
    } else if (h.bpp == 24) {
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
    } else {
        Channel red;
        (void)red.set(h.masks[0]);
        params.BitsPerSample = red.bits;
        params.SamplesPerPixel = alpha ? 4 : 3;
    }
    params.DpiX = dpiFromPelsPerMeter(h.xPelsPerMeter);
    params.DpiY = dpiFromPelsPerMeter(h.yPelsPerMeter);
}

Status badIndex(const std::string& name, unsigned index, size_t paletteSize)
{
    return failure(name, "palette index " + std::to_string(index) + " beyond the " + std::to_string(paletteSize) +
                             "-colour palette");
}

// Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, rounded up to 96, giving 12 bytes.
uint64_t rowStride(const Header& h)
{
    return (uint64_t(h.width) * uint64_t(h.bpp) + 31) / 32 * 4;
}

// The bytes uncompressed pixels need; the last row's padding may be missing.
// Only for sizes that sizeAllowed accepts, so nothing overflows.
uint64_t pixelBytes(const Header& h)
{
    // Example: width 3, height 2, 24 bits needs 12 bytes for the first row plus 9 for the last, 21
    // in all.
    return rowStride(h) * uint64_t(h.height - 1) + (uint64_t(h.width) * uint64_t(h.bpp) + 7) / 8;
}

// An alpha field that is zero in every pixel was never meant as alpha (most
// 32-bit BI_RGB files). RLE and palette images have no alpha field.
bool alphaUsed(ByteView d, const Header& h, const IOParams& params)
{
    // Palette and RLE images have bpp below 16, and 24-bit images have no alpha mask, so all of
    // them return here.
    if (!h.masks[3] || !params.BMP_HandleTransparency || h.bpp < 16)
        return false;
    if (!sizeAllowed(h.width, h.height) || pixelBytes(h) > d.size - h.dataOffset)
        return true;   // not decodable anyway; the mask has the say
    // Stops at the first pixel with a non-zero alpha field; the size check above keeps every read
    // inside the data.
    const uint64_t stride = rowStride(h);
    const size_t bytes = size_t(h.bpp / 8);
    for (int64_t r = 0; r < h.height; ++r) {
        const uint8_t* row = d.data + h.dataOffset + uint64_t(r) * stride;
        for (int64_t x = 0; x < h.width; ++x, row += bytes)
            if ((bytes == 2 ? le16(row) : le32(row)) & h.masks[3])
                return true;
    }
    return false;
}

Status decodeUncompressed(ByteView d, const std::string& name, const Header& h, bool useAlpha, Bitmap& out)
{
    // The bitmap was sized from the header by readImage, so these equal the header's width and
    // height.
    const int w = out.width();
    const int hgt = out.height();
    const uint64_t stride = rowStride(h);
    // This one check covers every read in the loops below.
    if (pixelBytes(h) > d.size - h.dataOffset)
        return failure(name, "truncated pixel data");

    Channel ch[4];
    for (int i = 0; i < 4; ++i)
        (void)ch[i].set(h.masks[i]);
    const std::vector<uint32_t>& pal = h.palette;
    for (int r = 0; r < hgt; ++r) {
        const uint8_t* row = d.data + h.dataOffset + uint64_t(r) * stride;
        // Stored rows run bottom-up unless the header height was negative.
        uint32_t* dst = out.scanLine(h.topDown ? r : hgt - 1 - r);
        switch (h.bpp) {
        case 1:
        case 4:
        case 8: {
            const int perByte = 8 / h.bpp;
            const unsigned mask = (1u << h.bpp) - 1;
            for (int x = 0; x < w; ++x) {
                // Pixels are packed from the high bits: at 4 bits, x=0 takes the high nibble
                // (shift 4) and x=1 the low nibble (shift 0).
                const int shift = 8 - h.bpp * (x % perByte + 1);
                const unsigned index = (row[x / perByte] >> shift) & mask;
                // The palette may hold fewer than 2^bpp entries, so each index is checked and one
                // past the end fails the whole load.
                if (index >= pal.size())
                    return badIndex(name, index, pal.size());
                dst[x] = pal[index];
            }
            break;
        }
        case 24:
            for (int x = 0; x < w; ++x, row += 3)
                dst[x] = argb(255, row[2], row[1], row[0]);
            break;
        default:
            for (int x = 0; x < w; ++x) {
                const uint32_t px = h.bpp == 16 ? le16(row + 2 * size_t(x)) : le32(row + 4 * size_t(x));
                // Without counted alpha the pixel is opaque whatever its alpha field holds.
                const uint8_t a = useAlpha ? ch[3].value(px) : 255;
                dst[x] = argb(a, ch[0].value(px), ch[1].value(px), ch[2].value(px));
            }
            break;
        }
    }
    return Status::Ok();
}

Status decodeRle(ByteView d, const std::string& name, const Header& h, Bitmap& out)
{
    const bool rle4 = h.compression == kRle4;
    const std::vector<uint32_t>& pal = h.palette;
    const int64_t w = out.width();
    const int64_t hgt = out.height();
    // Some writers (ImageMagick among them) encode the row padding as pixels:
    // runs may reach the padded row length, and what lies past the width is
    // dropped.
    const int64_t padded = (w * h.bpp + 31) / 32 * 32 / h.bpp;
    // Every pixel starts as the first palette colour, which parseHeader guarantees exists, so
    // pixels the stream skips are defined.
    out.fill(pal[0]);
    const uint8_t* p = d.data + h.dataOffset;
    const uint8_t* const end = d.data + d.size;
    int64_t x = 0, row = 0;   // row counts from the bottom

    // Writes one pixel at the cursor and advances it; pixels in the padding past the width are
    // counted but not stored. Callers check beforehand that row is below the height.
    const auto put = [&](unsigned index) -> bool {
        if (index >= pal.size())
            return false;
        if (x < w)
            out.scanLine(int(hgt - 1 - row))[x] = pal[index];
        ++x;
        return true;
    };

    for (;;) {
        if (end - p < 2) {
            // Some writers end with the last end-of-line instead of an
            // end-of-bitmap code.
            if (row >= hgt && p == end)
                return Status::Ok();
            return failure(name, "truncated RLE data");
        }
        const unsigned n = p[0], c = p[1];
        p += 2;
        // A non-zero first byte is an encoded run of n pixels of colour c; for RLE4 the two
        // nibbles of c alternate, high nibble first.
        if (n > 0) {
            if (row >= hgt)
                return failure(name, "RLE data beyond the last row");
            // Example: width 5 at 8 bits gives padded 8, so a run of 3 starting at x 5 is accepted
            // and its pixels are dropped.
            if (x + int64_t(n) > padded)
                return failure(name, "RLE run past the end of a row");
            for (unsigned i = 0; i < n; ++i) {
                const unsigned index = rle4 ? (i & 1 ? c & 15 : c >> 4) : c;
                if (!put(index))
                    return badIndex(name, index, pal.size());
            }
            continue;
        }
        switch (c) {
        case 0:   // end of line
            x = 0;
            ++row;
            break;
        case 1:   // end of bitmap
            return Status::Ok();
        case 2:   // delta: move right and up
            if (end - p < 2)
                return failure(name, "truncated RLE data");
            x += p[0];
            row += p[1];
            p += 2;
            // After a delta, row may equal the height; any further pixel then fails as beyond the
            // last row, while a plain end of data is still accepted.
            if (x > padded || row > hgt)
                return failure(name, "RLE delta moves outside the image");
            break;
        default: {   // c literal pixels, padded to a 16-bit boundary
            const size_t bytes = rle4 ? (c + 1) / 2 : c;
            // Example: 5 RLE4 pixels need 3 bytes, stored as 4 to keep the 16-bit alignment.
            const size_t stored = (bytes + 1) & ~size_t(1);
            if (size_t(end - p) < stored)
                return failure(name, "truncated RLE data");
            if (row >= hgt)
                return failure(name, "RLE data beyond the last row");
            if (x + int64_t(c) > padded)
                return failure(name, "RLE literal run past the end of a row");
            for (unsigned i = 0; i < c; ++i) {
                const unsigned index = rle4 ? (i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i];
                if (!put(index))
                    return badIndex(name, index, pal.size());
            }
            p += stored;
            break;
        }
        }
    }
}

// Writer helpers; the vector must already be large enough for the bytes written.
void putLe16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Inverse of dpiFromPelsPerMeter, rounded and capped at INT32_MAX: 72 dpi gives (720000+127)/254 =
// 2835, which reads back as 72.
int32_t pelsPerMeter(int dpi)
{
    if (dpi <= 0)
        return 0;
    return int32_t(std::min<int64_t>((int64_t(dpi) * 10000 + 127) / 254, std::numeric_limits<int32_t>::max()));
}

} // namespace

// Needs the 18 bytes up to the info header length; only the signature and a known length are
// checked.
bool BmpCodec::sniff(ByteView head) const
{
    return head.size >= kFileHeaderSize + 4 && head.startsWith("BM", 2) && knownHeaderSize(le32(head.data + 14));
}

Status BmpCodec::readHeader(Source& src, IOParams& params)
{
    ByteView data;
    // The parser and the alpha test index into the whole file, so it is read completely even for a
    // header read.
    Status st = src.readAll(data);
    if (!st)
        return st;
    Header h;
    st = parseHeader(data, src.name(), h);
    if (!st)
        return st;
    // The alpha test scans the pixels here too, so the reported SamplesPerPixel matches what
    // readImage would produce.
    fillParams(h, alphaUsed(data, h, params), params);
    return Status::Ok();
}

Status BmpCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    // Cleared first so the bitmap is empty on every failure below.
    out.clear();
    ByteView data;
    Status st = src.readAll(data);
    if (!st)
        return st;
    Header h;
    st = parseHeader(data, src.name(), h);
    if (!st)
        return st;
    const bool useAlpha = alphaUsed(data, h, params);
    fillParams(h, useAlpha, params);
    // Checked before allocating and before the decoders apply pixelBytes to this size.
    if (!sizeAllowed(h.width, h.height))
        return failure(src.name(), sizeRefusal(h.width, h.height));
    st = out.allocate(int(h.width), int(h.height), useAlpha);
    if (!st)
        return failure(src.name(), st.message());
    st = h.compression == kRle8 || h.compression == kRle4 ? decodeRle(data, src.name(), h, out)
                                                          : decodeUncompressed(data, src.name(), h, useAlpha, out);
    if (!st) {
        // A partly decoded image is discarded.
        out.clear();
        return st;
    }
    return Status::Ok();
}

Status BmpCodec::write(const std::string& path, const Bitmap& bmp, const IOParams& params)
{
    const auto fail = [&](const char* what) { return Status::Error("BMP writer: " + path + ": " + what); };
    if (bmp.empty())
        return fail("the image to write is empty");
    const bool alpha = bmp.hasAlpha();
    // Images with alpha get a V5 header so masks and colour space can be given; others the 40-byte
    // header.
    const uint32_t headerSize = alpha ? kV5HeaderSize : 40;
    const uint64_t w = uint64_t(bmp.width());
    const uint64_t h = uint64_t(bmp.height());
    // 32-bit rows need no padding; 24-bit rows round up to 4 bytes, e.g. width 5 gives 15 bytes
    // padded to 16.
    const uint64_t stride = alpha ? w * 4 : (w * 3 + 3) & ~uint64_t(3);
    const uint64_t offset = kFileHeaderSize + headerSize;
    const uint64_t total = offset + stride * h;
    // The file size field is 32 bits and width and height are signed 32-bit fields, hence these
    // limits.
    if (total > std::numeric_limits<uint32_t>::max() || w > uint64_t(std::numeric_limits<int32_t>::max()) ||
        h > uint64_t(std::numeric_limits<int32_t>::max()))
        return fail("the image is too large for a BMP file");

    std::vector<uint8_t> file;
    try {
        // Zero-filled, so header fields not set below, such as the palette count and the V5 colour
        // endpoints, are 0.
        file.assign(size_t(total), 0);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    file[0] = 'B';
    file[1] = 'M';
    putLe32(file, 2, uint32_t(total));
    putLe32(file, 10, uint32_t(offset));
    const size_t ih = kFileHeaderSize;
    putLe32(file, ih, headerSize);
    putLe32(file, ih + 4, uint32_t(w));
    putLe32(file, ih + 8, uint32_t(h));   // positive: bottom-up
    putLe16(file, ih + 12, 1);
    putLe16(file, ih + 14, alpha ? 32 : 24);
    putLe32(file, ih + 16, alpha ? kBitfields : kRgb);
    putLe32(file, ih + 20, uint32_t(stride * h));
    putLe32(file, ih + 24, uint32_t(pelsPerMeter(params.DpiX)));
    putLe32(file, ih + 28, uint32_t(pelsPerMeter(params.DpiY)));
    if (alpha) {
        // The pixel word is written below unchanged in little-endian order, so these masks
        // describe it as stored.
        putLe32(file, ih + 40, 0x00FF0000);
        putLe32(file, ih + 44, 0x0000FF00);
        putLe32(file, ih + 48, 0x000000FF);
        putLe32(file, ih + 52, 0xFF000000);
        // The colour space type and the rendering intent fields of the V5 header.
        putLe32(file, ih + 56, kSrgbColorSpace);
        putLe32(file, ih + 108, kIntentImages);
    }
    for (uint64_t y = 0; y < h; ++y) {
        // The first stored row is the bitmap's last, matching the positive height.
        const uint32_t* src = bmp.scanLine(int(h - 1 - y));
        uint8_t* dst = file.data() + offset + y * stride;
        for (uint64_t x = 0; x < w; ++x) {
            // Bytes go out from the low end of the word; without alpha the top byte is dropped.
            const uint32_t p = src[x];
            *dst++ = uint8_t(p);
            *dst++ = uint8_t(p >> 8);
            *dst++ = uint8_t(p >> 16);
            if (alpha)
                *dst++ = uint8_t(p >> 24);
        }
    }
    // The target is replaced only once the whole file has been written.
    return writeFileAtomically(path, file.data(), file.size(), "BMP writer");
}

} // namespace imagekit
