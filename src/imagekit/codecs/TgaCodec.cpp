/*
 * Reads Truevision TGA images entirely from memory. parseHeader decodes and validates the 18-byte
 * header and reports it in IOParams. readImage then bounds-checks the pixel data before
 * allocating, loads the colour map into a PixelReader, and decodePixels walks the raw or
 * RLE-packed pixels through that reader into the ARGB bitmap. sniff and both read paths share
 * parseFields and plausible, so a header the sniff accepts is judged by the same rules when it is
 * read. After decoding, an alpha channel that is zero everywhere is dropped and the bitmap is
 * flipped to match the origin bits of the descriptor.
 */
#include "TgaCodec.h"

#include "../FormatRegistry.h"
#include "imagekit/Text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace imagekit {
namespace {

// The fixed header comes first; the image ID, the colour map and then the pixels follow it in that
// order.
constexpr uint64_t kHeaderSize = 18;

// These are the low three bits of the image type; bit 3 (value 8) marks RLE, so types 9, 10 and 11
// are the RLE forms of 1, 2 and 3.
enum ImageKind { Mapped = 1, TrueColor = 2, Grey = 3 };

// Little-endian, which is TGA's byte order for every multi-byte field.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

Status failure(const std::string& file, const std::string& what)
{
    return Status::Error("TGA reader: " + file + ": " + what);
}

// 5-bit channel to 8 bits by repeating the bits, as for BMP.
uint8_t widen5(unsigned v) { return uint8_t(v << 3 | v >> 2); }

// Holds the header fields as stored; the accessors below derive the kind, the compression and the
// data layout from them.
struct Header {
    unsigned idLength = 0;
    unsigned mapType = 0;
    unsigned imageType = 0;
    unsigned mapFirst = 0;
    unsigned mapLength = 0;
    unsigned mapEntryBits = 0;
    int64_t width = 0;
    int64_t height = 0;
    unsigned depth = 0;
    unsigned descriptor = 0;

    ImageKind kind() const { return ImageKind(imageType & 7); }
    bool rle() const { return imageType & 8; }
    unsigned alphaBits() const { return descriptor & 15; }
    bool rightToLeft() const { return descriptor & 0x10; }
    bool topDown() const { return descriptor & 0x20; }
    // Bytes per stored pixel, rounded up: 15 and 16 bits give 2, 24 bits give 3, 32 bits give 4.
    uint64_t pixelBytes() const { return (depth + 7) / 8; }
    // A map of 256 entries of 24 bits gives 768 bytes; with no map present this is 0 even if the
    // length field is set.
    uint64_t mapBytes() const { return mapType ? uint64_t(mapLength) * ((mapEntryBits + 7) / 8) : 0; }
    // For example, no ID and a 256-entry 24-bit map put the pixels at 18 + 0 + 768 = 786.
    uint64_t dataOffset() const { return kHeaderSize + idLength + mapBytes(); }
    // Alpha exists for 32-bit map entries or pixels, for 16-bit true colour only when the
    // descriptor claims at least one attribute bit, and for grey only at 16 bits (a grey byte plus
    // an alpha byte).
    bool alphaChannel() const
    {
        switch (kind()) {
        case Mapped: return mapEntryBits == 32;
        case TrueColor: return depth == 32 || (depth == 16 && alphaBits() >= 1);
        case Grey: return depth == 16;
        }
        return false;
    }
};

// The caller guarantees at least kHeaderSize bytes; bytes 8 to 11, the image origin, are not read.
void parseFields(const uint8_t* p, Header& h)
{
    h.idLength = p[0];
    h.mapType = p[1];
    h.imageType = p[2];
    h.mapFirst = le16(p + 3);
    h.mapLength = le16(p + 5);
    h.mapEntryBits = p[7];
    h.width = le16(p + 12);
    h.height = le16(p + 14);
    h.depth = p[16];
    h.descriptor = p[17];
}

// Without a magic number only a strictly consistent header is taken as TGA.
bool plausible(const Header& h)
{
    // Only types 1 to 3 and their RLE forms 9 to 11 pass.
    const unsigned t = h.imageType;
    if (t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11)
        return false;
    // Without a map there may be no mapped image and no map fields; with a map there must be at
    // least one entry of a supported size.
    if (h.mapType == 0) {
        if (h.kind() == Mapped || h.mapFirst != 0 || h.mapLength != 0)
            return false;
    } else if (h.mapType == 1) {
        const unsigned e = h.mapEntryBits;
        if (h.mapLength == 0 || (e != 15 && e != 16 && e != 24 && e != 32))
            return false;
    } else {
        return false;
    }
    const unsigned d = h.depth;
    switch (h.kind()) {
    case Mapped:
        if (d != 8 && d != 16)
            return false;
        break;
    case TrueColor:
        if (d != 15 && d != 16 && d != 24 && d != 32)
            return false;
        break;
    case Grey:
        if (d != 8 && d != 16)
            return false;
        break;
    }
    // Bits 6 and 7 selected an interleaving nobody writes.
    return h.width > 0 && h.height > 0 && (h.descriptor & 0xC0) == 0 && h.alphaBits() <= 8;
}


// Runs for readHeader and readImage alike, so both report the same values; on a short or
// implausible header it fails before touching params.
Status parseHeader(ByteView d, const std::string& name, Header& h, IOParams& params)
{
    if (d.size < kHeaderSize)
        return failure(name, "truncated header");
    parseFields(d.data, h);
    if (!plausible(h))
        return failure(name, "not a TGA file, or an unsupported kind of TGA");
    // Keeps the ID field and the colour map inside the data, which the descriptor read below and
    // loadMap rely on.
    if (h.dataOffset() > d.size)
        return failure(name, "truncated colour map");
    params.FileType = FileType::TGA;
    params.ImageCount = 1;
    params.OriginalWidth = int(h.width);
    params.OriginalHeight = int(h.height);
    // The descriptor is the image ID up to its first NUL.
    const uint8_t* id = d.data + kHeaderSize;
    // The ID is at most 255 bytes; an ID with no NUL is taken whole.
    params.TGA_Descriptor = Latin1ToUtf8(id, size_t(std::find(id, id + h.idLength, 0) - id));
    params.DpiX = params.DpiY = 0;
    const bool alpha = h.alphaChannel();
    switch (h.kind()) {
    case Mapped:
        params.BitsPerSample = int(h.depth);
        params.SamplesPerPixel = 1;
        break;
    case TrueColor:
        // 15- and 16-bit true colour store 5 bits per channel.
        params.BitsPerSample = h.depth <= 16 ? 5 : 8;
        params.SamplesPerPixel = alpha ? 4 : 3;
        break;
    case Grey:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = alpha ? 2 : 1;
        break;
    }
    return Status::Ok();
}

// Turns stored pixels into ARGB; colour-mapped indices go through the map.
class PixelReader {
public:
    // 16-bit pixels take alpha from their top bit only when the descriptor declares an attribute
    // bit; otherwise that bit is ignored and the pixels are opaque.
    explicit PixelReader(const Header& h) : h_(h), alpha16_(h.depth == 16 && h.alphaBits() >= 1) {}

    // Converts every map entry to ARGB once, so read can look indices up; p must point at the map,
    // which starts right after the ID field.
    void loadMap(const uint8_t* p)
    {
        const unsigned bytes = (h_.mapEntryBits + 7) / 8;
        map_.resize(h_.mapLength);
        for (unsigned i = 0; i < h_.mapLength; ++i, p += bytes)
            map_[i] = color(p, h_.mapEntryBits, false);
    }

    // False for an index outside the colour map.
    bool read(const uint8_t* p, uint32_t& out) const
    {
        // Indices are offset by the map's first entry: with mapFirst 16 and 240 entries, index 16
        // is entry 0, and any index below 16 or at 256 and above is refused.
        if (h_.kind() == Mapped) {
            const unsigned index = h_.depth == 8 ? p[0] : le16(p);
            if (index < h_.mapFirst || index - h_.mapFirst >= map_.size())
                return false;
            out = map_[index - h_.mapFirst];
        } else if (h_.kind() == Grey) {
            // At 16 bits a grey byte is followed by an alpha byte; at 8 bits the pixel is opaque.
            out = argb(h_.depth == 16 ? p[1] : 255, p[0], p[0], p[0]);
        } else {
            out = color(p, h_.depth, alpha16_);
        }
        return true;
    }

private:
    // Stored order is B, G, R and then A; 15- and 16-bit values pack X R5 G5 B5 little-endian,
    // with the top bit as the attribute bit.
    static uint32_t color(const uint8_t* p, unsigned bits, bool attributeAlpha)
    {
        switch (bits) {
        case 15:
        case 16: {
            const unsigned v = le16(p);
            // With attributeAlpha a clear top bit means transparent and a set one opaque; without
            // it every pixel is opaque.
            const uint8_t a = attributeAlpha && !(v & 0x8000) ? 0 : 255;
            return argb(a, widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31));
        }
        case 24: return argb(255, p[2], p[1], p[0]);
        default: return argb(p[3], p[2], p[1], p[0]);
        }
    }

    const Header& h_;
    bool alpha16_;
    std::vector<uint32_t> map_;
};

Status badIndex(const std::string& name) { return failure(name, "colour index beyond the colour map"); }

// Writes exactly total pixels into out in stored row order. readImage has already checked that raw
// data fits, while the RLE path checks each packet against end.
Status decodePixels(ByteView d, const std::string& name, const Header& h, const PixelReader& reader, uint32_t* out,
                    uint64_t total)
{
    const uint64_t bpp = h.pixelBytes();
    const uint8_t* p = d.data + h.dataOffset();
    const uint8_t* const end = d.data + d.size;
    if (!h.rle()) {
        for (uint64_t n = 0; n < total; ++n, p += bpp)
            if (!reader.read(p, out[n]))
                return badIndex(name);
        return Status::Ok();
    }
    uint64_t n = 0;
    while (n < total) {
        if (p == end)
            return failure(name, "truncated RLE data");
        const unsigned packet = *p++;
        // The low seven bits hold the count minus one, so one packet covers 1 to 128 pixels; the
        // high bit marks a run of one repeated pixel instead of count literal pixels.
        const uint64_t count = (packet & 0x7F) + 1;
        // Packets may run on into the next row, but not past the image.
        if (count > total - n)
            return failure(name, "RLE packet past the end of the image");
        if (packet & 0x80) {
            if (uint64_t(end - p) < bpp)
                return failure(name, "truncated RLE data");
            uint32_t value;
            if (!reader.read(p, value))
                return badIndex(name);
            p += bpp;
            for (uint64_t i = 0; i < count; ++i)
                out[n++] = value;
        } else {
            // Dividing avoids forming count * bpp: 128 literal 4-byte pixels need 512 bytes after
            // the packet byte.
            if (uint64_t(end - p) / bpp < count)
                return failure(name, "truncated RLE data");
            for (uint64_t i = 0; i < count; ++i, p += bpp)
                if (!reader.read(p, out[n++]))
                    return badIndex(name);
        }
    }
    return Status::Ok();
}

} // namespace

// Uses the readers' header rules, plus an exact size check when the head is the whole file.
bool TgaCodec::sniff(ByteView head) const
{
    if (head.size < kHeaderSize)
        return false;
    Header h;
    parseFields(head.data, h);
    if (!plausible(h))
        return false;
    // A head shorter than the sniff window is the whole file.
    if (head.size < FormatRegistry::kSniffBytes && !h.rle())
        return h.dataOffset() + uint64_t(h.width) * uint64_t(h.height) * h.pixelBytes() <= head.size;
    return true;
}

Status TgaCodec::readHeader(Source& src, IOParams& params)
{
    ByteView data;
    Status st = src.readAll(data);
    if (!st)
        return st;
    Header h;
    return parseHeader(data, src.name(), h, params);
}

// params are filled by parseHeader even when decoding fails later; out is left cleared on any
// failure after allocation.
Status TgaCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    out.clear();
    ByteView d;
    Status st = src.readAll(d);
    if (!st)
        return st;
    const std::string& name = src.name();
    Header h;
    st = parseHeader(d, name, h, params);
    if (!st)
        return st;
    // Runs before any size arithmetic or allocation.
    if (!sizeAllowed(h.width, h.height))
        return failure(name, sizeRefusal(h.width, h.height));
    const uint64_t total = uint64_t(h.width) * uint64_t(h.height);
    const uint64_t available = d.size - h.dataOffset();
    const uint64_t bpp = h.pixelBytes();
    // An RLE packet of 1 + bpp bytes yields at most 128 pixels; checked
    // before allocating, so a tiny file cannot claim a giant picture.
    const uint64_t needed = h.rle() ? (total + 127) / 128 * (1 + bpp) : total * bpp;
    if (available < needed)
        return failure(name, "truncated image data");

    PixelReader reader(h);
    // plausible lets a mapped image through only with mapType 1, so the map is loaded whenever
    // indices will be read.
    if (h.mapType == 1 && h.kind() == Mapped)
        reader.loadMap(d.data + kHeaderSize + h.idLength);
    const bool alpha = h.alphaChannel();
    st = out.allocate(int(h.width), int(h.height), alpha);
    if (!st)
        return failure(name, st.message());
    uint32_t* pixels = reinterpret_cast<uint32_t*>(out.bits());
    st = decodePixels(d, name, h, reader, pixels, total);
    if (!st) {
        out.clear();
        return st;
    }
    // Ors every pixel together, so the top byte of seen becomes non-zero as soon as any pixel has
    // some alpha.
    if (alpha) {
        uint32_t seen = 0;
        for (uint64_t i = 0; i < total; ++i)
            seen |= pixels[i];
        // Writers that fill the alpha byte with zeros mean "no alpha".
        if ((seen >> 24) == 0) {
            for (uint64_t i = 0; i < total; ++i)
                pixels[i] |= 0xFF000000u;
            out.setHasAlpha(false);
            // Keeps the reported sample count in step with the bitmap, for example 4 down to 3 for
            // 32-bit true colour.
            params.SamplesPerPixel -= 1;
        }
    }
    // TGA rows run bottom-up unless descriptor bit 5 is set, and left to right unless bit 4 is
    // set.
    if (!h.topDown())
        out.flipVertical();
    if (h.rightToLeft())
        out.flipHorizontal();
    return Status::Ok();
}

} // namespace imagekit
