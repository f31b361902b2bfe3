// BMP, PCX, TGA and PNM: decoded pixels against ImageMagick, the header
// fields, writing BMP, sniffing by content, and damaged or hostile files.
#include "CodecTestSupport.h"

#include "imagekit/FormatRegistry.h"
#include "imagekit/ImageIO.h"
#include "imagekit/codecs/BmpCodec.h"
#include "imagekit/codecs/PcxCodec.h"
#include "imagekit/codecs/PnmCodec.h"
#include "imagekit/codecs/TgaCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace imagekit;
using namespace codectest;

namespace {

// Builds a gtest parameter name by replacing every character that is not a letter or digit with an
// underscore, because gtest accepts only those characters in names; "bmp-24.bmp" becomes
// "bmp_24_bmp". The cast to unsigned char keeps std::isalnum defined for bytes above 127.
std::string paramName(const char* file)
{
    std::string s;
    for (const char* p = file; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// Reads the alpha as the top byte of each ARGB pixel and stops at the first one below 255. An
// empty bitmap has no pixels, so it yields false.
bool anyTransparent(const Bitmap& bmp)
{
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            if (bmp.pixel(x, y) >> 24 != 255)
                return true;
    return false;
}

// Records a failed load as a non-fatal expectation that carries the loader's message, and returns
// the result so the caller decides whether to stop. The IOParams are copied out only when a
// destination is given.
bool loadFile(const std::string& path, Bitmap& bmp, IOParams* params = nullptr)
{
    ImageIO io;
    const bool ok = io.LoadFromFileAuto(path, bmp);
    EXPECT_TRUE(ok) << io.lastError();
    if (params)
        *params = io.Params;
    return ok;
}

// Chooses how reference() asks ImageMagick for the expected pixels, and whether the comparison
// includes alpha.
enum class Ref {
    Magick,          // ImageMagick's 8-bit decode, exactly
    Magick16,        // ImageMagick's 16-bit decode rounded to 8 bits, exactly
    // ImageMagick shows an all-zero alpha channel as fully transparent; we
    // take it as "no alpha", so only the colours are compared.
    MagickColours,
    // ImageMagick keeps a TGA's stored row order and only records the origin
    // corner as its orientation; -auto-orient applies it. (Its own TGA
    // writer stores rows top-down while declaring a bottom-left origin.)
    MagickOriented,
    // ImageMagick reads set bits of mono PCX as black; ZSoft's convention
    // (and GIMP's and Pillow's readers) has them white.
    MagickNegated,
    // Combines MagickOriented and MagickColours: auto-oriented reference, colours compared without
    // alpha.
    MagickOrientedColours,
    // ImageMagick widens 4-bit BMP fields as v << 4 (15 becomes 240, so an
    // opaque pixel turns slightly transparent); we repeat the bits (v * 17).
    MagickNibbles,
    // ImageMagick widens 5-bit TGA fields as floor(v * 255 / 31); we repeat
    // the bits as for BMP. Its values are taken back to 5 bits and widened so.
    Magick5Bit,
};

// One decodable fixture, with the header values the loader must report for it.
struct GoodFile {
    const char* file;
    // A FileType constant; it is also used to find the codec in the registry.
    int fileType;
    int bitsPerSample;
    int samplesPerPixel;
    bool alpha;
    Ref ref;
    // Resolution the file declares; left at 0 for fixtures that store none.
    int dpiX = 0;
    int dpiY = 0;
};

void PrintTo(const GoodFile& f, std::ostream* os) { *os << f.file; }

// Runs ImageMagick on the fixture as f.ref asks and leaves the expected pixels in ref. Magick and
// MagickColours take the plain decode through the default branch. Returns false when the external
// decode fails.
bool reference(const GoodFile& f, Rgba& ref)
{
    const std::string path = fixture(f.file);
    switch (f.ref) {
    case Ref::Magick16: return magickDecodeRounded16(path, ref);
    case Ref::MagickOriented:
    case Ref::MagickOrientedColours: return magickDecode(path, ref, "-auto-orient");
    case Ref::Magick5Bit:
        if (!magickDecode(path, ref, "-auto-orient"))
            return false;
        for (uint8_t& b : ref.bytes) {
            // Rounds the 8-bit value back to 5 bits, then widens it by repeating the top bits.
            // ImageMagick's floor(15 * 255 / 31) = 123 gives (123 * 31 + 127) / 255 = 15, and 15
            // << 3 | 15 >> 2 = 120 | 3 = 123. Likewise 255 gives 31, which becomes 248 | 7 = 255.
            const unsigned v = (b * 31u + 127) / 255;
            b = uint8_t(v << 3 | v >> 2);
        }
        return true;
    case Ref::MagickNegated: return magickDecode(path, ref, "-negate");
    case Ref::MagickNibbles:
        if (!magickDecode(path, ref))
            return false;
        for (uint8_t& b : ref.bytes)
            b = uint8_t(b | b >> 4);
        return true;
    default: return magickDecode(path, ref);
    }
}

// Parameterised over kGoodFiles. Each test loads a fixture and checks it against ImageMagick and
// against the table.
class SimpleDecode : public ::testing::TestWithParam<GoodFile> {};

TEST_P(SimpleDecode, MatchesImageMagick)
{
    const GoodFile& f = GetParam();
    const std::string path = fixture(f.file);
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(path, bmp)) << io.lastError();

    // Size comes from ImageMagick's identify rather than the table, so the fixtures can change
    // without the table changing.
    int w = 0, h = 0;
    ASSERT_TRUE(identifySize(path, w, h));
    EXPECT_EQ(bmp.width(), w);
    EXPECT_EQ(bmp.height(), h);
    EXPECT_EQ(io.Params.OriginalWidth, w);
    EXPECT_EQ(io.Params.OriginalHeight, h);
    EXPECT_EQ(io.Params.FileType, f.fileType);
    EXPECT_EQ(io.Params.ImageCount, 1);
    EXPECT_EQ(io.Params.BitsPerSample, f.bitsPerSample);
    EXPECT_EQ(io.Params.SamplesPerPixel, f.samplesPerPixel);
    EXPECT_EQ(io.Params.DpiX, f.dpiX);
    EXPECT_EQ(io.Params.DpiY, f.dpiY);
    EXPECT_EQ(bmp.hasAlpha(), f.alpha);
    // Ties the alpha flag to real content: a fixture marked with alpha must hold at least one
    // pixel below 255, and every other fixture must be fully opaque.
    EXPECT_EQ(anyTransparent(bmp), f.alpha) << "fixtures with alpha have transparent pixels; others are opaque";

    Rgba ref;
    ASSERT_TRUE(reference(f, ref));
    // The third argument to compare decides whether alpha counts. It is left out for the
    // zero-alpha fixtures, whose ImageMagick decode is fully transparent.
    const bool coloursOnly = f.ref == Ref::MagickColours || f.ref == Ref::MagickOrientedColours;
    const Diff d = compare(bmp, ref, !coloursOnly);
    ASSERT_TRUE(d.sameSize);
    EXPECT_EQ(d.max, 0) << describe(d);
}

// The header alone gives the same information without decoding.
TEST_P(SimpleDecode, HeaderAgreesWithTheDecode)
{
    // Reads only the header, through the codec the registry returns for the expected type, on a
    // fresh Source. No Bitmap is involved.
    const GoodFile& f = GetParam();
    std::unique_ptr<Source> src;
    ASSERT_TRUE(Source::openFile(fixture(f.file), src).ok());
    Codec* codec = FormatRegistry::instance().byType(f.fileType);
    ASSERT_NE(codec, nullptr);
    IOParams params;
    Status st = codec->readHeader(*src, params);
    ASSERT_TRUE(st) << st.message();
    int w = 0, h = 0;
    ASSERT_TRUE(identifySize(fixture(f.file), w, h));
    EXPECT_EQ(params.OriginalWidth, w);
    EXPECT_EQ(params.OriginalHeight, h);
    EXPECT_EQ(params.FileType, f.fileType);
    EXPECT_EQ(params.BitsPerSample, f.bitsPerSample);
    EXPECT_EQ(params.DpiX, f.dpiX);
    EXPECT_EQ(params.DpiY, f.dpiY);
    // The BMP zero-alpha fixture is not skipped here, so its header read must already report 3
    // samples.
    if (f.ref != Ref::MagickOrientedColours) {
        // A TGA header read decodes no pixels, so it cannot see that an
        // alpha channel is zero everywhere.
        EXPECT_EQ(params.SamplesPerPixel, f.samplesPerPixel);
    }
}

// Short aliases that keep the rows of kGoodFiles on one line each.
constexpr int BMP = FileType::BMP;
constexpr int PCX = FileType::PCX;
constexpr int TGA = FileType::TGA;
constexpr int PXM = FileType::PXM;

// Columns: file, type, bits per sample, samples per pixel, alpha, reference mode and optional DPI.
// Bits per sample is the width of one stored field or the bit length of the PNM maxval, so 555 BMP
// gives 5, maxval 15 gives 4, and both maxval 1000 and maxval 1023 give 10.
const GoodFile kGoodFiles[] = {
    {"bmp-24.bmp", BMP, 8, 3, false, Ref::Magick},
    {"bmp-24-topdown.bmp", BMP, 8, 3, false, Ref::Magick},
    {"bmp-8.bmp", BMP, 8, 1, false, Ref::Magick},
    {"bmp-4.bmp", BMP, 4, 1, false, Ref::Magick},
    {"bmp-1.bmp", BMP, 1, 1, false, Ref::Magick},
    {"bmp-rle8.bmp", BMP, 8, 1, false, Ref::Magick},
    {"bmp-555.bmp", BMP, 5, 3, false, Ref::Magick},
    {"bmp-555-bitfields.bmp", BMP, 5, 3, false, Ref::Magick},
    {"bmp-565.bmp", BMP, 5, 3, false, Ref::Magick},
    {"bmp-argb4444.bmp", BMP, 4, 4, true, Ref::MagickNibbles},
    {"bmp-32-alpha.bmp", BMP, 8, 4, true, Ref::Magick},
    {"bmp-32-rgb.bmp", BMP, 8, 3, false, Ref::Magick},
    {"bmp-32-rgb-alpha.bmp", BMP, 8, 4, true, Ref::Magick},
    {"bmp-32-zero-alpha.bmp", BMP, 8, 3, false, Ref::MagickColours},
    {"bmp-bitfields-40.bmp", BMP, 8, 3, false, Ref::Magick},
    {"bmp-os2-24.bmp", BMP, 8, 3, false, Ref::Magick},
    {"bmp-os2-8.bmp", BMP, 8, 1, false, Ref::Magick},
    {"bmp-dpi.bmp", BMP, 8, 3, false, Ref::Magick, 96, 300},
    {"pcx-24.pcx", PCX, 8, 3, false, Ref::Magick},
    {"pcx-8.pcx", PCX, 8, 1, false, Ref::Magick},
    {"pcx-8-raw.pcx", PCX, 8, 1, false, Ref::Magick},
    {"pcx-8-crossline.pcx", PCX, 8, 1, false, Ref::Magick},
    {"pcx-1.pcx", PCX, 1, 1, false, Ref::MagickNegated},
    {"pcx-4-packed.pcx", PCX, 4, 1, false, Ref::Magick},
    {"pcx-4-ega.pcx", PCX, 4, 1, false, Ref::Magick},
    {"pcx-dpi.pcx", PCX, 8, 3, false, Ref::Magick, 150, 75},
    {"tga-24.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"tga-24-rle.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"tga-32.tga", TGA, 8, 4, true, Ref::MagickOriented},
    {"tga-32-rle.tga", TGA, 8, 4, true, Ref::MagickOriented},
    {"tga-32-zero-alpha.tga", TGA, 8, 3, false, Ref::MagickOrientedColours},
    {"tga-cm.tga", TGA, 8, 1, false, Ref::MagickOriented},
    {"tga-cm-rle.tga", TGA, 8, 1, false, Ref::MagickOriented},
    {"tga-grey.tga", TGA, 8, 1, false, Ref::MagickOriented},
    {"tga-grey-rle.tga", TGA, 8, 1, false, Ref::MagickOriented},
    {"tga-15.tga", TGA, 5, 3, false, Ref::Magick5Bit},
    {"tga-16.tga", TGA, 5, 4, true, Ref::Magick5Bit},
    {"tga-16-rle.tga", TGA, 5, 4, true, Ref::Magick5Bit},
    {"tga-id.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"tga-v2-footer.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"tga-origin-top-left.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"tga-origin-top-right.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"tga-origin-bottom-right.tga", TGA, 8, 3, false, Ref::MagickOriented},
    {"pnm-p1.pbm", PXM, 1, 1, false, Ref::Magick},
    {"pnm-p1-packed.pbm", PXM, 1, 1, false, Ref::Magick},
    {"pnm-p4.pbm", PXM, 1, 1, false, Ref::Magick},
    {"pnm-p4-odd.pbm", PXM, 1, 1, false, Ref::Magick},
    {"pnm-p2.pgm", PXM, 8, 1, false, Ref::Magick},
    {"pnm-p5.pgm", PXM, 8, 1, false, Ref::Magick},
    {"pnm-p3.ppm", PXM, 8, 3, false, Ref::Magick},
    {"pnm-p6.ppm", PXM, 8, 3, false, Ref::Magick},
    {"pnm-p5-16.pgm", PXM, 16, 1, false, Ref::Magick16},
    {"pnm-p6-16.ppm", PXM, 16, 3, false, Ref::Magick16},
    {"pnm-p3-16.ppm", PXM, 16, 3, false, Ref::Magick16},
    {"pnm-p5-maxval15.pgm", PXM, 4, 1, false, Ref::Magick},
    {"pnm-p6-maxval1023.ppm", PXM, 10, 3, false, Ref::Magick16},
    {"pnm-maxval1000.pgm", PXM, 10, 1, false, Ref::Magick16},
    {"pnm-maxval1.pgm", PXM, 1, 1, false, Ref::Magick},
    {"pnm-comments.ppm", PXM, 8, 3, false, Ref::Magick},
    {"pnm-comments-raw.pgm", PXM, 8, 1, false, Ref::Magick},
    {"pnm-p7-rgba.pam", PXM, 8, 4, true, Ref::Magick},
    {"pnm-p7-grey.pam", PXM, 8, 1, false, Ref::Magick},
};

// Names each instance after its fixture, so a failure shows which file failed.
INSTANTIATE_TEST_SUITE_P(Corpus, SimpleDecode, ::testing::ValuesIn(kGoodFiles),
                         [](const auto& info) { return paramName(info.param.file); });

// ---------------------------------------------------------------- expected pixels

// Files no independent decoder here gets right: ImageMagick refuses RLE
// bitmaps that leave pixels undefined, ignores the EGA default palette of
// version 3 PCX, misreads 16-bit colour-map indices with a map that does not
// start at entry 0, and 16-bit grey+alpha TGA. The expected pixels follow
// the formulas and streams of fixtures-simple.sh.
struct ExpectedFile;
using PixelFormula = uint32_t (*)(const ExpectedFile& f, const std::vector<uint8_t>& bytes, int x, int y);

// A fixture whose expected pixels come from a formula, not from an external decoder.
struct ExpectedFile {
    const char* file;
    int width;
    int height;
    bool alpha;
    // Computes the expected ARGB at (x, y). It receives the raw file bytes so that it can look up
    // a palette stored in the file.
    PixelFormula pixel;
    // Palette index rows, top to bottom, for the pixel functions that use them.
    std::vector<std::vector<int>> rows;
};

void PrintTo(const ExpectedFile& f, std::ostream* os) { *os << f.file; }

// Turns a string of uppercase hex digits into palette indices, one index per character: "5A5A"
// gives 5, 10, 5, 10. Lowercase letters are not handled.
std::vector<int> hexRow(const char* digits)
{
    std::vector<int> row;
    for (const char* p = digits; *p; ++p)
        row.push_back(*p <= '9' ? *p - '0' : *p - 'A' + 10);
    return row;
}

// Expands (count, index) pairs into one row: {{2, 5}, {8, 0}} gives two 5s followed by eight 0s,
// which is 10 entries.
std::vector<int> runs(std::initializer_list<std::pair<int, int>> parts)   // (count, index)
{
    std::vector<int> row;
    for (const auto& [count, index] : parts)
        row.insert(row.end(), size_t(count), index);
    return row;
}

// The 16 opaque ARGB colours that egaDefault picks from.
const uint32_t kEga[16] = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

class ExpectedPixels : public ::testing::TestWithParam<ExpectedFile> {};

TEST_P(ExpectedPixels, MatchTheFixtureFormulas)
{
    const ExpectedFile& f = GetParam();
    // The file is read separately so that pixel formulas such as bmpIndexed can read its palette.
    const std::vector<uint8_t> file = readFile(fixture(f.file));
    Bitmap bmp;
    ASSERT_TRUE(loadFile(fixture(f.file), bmp));
    ASSERT_EQ(bmp.width(), f.width);
    ASSERT_EQ(bmp.height(), f.height);
    EXPECT_EQ(bmp.hasAlpha(), f.alpha);
    // ASSERT_EQ stops at the first wrong pixel and reports its coordinates, instead of flooding
    // the log.
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            ASSERT_EQ(bmp.pixel(x, y), f.pixel(f, file, x, y)) << "at " << x << ", " << y;
}

// The colour of the index at (x, y) in the palette stored in the BMP file.
uint32_t bmpIndexed(const ExpectedFile& f, const std::vector<uint8_t>& bytes, int x, int y)
{
    // at() throws if a row or column is missing from the table. gtest then reports that as a
    // failure rather than reading out of range.
    const int index = f.rows.at(size_t(y)).at(size_t(x));
    // Offset 54 is the 14-byte file header plus the 40-byte info header, where the palette begins.
    // Each entry takes 4 bytes, stored blue, green, red, so index 5 starts at byte 74.
    const uint8_t* p = bytes.data() + 54 + 4 * index;
    return argb(255, p[2], p[1], p[0]);
}

uint32_t egaDefault(const ExpectedFile&, const std::vector<uint8_t>&, int x, int y)
{
    // A fixed index pattern chosen per pixel: at x = 1, y = 2 it gives 3 + 10 + 7 * 3 = 34, and 34
    // % 16 = 2.
    return kEga[(x * 3 + y * 5 + 7 * (x ^ y)) % 16];
}

uint32_t tgaMap16(const ExpectedFile&, const std::vector<uint8_t>&, int x, int y)
{
    // Each map entry covers three columns and moves down one entry per row, for example x = 7, y =
    // 5 gives k = 2 + 5 = 7. The result is argb(47, 248, 21, 7).
    const int k = (x / 3 + y) % 20;   // map entry k is stored as B=k, G=3k, R=255-k, A=40+k
    return argb(uint8_t(40 + k), uint8_t(255 - k), uint8_t(3 * k), uint8_t(k));
}

uint32_t tgaGreyAlpha(const ExpectedFile&, const std::vector<uint8_t>&, int x, int y)
{
    // The image has six rows, so file row 0 is displayed at y = 5.
    const int row = 5 - y;   // stored bottom-up
    const uint8_t g = uint8_t(x * 15);
    // Grey rises by 15 per column, reaching 240 at x = 16. Alpha is 0 wherever the column plus the
    // stored row is a multiple of 4; for example, x = 3 with y = 4 gives row 1, and 3 + 1 = 4.
    return argb((x + row) % 4 ? 255 : 0, g, g, g);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExpectedPixels, ::testing::Values(
    // Undefined pixels (delta jumps, early end of line or bitmap) take index 0.
    ExpectedFile{"bmp-rle4.bmp", 13, 7, false, bmpIndexed,
                 {hexRow("5A5A000000000"), hexRow("7777777777777"), hexRow("003C3C3C3C3C3"), hexRow("0000000000000"),
                  hexRow("0000000000000"), hexRow("BCD0000EFEFEF"), hexRow("121213456789A")}},
    ExpectedFile{"bmp-rle8-delta.bmp", 10, 6, false, bmpIndexed,
                 {runs({{2, 5}, {8, 0}}), runs({{10, 42}}), runs({{10, 0}}), runs({{6, 0}, {4, 199}}),
                  runs({{1, 150}, {1, 151}, {1, 152}, {7, 0}}),
                  runs({{4, 17}, {1, 100}, {1, 101}, {1, 102}, {1, 103}, {1, 104}, {1, 105}})}},
    ExpectedFile{"pcx-4-ega-v3.pcx", 21, 9, false, egaDefault, {}},
    ExpectedFile{"tga-cm16-rle.tga", 17, 6, true, tgaMap16, {}},
    ExpectedFile{"tga-grey-alpha.tga", 17, 6, true, tgaGreyAlpha, {}}),
    [](const auto& info) { return paramName(info.param.file); });

// ---------------------------------------------------------------- BMP options

TEST(BmpTransparency, SwitchedOffGivesOpaqueColours)
{
    // With BMP_HandleTransparency off, the loader must drop the alpha bytes of the 32-bit file and
    // report 3 samples.
    ImageIO io;
    io.Params.BMP_HandleTransparency = false;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("bmp-32-alpha.bmp"), bmp)) << io.lastError();
    EXPECT_FALSE(bmp.hasAlpha());
    EXPECT_FALSE(anyTransparent(bmp));
    EXPECT_EQ(io.Params.SamplesPerPixel, 3);
    Rgba ref;
    ASSERT_TRUE(magickDecode(fixture("bmp-32-alpha.bmp"), ref));
    // Alpha is excluded here because the load is meant to be opaque while ImageMagick's decode is
    // not.
    const Diff d = compare(bmp, ref, false);
    EXPECT_EQ(d.max, 0) << describe(d);
}

// ---------------------------------------------------------------- BMP writing

struct WriteCase {
    // Fixture to load and write back as BMP. Its alpha flag also selects the expected BMP layout.
    const char* source;
    bool alpha;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.source; }

// Reads an unsigned 32-bit little-endian value at the given offset; the bytes 36 00 01 00 give
// 0x10036. The caller must ensure that four bytes exist there.
uint32_t le32At(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

class BmpWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BmpWrite, RoundTripIsExact)
{
    const WriteCase& c = GetParam();
    Bitmap source;
    ASSERT_TRUE(loadFile(fixture(c.source), source));
    ASSERT_EQ(source.hasAlpha(), c.alpha);

    // The write must leave exactly one entry in the temporary folder, so no temporary or side file
    // may remain.
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    IOParams params;
    // Unusual DPI values, so the read-back shows that they were written and not defaulted.
    params.DpiX = 120;
    params.DpiY = 240;
    BmpCodec codec;
    ASSERT_TRUE(codec.canWrite());
    Status st = codec.write(path, source, params);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bmp"});

    const std::vector<uint8_t> file = readFile(path);
    ASSERT_GE(file.size(), 54u);
    // The file-size field at offset 2 must equal the real length.
    EXPECT_EQ(le32At(file, 2), file.size());
    // A header size of 124 means the long header with masks for images with alpha; 40 means the
    // plain header for opaque ones.
    EXPECT_EQ(le32At(file, 14), c.alpha ? 124u : 40u);
    EXPECT_EQ(file[28], c.alpha ? 32 : 24);
    // Offset 28 holds bits per pixel and offset 30 the compression: 3 makes the masks apply, 0
    // means plain 24-bit BGR.
    EXPECT_EQ(le32At(file, 30), c.alpha ? 3u : 0u);   // BI_BITFIELDS : BI_RGB
    if (c.alpha) {
        // In the 124-byte header the four masks follow the first 40 bytes, red first, so the alpha
        // mask sits 12 bytes after offset 54.
        EXPECT_EQ(le32At(file, 54 + 12), 0xFF000000u);   // alpha mask
    }

    Bitmap back;
    IOParams backParams;
    ASSERT_TRUE(loadFile(path, back, &backParams));
    EXPECT_EQ(backParams.FileType, FileType::BMP);
    EXPECT_EQ(back.hasAlpha(), c.alpha);
    EXPECT_EQ(backParams.DpiX, 120);
    EXPECT_EQ(backParams.DpiY, 240);
    EXPECT_EQ(backParams.BitsPerSample, 8);
    EXPECT_EQ(backParams.SamplesPerPixel, c.alpha ? 4 : 3);
    // Compares against the decoded source with alpha included, so the round trip must reproduce
    // every channel exactly.
    const Diff mine = compare(back, toRgba(source), true);
    ASSERT_TRUE(mine.sameSize);
    EXPECT_EQ(mine.max, 0) << describe(mine);

    // An independent reader sees the same picture.
    Rgba ref;
    ASSERT_TRUE(magickDecode(path, ref));
    // The source is compared with ImageMagick's read of the written file. The new file must
    // therefore agree with an independent reader as well as with this library.
    const Diff theirs = compare(source, ref, true);
    EXPECT_EQ(theirs.max, 0) << describe(theirs);
}

INSTANTIATE_TEST_SUITE_P(Sources, BmpWrite, ::testing::Values(
    WriteCase{"bmp-24.bmp", false},
    WriteCase{"pcx-4-ega.pcx", false},      // 21 pixels wide: rows need padding
    WriteCase{"pnm-p4-odd.pbm", false},
    WriteCase{"tga-32.tga", true},
    WriteCase{"pnm-p7-rgba.pam", true}),
    [](const auto& info) { return paramName(info.param.source); });

TEST(BmpWriteErrors, EmptyBitmapAndMissingFolderFail)
{
    TempDir dir;
    BmpCodec codec;
    // A default Bitmap is empty. The failure message must name the target path.
    Status empty = codec.write(dir.file("empty.bmp"), Bitmap(), IOParams());
    EXPECT_FALSE(empty);
    EXPECT_NE(empty.message().find("empty.bmp"), std::string::npos) << empty.message();

    Bitmap bmp;
    ASSERT_TRUE(bmp.allocate(3, 2).ok());
    bmp.fill(0xFF102030);
    // Parent folders are not created: the write fails, names the path, and leaves nothing in the
    // folder, including nothing from the earlier empty write.
    const std::string missing = dir.file("no/such/folder/x.bmp");
    Status st = codec.write(missing, bmp, IOParams());
    EXPECT_FALSE(st);
    EXPECT_NE(st.message().find(missing), std::string::npos) << st.message();
    EXPECT_TRUE(dir.entries().empty());
}

TEST(BmpWriteErrors, ReplacesAnExistingFile)
{
    TempDir dir;
    const std::string path = dir.file("x.bmp");
    {
        // Puts a shorter non-image file in place first, so the load afterwards proves the write
        // replaced it entirely.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old content", f);
        std::fclose(f);
    }
    Bitmap bmp;
    ASSERT_TRUE(bmp.allocate(5, 3).ok());
    bmp.fill(0xFF00FF00);
    Status st = BmpCodec().write(path, bmp, IOParams());
    ASSERT_TRUE(st) << st.message();
    Bitmap back;
    ASSERT_TRUE(loadFile(path, back));
    // (4, 2) is the last pixel of the 5 × 3 image.
    EXPECT_EQ(back.pixel(4, 2), 0xFF00FF00u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"x.bmp"});
}

// ---------------------------------------------------------------- TGA image ID

TEST(TgaDescriptor, ImageIdUpToItsFirstNul)
{
    // Each pair is a fixture and the ID text it must produce. A file without an ID must give an
    // empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"tga-id.tga", "Rose from ImageMagick"},
        {"tga-v2-footer.tga", "Pixmere TGA"},
        {"tga-24.tga", ""},
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file);
        ImageIO io;
        Bitmap bmp;
        ASSERT_TRUE(io.LoadFromFileAuto(fixture(file), bmp)) << io.lastError();
        EXPECT_EQ(io.Params.TGA_Descriptor, text);

        // The header-only read must fill the same field as a full load.
        IOParams header;
        std::unique_ptr<Source> src;
        ASSERT_TRUE(Source::openFile(fixture(file), src).ok());
        ASSERT_TRUE(TgaCodec().readHeader(*src, header).ok());
        EXPECT_EQ(header.TGA_Descriptor, text);
    }
}

TEST(TgaDescriptor, NextLoadClearsIt)
{
    // The same ImageIO is reused on purpose. A later load of a BMP must reset the TGA-only field
    // rather than keep the earlier value.
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("tga-id.tga"), bmp)) << io.lastError();
    ASSERT_FALSE(io.Params.TGA_Descriptor.empty());
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("bmp-24.bmp"), bmp)) << io.lastError();
    EXPECT_EQ(io.Params.TGA_Descriptor, "");
}

// ---------------------------------------------------------------- sniffing

struct SniffCase {
    // A fixture copied under a name whose extension points to a different format, or to no format.
    const char* file;
    const char* misleadingName;
    int fileType;
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.file << " as " << c.misleadingName; }

class SniffByContent : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffByContent, ExtensionIsIgnored)
{
    const SniffCase& c = GetParam();
    TempDir dir;
    // The copy holds the same bytes under a misleading name, so only the content can identify the
    // format.
    const std::string copy = dir.file(c.misleadingName);
    const std::vector<uint8_t> bytes = readFile(fixture(c.file));
    ASSERT_FALSE(bytes.empty());
    {
        FILE* f = std::fopen(copy.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    Bitmap original, renamed;
    IOParams params;
    ASSERT_TRUE(loadFile(fixture(c.file), original));
    ASSERT_TRUE(loadFile(copy, renamed, &params));
    EXPECT_EQ(params.FileType, c.fileType);
    // Loading from the renamed copy must give exactly the pixels of loading the original.
    const Diff d = compare(renamed, toRgba(original), true);
    ASSERT_TRUE(d.sameSize);
    EXPECT_EQ(d.max, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, SniffByContent, ::testing::Values(
    SniffCase{"bmp-24.bmp", "picture.tga", FileType::BMP},
    SniffCase{"bmp-os2-8.bmp", "picture.pcx", FileType::BMP},
    SniffCase{"pcx-8.pcx", "picture.bmp", FileType::PCX},
    SniffCase{"pcx-1.pcx", "picture.ppm", FileType::PCX},
    SniffCase{"tga-24.tga", "picture.ppm", FileType::TGA},
    SniffCase{"tga-cm16-rle.tga", "picture", FileType::TGA},
    SniffCase{"pnm-p6.ppm", "picture.pcx", FileType::PXM},
    SniffCase{"pnm-p7-rgba.pam", "picture.tga", FileType::PXM}),
    [](const auto& info) { return paramName(info.param.file) + "_as_" + paramName(info.param.misleadingName); });

// Each sniff accepts its own format and nothing else of the corpus, nor the
// magic numbers of other common formats.
TEST(SniffByContent, EachCodecClaimsOnlyItsOwnFiles)
{
    // All four codecs are run on every fixture. sniff must be true exactly when the codec's file
    // type matches the fixture's.
    BmpCodec bmp;
    PcxCodec pcx;
    TgaCodec tga;
    PnmCodec pnm;
    const Codec* codecs[] = {&bmp, &pcx, &tga, &pnm};
    for (const GoodFile& f : kGoodFiles) {
        std::unique_ptr<Source> src;
        ASSERT_TRUE(Source::openFile(fixture(f.file), src).ok());
        // Only the first kSniffBytes bytes are offered, the same amount the registry gives a
        // sniff.
        const ByteView head = src->head(FormatRegistry::kSniffBytes);
        for (const Codec* c : codecs)
            EXPECT_EQ(c->sniff(head), c->fileType() == f.fileType) << c->name() << " on " << f.file;
    }
    // Foreign headers and plain text that no codec may claim. The lengths are given explicitly
    // because several strings contain NUL bytes that would otherwise end them early. The 64 zero
    // bytes check that an empty header is refused.
    const std::string foreign[] = {
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29),
        std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20),
        std::string("GIF89a\x10\0\x10\0\x80\0\0\0\0\0\xff\xff\xff", 19),
        std::string("II*\0\x08\0\0\0\x0c\0\0\x01\x03\0\x01\0\0\0\x10\0", 20),
        std::string("This is a text file, not a picture.\n"),
        std::string("P7 332\n#XVVERSION:Version 3.10a\n"),
        std::string(64, '\0'),
    };
    for (const std::string& s : foreign) {
        const ByteView head{reinterpret_cast<const uint8_t*>(s.data()), s.size()};
        for (const Codec* c : codecs)
            EXPECT_FALSE(c->sniff(head)) << c->name() << " claims " << s.substr(0, 8);
    }
}

// Without a magic number, a small uncompressed TGA (all of it inside the
// sniff window) is claimed only when it holds all its pixels.
TEST(SniffByContent, SmallTgaMustHoldItsPixels)
{
    // The fixture must fit inside the sniff window for this check to test what the preceding
    // comment says.
    const std::vector<uint8_t> bytes = readFile(fixture("tga-15.tga"));
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), FormatRegistry::kSniffBytes);
    TgaCodec tga;
    EXPECT_TRUE(tga.sniff(ByteView{bytes.data(), bytes.size()}));
    // One byte short of the whole file, the TGA is no longer claimed.
    EXPECT_FALSE(tga.sniff(ByteView{bytes.data(), bytes.size() - 1}));
}

// ---------------------------------------------------------------- bad input

struct BadFile {
    // Broken fixture whose load must fail.
    const char* file;
    const char* reader;   // null: no codec recognises the file
    const char* says;     // part of the message that gives the reason
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.file; }

class SimpleBadInput : public ::testing::TestWithParam<BadFile> {};

TEST_P(SimpleBadInput, FailsCleanlyAndSilently)
{
    const BadFile& f = GetParam();
    const std::string path = fixture(f.file);
    ImageIO io;
    Bitmap bmp;
    // Allocated first so that the empty() check further down proves a failed load clears the
    // output.
    ASSERT_TRUE(bmp.allocate(8, 8));   // a previous picture must not survive
    bool loaded;
    std::string printed;
    {
        // Collects anything written to the console during the load; a failing load must write
        // nothing.
        OutputCapture capture;
        loaded = io.LoadFromFileAuto(path, bmp);
        printed = capture.finish();
    }
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(bmp.empty());
    EXPECT_EQ(printed, "");
    const std::string& msg = io.lastError();
    // The message must name the file, the reader, or "unknown" when no codec recognised it, and
    // the reason.
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_NE(msg.find(f.reader ? f.reader : "unknown"), std::string::npos) << msg;
    EXPECT_NE(msg.find(f.says), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Corpus, SimpleBadInput, ::testing::Values(
    BadFile{"bmp-empty.bmp", nullptr, "format"},
    BadFile{"bmp-bad-header.bmp", nullptr, "format"},
    BadFile{"bmp-truncated.bmp", "BMP reader", "truncated"},
    BadFile{"bmp-corrupt.bmp", "BMP reader", "delta"},
    BadFile{"bmp-bomb.bmp", "BMP reader", "outside the supported limits"},
    BadFile{"bmp-bomb-rle.bmp", "BMP reader", "outside the supported limits"},
    BadFile{"bmp-rle-overflow.bmp", "BMP reader", "past the end of a row"},
    BadFile{"bmp-rle-extra-rows.bmp", "BMP reader", "beyond the last row"},
    BadFile{"bmp-bad-index.bmp", "BMP reader", "palette index 7 beyond the 2-colour palette"},
    BadFile{"pcx-empty.pcx", nullptr, "format"},
    BadFile{"pcx-truncated.pcx", "PCX reader", "truncated"},
    BadFile{"pcx-corrupt.pcx", "PCX reader", "past the end of the image"},
    BadFile{"pcx-bomb.pcx", "PCX reader", "outside the supported limits"},
    BadFile{"pcx-bomb-small.pcx", "PCX reader", "truncated"},
    BadFile{"pcx-rle-overflow.pcx", "PCX reader", "past the end of the image"},
    BadFile{"pcx-no-palette.pcx", "PCX reader", "palette"},
    BadFile{"pcx-bad-layout.pcx", "PCX reader", "unsupported"},
    BadFile{"tga-empty.tga", nullptr, "format"},
    BadFile{"tga-truncated.tga", "TGA reader", "truncated"},
    BadFile{"tga-corrupt.tga", "TGA reader", "past the end of the image"},
    BadFile{"tga-bomb.tga", "TGA reader", "outside the supported limits"},
    BadFile{"tga-bomb-small.tga", "TGA reader", "truncated"},
    BadFile{"tga-rle-overflow.tga", "TGA reader", "past the end of the image"},
    BadFile{"tga-bad-index.tga", "TGA reader", "colour map"},
    BadFile{"pnm-empty.ppm", nullptr, "format"},
    BadFile{"pnm-truncated.ppm", "PNM reader", "truncated"},
    BadFile{"pnm-corrupt.pgm", "PNM reader", "invalid"},
    BadFile{"pnm-bomb.ppm", "PNM reader", "outside the supported limits"},
    BadFile{"pnm-bomb-small.ppm", "PNM reader", "truncated"},
    BadFile{"pnm-bomb-ascii.pgm", "PNM reader", "truncated"},
    BadFile{"pnm-maxval0.pgm", "PNM reader", "maxval 0 "},
    BadFile{"pnm-maxval70000.pgm", "PNM reader", "maxval 70000 "},
    BadFile{"pnm-beyond-maxval.pgm", "PNM reader", "beyond maxval"},
    BadFile{"pnm-beyond-maxval-raw.pgm", "PNM reader", "beyond maxval"},
    BadFile{"pnm-bad-pam.pam", "PNM reader", "tuple type"},
    BadFile{"pnm-missing-size.pbm", "PNM reader", "size"}),
    [](const auto& info) { return paramName(info.param.file); });

// A codec handed bytes that are not its format (or none) says so, both when
// decoding and when reading the header alone.
TEST(SimpleBadInput, CodecsRefuseForeignBytes)
{
    // Each codec gets another format's file or an empty file, and both readImage and readHeader
    // must fail.
    BmpCodec bmp;
    PcxCodec pcx;
    TgaCodec tga;
    PnmCodec pnm;
    const std::pair<Codec*, const char*> cases[] = {
        {&bmp, "pcx-8.pcx"}, {&bmp, "bmp-empty.bmp"}, {&pcx, "bmp-24.bmp"}, {&pcx, "pcx-empty.pcx"},
        {&tga, "pnm-p6.ppm"}, {&tga, "tga-empty.tga"}, {&tga, "bmp-24.bmp"}, {&pnm, "tga-24.tga"},
        {&pnm, "pnm-empty.ppm"},
    };
    for (const auto& [codec, file] : cases) {
        SCOPED_TRACE(std::string(codec->name()) + " on " + file);
        // A memory Source named after the file; the message must carry that name.
        auto src = Source::fromMemory(readFile(fixture(file)), file);
        IOParams params;
        Bitmap out;
        OutputCapture capture;
        Status image = codec->readImage(*src, out, params);
        Status header = codec->readHeader(*src, params);
        EXPECT_EQ(capture.finish(), "");
        EXPECT_FALSE(image);
        EXPECT_FALSE(header);
        EXPECT_TRUE(out.empty());
        // Only readImage's message is checked for the codec name and the file name. readHeader
        // only has to fail.
        EXPECT_NE(image.message().find(std::string(codec->name()) + " reader"), std::string::npos) << image.message();
        EXPECT_NE(image.message().find(file), std::string::npos) << image.message();
    }
}

// Picks the codec by the first four characters of the fixture name. Any other prefix falls back to
// PNM. The codecs are static, so every call shares the same four objects.
Codec* codecFor(const std::string& file)
{
    static BmpCodec bmp;
    static PcxCodec pcx;
    static TgaCodec tga;
    static PnmCodec pnm;
    const std::string prefix = file.substr(0, 4);
    return prefix == "bmp-" ? static_cast<Codec*>(&bmp) : prefix == "pcx-" ? static_cast<Codec*>(&pcx)
         : prefix == "tga-" ? static_cast<Codec*>(&tga) : static_cast<Codec*>(&pnm);
}

// Every file is decoded from an exactly sized buffer, so the sanitizer build
// sees any read past the data.
void expectCleanResult(Codec& codec, std::vector<uint8_t> bytes, const std::string& what)
{
    // The bytes are moved into the Source, so nothing else holds a larger buffer a decoder could
    // read into unnoticed.
    auto src = Source::fromMemory(std::move(bytes), "mutated");
    IOParams params;
    Bitmap out;
    OutputCapture capture;
    const Status st = codec.readImage(*src, out, params);
    ASSERT_EQ(capture.finish(), "") << what;
    // Success and a non-empty bitmap must go together: a failure may not leave a partial picture,
    // and a success may not return an empty one.
    ASSERT_EQ(st.ok(), !out.empty()) << what << ": " << st.message();
    if (!st) {
        // On failure the message must name the Source, here "mutated".
        ASSERT_NE(st.message().find("mutated"), std::string::npos) << what << ": " << st.message();
    }
}

// Fixtures that cover RLE, palettes, bitfields, 16-bit and ASCII paths of the four codecs. These
// are the inputs for the truncation and mutation runs.
const char* const kStressFiles[] = {
    "bmp-rle4.bmp", "bmp-rle8.bmp", "bmp-32-alpha.bmp", "bmp-os2-8.bmp", "bmp-bitfields-40.bmp",
    "pcx-4-ega.pcx", "pcx-8.pcx", "pcx-24.pcx", "tga-cm16-rle.tga", "tga-32-rle.tga",
    "tga-16.tga", "pnm-p3.ppm", "pnm-p1.pbm", "pnm-p6-16.ppm", "pnm-p7-rgba.pam", "pnm-comments.ppm",
};

// Every prefix of a good file either decodes or fails with a message.
TEST(SimpleBadInput, EveryTruncationFailsOrDecodes)
{
    for (const char* file : kStressFiles) {
        const std::vector<uint8_t> bytes = readFile(fixture(file));
        ASSERT_FALSE(bytes.empty()) << file;
        Codec& codec = *codecFor(file);
        // Steps one byte at a time up to 50, then in growing gaps: 50 → 52, 100 → 103, and so on.
        // The prefixes start at zero bytes and stop short of the whole file.
        for (size_t n = 0; n < bytes.size(); n += 1 + n / 50)
            expectCleanResult(codec, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)),
                              std::string(file) + " cut at " + std::to_string(n));
    }
}

// Random bytes changed anywhere, the header included: decode or fail, never
// crash, hang or read out of bounds.
TEST(SimpleBadInput, MutatedFilesFailOrDecode)
{
    // A fixed seed makes every run mutate the same bytes, so any failure can be reproduced.
    uint32_t seed = 12345;
    // Advances a 32-bit linear congruential generator. Unsigned overflow wraps modulo 2^32.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const char* file : kStressFiles) {
        const std::vector<uint8_t> good = readFile(fixture(file));
        ASSERT_FALSE(good.empty()) << file;
        Codec& codec = *codecFor(file);
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = good;
            // The top three bits give 0 to 7, so each round changes 1 to 8 bytes.
            const int changes = 1 + int(next() >> 29);
            for (int i = 0; i < changes; ++i) {
                // Half the changes hit the first 128 bytes, where the headers are.
                const size_t limit = next() & 1 ? std::min<size_t>(bytes.size(), 128) : bytes.size();
                // The position uses bits above the lowest eight, and the new value uses the top
                // byte of a separate draw.
                bytes[(next() >> 8) % limit] = uint8_t(next() >> 24);
            }
            expectCleanResult(codec, std::move(bytes), std::string(file) + " round " + std::to_string(round));
        }
    }
}

} // namespace
