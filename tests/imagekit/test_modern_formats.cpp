// JPEG 2000, HEIF/AVIF and JPEG XR: decoded pixels against the reference
// decoders (opj_decompress, heif-convert, JxrDecApp) and against the lossless
// sources the fixtures were made from, reduced-resolution JPEG 2000 loads,
// metadata, and damaged or hostile files.
#include "CodecTestSupport.h"

#include "imagekit/FormatRegistry.h"
#include "imagekit/ImageIO.h"
#include "imagekit/codecs/HeifCodec.h"
#include "imagekit/codecs/Jpeg2000Codec.h"
#include "imagekit/codecs/JxrCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace imagekit;
using namespace codectest;

namespace {

// gtest parameter names may only hold letters, digits and underscores, so every other character
// becomes '_'. For example, "jp2-rgb.jp2" becomes "jp2_rgb_jp2".
std::string paramName(const char* file)
{
    std::string s;
    for (const char* p = file; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

bool exists(const std::string& path)
{
    // Tests for read access; used to tell an AVIF fixture that no encoder produced from a real
    // failure.
    return ::access(path.c_str(), R_OK) == 0;
}

bool hasSuffix(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The comparison is case-sensitive, so ".AVIF" does not count as ".avif".
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// ------------------------------------------------------------ references

enum class Ref {
    // No external decoder is run for this case; only the comparison with the source picture
    // applies.
    None,
    Opj,        // opj_decompress to PNG
    Opj16,      // opj_decompress to a 16-bit PNG, rounded to 8 bits
    Heif,       // heif-convert to PNG
    Jxr,        // JxrDecApp to a 24-bit BMP
    JxrAlpha,   // JxrDecApp to a 32-bit BGRA TIFF
};

bool run(const std::string& command)
{
    // Throws away all output of the tool. It succeeds only on a zero status, so a missing tool or
    // a failed decode both give false.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool referenceDecode(Ref ref, const std::string& file, Rgba& out, const std::string& extra = {})
{
    // The temporary directory holds the intermediate image and lives until the function returns,
    // after the image has been read back.
    TempDir tmp;
    switch (ref) {
    case Ref::None: return false;
    case Ref::Opj:
    case Ref::Opj16: {
        const std::string png = tmp.file("ref.png");
        // extra goes before -i; the reduction test passes "-r N" here to ask for a lower
        // resolution level.
        if (!run("opj_decompress " + extra + " -i " + shellQuote(file) + " -o " + shellQuote(png)))
            return false;
        // Opj16 output is rounded down to 8 bits so it can be compared with the 8-bit bitmap.
        return ref == Ref::Opj ? magickDecode(png, out) : magickDecodeRounded16(png, out);
    }
    case Ref::Heif: {
        const std::string png = tmp.file("ref.png");
        return run("heif-convert " + shellQuote(file) + " " + shellQuote(png)) && magickDecode(png, out);
    }
    case Ref::Jxr:
    case Ref::JxrAlpha: {
        const std::string target = tmp.file(ref == Ref::Jxr ? "ref.bmp" : "ref.tif");
        // The output option is chosen together with the target file type, matching the formats
        // listed for Jxr and JxrAlpha.
        const char* format = ref == Ref::Jxr ? " -c 0" : " -c 22";
        return run("JxrDecApp -i " + shellQuote(file) + " -o " + shellQuote(target) + format) &&
               magickDecode(target, out);
    }
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// The pictures the fixtures were made from, as 8-bit RGBA.
enum class Src {
    // No source comparison is made for this case.
    None,
    Magick,
    Magick16,     // 16-bit samples, rounded to 8 bits
    Pgm,          // binary PGM of any maxval, rounded to 8 bits here
    SignedRaw,    // 61 x 37 signed bytes
    RawRgb70x46,     // raw RGB bytes
};

bool readPgm(const std::string& path, Rgba& out)
{
    const std::vector<uint8_t> bytes = readFile(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string magic;
    unsigned maxval = 0;
    if (!(in >> magic >> out.width >> out.height >> maxval) || magic != "P5" || maxval == 0 || maxval > 65535)
        return false;
    // tellg sits just after maxval; the +1 skips the single whitespace byte that separates the
    // header from the samples.
    size_t pos = size_t(in.tellg()) + 1;
    // Samples wider than 8 bits take two bytes, most significant first.
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t n = size_t(out.width) * size_t(out.height);
    // Checks that all samples are present before any are read, so a short file fails instead of
    // reading past the end.
    if (bytes.size() < pos + n * sampleBytes)
        return false;
    out.bytes.clear();
    for (size_t i = 0; i < n; ++i, pos += sampleBytes) {
        const unsigned v = sampleBytes == 2 ? unsigned(bytes[pos]) << 8 | bytes[pos + 1] : bytes[pos];
        // Scales to 0..255 with rounding. For example, a 12-bit maxval of 4095 and v = 2048 give
        // (522240 + 2047) / 4095 = 128.
        const uint8_t g = uint8_t((v * 255 + maxval / 2) / maxval);
        out.bytes.insert(out.bytes.end(), {g, g, g, 255});
    }
    return true;
}

bool loadSource(Src kind, const std::string& path, Rgba& out)
{
    switch (kind) {
    case Src::None: return false;
    case Src::Magick: return magickDecode(path, out);
    case Src::Magick16: return magickDecodeRounded16(path, out);
    case Src::Pgm: return readPgm(path, out);
    case Src::SignedRaw:
    case Src::RawRgb70x46: {
        const std::vector<uint8_t> raw = readFile(path);
        const bool rgb = kind == Src::RawRgb70x46;
        out.width = rgb ? 70 : 61;
        out.height = rgb ? 46 : 37;
        const size_t n = size_t(out.width) * size_t(out.height);
        // The raw files carry no header, so the exact size is the only check. RGB must be 70 × 46
        // × 3 = 9660 bytes, and signed must be 61 × 37 = 2257 bytes.
        if (raw.size() != n * (rgb ? 3 : 1))
            return false;
        out.bytes.clear();
        for (size_t i = 0; i < n; ++i) {
            if (rgb) {
                out.bytes.insert(out.bytes.end(), {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2], 255});
            } else {
                // Shifts the signed range -128..127 to 0..255. For example, byte 0xFF is -1 and
                // becomes 127, and 0x80 is -128 and becomes 0.
                const uint8_t g = uint8_t(int(int8_t(raw[i])) + 128);
                out.bytes.insert(out.bytes.end(), {g, g, g, 255});
            }
        }
        return true;
    }
    }
    return false;
}

// ------------------------------------------------------------ loading

struct Loaded {
    // The result reported by ImageIO.
    bool ok = false;
    std::string error;
    // Whatever OutputCapture collected while the load ran. The tests require it to be empty,
    // because the decoders must not print.
    std::string printed;
};

Loaded load(ImageIO& io, const std::string& path, Bitmap& bmp)
{
    Loaded l;
    // The capture spans only the load call, so output from the reference tools run elsewhere is
    // not counted.
    OutputCapture capture;
    l.ok = io.LoadFromFileAuto(path, bmp);
    l.printed = capture.finish();
    // Read after the load, so it is the message for this load.
    l.error = io.lastError();
    return l;
}

Loaded loadBytes(ImageIO& io, std::vector<uint8_t> bytes, const std::string& name, Bitmap& bmp)
{
    // The bytes are moved into the memory source. The name is what the codec sees as the file name
    // in its messages.
    auto src = Source::fromMemory(std::move(bytes), name);
    Loaded l;
    OutputCapture capture;
    l.ok = io.LoadFromSource(*src, bmp);
    l.printed = capture.finish();
    l.error = io.lastError();
    return l;
}

bool needsAv1(const char* file)
{
    // Only .avif fixtures need an AV1 decoder in libheif; .heic fixtures use HEVC.
    return hasSuffix(file, ".avif");
}

// ------------------------------------------------------------ good files

enum class Match {
    Exact,
    Near,         // max 1: near-lossless HEVC/AV1 round trip
    Lossy,        // mean below 3
    Subsampled,   // 4:2:0 chroma against the full-resolution source
    Recompressed, // JPEG, then lossy HEVC
};

struct Good {
    const char* file;
    // The expected FileType. J2K entries are also looked up under JP2 when the header is read
    // below.
    int fileType;
    int bits;
    int samples;
    // Means both that hasAlpha() is true and that at least one pixel is not fully opaque.
    bool alpha;
    Ref ref;
    int refMax;            // largest difference allowed against the reference decoder
    Src sourceKind;
    // Null means no source comparison is made.
    const char* source;    // the picture the file was made from
    // The tolerance used for the source comparison, through expectMatch.
    Match sourceMatch;
};

void PrintTo(const Good& g, std::ostream* os) { *os << g.file; }

void expectMatch(const Diff& d, Match m, const char* what)
{
    // A fatal assertion inside this helper leaves only the helper, so the calling test goes on to
    // its later checks.
    ASSERT_TRUE(d.sameSize) << what;
    switch (m) {
    case Match::Exact: EXPECT_EQ(d.max, 0) << what << ": " << describe(d); break;
    case Match::Near: EXPECT_LE(d.max, 1) << what << ": " << describe(d); break;
    case Match::Lossy: EXPECT_LT(d.mean, 3.0) << what << ": " << describe(d); break;
    // Subsampled and Recompressed allow larger mean errors, because chroma loss or two lossy steps
    // spread small errors over every pixel.
    case Match::Subsampled: EXPECT_LT(d.mean, 6.0) << what << ": " << describe(d); break;
    case Match::Recompressed: EXPECT_LT(d.mean, 8.0) << what << ": " << describe(d); break;
    }
}

class ModernGood : public ::testing::TestWithParam<Good> {};

TEST_P(ModernGood, MatchesReferenceAndSource)
{
    const Good& g = GetParam();
    const std::string path = fixture(g.file);
    // A missing AVIF fixture is skipped, because no AV1 encoder may have been available to make
    // it. A missing fixture of any other format goes on and fails at the load.
    if (!exists(path) && needsAv1(g.file))
        GTEST_SKIP() << "no AV1 encoder made " << g.file;
    if (needsAv1(g.file) && !heifCanDecodeAv1())
        GTEST_SKIP() << "libheif has no AV1 decoder here";
    ImageIO io;
    Bitmap bmp;
    const Loaded l = load(io, path, bmp);
    ASSERT_TRUE(l.ok) << l.error;
    // The decoders must not print during a good load.
    EXPECT_EQ(l.printed, "");
    EXPECT_EQ(io.Params.FileType, g.fileType);
    EXPECT_EQ(io.Params.ImageCount, 1);
    EXPECT_EQ(io.Params.BitsPerSample, g.bits);
    EXPECT_EQ(io.Params.SamplesPerPixel, g.samples);
    EXPECT_EQ(io.Params.OriginalWidth, bmp.width());
    EXPECT_EQ(io.Params.OriginalHeight, bmp.height());
    EXPECT_EQ(bmp.hasAlpha(), g.alpha);
    bool transparent = false;
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            transparent |= bmp.pixel(x, y) >> 24 != 255;
    EXPECT_EQ(transparent, g.alpha) << "every fixture with alpha has transparent pixels; others are opaque";

    if (g.ref != Ref::None) {
        Rgba ref;
        ASSERT_TRUE(referenceDecode(g.ref, path, ref)) << "reference decoder failed on " << g.file;
        const Diff d = compare(bmp, ref, true);
        ASSERT_TRUE(d.sameSize) << bmp.width() << "x" << bmp.height() << " vs " << ref.width << "x" << ref.height;
        // Each case sets its own limit; only jp2-ycc420 allows 1, for the rounding difference
        // noted in the table.
        EXPECT_LE(d.max, g.refMax) << "against the reference decoder: " << describe(d);
    }
    if (g.source) {
        Rgba src;
        ASSERT_TRUE(loadSource(g.sourceKind, fixture(g.source), src)) << g.source;
        expectMatch(compare(bmp, src, true), g.sourceMatch, "against the source");
    }

    // The header alone gives the same facts without pixels.
    std::unique_ptr<Source> file;
    ASSERT_TRUE(Source::openFile(path, file).ok());
    // One codec serves both JP2 files and raw codestreams, so J2K is looked up under JP2, while
    // the header must still report J2K as the FileType.
    Codec* codec = FormatRegistry::instance().byType(g.fileType == FileType::J2K ? FileType::JP2 : g.fileType);
    ASSERT_NE(codec, nullptr);
    IOParams header;
    // A fresh Source and a fresh IOParams, so the header facts cannot come from the full load
    // above.
    ASSERT_TRUE(codec->readHeader(*file, header).ok());
    EXPECT_EQ(header.FileType, g.fileType);
    EXPECT_EQ(header.OriginalWidth, bmp.width());
    EXPECT_EQ(header.OriginalHeight, bmp.height());
    EXPECT_EQ(header.BitsPerSample, g.bits);
    EXPECT_EQ(header.SamplesPerPixel, g.samples);
}

// Columns: file, FileType, bits per sample, samples per pixel, alpha, reference decoder, largest
// allowed difference from it, source kind, source file, and tolerance against the source.
const Good kGood[] = {
    // JPEG 2000: opj_compress is lossless by default, so both references are exact.
    {"jp2-rgb.jp2", FileType::JP2, 8, 3, false, Ref::Opj, 0, Src::Magick, "modern-rgb.png", Match::Exact},
    {"j2k-rgb.j2k", FileType::J2K, 8, 3, false, Ref::Opj, 0, Src::Magick, "modern-rgb.png", Match::Exact},
    {"jp2-rgba.jp2", FileType::JP2, 8, 4, true, Ref::Opj, 0, Src::Magick, "modern-rgba.png", Match::Exact},
    {"jp2-grey.jp2", FileType::JP2, 8, 1, false, Ref::Opj, 0, Src::Magick, "modern-grey.png", Match::Exact},
    {"jp2-greyalpha.jp2", FileType::JP2, 8, 2, true, Ref::Opj, 0, Src::Magick, "modern-greyalpha.png", Match::Exact},
    {"jp2-rgb16.jp2", FileType::JP2, 16, 3, false, Ref::Opj16, 0, Src::Magick16, "modern-rgb16.png", Match::Exact},
    {"jp2-grey12.jp2", FileType::JP2, 12, 1, false, Ref::None, 0, Src::Pgm, "modern-grey12.pgm", Match::Exact},
    {"j2k-signed.j2k", FileType::J2K, 8, 1, false, Ref::None, 0, Src::SignedRaw, "modern-signed.raw", Match::Exact},
    {"j2k-1bit.j2k", FileType::J2K, 1, 1, false, Ref::Opj, 0, Src::Magick, "modern-1bit.tif", Match::Exact},
    // opj_decompress truncates where we round the YCbCr conversion.
    {"jp2-ycc420.jp2", FileType::JP2, 8, 3, false, Ref::Opj, 1, Src::RawRgb70x46, "modern-ycc420-source.rgb",
     Match::Subsampled},
    {"jp2-lossy.jp2", FileType::JP2, 8, 3, false, Ref::Opj, 0, Src::Magick, "modern-rgb.png", Match::Lossy},
    // HEIF and AVIF: heif-convert uses the same libheif, so it must agree
    // exactly; the lossless settings still round some samples by one.
    {"heic-rgb.heic", FileType::HEIF, 8, 3, false, Ref::Heif, 0, Src::Magick, "modern-rgb.png", Match::Near},
    {"heic-rgba.heic", FileType::HEIF, 8, 4, true, Ref::Heif, 0, Src::Magick, "modern-rgba.png", Match::Near},
    {"heic-lossy.heic", FileType::HEIF, 8, 3, false, Ref::Heif, 0, Src::Magick, "modern-rgb.png", Match::Lossy},
    {"avif-rgb.avif", FileType::HEIF, 8, 3, false, Ref::Heif, 0, Src::Magick, "modern-rgb.png", Match::Near},
    {"avif-rgba.avif", FileType::HEIF, 8, 4, true, Ref::Heif, 0, Src::Magick, "modern-rgba.png", Match::Near},
    // JPEG XR: JxrEncApp is lossless unless given a quality.
    {"jxr-rgb.jxr", FileType::HDP, 8, 3, false, Ref::Jxr, 0, Src::Magick, "modern-rgb.png", Match::Exact},
    {"jxr-rgba.jxr", FileType::HDP, 8, 4, true, Ref::JxrAlpha, 0, Src::Magick, "modern-rgba.png", Match::Exact},
    {"jxr-rgba-planar.jxr", FileType::HDP, 8, 4, true, Ref::JxrAlpha, 0, Src::Magick, "modern-rgba.png", Match::Exact},
    {"jxr-lossy.jxr", FileType::HDP, 8, 3, false, Ref::Jxr, 0, Src::Magick, "modern-rgb.png", Match::Lossy},
    {"jxr-grey.jxr", FileType::HDP, 8, 1, false, Ref::None, 0, Src::Magick, "modern-grey.png", Match::Exact},
    {"jxr-grey16.jxr", FileType::HDP, 16, 1, false, Ref::None, 0, Src::Magick16, "modern-grey16.tif", Match::Near},
    {"jxr-rgb48.jxr", FileType::HDP, 16, 3, false, Ref::None, 0, Src::Magick16, "modern-rgb16.png", Match::Near},
};

INSTANTIATE_TEST_SUITE_P(Corpus, ModernGood, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return paramName(info.param.file); });

// ------------------------------------------------------------ JPEG 2000 reduction

struct Reduction {
    const char* name;
    int width;    // requested box; 0 = none
    int height;
    // An explicit scale wins over the box; AutoCalc derives the level from the box.
    JpegScale scale;
    int decodedWidth;
    int decodedHeight;
};

void PrintTo(const Reduction& r, std::ostream* os) { *os << r.name; }

class Jp2Reduction : public ::testing::TestWithParam<Reduction> {};

// jp2-big.jp2 is 4000 x 3000 with 5 resolution levels, so at most 4 levels
// can be dropped.
TEST_P(Jp2Reduction, DecodesTheExpectedSize)
{
    const Reduction& r = GetParam();
    ImageIO io;
    io.Params.Width = r.width;
    io.Params.Height = r.height;
    io.Params.JPEG_Scale = r.scale;
    Bitmap bmp;
    const Loaded l = load(io, fixture("jp2-big.jp2"), bmp);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(bmp.width(), r.decodedWidth);
    EXPECT_EQ(bmp.height(), r.decodedHeight);
    // The codec writes the decoded size back into Params.Width, while OriginalWidth keeps the full
    // size.
    EXPECT_EQ(io.Params.Width, r.decodedWidth);
    EXPECT_EQ(io.Params.OriginalWidth, 4000);
    EXPECT_EQ(io.Params.OriginalHeight, 3000);
}

// Reduced sizes are rounded up, as 3000 / 16 = 187.5 becomes 188. EighthAsked shows an explicit
// scale overriding a full-size box, and FullSizeIgnoresBox shows no reduction despite a small box.
INSTANTIATE_TEST_SUITE_P(Big, Jp2Reduction, ::testing::Values(
    Reduction{"NoRequest", 0, 0, JpegScale::AutoCalc, 4000, 3000},
    Reduction{"JustTooLargeForHalf", 2001, 1501, JpegScale::AutoCalc, 4000, 3000},
    Reduction{"ExactlyHalf", 2000, 1500, JpegScale::AutoCalc, 2000, 1500},
    Reduction{"WidthDecidesHalf", 1999, 1600, JpegScale::AutoCalc, 2000, 1500},
    Reduction{"Square1000", 1000, 1000, JpegScale::AutoCalc, 1000, 750},
    Reduction{"WideBox", 5000, 700, JpegScale::AutoCalc, 1000, 750},
    Reduction{"TallBoxHitsLevelLimit", 3000, 10, JpegScale::AutoCalc, 250, 188},
    Reduction{"TinyHitsLevelLimit", 100, 100, JpegScale::AutoCalc, 250, 188},
    Reduction{"HalfAsked", 0, 0, JpegScale::Half, 2000, 1500},
    Reduction{"QuarterAsked", 0, 0, JpegScale::Quarter, 1000, 750},
    Reduction{"EighthAsked", 4000, 3000, JpegScale::Eighth, 500, 375},
    Reduction{"FullSizeIgnoresBox", 100, 100, JpegScale::FullSize, 4000, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduced picture is what opj_decompress -r gives, not a rescaled full one.
TEST(Jp2Reduction, PixelsMatchOpjDecompress)
{
    // Levels 1 and 4 are the shallowest and deepest reductions this file allows.
    for (int level : {1, 4}) {
        ImageIO io;
        // A box of exactly the level's size makes AutoCalc pick that level. For example, level 4
        // asks for 250 × 187, which the 250 × 188 result still reaches.
        io.Params.Width = 4000 >> level;
        io.Params.Height = 3000 >> level;
        Bitmap bmp;
        const Loaded l = load(io, fixture("jp2-big.jp2"), bmp);
        ASSERT_TRUE(l.ok) << l.error;
        Rgba ref;
        // "-r N" asks opj_decompress to drop N levels, so both sides decode the same reduced
        // resolution.
        ASSERT_TRUE(referenceDecode(Ref::Opj, fixture("jp2-big.jp2"), ref, "-r " + std::to_string(level)));
        const Diff d = compare(bmp, ref, true);
        ASSERT_TRUE(d.sameSize) << "level " << level;
        EXPECT_EQ(d.max, 0) << "level " << level << ": " << describe(d);
    }
}

// Never more levels than the codestream has (jp2-lossy.jp2 has 3).
TEST(Jp2Reduction, LimitedByTheCodestreamsLevels)
{
    ImageIO io;
    // Eighth asks for 3 levels, but a file with 3 resolution levels allows only 2 to be dropped.
    io.Params.JPEG_Scale = JpegScale::Eighth;
    Bitmap bmp;
    const Loaded l = load(io, fixture("jp2-lossy.jp2"), bmp);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(bmp.width(), 18);    // 70 / 4, rounded up
    EXPECT_EQ(bmp.height(), 12);
}

TEST(Jp2Reduction, LevelChoice)
{
    IOParams p;
    // With the default zero box and AutoCalc, no reduction is chosen.
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 6), 0);
    p.Width = 500;
    p.Height = 500;
    // Level 3 gives 500 × 375, whose width still reaches 500; level 4 gives 250, which does not.
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 6), 3);
    // The last argument is the number of resolution levels, and the chosen level stays below it: 3
    // levels cap the result at 2, and 1 or 0 levels give 0.
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 3), 2);
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 1), 0);
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 0), 0);
    // A picture already smaller than the box is never reduced.
    EXPECT_EQ(jpeg2000ReductionLevel(p, 499, 499, 6), 0);
    p.Width = 1;
    p.Height = 1;
    // Even with 33 levels and a 1 × 1 box, the result stops at 17.
    EXPECT_EQ(jpeg2000ReductionLevel(p, 200000, 200000, 33), 17);
    p.JPEG_Scale = JpegScale::Quarter;
    // An explicit Quarter asks for 2 levels but is still capped by the level count: 2 levels give
    // 1.
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 6), 2);
    EXPECT_EQ(jpeg2000ReductionLevel(p, 4000, 3000, 2), 1);
}

// ------------------------------------------------------------ metadata

std::vector<uint8_t> testIcc()
{
    // The profile embedded in the *-icc fixtures, kept as a separate file.
    return readFile(fixture("test.icc"));
}

TEST(ModernMetadata, Jp2IccProfileFromTheColrBox)
{
    const std::vector<uint8_t> icc = testIcc();
    ASSERT_FALSE(icc.empty());
    std::unique_ptr<Source> src;
    ASSERT_TRUE(Source::openFile(fixture("jp2-icc.jp2"), src).ok());
    Jpeg2000Codec codec;
    IOParams header;
    // The profile is read from the colr box by both the header read and the full read, on the same
    // Source.
    ASSERT_TRUE(codec.readHeader(*src, header).ok());
    EXPECT_EQ(header.ICC_Data, icc);
    IOParams full;
    Bitmap bmp;
    ASSERT_TRUE(codec.readImage(*src, bmp, full).ok());
    EXPECT_EQ(full.ICC_Data, icc);
    IOParams none;
    std::unique_ptr<Source> plain;
    ASSERT_TRUE(Source::openFile(fixture("jp2-rgb.jp2"), plain).ok());
    // A JP2 file without an embedded profile must leave ICC_Data empty.
    ASSERT_TRUE(codec.readImage(*plain, bmp, none).ok());
    EXPECT_TRUE(none.ICC_Data.empty());
}

TEST(ModernMetadata, HeifIccProfile)
{
    const std::vector<uint8_t> icc = testIcc();
    ASSERT_FALSE(icc.empty());
    std::unique_ptr<Source> src;
    ASSERT_TRUE(Source::openFile(fixture("heic-icc.heic"), src).ok());
    HeifCodec codec;
    IOParams p;
    Bitmap bmp;
    ASSERT_TRUE(codec.readImage(*src, bmp, p).ok());
    EXPECT_EQ(p.ICC_Data, icc);
}

TEST(ModernMetadata, HeifExifAndXmp)
{
    ImageIO io;
    Bitmap bmp;
    const Loaded l = load(io, fixture("heic-exif.heic"), bmp);
    ASSERT_TRUE(l.ok) << l.error;
    // A TIFF header is 8 bytes, so anything shorter cannot be the block checked next.
    ASSERT_GE(io.Params.EXIF_Data.size(), 8u);
    const std::string head(io.Params.EXIF_Data.begin(), io.Params.EXIF_Data.begin() + 4);
    // The block must start at the TIFF header ("MM\0*" or "II*\0"), with no prefix in front of it.
    EXPECT_TRUE(head == std::string("MM\0*", 4) || head == std::string("II*\0", 4)) << "not a TIFF header";
    EXPECT_EQ(io.Params.EXIF_Artist, "Pixmere");
    EXPECT_NE(io.Params.XMP_Data.find("Pixmere HEIF XMP"), std::string::npos);
    EXPECT_NE(io.Params.XMP_Data.find("<x:xmpmeta"), std::string::npos);
    // The EXIF orientation is reported separately as HEIF_ExifOrientation, because it is not used
    // to rotate the picture.
    EXPECT_EQ(io.Params.HEIF_ExifOrientation, 1);
}

// libheif applies the container's rotation; the EXIF orientation beside it
// must not rotate the picture a second time.
TEST(ModernMetadata, HeifExifOrientationIsNotAppliedAgain)
{
    struct Case {
        const char* file;
        int width;
        int height;
    };
    // heic-exif6 carries only the EXIF tag and keeps its stored 70 × 46. heic-irot is turned by
    // its container to 46 × 70.
    for (const Case& c : {Case{"heic-exif6.heic", 70, 46}, Case{"heic-irot.heic", 46, 70}}) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        std::unique_ptr<Source> src;
        ASSERT_TRUE(Source::openFile(path, src).ok());
        HeifCodec codec;
        IOParams p;
        Bitmap direct;
        ASSERT_TRUE(codec.readImage(*src, direct, p).ok());
        // The codec itself leaves EXIF_Orientation at 0, so ImageIO has no orientation to apply on
        // top of libheif's.
        EXPECT_EQ(p.EXIF_Orientation, 0);
        EXPECT_EQ(p.HEIF_ExifOrientation, 6);

        ImageIO io;
        Bitmap bmp;
        const Loaded l = load(io, path, bmp);
        ASSERT_TRUE(l.ok) << l.error;
        EXPECT_EQ(bmp.width(), c.width);
        EXPECT_EQ(bmp.height(), c.height);
        EXPECT_EQ(io.Params.HEIF_ExifOrientation, 6);
        // At most 1 after the full load, meaning upright or unset, so no second rotation happened.
        EXPECT_LE(io.Params.EXIF_Orientation, 1);
        Rgba ref;
        ASSERT_TRUE(referenceDecode(Ref::Heif, path, ref));
        const Diff d = compare(bmp, ref, true);
        ASSERT_TRUE(d.sameSize);
        EXPECT_EQ(d.max, 0) << describe(d);
        // irot angle 1 turns the stored picture 90 degrees anti-clockwise.
        Rgba upright;
        // The rotated case is compared with the source turned 90 degrees anti-clockwise. The
        // compare call passes false here, unlike the other source comparisons.
        ASSERT_TRUE(magickDecode(fixture("modern-rgb.png"), upright, c.width == 46 ? "-rotate -90" : ""));
        expectMatch(compare(bmp, upright, false), Match::Recompressed, "against the rotated source");
    }
}

TEST(ModernMetadata, HeifTopLevelImagesByIndex)
{
    const std::string path = fixture("heic-two.heic");
    // The second top-level image is the source mirrored left to right, so each index must select
    // its own image.
    for (int index : {0, 1}) {
        ImageIO io;
        io.Params.ImageIndex = index;
        Bitmap bmp;
        const Loaded l = load(io, path, bmp);
        ASSERT_TRUE(l.ok) << l.error;
        EXPECT_EQ(io.Params.ImageCount, 2);
        Rgba src;
        ASSERT_TRUE(magickDecode(fixture("modern-rgb.png"), src, index == 1 ? "-flop" : ""));
        expectMatch(compare(bmp, src, true), Match::Near, index == 1 ? "second image" : "primary image");
    }
    ImageIO io;
    // Only indexes 0 and 1 exist, so index 2 must fail with a message and leave the bitmap empty.
    io.Params.ImageIndex = 2;
    Bitmap bmp;
    const Loaded l = load(io, path, bmp);
    EXPECT_FALSE(l.ok);
    EXPECT_NE(l.error.find("does not exist"), std::string::npos) << l.error;
    EXPECT_TRUE(bmp.empty());
}

TEST(ModernMetadata, JxrResolution)
{
    ImageIO io;
    Bitmap bmp;
    const Loaded l = load(io, fixture("jxr-dpi.jxr"), bmp);
    ASSERT_TRUE(l.ok) << l.error;
    // The two axes differ on purpose, so swapped values would be caught.
    EXPECT_EQ(io.Params.DpiX, 300);
    EXPECT_EQ(io.Params.DpiY, 150);
}

// ------------------------------------------------------------ sniffing

struct SniffCase {
    const char* name;
    std::string head;
    // The test only checks that Unknown is not claimed by the JP2, HEIF or JPEG XR codec; another
    // codec may still claim it.
    int fileType;   // the codec that must claim it; Unknown: none of ours
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

std::string ftyp(const char* major, const std::string& compatible)
{
    // Builds an ISO BMFF ftyp box: a big-endian size, "ftyp", the 4-byte major brand, four zero
    // bytes, then the compatible brands. For example, ftyp("heic", "mif1heic") has size 24. The 16
    // zero bytes that follow only lengthen the head and are not counted in the size.
    const std::string body = std::string(major, 4) + std::string(4, '\0') + compatible;
    const uint32_t size = uint32_t(8 + body.size());
    std::string box = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return box + "ftyp" + body + std::string(16, '\0');
}

class ModernSniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(ModernSniff, RightCodecClaimsTheHead)
{
    const SniffCase& c = GetParam();
    const ByteView head{reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()};
    const Codec* codec = FormatRegistry::instance().bySniff(head);
    const int ours[] = {FileType::JP2, FileType::HEIF, FileType::HDP};
    if (c.fileType == FileType::Unknown) {
        if (codec) {
            // Another codec, such as a TIFF codec for the plain TIFF head, may claim the bytes;
            // only the three codecs above must not.
            EXPECT_EQ(std::count(std::begin(ours), std::end(ours), codec->fileType()), 0) << codec->name();
        }
    } else {
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->fileType(), c.fileType);
    }
}

// The damaged JP2 signature differs from the good one only in its last byte. HeifCompatibleOnly
// shows a HEIF-related compatible brand deciding HEIF under a generic major brand, while MP4 and
// QuickTime brands are refused.
INSTANTIATE_TEST_SUITE_P(Heads, ModernSniff, ::testing::Values(
    SniffCase{"Jp2Box", std::string("\0\0\0\x0CjP  \r\n\x87\n\0\0\0\x14" "ftypjp2 ", 24), FileType::JP2},
    SniffCase{"Codestream", std::string("\xFF\x4F\xFF\x51\0\x2F\0\0", 8), FileType::JP2},
    SniffCase{"Jp2SignatureDamaged", std::string("\0\0\0\x0CjP  \r\n\x87\x0B", 12), FileType::Unknown},
    SniffCase{"HeicMajor", ftyp("heic", "mif1heic"), FileType::HEIF},
    SniffCase{"Mif1Major", ftyp("mif1", "heic"), FileType::HEIF},
    SniffCase{"AvifMajor", ftyp("avif", "mif1miaf"), FileType::HEIF},
    SniffCase{"HeifCompatibleOnly", ftyp("isom", "iso2msf1"), FileType::HEIF},
    SniffCase{"Mp4Video", ftyp("isom", "iso2avc1mp41"), FileType::Unknown},
    SniffCase{"QuickTime", ftyp("qt  ", "qt  "), FileType::Unknown},
    SniffCase{"JxrVersion1", std::string("II\xBC\x01\x20\0\0\0", 8), FileType::HDP},
    SniffCase{"HdPhotoVersion0", std::string("II\xBC\x00\x20\0\0\0", 8), FileType::HDP},
    SniffCase{"LittleEndianTiff", std::string("II*\0\x08\0\0\0", 8), FileType::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModernSniff, Extensions)
{
    // Mixed-case entries show that extension lookup ignores case.
    const std::pair<const char*, int> cases[] = {
        {"jp2", FileType::JP2}, {"J2K", FileType::JP2}, {"j2c", FileType::JP2}, {"jpc", FileType::JP2},
        {"jpx", FileType::JP2}, {"jpf", FileType::JP2}, {"heic", FileType::HEIF}, {"heif", FileType::HEIF},
        {"hif", FileType::HEIF}, {"AVIF", FileType::HEIF}, {"jxr", FileType::HDP}, {"wdp", FileType::HDP},
        {"hdp", FileType::HDP}, {"wmp", FileType::HDP},
    };
    for (const auto& [ext, type] : cases) {
        // Extensions are given without a leading dot.
        const Codec* codec = FormatRegistry::instance().byExtension(ext);
        ASSERT_NE(codec, nullptr) << ext;
        EXPECT_EQ(codec->fileType(), type) << ext;
    }
}

// ------------------------------------------------------------ bad input

struct BadFile {
    const char* file;
    const char* library;
    const char* message;   // part of the error, or null
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.file; }

class ModernBad : public ::testing::TestWithParam<BadFile> {};

TEST_P(ModernBad, FailsCleanlyAndSilently)
{
    const BadFile& f = GetParam();
    const std::string path = fixture(f.file);
    ImageIO io;
    Bitmap bmp;
    // The bitmap holds an image before the load, so the test proves that a failed load empties it
    // rather than leaving the old picture.
    ASSERT_TRUE(bmp.allocate(8, 8));
    const Loaded l = load(io, path, bmp);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(bmp.empty());
    EXPECT_EQ(l.printed, "");
    // The message must name both the file and the decoding library.
    EXPECT_NE(l.error.find(path), std::string::npos) << l.error;
    EXPECT_NE(l.error.find(f.library), std::string::npos) << l.error;
    if (f.message) {
        EXPECT_NE(l.error.find(f.message), std::string::npos) << l.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ModernBad, ::testing::Values(
    BadFile{"jp2-truncated.jp2", "OpenJPEG", nullptr},
    BadFile{"j2k-truncated.j2k", "OpenJPEG", nullptr},
    BadFile{"j2k-bomb.j2k", "OpenJPEG", "outside the supported limits"},
    BadFile{"jp2-bomb.jp2", "OpenJPEG", "needs more memory than the limit allows"},
    BadFile{"heic-truncated.heic", "libheif", nullptr},
    BadFile{"heic-bomb.heic", "libheif", "outside the supported limits"},
    BadFile{"jxr-truncated.jxr", "jxrlib", "outside the file"},
    BadFile{"jxr-bomb.jxr", "jxrlib", "outside the supported limits"},
    BadFile{"jxr-size-mismatch.jxr", "jxrlib", nullptr}),
    [](const auto& info) { return paramName(info.param.file); });

// Damage that the decoders cannot always detect (entropy-coded garbage) may
// give a picture; it must never crash, print, or leave a half state.
TEST(ModernBad, DamagedDataFailsOrDecodes)
{
    // These files may decode or fail. Either way, ok, a non-empty bitmap and an empty error must
    // all agree.
    for (const char* file : {"j2k-corrupt.j2k", "heic-corrupt.heic", "jxr-corrupt.jxr", "jxr-truncated-consistent.jxr"}) {
        ImageIO io;
        Bitmap bmp;
        const Loaded l = load(io, fixture(file), bmp);
        EXPECT_EQ(l.printed, "") << file;
        EXPECT_EQ(l.ok, !bmp.empty()) << file;
        EXPECT_EQ(l.ok, l.error.empty()) << file << ": " << l.error;
    }
}

// jxrlib crashes on some damaged data; the load must fail with a message
// while the viewer lives on. Where JxrDecApp (the same library) no longer
// crashes on the file, only the clean failure or decode is required.
TEST(ModernBad, JxrlibCrashIsContained)
{
    const std::string path = fixture("jxr-crash.jxr");
    TempDir tmp;
    // Runs the library's own tool on the file first, to learn whether jxrlib crashes on it on this
    // system.
    const int rc = std::system(("JxrDecApp -i " + shellQuote(path) + " -o " + shellQuote(tmp.file("x.bmp")) +
                                " >/dev/null 2>&1").c_str());
    // Treats death by a signal, or a shell exit status of 128 or more (which shells report for a
    // child killed by a signal), as a crash.
    const bool libraryCrashes = WIFSIGNALED(rc) || (WIFEXITED(rc) && WEXITSTATUS(rc) >= 128);
    // Two rounds show that the containment works again after a first crash.
    for (int round = 0; round < 2; ++round) {
        ImageIO io;
        Bitmap bmp;
        const Loaded l = load(io, path, bmp);
        EXPECT_EQ(l.printed, "");
        EXPECT_EQ(l.ok, !bmp.empty());
        if (libraryCrashes) {
            EXPECT_FALSE(l.ok);
            EXPECT_NE(l.error.find("jxrlib"), std::string::npos) << l.error;
            EXPECT_NE(l.error.find("crashed"), std::string::npos) << l.error;
        }
    }
    // The codec still works afterwards.
    ImageIO io;
    Bitmap bmp;
    EXPECT_TRUE(load(io, fixture("jxr-rgb.jxr"), bmp).ok);
}

// A JPEG XR file cut short, with the container's byte count made to agree,
// so that the cut reaches jxrlib instead of being refused up front.
std::vector<uint8_t> jxrCutConsistently(const std::vector<uint8_t>& good, size_t n)
{
    // Keeps the first n bytes. n must reach past the IFD that is read next, which the sweep
    // ensures by starting at 200.
    std::vector<uint8_t> d(good.begin(), good.begin() + long(n));
    auto le32 = [&](size_t at) {
        return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
    };
    // The little-endian offset at byte 4 locates the IFD. Its 16-bit entry count is followed by
    // 12-byte entries, each holding a tag, a type, a count and a value at +8.
    const uint32_t ifd = le32(4);
    const uint32_t count = uint32_t(d[ifd]) | uint32_t(d[ifd + 1]) << 8;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i)
        if ((d[ifd + 2 + 12 * i] | d[ifd + 3 + 12 * i] << 8) == 0xBCC0)
            offset = le32(ifd + 2 + 12 * i + 8);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        // Rewrites the value of tag 0xBCC1 so it matches the bytes kept after the data start. For
        // example, a start at 150 with n = 400 writes 250, little-endian. A cut before the start
        // leaves the entry unchanged.
        if ((d[e] | d[e + 1] << 8) == 0xBCC1 && offset < n) {
            const uint32_t bytes = uint32_t(n - offset);
            for (int k = 0; k < 4; ++k)
                d[e + 8 + k] = uint8_t(bytes >> (8 * k));
        }
    }
    return d;
}

struct Sweep {
    const char* file;
    // When true, prefixes are made by jxrCutConsistently instead of plain truncation, and the flip
    // sweep is skipped.
    bool consistentJxr;
};

// Every prefix of a good file, and the file with bytes flipped all over it:
// each load either decodes or fails with a message, silently (the sanitizer
// build also watches for memory errors and leaks).
TEST(ModernBad, TruncationAndCorruptionSweeps)
{
    const Sweep sweeps[] = {
        {"jp2-rgba.jp2", false}, {"j2k-rgb.j2k", false}, {"jp2-ycc420.jp2", false}, {"heic-rgba.heic", false},
        {"heic-exif.heic", false}, {"avif-rgba.avif", false}, {"jxr-rgb.jxr", false}, {"jxr-rgba-planar.jxr", false},
        {"jxr-rgb.jxr", true},
    };
    for (const Sweep& s : sweeps) {
        const std::vector<uint8_t> good = readFile(fixture(s.file));
        // Mirrors the AVIF skip in ModernGood: a missing AVIF fixture is passed over, while any
        // other missing file fails the next assertion.
        if (good.empty() && needsAv1(s.file))
            continue;
        ASSERT_FALSE(good.empty()) << s.file;
        if (needsAv1(s.file) && !heifCanDecodeAv1())
            continue;
        // 200 bytes keep the JPEG XR header and IFD inside every prefix that jxrCutConsistently
        // edits.
        const size_t minimum = s.consistentJxr ? 200 : 0;
        // The step grows with n, so short prefixes are tried byte by byte and long ones sparsely.
        // For example, every n below 40 is tried, then 40 goes to 42, and 400 goes to 411.
        for (size_t n = minimum; n < good.size(); n += 1 + n / 40) {
            std::vector<uint8_t> bytes = s.consistentJxr
                                             ? jxrCutConsistently(good, n)
                                             : std::vector<uint8_t>(good.begin(), good.begin() + long(n));
            ImageIO io;
            Bitmap bmp;
            const Loaded l = loadBytes(io, std::move(bytes), s.file, bmp);
            ASSERT_EQ(l.printed, "") << s.file << " cut at " << n;
            ASSERT_EQ(l.ok, !bmp.empty()) << s.file << " cut at " << n;
            // Each prefix must either decode or fail with a message; a silent failure or an error
            // beside a picture both fail.
            ASSERT_EQ(l.ok, l.error.empty()) << s.file << " cut at " << n << ": " << l.error;
        }
        if (s.consistentJxr)
            continue;
        // A fixed seed makes the damage the same on every run, so a failure can be reproduced.
        uint32_t seed = 12345;
        // The first 16 bytes are never flipped, and about 60 sites spread over the rest of the
        // file.
        for (size_t at = 16; at < good.size(); at += 1 + good.size() / 60) {
            std::vector<uint8_t> bytes = good;
            for (int k = 0; k < 4 && at + size_t(k) < bytes.size(); ++k) {
                seed = seed * 1103515245u + 12345u;
                // 1 + x % 255 lies in 1..255, so the XOR always changes the byte.
                bytes[at + size_t(k)] ^= uint8_t(1 + (seed >> 16) % 255);
            }
            ImageIO io;
            Bitmap bmp;
            const Loaded l = loadBytes(io, std::move(bytes), s.file, bmp);
            // dav1d (libheif's AV1 decoder) logs damaged streams to stderr;
            // libheif 1.15 neither forwards a logger nor honours its
            // decoder_id option, so that output cannot be kept quiet.
            if (!needsAv1(s.file)) {
                ASSERT_EQ(l.printed, "") << s.file << " damaged at " << at;
            }
            ASSERT_EQ(l.ok, !bmp.empty()) << s.file << " damaged at " << at;
            ASSERT_EQ(l.ok, l.error.empty()) << s.file << " damaged at " << at << ": " << l.error;
        }
    }
}

// A codec handed another format's bytes reports an error naming its library.
TEST(ModernBad, ForeignBytes)
{
    Jpeg2000Codec jp2;
    HeifCodec heif;
    JxrCodec jxr;
    const std::pair<Codec*, const char*> codecs[] = {{&jp2, "OpenJPEG"}, {&heif, "libheif"}, {&jxr, "jxrlib"}};
    for (const char* file : {"modern-rgb.png", "jxr-rgb.jxr", "heic-rgb.heic", "jp2-rgb.jp2"}) {
        const std::vector<uint8_t> bytes = readFile(fixture(file));
        for (const auto& [codec, library] : codecs) {
            // A codec that recognises the bytes as its own is skipped, so each codec sees only a
            // foreign format, including a PNG.
            if (codec->sniff(ByteView{bytes.data(), bytes.size()}))
                continue;
            auto src = Source::fromMemory(bytes, file);
            IOParams params;
            Bitmap bmp;
            OutputCapture capture;
            const Status image = codec->readImage(*src, bmp, params);
            // readHeader runs on the same Source after readImage, and both must fail.
            const Status header = codec->readHeader(*src, params);
            EXPECT_EQ(capture.finish(), "") << file << " as " << codec->name();
            EXPECT_FALSE(image) << file << " as " << codec->name();
            EXPECT_FALSE(header) << file << " as " << codec->name();
            EXPECT_TRUE(bmp.empty());
            EXPECT_NE(image.message().find(library), std::string::npos) << image.message();
            // The message must name the library and the file name given to fromMemory.
            EXPECT_NE(image.message().find(file), std::string::npos) << image.message();
        }
    }
}

} // namespace
