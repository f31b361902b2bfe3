/*
 * Reads PCX images from one byte buffer. parseHeader checks the 128-byte header, buildPalette
 * picks the colours and where pixel data ends, and RleReader expands each scan line; readImage
 * then merges that line's planes into 32-bit ARGB pixels. readHeader parses only the header and
 * fills IOParams. readImage parses the header again, compares the claimed size with the data
 * actually present before allocating, and clears the bitmap on every failure after allocation. An
 * 8-bit image with four planes becomes RGBA, unless its fourth plane is all zero.
 */
#include "PcxCodec.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace imagekit {
namespace {

constexpr uint64_t kHeaderSize = 128;
// The palette sits at the very end of the file, so buildPalette looks for the marker exactly this
// many bytes before the end.
constexpr uint64_t kVgaPaletteSize = 769;   // 0x0C marker and 256 RGB triples

// The 16-colour EGA palette that files without palette information assume.
constexpr uint32_t kEgaPalette[16] = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

// Little-endian 16-bit read; the caller must ensure two bytes are present, e.g. bytes 0x80 0x02
// give 640.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

Status failure(const std::string& file, const std::string& what)
{
    return Status::Error("PCX reader: " + file + ": " + what);
}

// Filled from fixed header offsets by parseHeader; indexed() holds when all planes together give
// at most 8 bits, e.g. four 1-bit planes (4 bits) but not three 8-bit planes (24).
struct Header {
    int version = 0;
    bool rle = false;
    int bpp = 0;      // bits per pixel in one plane
    int planes = 0;
    int64_t width = 0;
    int64_t height = 0;
    uint64_t bytesPerLine = 0;
    int dpiX = 0;
    int dpiY = 0;
    int paletteInfo = 0;
    bool indexed() const { return bpp * planes <= 8; }
};

// Checks only the first 12 bytes: the 0x0A first byte, version, encoding and bits per plane, and
// that the maximum coordinates are not below the minimum ones, so width and height are at least 1.
bool plausibleStart(ByteView d)
{
    if (d.size < 12 || d.data[0] != 0x0A)
        return false;
    const int version = d.data[1];
    const int encoding = d.data[2];
    const int bpp = d.data[3];
    return (version == 0 || version == 2 || version == 3 || version == 4 || version == 5) &&
           (encoding == 0 || encoding == 1) && (bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8) &&
           le16(d.data + 8) >= le16(d.data + 4) && le16(d.data + 10) >= le16(d.data + 6);
}

// Reports "truncated header" only when a short buffer still starts with 0x0A; anything else that
// fails is "not a PCX file".
Status parseHeader(ByteView d, const std::string& name, Header& h)
{
    if (d.size < kHeaderSize || !plausibleStart(d))
        return failure(name, d.size < kHeaderSize && d.size > 0 && d.data[0] == 0x0A ? "truncated header"
                                                                                     : "not a PCX file");
    const uint8_t* p = d.data;
    h.version = p[1];
    h.rle = p[2] == 1;
    h.bpp = p[3];
    // Computed in int64 so the inclusive span cannot wrap: xmin 0 and xmax 639 give 640, and 0 to
    // 65535 gives 65536.
    h.width = int64_t(le16(p + 8)) - le16(p + 4) + 1;
    h.height = int64_t(le16(p + 10)) - le16(p + 6) + 1;
    h.dpiX = le16(p + 12);
    h.dpiY = le16(p + 14);
    h.planes = p[65];
    h.bytesPerLine = le16(p + 66);
    h.paletteInfo = le16(p + 68);
    const int b = h.bpp, n = h.planes;
    // The accepted layouts: 1 to 4 one-bit planes, a single 2-, 4- or 8-bit plane, or 8-bit RGB
    // with an optional fourth plane.
    const bool supported = (b == 1 && n >= 1 && n <= 4) || (b == 2 && n == 1) || (b == 4 && n == 1) ||
                           (b == 8 && (n == 1 || n == 3 || n == 4));
    if (!supported)
        return failure(name, "unsupported layout of " + std::to_string(n) + " planes of " + std::to_string(b) + " bits");
    // One plane's line must hold width × bpp bits; e.g. width 641 at 1 bit needs 81 bytes, so 80
    // is refused.
    if (h.bytesPerLine == 0 || h.bytesPerLine * 8 < uint64_t(h.width) * uint64_t(h.bpp))
        return failure(name, "scan line of " + std::to_string(h.bytesPerLine) + " bytes is too short for the width");
    return Status::Ok();
}

// Indexed images report the combined index width as one sample (four 1-bit planes give 4 bits);
// direct-colour images report 8-bit samples, 3 or 4 of them.
void fillParams(const Header& h, bool alpha, IOParams& params)
{
    params.FileType = FileType::PCX;
    params.ImageCount = 1;
    params.OriginalWidth = int(h.width);
    params.OriginalHeight = int(h.height);
    if (h.indexed()) {
        params.BitsPerSample = h.bpp * h.planes;
        params.SamplesPerPixel = 1;
    } else {
        params.BitsPerSample = 8;
        params.SamplesPerPixel = alpha ? 4 : 3;
    }
    params.DpiX = h.dpiX;
    params.DpiY = h.dpiY;
}

// The colours of an indexed image and where its scan lines end.
Status buildPalette(ByteView d, const std::string& name, const Header& h, std::vector<uint32_t>& palette,
                    uint64_t& dataEnd)
{
    // Only a trailing VGA palette shortens the pixel data; otherwise it runs to the end of the
    // file.
    dataEnd = d.size;
    if (h.bpp == 8 && h.planes == 1) {
        // For a 10000-byte file the 0x0C marker must be at offset 9231, the triples start at 9232,
        // and the pixel data ends at 9231.
        if (d.size >= kHeaderSize + kVgaPaletteSize && d.data[d.size - kVgaPaletteSize] == 0x0C) {
            const uint8_t* p = d.data + d.size - kVgaPaletteSize + 1;
            palette.resize(256);
            for (size_t i = 0; i < 256; ++i, p += 3)
                palette[i] = argb(255, p[0], p[1], p[2]);
            dataEnd = d.size - kVgaPaletteSize;
        } else if (h.paletteInfo == 2) {
            palette.resize(256);
            for (unsigned i = 0; i < 256; ++i)
                palette[i] = argb(255, uint8_t(i), uint8_t(i), uint8_t(i));
        } else {
            return failure(name, "the 256-colour palette at the end of the file is missing");
        }
        return Status::Ok();
    }
    // Direct-colour images need no palette.
    if (!h.indexed())
        return Status::Ok();
    // The 16 header triples occupy 48 bytes starting at offset 16.
    const uint8_t* p = d.data + 16;
    palette.resize(16);
    for (size_t i = 0; i < 16; ++i)
        palette[i] = argb(255, p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    // An all-zero header palette counts as absent.
    const bool blank = std::all_of(p, p + 48, [](uint8_t v) { return v == 0; });
    if (h.bpp * h.planes == 1) {
        // Mono images ignore the header palette (often left blank or
        // random): 0 is black, 1 is white.
        palette[0] = 0xFF000000;
        palette[1] = 0xFFFFFFFF;
    } else if (h.version == 3 || blank) {
        // Version 3 means "no palette information": the EGA default applies.
        palette.assign(kEgaPalette, kEgaPalette + 16);
    }
    return Status::Ok();
}

// Expands PCX run-length data one scan line at a time. Runs may continue
// into the next line (some writers do that), but never past the image.
class RleReader {
public:
    RleReader(const uint8_t* p, const uint8_t* end, bool rle) : p_(p), end_(end), rle_(rle) {}

    // Fills exactly n bytes or returns false when the data runs out. In RLE mode a byte with both
    // top bits set gives a count (its low 6 bits) for the next byte, e.g. C3 41 gives three 0x41;
    // other bytes are literals. pending_ and value_ survive between calls, so a run can continue
    // into the next line.
    bool readLine(uint8_t* out, size_t n)
    {
        if (!rle_) {
            if (size_t(end_ - p_) < n)
                return false;
            std::copy(p_, p_ + n, out);
            p_ += n;
            return true;
        }
        size_t i = 0;
        while (i < n) {
            if (pending_ == 0) {
                if (p_ == end_)
                    return false;
                const uint8_t c = *p_++;
                if ((c & 0xC0) == 0xC0) {
                    if (p_ == end_)
                        return false;
                    pending_ = c & 0x3F;
                    value_ = *p_++;
                    continue;
                }
                out[i++] = c;
                continue;
            }
            // With a run of 10 and 4 bytes left in the line, 4 are written now and 6 stay pending.
            const size_t take = std::min(pending_, n - i);
            std::fill(out + i, out + i + take, value_);
            i += take;
            pending_ -= take;
        }
        return true;
    }

    // A run still pending after the last line overflows the image.
    bool overflowed() const { return pending_ != 0; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool rle_;
    // Bytes of the current run not yet written out.
    size_t pending_ = 0;
    uint8_t value_ = 0;
};

} // namespace

bool PcxCodec::sniff(ByteView head) const
{
    return plausibleStart(head);
}

// Reads only the header, so a four-plane image is reported with alpha even if readImage later
// finds its fourth plane empty.
Status PcxCodec::readHeader(Source& src, IOParams& params)
{
    ByteView data = src.head(kHeaderSize);
    Header h;
    Status st = parseHeader(data, src.name(), h);
    if (!st)
        return st;
    fillParams(h, h.planes == 4 && h.bpp == 8, params);
    return Status::Ok();
}

Status PcxCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    out.clear();
    ByteView d;
    Status st = src.readAll(d);
    if (!st)
        return st;
    const std::string& name = src.name();
    Header h;
    st = parseHeader(d, name, h);
    if (!st)
        return st;
    const bool alphaPlane = h.planes == 4 && h.bpp == 8;
    fillParams(h, alphaPlane, params);
    // The size limit is checked before any pixel memory is allocated.
    if (!sizeAllowed(h.width, h.height))
        return failure(name, sizeRefusal(h.width, h.height));
    std::vector<uint32_t> palette;
    uint64_t dataEnd = 0;
    st = buildPalette(d, name, h, palette, dataEnd);
    if (!st)
        return st;

    // Each scan line stores its planes one after another, bytesPerLine apart.
    const uint64_t lineBytes = h.bytesPerLine * uint64_t(h.planes);
    const uint64_t total = lineBytes * uint64_t(h.height);
    // dataEnd is never below kHeaderSize: parseHeader requires 128 bytes, and a trailing palette
    // is taken only when 128 + 769 bytes are present.
    const uint64_t available = dataEnd - kHeaderSize;
    // Two bytes of RLE expand to at most 63: a giant claimed by a small file
    // is refused before its pixels are allocated.
    if ((h.rle ? available * 32 : available) < total)
        return failure(name, "truncated image data");

    st = out.allocate(int(h.width), int(h.height), alphaPlane);
    if (!st)
        return failure(name, st.message());
    // Holds every plane of one scan line.
    std::vector<uint8_t> line(size_t(lineBytes), 0);
    RleReader reader(d.data + kHeaderSize, d.data + dataEnd, h.rle);
    const size_t bpl = size_t(h.bytesPerLine);
    const int w = int(h.width);
    uint8_t alphaSeen = 0;
    for (int y = 0; y < out.height(); ++y) {
        if (!reader.readLine(line.data(), line.size())) {
            out.clear();
            return failure(name, "truncated image data");
        }
        uint32_t* dst = out.scanLine(y);
        const uint8_t* l = line.data();
        // Any byte is a valid index because this palette always has 256 entries.
        if (h.bpp == 8 && h.planes == 1) {
            for (int x = 0; x < w; ++x)
                dst[x] = palette[l[x]];
        } else if (h.bpp == 8) {
            for (int x = 0; x < w; ++x) {
                const uint8_t a = alphaPlane ? l[3 * bpl + size_t(x)] : 255;
                // ORing every alpha value leaves zero only if the whole fourth plane is zero.
                alphaSeen |= a;
                dst[x] = argb(a, l[x], l[bpl + size_t(x)], l[2 * bpl + size_t(x)]);
            }
        } else {
            // For 2 bits, 4 pixels share a byte and the mask is 3; pixel 5 is then in byte 1 at
            // shift 8 − 2 × 2 = 4. Bits from later planes land higher, so with four 1-bit planes
            // plane 0 gives the lowest bit of the index.
            const int perByte = 8 / h.bpp;
            const unsigned mask = (1u << h.bpp) - 1;
            for (int x = 0; x < w; ++x) {
                const size_t at = size_t(x / perByte);
                const int shift = 8 - h.bpp * (x % perByte + 1);
                unsigned index = 0;
                for (int plane = 0; plane < h.planes; ++plane)
                    index |= ((l[plane * bpl + at] >> shift) & mask) << (plane * h.bpp);
                dst[x] = palette[index];
            }
        }
    }
    // Checked after all lines are read, because a run may legitimately cross line boundaries.
    if (reader.overflowed()) {
        out.clear();
        return failure(name, "RLE run past the end of the image");
    }
    // A fourth plane of zeros carries no transparency.
    if (alphaPlane && alphaSeen == 0) {
        for (int y = 0; y < out.height(); ++y) {
            uint32_t* row = out.scanLine(y);
            for (int x = 0; x < w; ++x)
                row[x] |= 0xFF000000u;
        }
        // Opaque alpha was written above, so the bitmap and the reported sample count both become
        // RGB.
        out.setHasAlpha(false);
        params.SamplesPerPixel = 3;
    }
    return Status::Ok();
}

} // namespace imagekit
