/*
 * Reads Netpbm images (P1 to P7) from bytes held in memory into an ARGB Bitmap. parseHeader checks
 * the magic number and, through Cursor, reads the size and maxval of P1 to P6 or the keyword lines
 * of PAM, ending with the offset of the raster. readImage then refuses sizes beyond the limits and
 * files too short for the raster before allocating, and hands the raster to decodePlain for the
 * ASCII forms or decodeRaw for the binary ones. Samples are scaled to 8 bits by Scaler and packed
 * into pixels by assemble; readHeader stops after the parameters.
 */
#include "PnmCodec.h"

#include <cstring>
#include <string>

namespace imagekit {
namespace {

// Caps every header number at the largest 32-bit int, so the later int casts keep the value and
// number() cannot overflow its uint64_t.
constexpr uint64_t kMaxHeaderNumber = 0x7FFFFFFF;

Status failure(const std::string& file, const std::string& what)
{
    return Status::Error("PNM reader: " + file + ": " + what);
}

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the header and the plain (ASCII) raster, never past the data.
class Cursor {
public:
    explicit Cursor(ByteView d, size_t pos = 0) : d_(d), pos_(pos) {}

    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= d_.size; }
    // Precondition: not atEnd(); callers test that first.
    uint8_t peek() const { return d_.data[pos_]; }
    void advance() { ++pos_; }

    // Stops on the line break itself, leaving it for skipSpace or the caller to consume.
    void skipComment()
    {
        while (pos_ < d_.size && d_.data[pos_] != '\n' && d_.data[pos_] != '\r')
            ++pos_;
    }

    // Whitespace and '#' comments, which may stand anywhere between tokens.
    void skipSpace()
    {
        while (pos_ < d_.size) {
            const uint8_t c = d_.data[pos_];
            if (c == '#')
                skipComment();
            else if (isSpace(c))
                ++pos_;
            else
                break;
        }
    }

    // A decimal number no larger than limit, ending at whitespace, a comment
    // or the end of the data.
    bool number(uint64_t limit, uint64_t& value)
    {
        skipSpace();
        value = 0;
        size_t digits = 0;
        while (pos_ < d_.size && isDigit(d_.data[pos_])) {
            // The check after each digit stops the value early: it never exceeds limit * 10 + 9.
            value = value * 10 + (d_.data[pos_++] - '0');
            if (value > limit)
                return false;
            ++digits;
        }
        // Fails on no digits or on a number joined to another character, such as "12x"; the end of
        // the data counts as a separator.
        return digits > 0 && (pos_ >= d_.size || isSpace(d_.data[pos_]) || d_.data[pos_] == '#');
    }

    // The rest of the line, without the line break.
    std::string line()
    {
        // Used for TUPLTYPE; it stops at CR or LF as skipComment does.
        const size_t start = pos_;
        skipComment();
        return std::string(reinterpret_cast<const char*>(d_.data + start), pos_ - start);
    }

private:
    ByteView d_;
    size_t pos_;
};

struct Header {
    int format = 0;           // the digit of the magic number
    int64_t width = 0;
    int64_t height = 0;
    // Stays 1 for PBM, which has no maxval in its header.
    unsigned maxval = 1;
    int depth = 1;            // samples per pixel as stored
    // Offset into the whole data, not into the header.
    uint64_t dataOffset = 0;  // first byte of the raster
    // P1 and P4 store one bit per pixel.
    bool bitmap() const { return format == 1 || format == 4; }
    // P1 to P3 are ASCII; P4 to P7 are binary.
    bool plain() const { return format <= 3; }
};

std::string trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && isSpace(uint8_t(s[a])))
        ++a;
    while (b > a && isSpace(uint8_t(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

Status parsePam(ByteView d, const std::string& name, Header& h)
{
    // Starts after "P7" and the line break that parseHeader checked.
    Cursor c(d, 3);
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string tuple;
    for (;;) {
        c.skipSpace();
        if (c.atEnd())
            return failure(name, "truncated header");
        std::string key;
        // A keyword runs to the next whitespace; a '#' inside it is part of the keyword.
        while (!c.atEnd() && !isSpace(c.peek())) {
            key += char(c.peek());
            c.advance();
        }
        bool ok = true;
        // Text after ENDHDR on its line is skipped; the raster starts after the single line break
        // that follows.
        if (key == "ENDHDR") {
            c.skipComment();
            if (c.atEnd())
                return failure(name, "truncated header");
            // One line break ends the header; CR LF counts as one.
            if (c.peek() == '\r')
                c.advance();
            if (!c.atEnd() && c.peek() == '\n')
                c.advance();
            break;
        } else if (key == "WIDTH") {
            ok = c.number(kMaxHeaderNumber, width);
        } else if (key == "HEIGHT") {
            ok = c.number(kMaxHeaderNumber, height);
        } else if (key == "DEPTH") {
            ok = c.number(kMaxHeaderNumber, depth);
        } else if (key == "MAXVAL") {
            ok = c.number(kMaxHeaderNumber, maxval);
        } else if (key == "TUPLTYPE") {
            // Repeated TUPLTYPE lines are joined: "TUPLTYPE RGB" gives "RGB", and a further
            // "TUPLTYPE _ALPHA" makes "RGB_ALPHA".
            tuple += trimmed(c.line());
        } else {
            // Any unknown keyword fails the read; the keyword is cut to 32 bytes for the message.
            return failure(name, "unknown PAM header line " + key.substr(0, 32));
        }
        if (!ok)
            return failure(name, "invalid PAM header value for " + key);
    }
    // A missing DEPTH stays 0 and is refused here.
    if (depth < 1 || depth > 4)
        return failure(name, "unsupported PAM depth " + std::to_string(depth));
    // An empty tuple type is accepted at any depth from 1 to 4; a named one must match its depth.
    const bool known = tuple.empty() || (depth == 1 && (tuple == "GRAYSCALE" || tuple == "BLACKANDWHITE")) ||
                       (depth == 2 && (tuple == "GRAYSCALE_ALPHA" || tuple == "BLACKANDWHITE_ALPHA")) ||
                       (depth == 3 && tuple == "RGB") || (depth == 4 && tuple == "RGB_ALPHA");
    if (!known)
        return failure(name, "unsupported PAM tuple type " + tuple.substr(0, 32) + " of depth " + std::to_string(depth));
    h.width = int64_t(width);
    h.height = int64_t(height);
    h.depth = int(depth);
    // A missing MAXVAL stays 0 and is refused; zero width or height is refused by parseHeader.
    if (maxval < 1 || maxval > 65535)
        return failure(name, "maxval " + std::to_string(maxval) + " outside 1 to 65535");
    h.maxval = unsigned(maxval);
    h.dataOffset = c.pos();
    return Status::Ok();
}

Status parseHeader(ByteView d, const std::string& name, Header& h)
{
    // The magic number is checked again here, against the full data.
    if (d.size < 3 || d.data[0] != 'P' || d.data[1] < '1' || d.data[1] > '7')
        return failure(name, "not a PNM file");
    h.format = d.data[1] - '0';
    if (h.format == 7) {
        // PAM needs a line break right after "P7".
        if (d.data[2] != '\n' && d.data[2] != '\r')
            return failure(name, "not a PAM file");
        Status st = parsePam(d, name, h);
        if (st && (h.width <= 0 || h.height <= 0))
            return failure(name, "invalid image size");
        return st;
    }
    // P3 and P6 are RGB; every other format here has one sample per pixel.
    h.depth = h.format == 3 || h.format == 6 ? 3 : 1;
    Cursor c(d, 2);
    uint64_t width = 0, height = 0, maxval = 1;
    if (!c.number(kMaxHeaderNumber, width) || !c.number(kMaxHeaderNumber, height))
        return failure(name, "invalid or truncated size in the header");
    // Bitmaps keep maxval at 1 and read no third number.
    if (!h.bitmap() && !c.number(kMaxHeaderNumber, maxval))
        return failure(name, "invalid or truncated maxval in the header");
    if (maxval < 1 || maxval > 65535)
        return failure(name, "maxval " + std::to_string(maxval) + " outside 1 to 65535");
    // Zero is refused here; the upper bound was kept by number().
    if (width == 0 || height == 0)
        return failure(name, "invalid image size");
    h.width = int64_t(width);
    h.height = int64_t(height);
    h.maxval = unsigned(maxval);
    if (!h.plain()) {
        // Exactly one whitespace character separates the header from the raster.
        if (c.atEnd())
            return failure(name, "truncated header");
        // number() stopped on whitespace or '#'; a comment there runs to the line break, which
        // then is the single separator that advance skips.
        if (c.peek() == '#') {
            c.skipComment();
            if (c.atEnd())
                return failure(name, "truncated header");
        }
        c.advance();
    }
    h.dataOffset = c.pos();
    return Status::Ok();
}

// Bits needed for maxval: 255 gives 8, 1000 gives 10, 65535 gives 16.
int bitsFor(unsigned maxval)
{
    int bits = 0;
    while (maxval) {
        ++bits;
        maxval >>= 1;
    }
    return bits;
}

void fillParams(const Header& h, IOParams& params)
{
    params.FileType = FileType::PXM;
    params.ImageCount = 1;
    params.OriginalWidth = int(h.width);
    params.OriginalHeight = int(h.height);
    // Reports the stored depth; pixels are still decoded to 8 bits.
    params.BitsPerSample = h.bitmap() ? 1 : bitsFor(h.maxval);
    params.SamplesPerPixel = h.depth;
    params.DpiX = params.DpiY = 0;
}

// Packs up to four 8-bit samples: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; grey is copied into R,
// G and B.
uint32_t assemble(const unsigned* s, int depth)
{
    switch (depth) {
    case 1: return argb(255, uint8_t(s[0]), uint8_t(s[0]), uint8_t(s[0]));
    case 2: return argb(uint8_t(s[1]), uint8_t(s[0]), uint8_t(s[0]), uint8_t(s[0]));
    case 3: return argb(255, uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]));
    default: return argb(uint8_t(s[3]), uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]));
    }
}

class Scaler {
public:
    // Example: maxval 1000 and v 500 give (127500 + 500) / 1000 = 128. v * 255 stays below 2^32
    // since v is at most 65535.
    explicit Scaler(unsigned maxval) : maxval_(maxval) {}
    // Rounded to the nearest 8-bit level.
    unsigned operator()(unsigned v) const { return maxval_ == 255 ? v : (v * 255 + maxval_ / 2) / maxval_; }

private:
    unsigned maxval_;
};

Status decodePlain(ByteView d, const std::string& name, const Header& h, Bitmap& out)
{
    // Continues from the header's end, with the same whitespace and comment rules.
    Cursor c(d, size_t(h.dataOffset));
    const Scaler scale(h.maxval);
    unsigned s[4];
    for (int y = 0; y < out.height(); ++y) {
        uint32_t* row = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            if (h.format == 1) {
                // Digits need no separators in plain PBM.
                c.skipSpace();
                if (c.atEnd())
                    return failure(name, "truncated image data");
                const uint8_t ch = c.peek();
                if (ch != '0' && ch != '1')
                    return failure(name, "invalid character in the image data");
                c.advance();
                // In PBM 1 is black and 0 white, both opaque.
                row[x] = ch == '1' ? 0xFF000000u : 0xFFFFFFFFu;
                continue;
            }
            for (int i = 0; i < h.depth; ++i) {
                uint64_t v = 0;
                c.skipSpace();
                if (c.atEnd())
                    return failure(name, "truncated image data");
                // Samples above maxval are refused, so scaled values never exceed 255.
                if (!c.number(h.maxval, v))
                    return failure(name, "sample value beyond maxval or invalid in the image data");
                s[i] = scale(unsigned(v));
            }
            row[x] = assemble(s, h.depth);
        }
    }
    return Status::Ok();
}

Status decodeRaw(ByteView d, const std::string& name, const Header& h, Bitmap& out)
{
    // readImage checked the raster length before this runs, so these reads stay inside the data.
    const uint8_t* p = d.data + h.dataOffset;
    const int w = out.width();
    if (h.format == 4) {
        // Each row is padded to whole bytes: width 10 takes 2 bytes.
        const size_t rowBytes = (size_t(w) + 7) / 8;
        for (int y = 0; y < out.height(); ++y, p += rowBytes) {
            uint32_t* row = out.scanLine(y);
            // Most significant bit first; a set bit is black.
            for (int x = 0; x < w; ++x)
                row[x] = (p[x / 8] >> (7 - x % 8)) & 1 ? 0xFF000000u : 0xFFFFFFFFu;
        }
        return Status::Ok();
    }
    const Scaler scale(h.maxval);
    // Samples of a maxval above 255 take two bytes, most significant first.
    const bool wide = h.maxval > 255;
    unsigned s[4];
    for (int y = 0; y < out.height(); ++y) {
        uint32_t* row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int i = 0; i < h.depth; ++i) {
                unsigned v = *p++;
                if (wide)
                    v = v << 8 | *p++;
                if (v > h.maxval)
                    return failure(name, "sample value beyond maxval in the image data");
                s[i] = scale(v);
            }
            row[x] = assemble(s, h.depth);
        }
    }
    return Status::Ok();
}

} // namespace

bool PnmCodec::sniff(ByteView head) const
{
    // Needs at least three bytes and a magic number from P1 to P7.
    if (head.size < 3 || head.data[0] != 'P' || head.data[1] < '1' || head.data[1] > '7')
        return false;
    const uint8_t c = head.data[2];
    if (head.data[1] == '7')
        return c == '\n' || c == '\r';   // "P7 332" is an XV thumbnail, not PAM
    return isSpace(c) || c == '#';
}

Status PnmCodec::readHeader(Source& src, IOParams& params)
{
    ByteView data;
    // The whole source is read even for the header, as parseHeader works on the full data.
    Status st = src.readAll(data);
    if (!st)
        return st;
    Header h;
    st = parseHeader(data, src.name(), h);
    if (!st)
        return st;
    fillParams(h, params);
    return Status::Ok();
}

Status PnmCodec::readImage(Source& src, Bitmap& out, IOParams& params)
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
    fillParams(h, params);
    // Size limits are applied before the raster is checked or the bitmap allocated.
    if (!sizeAllowed(h.width, h.height))
        return failure(name, sizeRefusal(h.width, h.height));
    // Sides are at most 2^31 - 1, so these products fit in 64 bits.
    const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
    const uint64_t samples = pixels * uint64_t(h.depth);
    uint64_t needed;
    // The least number of raster bytes each format can hold; a shorter file is refused before
    // allocating. A 2 x 2 plain PGM needs 4 * 2 - 1 = 7 bytes, as in "0 0 0 0".
    if (h.format == 1)
        needed = pixels;                  // one digit each
    else if (h.plain())
        needed = samples * 2 - 1;         // a digit and a separator each
    else if (h.format == 4)
        needed = (uint64_t(h.width) + 7) / 8 * uint64_t(h.height);
    else
        needed = samples * (h.maxval > 255 ? 2 : 1);
    // dataOffset never passes the end of the data, so the subtraction cannot wrap.
    if (d.size - h.dataOffset < needed)
        return failure(name, "truncated image data");

    // Alpha for PAM depths 2 and 4, the tuple types with an alpha sample.
    st = out.allocate(int(h.width), int(h.height), h.depth == 2 || h.depth == 4);
    if (!st)
        return failure(name, st.message());
    st = h.plain() ? decodePlain(d, name, h, out) : decodeRaw(d, name, h, out);
    // A failed decode clears the partly filled bitmap.
    if (!st) {
        out.clear();
        return st;
    }
    return Status::Ok();
}

} // namespace imagekit
