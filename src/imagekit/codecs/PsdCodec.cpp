/*
 * Reads Photoshop documents (PSD and the larger PSB) from bytes in memory into an ARGB Bitmap,
 * with optional per-layer bitmaps. parseHeader checks the 26-byte header; readSections splits the
 * rest into colour mode data (the palette), image resources (resolution and whether a merged image
 * was saved), the layer section and the merged image data. readImage decodes the merged image with
 * readMerged, or, when the file has none, reads the layers with readLayerSection and composes them
 * with composeLayers. Every read goes through Cursor, which stops at the end of its range and
 * flags the failure, so short data gives zeros and a checked error rather than a read past the
 * buffer.
 */
#include "PsdCodec.h"

#include "imagekit/Text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace imagekit {
namespace {

// Signature 4, version 2, reserved 6, channels 2, height 4, width 4, depth 2 and mode 2 bytes.
constexpr uint64_t kHeaderSize = 26;
// Channel counts above this are refused, in the header and in each layer record.
constexpr int kMaxChannels = 56;

// Only these modes are decoded; other mode numbers fail parseHeader.
enum ColourMode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRGB = 3, kCMYK = 4 };

Status failure(const std::string& file, const std::string& what)
{
    return Status::Error("PSD reader: " + file + ": " + what);
}

// Big-endian reads that never pass the end: a short read marks the cursor
// failed and yields zeros, so callers check ok() once per structure.
class Cursor {
public:
    Cursor() = default;
    Cursor(const uint8_t* p, uint64_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    // Cannot underflow: pos_ stays at or below n_, and fail() sets it to n_.
    uint64_t left() const { return n_ - pos_; }
    const uint8_t* here() const { return p_ + pos_; }
    bool skip(uint64_t k)
    {
        if (!ok_ || k > left())
            return fail();
        pos_ += k;
        return true;
    }
    // Big-endian, at most 8 bytes; on failure it returns 0, and every later read fails too.
    uint64_t be(int bytes)
    {
        if (!ok_ || uint64_t(bytes) > left())
            return fail();
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | p_[pos_++];
        return v;
    }
    uint8_t u8() { return uint8_t(be(1)); }
    uint16_t u16() { return uint16_t(be(2)); }
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32() { return uint32_t(be(4)); }
    int32_t i32() { return int32_t(u32()); }
    // Gives a sub-cursor over the next k bytes and moves past them, so a structure's length bounds
    // its own reads.
    bool take(uint64_t k, Cursor& part)
    {
        if (!ok_ || k > left())
            return fail();
        part = Cursor(p_ + pos_, k);
        pos_ += k;
        return true;
    }
    // Moves past the four bytes even when they differ; fails only when fewer than four remain.
    bool tag(const char* four)
    {
        if (!ok_ || left() < 4)
            return fail();
        const bool same = std::memcmp(p_ + pos_, four, 4) == 0;
        pos_ += 4;
        return same;
    }

private:
    // Once failed a cursor stays failed: every later read returns zero and left() returns 0.
    bool fail()
    {
        ok_ = false;
        pos_ = n_;
        return false;
    }
    const uint8_t* p_ = nullptr;
    uint64_t n_ = 0;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

struct Header {
    bool psb = false;
    int channels = 0;
    int64_t width = 0;
    int64_t height = 0;
    int depth = 0;
    int mode = 0;
    // Channels that carry colour: 3 for RGB, 4 for CMYK, 1 for bitmap, grey and indexed; further
    // channels are alpha or extras.
    int colourChannels() const { return mode == kRGB ? 3 : mode == kCMYK ? 4 : 1; }
};

Status parseHeader(ByteView d, const std::string& name, Header& h)
{
    // The signature is checked before the length, so a short file of another kind gets the clearer
    // message.
    if (!d.startsWith("8BPS", 4))
        return failure(name, "not a Photoshop file");
    if (d.size < kHeaderSize)
        return failure(name, "truncated header");
    Cursor c(d.data, d.size);
    c.skip(4);
    const int version = c.u16();
    // Version 1 is PSD, 2 is PSB.
    if (version != 1 && version != 2)
        return failure(name, "unsupported version " + std::to_string(version));
    h.psb = version == 2;
    c.skip(6);
    h.channels = c.u16();
    h.height = c.u32();
    h.width = c.u32();
    h.depth = c.u16();
    h.mode = c.u16();
    if (h.channels < 1 || h.channels > kMaxChannels)
        return failure(name, "invalid channel count " + std::to_string(h.channels));
    // PSB allows ten times the side length of PSD.
    const int64_t maxSide = h.psb ? 300000 : 30000;
    if (h.width < 1 || h.height < 1 || h.width > maxSide || h.height > maxSide)
        return failure(name, "invalid image size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    // Bitmap only at 1 bit, indexed only at 8; grey, RGB and CMYK at 8 or 16.
    const bool supported = (h.mode == kBitmap && h.depth == 1) || (h.mode == kIndexed && h.depth == 8) ||
                           ((h.mode == kGrey || h.mode == kRGB || h.mode == kCMYK) && (h.depth == 8 || h.depth == 16));
    if (!supported)
        return failure(name, "unsupported colour mode " + std::to_string(h.mode) + " at " + std::to_string(h.depth) +
                                 " bits");
    if (h.channels < h.colourChannels())
        return failure(name, "too few channels for the colour mode");
    return Status::Ok();
}

void fillParams(const Header& h, IOParams& params)
{
    params.FileType = FileType::PSD;
    params.ImageCount = 1;
    params.OriginalWidth = int(h.width);
    params.OriginalHeight = int(h.height);
    params.BitsPerSample = h.depth;
    // Colour channels only; readImage adds one when the result has alpha.
    params.SamplesPerPixel = h.colourChannels();
}

// Stored samples of one row to 8 bits: 16-bit values rounded, bitmap-mode
// bits (set = black) widened.
void narrowRow(const uint8_t* src, int w, int depth, uint8_t* dst)
{
    if (depth == 8) {
        std::memcpy(dst, src, size_t(w));
    } else if (depth == 16) {
        for (int x = 0; x < w; ++x) {
            const uint32_t v = uint32_t(src[2 * x]) << 8 | src[2 * x + 1];
            // Rounded: 0x8000 gives (32768 * 255 + 32767) / 65535 = 128.
            dst[x] = uint8_t((v * 255 + 32767) / 65535);
        }
    } else {
        // Bits run most significant first.
        for (int x = 0; x < w; ++x)
            dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    }
}

// PackBits of one row; the row must come out exactly full.
bool unpackBits(Cursor in, uint8_t* dst, size_t need)
{
    // in is a copy, so the caller's cursor does not move.
    size_t at = 0;
    while (in.left() > 0 && at < need) {
        // Header byte n: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the next byte 1
        // - n times (-2 then 0x41 writes three 0x41), and -128 is skipped.
        const int n = int8_t(in.u8());
        if (n >= 0) {
            const size_t k = size_t(n) + 1;
            // A run that would overfill the row or pass the input is refused.
            if (k > need - at || k > in.left())
                return false;
            std::memcpy(dst + at, in.here(), k);
            in.skip(k);
            at += k;
        } else if (n != -128) {
            const size_t k = size_t(1 - n);
            if (k > need - at || in.left() < 1)
                return false;
            std::memset(dst + at, in.u8(), k);
            at += k;
        }
    }
    // Input left after the row is full is ignored; a short row fails.
    return at == need;
}

// Rows of one channel, raw or PackBits; `plane` (w × h bytes) may be null to
// only step over the data. For PackBits, `counts` holds the row byte counts.
Status readRows(Cursor& counts, Cursor& data, int compression, int w, int h, const Header& hd, uint8_t* plane,
                const std::string& name)
{
    // Bytes per stored row: 1-bit rows round up (width 10 gives 2), 16-bit rows take 2 per pixel.
    const size_t rowBytes = (size_t(w) * size_t(hd.depth) + 7) / 8;
    // Scratch row for PackBits; not needed when only stepping over.
    std::vector<uint8_t> row(plane ? rowBytes : 0);
    for (int y = 0; y < h; ++y) {
        Cursor rowData;
        // Uncompressed rows are narrowed straight from the input.
        if (compression == 0) {
            if (!data.take(rowBytes, rowData))
                return failure(name, "truncated image data");
            if (plane)
                narrowRow(rowData.here(), w, hd.depth, plane + size_t(y) * size_t(w));
            continue;
        }
        // Each PackBits row takes its byte count from counts, 2 bytes in PSD and 4 in PSB; counts
        // is shared, so a following channel continues where the last stopped.
        const uint64_t n = hd.psb ? counts.u32() : counts.u16();
        if (!counts.ok() || !data.take(n, rowData))
            return failure(name, "truncated RLE data");
        // Stepping over needs only the counts to find the next row.
        if (!plane)
            continue;
        if (!unpackBits(rowData, row.data(), rowBytes))
            return failure(name, "RLE row does not match the image width");
        narrowRow(row.data(), w, hd.depth, plane + size_t(y) * size_t(w));
    }
    return Status::Ok();
}

uint32_t toArgb(int mode, const uint8_t* s, uint8_t a, const std::vector<uint32_t>& palette)
{
    switch (mode) {
    case kRGB:
        return argb(a, s[0], s[1], s[2]);
    case kCMYK: {
        // Ink amounts are stored inverted (255 = no ink); plain multiplication,
        // as colour management is not applied.
        const auto mul = [](unsigned x, unsigned k) { return uint8_t((x * k + 127) / 255); };
        // Example: a C byte of 255 (no ink) with a K byte of 128 gives red (255 * 128 + 127) / 255
        // = 128.
        return argb(a, mul(s[0], s[3]), mul(s[1], s[3]), mul(s[2], s[3]));
    }
    case kIndexed:
        // The palette colour, with the given alpha in place of the palette's own.
        return (palette[s[0]] & 0xFFFFFFu) | uint32_t(a) << 24;
    default:
        return argb(a, s[0], s[0], s[0]);
    }
}

// Planes of 8-bit samples (colour channels, then alpha or null) to pixels.
void composePlanes(const Header& hd, const std::vector<const uint8_t*>& colour, const uint8_t* alpha,
                   const std::vector<uint32_t>& palette, Bitmap& out)
{
    const int w = out.width();
    uint8_t s[4] = {0, 0, 0, 0};
    for (int y = 0; y < out.height(); ++y) {
        uint32_t* dst = out.scanLine(y);
        const size_t base = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            // A colour channel a layer lacks reads as 0.
            for (size_t c = 0; c < colour.size(); ++c)
                s[c] = colour[c] ? colour[c][base + size_t(x)] : 0;
            dst[x] = toArgb(hd.mode, s, alpha ? alpha[base + size_t(x)] : 255, palette);
        }
    }
}


// Encodes one code point as UTF-8 in 1 to 4 bytes.
void appendUtf8(std::string& s, uint32_t cp)
{
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | cp >> 12);
        s += char(0x80 | (cp >> 6 & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | (cp >> 12 & 0x3F));
        s += char(0x80 | (cp >> 6 & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

std::string utf16ToUtf8(Cursor c, uint32_t units)
{
    std::string s;
    for (uint32_t i = 0; i < units && c.left() >= 2; ++i) {
        uint32_t cp = c.u16();
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x1F600;
        // any other surrogate becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && c.left() >= 2) {
            const uint32_t lo = c.u16();
            ++i;
            cp = lo >= 0xDC00 && lo < 0xE000 ? 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00) : 0xFFFD;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        // A NUL in the last unit ends the name; NULs elsewhere are kept.
        if (cp == 0 && i + 1 == units)
            break;
        appendUtf8(s, cp);
    }
    return s;
}

// One channel of a layer record: its id and the length of its data, which follows all the records;
// ids other than -1 and colour indexes are skipped.
struct ChannelRef {
    int id = 0;
    uint64_t length = 0;
};

struct LayerRecord {
    int top = 0, left = 0, bottom = 0, right = 0;
    std::vector<ChannelRef> channels;
    std::string blendMode;
    int opacity = 255;
    bool hidden = false;
    std::string name;
};

// PSB widens the length field of these tagged blocks to 64 bits.
bool longBlock(const uint8_t* key)
{
    static const char* const keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                       "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* k : keys)
        if (std::memcmp(key, k, 4) == 0)
            return true;
    return false;
}

// Calls f(key, block) for each tagged block ("8BIM"/"8B64") until the data ends.
template <class F>
void forEachBlock(Cursor c, bool psb, F f)
{
    // Twelve bytes is the smallest block: signature, key and a 4-byte length.
    while (c.left() >= 12) {
        const uint8_t* sig = c.here();
        // Stops at anything that is not a tagged block signature.
        if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0)
            return;
        c.skip(4);
        const uint8_t* key = c.here();
        c.skip(4);
        const uint64_t len = psb && longBlock(key) ? c.be(8) : c.u32();
        Cursor block;
        // A block longer than what remains ends the walk.
        if (!c.take(len, block))
            return;
        f(key, block);
        // An odd length is followed by one pad byte.
        if (len & 1)
            c.skip(std::min<uint64_t>(1, c.left()));
    }
}

struct Layers {
    std::vector<PsdLayer> list;   // file order, bottom to top
    bool mergedAlpha = false;     // the first extra channel of the merged image is its transparency
};

Status readLayerInfo(Cursor li, const Header& hd, const std::vector<uint32_t>& palette, const std::string& name,
                     Layers& layers)
{
    // A negative count marks the merged image's first extra channel as alpha; the number of layers
    // is its absolute value.
    int count = li.i16();
    if (count < 0) {
        count = -count;
        layers.mergedAlpha = true;
    }
    // A record takes at least 40 bytes: a huge count in a small section is a lie.
    if (!li.ok() || uint64_t(count) * 40 > li.left())
        return failure(name, "invalid layer count");
    std::vector<LayerRecord> recs(static_cast<size_t>(count));
    for (LayerRecord& r : recs) {
        r.top = li.i32();
        r.left = li.i32();
        r.bottom = li.i32();
        r.right = li.i32();
        // Counts above kMaxChannels are refused before the channel list is read.
        const int nch = li.u16();
        if (nch > kMaxChannels)
            return failure(name, "invalid layer channel count");
        for (int i = 0; i < nch; ++i) {
            ChannelRef ch;
            ch.id = li.i16();
            ch.length = hd.psb ? li.be(8) : li.u32();
            r.channels.push_back(ch);
        }
        // tag moves past the signature even on mismatch, but a mismatch fails the read.
        if (!li.tag("8BIM"))
            return failure(name, "invalid layer record");
        r.blendMode.assign(reinterpret_cast<const char*>(li.here()), std::min<uint64_t>(4, li.left()));
        li.skip(4);
        r.opacity = li.u8();
        li.skip(1);   // clipping
        // Bit 2 of the flags byte marks the layer hidden.
        r.hidden = (li.u8() & 2) != 0;
        li.skip(1);
        Cursor extra;
        // Extra data holds the mask, blending ranges, name and tagged blocks; its own cursor keeps
        // their reads inside it.
        if (!li.take(li.u32(), extra))
            return failure(name, "truncated layer record");
        extra.skip(extra.u32());   // layer mask
        extra.skip(extra.u32());   // blending ranges
        const int n = extra.u8();
        // The Pascal name is taken only if all its bytes are present.
        if (extra.ok() && extra.left() >= uint64_t(n))
            r.name = Latin1ToUtf8(extra.here(), size_t(n));
        // The name with its length byte is padded to a multiple of 4: n = 5 skips 5 + 2 bytes, 8
        // in all.
        extra.skip(std::min<uint64_t>(uint64_t((4 - (1 + n) % 4) % 4 + n), extra.left()));
        forEachBlock(extra, hd.psb, [&](const uint8_t* key, Cursor block) {
            // A luni block replaces the Pascal name with the UTF-16 one.
            if (std::memcmp(key, "luni", 4) == 0) {
                const uint32_t units = block.u32();
                if (block.ok())
                    r.name = utf16ToUtf8(block, units);
            }
        });
    }
    // Checked once after all records, since a failed cursor yields zeros from then on.
    if (!li.ok())
        return failure(name, "truncated layer records");

    const int colours = hd.colourChannels();
    // Starts from the document's own pixels, so the budget covers the merged image and every layer
    // together.
    uint64_t totalPixels = uint64_t(hd.width) * uint64_t(hd.height);
    for (const LayerRecord& r : recs) {
        PsdLayer layer;
        layer.left = r.left;
        layer.top = r.top;
        layer.opacity = r.opacity / 255.0;
        layer.visible = !r.hidden;
        layer.name = r.name;
        layer.blendMode = r.blendMode;
        const int64_t w = int64_t(r.right) - r.left;
        const int64_t h = int64_t(r.bottom) - r.top;
        if (w < 0 || h < 0)
            return failure(name, "invalid bounds of layer \"" + r.name + "\"");
        const bool pixels = w > 0 && h > 0;
        if (pixels) {
            totalPixels += uint64_t(w) * uint64_t(h);
            // Each layer is checked on its own and the running total against kMaxPixels.
            if (!sizeAllowed(w, h) || totalPixels > kMaxPixels)
                return failure(name, "layer \"" + r.name + "\" of " + std::to_string(w) + " x " + std::to_string(h) +
                                         " is outside the supported limits");
        }
        std::vector<std::vector<uint8_t>> planes(size_t(colours) + 1);
        for (const ChannelRef& ch : r.channels) {
            Cursor data;
            // Each channel's data is taken in record order even when skipped, so the next channel
            // starts at the right place.
            if (!li.take(ch.length, data))
                return failure(name, "truncated layer channel data");
            // Transparency (-1) goes in the last plane and colour ids in their own; any other id,
            // or a slot already filled, is skipped.
            const int slot = ch.id == -1 ? colours : ch.id >= 0 && ch.id < colours ? ch.id : -1;
            if (!pixels || slot < 0 || !planes[size_t(slot)].empty())
                continue;   // masks and spot channels are not shown
            const int compression = data.u16();
            if (!data.ok())
                return failure(name, "truncated layer channel data");
            if (compression != 0 && compression != 1)
                return failure(name, "unsupported layer compression " + std::to_string(compression));
            const uint64_t rowBytes = (uint64_t(w) * uint64_t(hd.depth) + 7) / 8;
            // Refused before allocating: even PackBits needs 2 bytes per 128.
            const uint64_t least = compression == 0 ? rowBytes * uint64_t(h) : uint64_t(h) * (hd.psb ? 4 : 2);
            // With PackBits the bytes after the row counts, times 64, must reach the unpacked
            // size: 1000 bytes allow at most 64000.
            if (data.left() < least || (compression == 1 && (data.left() - least) * 64 < rowBytes * uint64_t(h)))
                return failure(name, "truncated layer channel data");
            planes[size_t(slot)].resize(size_t(w) * size_t(h));
            Cursor counts;
            // A layer channel's row counts stand at the start of its own data, after the
            // compression word.
            if (compression == 1)
                data.take(uint64_t(h) * (hd.psb ? 4 : 2), counts);
            Status st = readRows(counts, data, compression, int(w), int(h), hd, planes[size_t(slot)].data(), name);
            if (!st)
                return st;
        }
        // A layer bitmap always has alpha; a missing transparency channel leaves it opaque.
        if (pixels) {
            Status st = layer.bitmap.allocate(int(w), int(h), true);
            if (!st)
                return failure(name, st.message());
            std::vector<const uint8_t*> colour;
            for (int c = 0; c < colours; ++c)
                colour.push_back(planes[size_t(c)].empty() ? nullptr : planes[size_t(c)].data());
            const uint8_t* alpha = planes[size_t(colours)].empty() ? nullptr : planes[size_t(colours)].data();
            composePlanes(hd, colour, alpha, palette, layer.bitmap);
            layers.list.push_back(std::move(layer));
        }
        // Layers without pixels (group markers, adjustment layers) are left out.
    }
    return Status::Ok();
}

// The layer and mask information section. 16- and 32-bit documents keep
// their layers in an "Lr16"/"Lr32" block after the global mask instead.
Status readLayerSection(Cursor lm, const Header& hd, const std::vector<uint32_t>& palette, const std::string& name,
                        Layers& layers)
{
    Cursor li;
    // The layer info length takes 8 bytes in PSB and 4 in PSD.
    if (!lm.take(hd.psb ? lm.be(8) : lm.u32(), li))
        return failure(name, "truncated layer information");
    // With fewer than two bytes of layer info, the layers are looked for in a tagged block after
    // the global layer mask.
    if (li.left() >= 2)
        return readLayerInfo(li, hd, palette, name, layers);
    lm.skip(lm.u32());   // global layer mask
    // A section too short for the mask simply gives no layers.
    if (!lm.ok())
        return Status::Ok();
    Status result = Status::Ok();
    bool done = false;
    forEachBlock(lm, hd.psb, [&](const uint8_t* key, Cursor block) {
        // Only the first Lr16, Lr32 or Layr block is read.
        if (done || (std::memcmp(key, "Lr16", 4) != 0 && std::memcmp(key, "Lr32", 4) != 0 &&
                     std::memcmp(key, "Layr", 4) != 0))
            return;
        done = true;
        if (block.left() >= 2)
            result = readLayerInfo(block, hd, palette, name, layers);
    });
    return result;
}

// Source-over of the visible layers: the picture of a file saved without
// its merged image. Every blend mode is taken as normal.
void composeLayers(const std::vector<PsdLayer>& layers, Bitmap& out)
{
    // Starts fully transparent.
    out.fill(0);
    for (const PsdLayer& l : layers) {
        if (!l.visible || l.bitmap.empty())
            continue;
        // An opacity of 0.5 gives 128.
        const unsigned opacity = unsigned(l.opacity * 255 + 0.5);
        // The layer is clipped to the canvas; its offsets may be negative or reach past the edge.
        const int x0 = std::max(0, l.left), x1 = int(std::min<int64_t>(out.width(), int64_t(l.left) + l.bitmap.width()));
        const int y0 = std::max(0, l.top), y1 = int(std::min<int64_t>(out.height(), int64_t(l.top) + l.bitmap.height()));
        for (int y = y0; y < y1; ++y) {
            const uint32_t* src = l.bitmap.scanLine(y - l.top);
            uint32_t* dst = out.scanLine(y);
            for (int x = x0; x < x1; ++x) {
                const uint32_t s = src[x - l.left], d = dst[x];
                // Source alpha scaled by the layer opacity; da is what lies below.
                const unsigned sa = ((s >> 24) * opacity + 127) / 255;
                const unsigned da = d >> 24;
                // Source-over alpha: sa + da * (255 - sa) / 255, rounded.
                const unsigned oa = sa + (da * (255 - sa) + 127) / 255;
                // Nothing visible at this pixel: it is left as it is.
                if (oa == 0)
                    continue;
                uint32_t px = oa << 24;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const unsigned sc = s >> shift & 0xFF, dc = d >> shift & 0xFF;
                    // Colours weighted by their alphas over the result alpha, rounded: red 255 at
                    // sa 128 over opaque black gives oa 255 and (255 * 128 * 255 + 32512) / 65025
                    // = 128.
                    const unsigned v = (sc * sa * 255 + dc * da * (255 - sa) + oa * 255 / 2) / (oa * 255);
                    px |= std::min(v, 255u) << shift;
                }
                dst[x] = px;
            }
        }
    }
}

struct Sections {
    std::vector<uint32_t> palette;
    bool hasMergedImage = true;   // unless the version-info resource says otherwise
    int dpiX = 0, dpiY = 0;
    // The layer and mask section, without its length field.
    Cursor layers;
    // Everything after the layer section: the merged image data.
    Cursor image;
};

Status readSections(ByteView d, const Header& hd, const std::string& name, Sections& s)
{
    Cursor c(d.data, d.size);
    c.skip(kHeaderSize);
    Cursor modeData, resources;
    // For indexed images this holds the palette, stored as 256 reds, then 256 greens, then 256
    // blues.
    if (!c.take(c.u32(), modeData))
        return failure(name, "truncated colour mode data");
    if (hd.mode == kIndexed) {
        if (modeData.left() < 768)
            return failure(name, "the palette is missing");
        const uint8_t* p = modeData.here();
        s.palette.resize(256);
        for (size_t i = 0; i < 256; ++i)
            s.palette[i] = argb(255, p[i], p[256 + i], p[512 + i]);
    }
    if (!c.take(c.u32(), resources))
        return failure(name, "truncated image resources");
    // Each resource needs at least its signature, id, name and size bytes.
    while (resources.left() >= 12) {
        resources.skip(4);   // "8BIM", or another application's signature
        const int id = resources.u16();
        const int n = resources.u8();
        // The Pascal name with its length byte is padded to an even size: n = 0 skips 1 byte, n =
        // 3 skips 3.
        resources.skip(uint64_t(n + ((n + 1) & 1)));
        Cursor res;
        const uint32_t size = resources.u32();
        // A resource running past its section ends the scan; what was read stays.
        if (!resources.take(size, res))
            break;
        if (size & 1)
            resources.skip(std::min<uint64_t>(1, resources.left()));
        // Version info: after the 4-byte version, a flag byte tells whether a merged image was
        // saved.
        if (id == 0x0421 && res.left() >= 5) {
            res.skip(4);
            s.hasMergedImage = res.u8() != 0;
        } else if (id == 0x03ED && res.left() >= 16) {
            // Fixed 16.16 resolutions; unit 2 is pixels per centimetre.
            const uint32_t h = res.u32();
            const int hUnit = res.u16();
            res.skip(2);
            const uint32_t v = res.u32();
            const int vUnit = res.u16();
            // 72 dpi is stored as 72 * 65536 and gives 72; a per-centimetre value is multiplied by
            // 2.54 first.
            s.dpiX = int((hUnit == 2 ? h * 2.54 : h) / 65536.0 + 0.5);
            s.dpiY = int((vUnit == 2 ? v * 2.54 : v) / 65536.0 + 0.5);
        }
    }
    // The layer section length takes 8 bytes in PSB.
    if (!c.take(hd.psb ? c.be(8) : c.u32(), s.layers))
        return failure(name, "truncated layer section");
    s.image = Cursor(c.here(), c.left());
    return Status::Ok();
}

Status readMerged(Cursor data, const Header& hd, const Sections& sec, bool alphaChannel, const std::string& name,
                  Bitmap& out)
{
    // One compression word covers all channels of the merged image.
    const int compression = data.u16();
    if (!data.ok())
        return failure(name, "the merged image is missing");
    if (compression != 0 && compression != 1)
        return failure(name, "unsupported compression " + std::to_string(compression));
    const int w = int(hd.width), h = int(hd.height);
    const int colours = hd.colourChannels();
    const int wanted = colours + (alphaChannel ? 1 : 0);
    const uint64_t rowBytes = (uint64_t(w) * uint64_t(hd.depth) + 7) / 8;
    // Row counts for every channel in the file come first, even those not read, so the data of
    // channel 0 starts after all of them.
    const uint64_t countBytes = compression == 1 ? uint64_t(hd.channels) * uint64_t(h) * (hd.psb ? 4 : 2) : 0;
    const uint64_t expanded = rowBytes * uint64_t(h) * uint64_t(wanted);
    // PackBits expands at most 64-fold: a giant claimed by a small file is
    // refused before its pixels are allocated.
    if (data.left() < countBytes || (compression == 0 ? data.left() : (data.left() - countBytes) * 64) < expanded)
        return failure(name, "truncated image data");
    // Allocated only after the size check above.
    Status st = out.allocate(w, h, alphaChannel);
    if (!st)
        return failure(name, st.message());
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(wanted));
    Cursor counts;
    // The counts span all channels; readRows takes those of the wanted channels in order.
    data.take(countBytes, counts);
    for (int c = 0; c < wanted; ++c) {
        planes[size_t(c)].resize(size_t(w) * size_t(h));
        // Channels are stored one after another: the colour channels, then alpha as the next one.
        st = readRows(counts, data, compression, w, h, hd, planes[size_t(c)].data(), name);
        if (!st) {
            out.clear();
            return st;
        }
    }
    std::vector<const uint8_t*> colour;
    for (int c = 0; c < colours; ++c)
        colour.push_back(planes[size_t(c)].data());
    const uint8_t* alpha = alphaChannel ? planes[size_t(colours)].data() : nullptr;
    composePlanes(hd, colour, alpha, sec.palette, out);
    if (alphaChannel) {
        // Photoshop stores the merged colours matted against white.
        for (int y = 0; y < h; ++y) {
            uint32_t* row = out.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const uint32_t p = row[x];
                const unsigned a = p >> 24;
                // Fully transparent and opaque pixels need no change.
                if (a == 0 || a == 255)
                    continue;
                uint32_t px = p & 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const int v = int(p >> shift & 0xFF);
                    // Undoes the matte: a stored v = (c * a + 255 * (255 - a)) / 255 gives c = (v
                    // - (255 - a)) * 255 / a; a = 128 and v = 191 give 128.
                    const int c = ((v - (255 - int(a))) * 255 + int(a) / 2) / int(a);
                    px |= uint32_t(std::clamp(c, 0, 255)) << shift;
                }
                row[x] = px;
            }
        }
    }
    return Status::Ok();
}

} // namespace

bool PsdCodec::sniff(ByteView head) const
{
    // The signature, then version 1 or 2 as a big-endian 16-bit word.
    return head.size >= 6 && head.startsWith("8BPS", 4) && head.data[4] == 0 &&
           (head.data[5] == 1 || head.data[5] == 2);
}

Status PsdCodec::readHeader(Source& src, IOParams& params)
{
    Header h;
    // Only the header bytes are needed here.
    Status st = parseHeader(src.head(kHeaderSize), src.name(), h);
    if (!st)
        return st;
    fillParams(h, params);
    return Status::Ok();
}

Status PsdCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    out.clear();
    ByteView d;
    Status st = src.readAll(d);
    if (!st)
        return st;
    const std::string& name = src.name();
    Header hd;
    st = parseHeader(d, name, hd);
    if (!st)
        return st;
    fillParams(hd, params);
    // The document size is checked before any section is read.
    if (!sizeAllowed(hd.width, hd.height))
        return failure(name, sizeRefusal(hd.width, hd.height));
    Sections sec;
    st = readSections(d, hd, name, sec);
    if (!st)
        return st;
    params.DpiX = sec.dpiX;
    params.DpiY = sec.dpiY;
    params.PSD_HasMergedImage = sec.hasMergedImage;

    Layers layers;
    // Layers are read when asked for, or when there is no merged image to show.
    const bool needLayers = params.PSD_LoadLayers || !sec.hasMergedImage;
    // Bitmap-mode layers are not read.
    if (needLayers && hd.mode != kBitmap && sec.layers.left() > 0) {
        st = readLayerSection(sec.layers, hd, sec.palette, name, layers);
        if (!st)
            return st;
    }
    // The merged image is used whenever the file has one, and also when no layer with pixels was
    // found.
    if (sec.hasMergedImage || layers.list.empty()) {
        // Alpha needs both the negative layer count and an extra channel in the header.
        const bool alpha = layers.mergedAlpha && hd.channels > hd.colourChannels();
        st = readMerged(sec.image, hd, sec, alpha, name, out);
        if (!st)
            return st;
    } else {
        st = out.allocate(int(hd.width), int(hd.height), true);
        if (!st)
            return failure(name, st.message());
        composeLayers(layers.list, out);
    }
    // Colour channels plus one when the result has alpha.
    params.SamplesPerPixel = hd.colourChannels() + (out.hasAlpha() ? 1 : 0);
    if (params.PSD_LoadLayers && !layers.list.empty()) {
        auto list = std::make_shared<std::vector<PsdLayer>>();
        list->reserve(layers.list.size() + 1);
        // The list starts with an entry for the picture in out, named after its source; only its
        // name and blend mode are set here.
        PsdLayer merged;
        merged.name = sec.hasMergedImage ? "Merged image" : "Composed layers";
        merged.blendMode = "norm";
        list->push_back(std::move(merged));
        for (PsdLayer& l : layers.list)
            list->push_back(std::move(l));
        // Shared, so copies of params refer to the same list.
        params.PSD_Layers = std::move(list);
    }
    return Status::Ok();
}

} // namespace imagekit
