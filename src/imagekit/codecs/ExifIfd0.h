#pragma once
// Reads the few IFD0 fields of an EXIF block (the TIFF structure after the
// "Exif\0\0" prefix) that loading needs before the metadata layer runs:
// orientation and resolution. Hostile input is expected: every offset is
// checked against the block.
#include "../ByteView.h"

#include <cstdint>

namespace imagekit {

struct ExifIfd0 {
    int orientation = 0;       // 1..8, or 0 when absent or invalid
    double xResolution = 0;    // 0 when absent or invalid
    double yResolution = 0;
    int resolutionUnit = 2;    // 1 none, 2 inch (the EXIF default), 3 centimetre
};

namespace exif_detail {

class TiffReader {
public:
    TiffReader(ByteView b, bool bigEndian) : b_(b), bigEndian_(bigEndian) {}

    bool u16(size_t at, uint32_t& v) const {
        if (at > b_.size || b_.size - at < 2) return false;
        const uint8_t* p = b_.data + at;
        v = bigEndian_ ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
        return true;
    }
    bool u32(size_t at, uint32_t& v) const {
        if (at > b_.size || b_.size - at < 4) return false;
        const uint8_t* p = b_.data + at;
        v = bigEndian_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                      : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return true;
    }

private:
    ByteView b_;
    bool bigEndian_;
};

enum : uint32_t { kShort = 3, kLong = 4, kRational = 5 };

// An integer value held in the entry itself (SHORT or LONG, count >= 1).
inline bool entryInteger(const TiffReader& r, size_t entry, uint32_t& v)
{
    uint32_t type = 0, count = 0;
    if (!r.u16(entry + 2, type) || !r.u32(entry + 4, count) || count < 1)
        return false;
    if (type == kShort) return r.u16(entry + 8, v);
    if (type == kLong) return r.u32(entry + 8, v);
    return false;
}

// An unsigned RATIONAL; its eight bytes never fit in the entry, so the entry
// holds their offset.
inline bool entryRational(const TiffReader& r, size_t entry, double& v)
{
    uint32_t type = 0, count = 0, offset = 0, num = 0, den = 0;
    if (!r.u16(entry + 2, type) || type != kRational || !r.u32(entry + 4, count) || count < 1 ||
        !r.u32(entry + 8, offset) || !r.u32(offset, num) || !r.u32(size_t(offset) + 4, den) || den == 0)
        return false;
    v = double(num) / double(den);
    return true;
}

} // namespace exif_detail

// False when the block is not a TIFF structure; fields it cannot read stay at
// their defaults.
inline bool parseExifIfd0(ByteView tiff, ExifIfd0& out)
{
    using namespace exif_detail;
    out = ExifIfd0();
    const bool little = tiff.startsWith("II", 2);
    if (!little && !tiff.startsWith("MM", 2))
        return false;
    const TiffReader r(tiff, !little);
    uint32_t magic = 0, ifd = 0, count = 0;
    if (!r.u16(2, magic) || magic != 42 || !r.u32(4, ifd) || !r.u16(ifd, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        uint32_t tag = 0, value = 0;
        if (!r.u16(entry, tag) || entry + 12 > tiff.size)
            break;   // a count larger than the block: keep what was read
        switch (tag) {
        case 0x0112:
            if (entryInteger(r, entry, value) && value >= 1 && value <= 8)
                out.orientation = int(value);
            break;
        case 0x011A: entryRational(r, entry, out.xResolution); break;
        case 0x011B: entryRational(r, entry, out.yResolution); break;
        case 0x0128:
            if (entryInteger(r, entry, value) && value >= 1 && value <= 3)
                out.resolutionUnit = int(value);
            break;
        default: break;
        }
    }
    return true;
}

// Resolution in dots per inch from the EXIF fields, 0 when there is none.
inline int exifDpi(double resolution, int unit)
{
    if (!(resolution > 0) || resolution > 1e6 || unit == 1)
        return 0;
    return int(unit == 3 ? resolution * 2.54 + 0.5 : resolution + 0.5);
}

} // namespace imagekit
