// The IFD0 reader behind EXIF_Orientation and the EXIF resolution, on
// hand-built TIFF blocks of both byte orders, valid and hostile.
#include "imagekit/codecs/ExifIfd0.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

using namespace imagekit;

namespace {

// TIFF field type codes as these tests use them.
enum : uint16_t { Ascii = 2, Short = 3, Long = 4, Rational = 5 };

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;   // the value itself, or an offset into the block
};

// Builds a TIFF block in either byte order: the header is the order mark, 42 and the IFD0 offset
// 8, and later calls append bytes in sequence, so callers must write data in the order their
// offsets assume.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian) : big_(bigEndian)
    {
        bytes.push_back(big_ ? 'M' : 'I');
        bytes.push_back(big_ ? 'M' : 'I');
        u16(42);
        u32(8);
    }
    // Writes the low 16 bits of v, high byte first when big-endian.
    void u16(uint32_t v)
    {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes.push_back(big_ ? b[1] : b[0]);
        bytes.push_back(big_ ? b[0] : b[1]);
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(big_ ? v >> (24 - 8 * i) : v >> (8 * i)));
    }
    // IFD0 at offset 8 with the given entries; SHORT values sit in the first
    // two bytes of the value field, as TIFF stores them.
    void ifd(const std::vector<Entry>& entries, uint32_t declaredCount)
    {
        // The declared count may exceed the entries written, which lets a test claim more entries
        // than the block holds.
        u16(declaredCount);
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.type == Short) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        // A next-IFD offset of 0 ends the chain.
        u32(0);
    }
    void ifd(const std::vector<Entry>& entries) { ifd(entries, uint32_t(entries.size())); }
    // Offset where the next appended data starts.
    uint32_t end() const { return uint32_t(bytes.size()); }

    std::vector<uint8_t> bytes;

private:
    bool big_;
};

// Offset of data placed after an IFD of n entries.
uint32_t afterIfd(size_t n) { return uint32_t(8 + 2 + 12 * n + 4); }

std::vector<uint8_t> withOrientation(bool big, uint16_t type, uint32_t value)
{
    TiffBuilder t(big);
    // The preceding entry is one the reader must step over to reach the orientation.
    t.ifd({{0x0100, Long, 1, 640}, {0x0112, type, 1, value}});
    return t.bytes;
}

std::vector<uint8_t> withResolution(bool big, uint32_t num, uint32_t den, uint16_t unit)
{
    TiffBuilder t(big);
    // afterIfd(3) is 8 + 2 + 36 + 4 = 50, where the X rational starts; Y follows at 58 with twice
    // the numerator.
    const uint32_t data = afterIfd(3);
    t.ifd({{0x011A, Rational, 1, data}, {0x011B, Rational, 1, data + 8}, {0x0128, Short, 1, unit}});
    t.u32(num);
    t.u32(den);
    t.u32(num * 2);
    t.u32(den);
    return t.bytes;
}

// Expected results: orientation 0 when absent or out of range, xResolution 0 when missing or
// unusable, and unit 2 unless a valid unit is stored.
struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    bool parsed;
    int orientation;
    double xResolution;
    int unit;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Ifd0 : public ::testing::TestWithParam<Case> {};

TEST_P(Ifd0, ReadsWhatIsValid)
{
    const Case& c = GetParam();
    const std::vector<uint8_t> bytes = c.make();
    ExifIfd0 out;
    out.orientation = 99;   // must be reset
    EXPECT_EQ(parseExifIfd0(ByteView{bytes.data(), bytes.size()}, out), c.parsed);
    EXPECT_EQ(out.orientation, c.parsed ? c.orientation : 0);
    EXPECT_DOUBLE_EQ(out.xResolution, c.xResolution);
    EXPECT_EQ(out.resolutionUnit, c.unit);
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n)
{
    v.resize(std::min(n, v.size()));
    return v;
}

std::vector<uint8_t> patched(std::vector<uint8_t> v, size_t at, std::vector<uint8_t> bytes)
{
    // Overwrites in place; the patch must fit inside v.
    std::copy(bytes.begin(), bytes.end(), v.begin() + long(at));
    return v;
}

// CutInsideTheEntry ends at 31 bytes, one byte into the orientation's value field, so the block
// still parses but yields no orientation; the IfdOffset rows point IFD0 past the 38-byte block;
// ResolutionUnitInvalid keeps the value but falls back to unit 2.
INSTANTIATE_TEST_SUITE_P(Table, Ifd0, ::testing::Values(
    Case{"LittleEndian", [] { return withOrientation(false, Short, 6); }, true, 6, 0, 2},
    Case{"BigEndian", [] { return withOrientation(true, Short, 3); }, true, 3, 0, 2},
    Case{"LongType", [] { return withOrientation(false, Long, 8); }, true, 8, 0, 2},
    Case{"BigEndianLong", [] { return withOrientation(true, Long, 5); }, true, 5, 0, 2},
    Case{"ValueNine", [] { return withOrientation(false, Short, 9); }, true, 0, 0, 2},
    Case{"ValueZero", [] { return withOrientation(true, Short, 0); }, true, 0, 0, 2},
    Case{"AsciiType", [] { return withOrientation(false, Ascii, 6); }, true, 0, 0, 2},
    Case{"CutInsideTheEntry", [] { return cut(withOrientation(false, Short, 6), 8 + 2 + 12 + 9); }, true, 0, 0, 2},
    Case{"CountBeyondTheBlock", [] {
        TiffBuilder t(false);
        // Declares 60000 entries where one exists; the reader must stop at the block end and keep
        // the entry it read.
        t.ifd({{0x0112, Short, 1, 7}}, 60000);
        return t.bytes;
    }, true, 7, 0, 2},
    Case{"IfdOffsetOutside", [] { return patched(withOrientation(false, Short, 6), 4, {0xF0, 0, 0, 0}); }, false, 0, 0, 2},
    Case{"IfdOffsetHuge", [] { return patched(withOrientation(true, Short, 6), 4, {0xFF, 0xFF, 0xFF, 0xFF}); }, false, 0, 0, 2},
    Case{"BadMagic", [] { return patched(withOrientation(false, Short, 6), 2, {43, 0}); }, false, 0, 0, 2},
    Case{"BadByteOrder", [] { return patched(withOrientation(false, Short, 6), 0, {'I', 'M'}); }, false, 0, 0, 2},
    Case{"Empty", [] { return std::vector<uint8_t>(); }, false, 0, 0, 2},
    Case{"HeaderOnly", [] { return cut(withOrientation(false, Short, 6), 8); }, false, 0, 0, 2},
    Case{"ResolutionLittleEndian", [] { return withResolution(false, 300, 1, 2); }, true, 0, 300, 2},
    Case{"ResolutionBigEndianCm", [] { return withResolution(true, 1181, 10, 3); }, true, 0, 118.1, 3},
    Case{"ResolutionZeroDenominator", [] { return withResolution(false, 300, 0, 2); }, true, 0, 0, 2},
    Case{"ResolutionUnitInvalid", [] { return withResolution(false, 300, 1, 7); }, true, 0, 300, 2},
    Case{"ResolutionDataCut", [] { return cut(withResolution(false, 300, 1, 2), afterIfd(3) + 6); }, true, 0, 0, 2},
    Case{"ResolutionOffsetHuge", [] {
        TiffBuilder t(false);
        // An offset near the top of the 32-bit range, where adding the rational's 8 bytes would
        // wrap; the resolution must come out 0.
        t.ifd({{0x011A, Rational, 1, 0xFFFFFFFC}});
        return t.bytes;
    }, true, 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct DpiCase {
    double resolution;
    int unit;
    int dpi;
};

void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.resolution << " unit " << c.unit; }

class ExifDpi : public ::testing::TestWithParam<DpiCase> {};

TEST_P(ExifDpi, ConvertsToDotsPerInch)
{
    EXPECT_EQ(exifDpi(GetParam().resolution, GetParam().unit), GetParam().dpi);
}

INSTANTIATE_TEST_SUITE_P(Table, ExifDpi, ::testing::Values(
    DpiCase{300, 2, 300}, DpiCase{71.6, 2, 72}, DpiCase{40, 3, 102}, DpiCase{118.11, 3, 300},
    DpiCase{72, 1, 0},      // no absolute unit
    DpiCase{0, 2, 0}, DpiCase{-5, 2, 0}, DpiCase{1e9, 2, 0}));

} // namespace
