// Decoded pixels and basic file information of the JPEG and PNG codecs,
// checked against ImageMagick's decode of the same files.
#include "CodecTestSupport.h"
#include "imagekit/Globals.h"

#include "imagekit/ImageIO.h"
#include "imagekit/codecs/JpegCodec.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

using namespace imagekit;
using namespace codectest;

namespace {

enum class Match {
    Exact,
    // ImageMagick's own 16 to 8 bit reduction lands one off the correctly
    // rounded value for many samples, so its 16-bit decode is rounded here
    // instead; dropping the low byte would not match.
    Rounded16,
    // Both decoders use libjpeg-turbo, but ImageMagick does its own CMYK to
    // RGB arithmetic; a wrong colour space, channel order or scale is far
    // beyond these limits.
    Lossy,
};

struct GoodFile {
    const char* file;
    int fileType;
    int bitsPerSample;
    int samplesPerPixel;
    bool alpha;
    // How the decoded bitmap is judged against ImageMagick's pixels. Exact and Rounded16 both
    // demand a maximum difference of zero and differ only in how the reference is built. Lossy
    // accepts a mean below 1 and a maximum of 8.
    Match match;
};

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'; "jpeg-420.jpg" gives "jpeg_420_jpg". The cast to unsigned char keeps std::isalnum
// defined for bytes above 127.
std::string paramName(const char* file)
{
    std::string s;
    for (const char* p = file; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// gtest finds this overload by argument-dependent lookup and prints the fixture name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const GoodFile& f, std::ostream* os) { *os << f.file; }

// ImageMagick's plain decode ignores embedded profiles, so colour management
// is off here; the conversion itself is tested against `convert -profile`.
class DecodeGood : public ::testing::TestWithParam<GoodFile> {
protected:
    // The setting is global and shared by every test in the binary, so TearDown switches it back
    // on; it sets true regardless of what it was before SetUp ran.
    void SetUp() override { imagekit::GlobalSettings().EnableCMS = false; }
    void TearDown() override { imagekit::GlobalSettings().EnableCMS = true; }
};

TEST_P(DecodeGood, MatchesImageMagick)
{
    const GoodFile& f = GetParam();
    const std::string path = fixture(f.file);
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(path, bmp)) << io.lastError();
    // A successful load must also leave no error text behind, so a decode that quietly reports a
    // problem still fails.
    EXPECT_TRUE(io.lastError().empty());

    int w = 0, h = 0;
    ASSERT_TRUE(identifySize(path, w, h));
    EXPECT_EQ(bmp.width(), w);
    EXPECT_EQ(bmp.height(), h);
    // Nothing here requests scaling and these fixtures carry no orientation to apply, so the
    // output and original sizes must both equal ImageMagick's stored size.
    EXPECT_EQ(io.Params.Width, w);
    EXPECT_EQ(io.Params.Height, h);
    EXPECT_EQ(io.Params.OriginalWidth, w);
    EXPECT_EQ(io.Params.OriginalHeight, h);
    EXPECT_EQ(io.Params.FileType, f.fileType);
    EXPECT_EQ(io.Params.FileName, path);
    EXPECT_EQ(io.Params.ImageCount, 1);
    EXPECT_EQ(io.Params.BitsPerSample, f.bitsPerSample);
    EXPECT_EQ(io.Params.SamplesPerPixel, f.samplesPerPixel);
    EXPECT_EQ(bmp.hasAlpha(), f.alpha);

    Rgba ref;
    // 16-bit PNGs need the rounded reference described at Match::Rounded16; every other fixture
    // uses ImageMagick's plain 8-bit decode.
    ASSERT_TRUE(f.match == Match::Rounded16 ? magickDecodeRounded16(path, ref) : magickDecode(path, ref));
    const Diff d = compare(bmp, ref, true);
    ASSERT_TRUE(d.sameSize);
    switch (f.match) {
    case Match::Exact:
    // Rounded16 falls through to Exact: once the reference is rounded, the 16-bit decode must
    // agree sample for sample.
    case Match::Rounded16: EXPECT_EQ(d.max, 0) << describe(d); break;
    case Match::Lossy:
        EXPECT_LT(d.mean, 1.0) << describe(d);
        EXPECT_LE(d.max, 8) << describe(d);
        break;
    }
    // The top byte of each packed pixel is alpha. A single pixel that is not fully opaque sets the
    // flag, which ties the alpha flag to real transparency rather than to the channel layout
    // alone.
    bool transparent = false;
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            transparent |= bmp.pixel(x, y) >> 24 != 255;
    EXPECT_EQ(transparent, f.alpha) << "every fixture with alpha has transparent pixels; others are opaque";
}

// samplesPerPixel is the file's own channel count (palette 1, grey plus alpha 2, YCCK 4), not the
// bitmap's. All JPEG rows are compared as Lossy and all PNG rows as Exact or Rounded16.
const GoodFile kGoodFiles[] = {
    {"jpeg-baseline.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"jpeg-420.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"jpeg-progressive.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"jpeg-grey.jpg", FileType::JPEG, 8, 1, false, Match::Lossy},
    {"jpeg-ycck.jpg", FileType::JPEG, 8, 4, false, Match::Lossy},
    {"jpeg-comment.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"jpeg-icc.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"jpeg-meta.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"jpeg-dpi-exif.jpg", FileType::JPEG, 8, 3, false, Match::Lossy},
    {"png-rgb.png", FileType::PNG, 8, 3, false, Match::Exact},
    {"png-rgba.png", FileType::PNG, 8, 4, true, Match::Exact},
    {"png-palette.png", FileType::PNG, 8, 1, false, Match::Exact},
    {"png-palette-1bit.png", FileType::PNG, 1, 1, false, Match::Exact},
    {"png-palette-trns.png", FileType::PNG, 8, 1, true, Match::Exact},
    {"png-grey.png", FileType::PNG, 8, 1, false, Match::Exact},
    {"png-grey4.png", FileType::PNG, 4, 1, false, Match::Exact},
    {"png-grey-trns.png", FileType::PNG, 8, 1, true, Match::Exact},
    {"png-rgb-trns.png", FileType::PNG, 8, 3, true, Match::Exact},
    {"png-greyalpha.png", FileType::PNG, 8, 2, true, Match::Exact},
    {"png-rgb16.png", FileType::PNG, 16, 3, false, Match::Rounded16},
    {"png-grey16.png", FileType::PNG, 16, 1, false, Match::Rounded16},
    {"png-rgba16.png", FileType::PNG, 16, 4, true, Match::Rounded16},
    {"png-interlaced.png", FileType::PNG, 8, 4, true, Match::Exact},
    {"png-text.png", FileType::PNG, 8, 3, false, Match::Exact},
    {"png-phys.png", FileType::PNG, 8, 3, false, Match::Exact},
    {"png-icc.png", FileType::PNG, 8, 3, false, Match::Exact},
};

// The generator builds each test name from the fixture file, so a failure names the file that
// caused it.
INSTANTIATE_TEST_SUITE_P(Corpus, DecodeGood, ::testing::ValuesIn(kGoodFiles),
                         [](const auto& info) { return paramName(info.param.file); });

// ---------------------------------------------------------------- CMYK

struct CmykCase {
    const char* name;
    // Chooses the sample convention flatCmykJpeg writes and the file the decoder must interpret:
    // true stores inverted ink behind an Adobe marker, false stores the ink as is.
    bool adobeMarker;
    uint8_t ink[4];   // C, M, Y, K; 255 = full ink
    // Expected RGB, roughly (255 - C) * (255 - K) / 255 per channel. For dark green, C=255, Y=255,
    // K=128 gives red 0, green 255 * 127 / 255 = 127, blue 0.
    uint8_t rgb[3];
};

void PrintTo(const CmykCase& c, std::ostream* os) { *os << c.name; }

// A flat 16 x 16 four-channel JPEG at quality 100, written through libjpeg
// with the samples stored as the chosen convention demands: Adobe files hold
// inverted ink (255 = none), files without the Adobe marker hold the ink.
std::vector<uint8_t> flatCmykJpeg(const CmykCase& c)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // With libjpeg's standard error manager, a libjpeg error prints a message and ends the process
    // instead of returning to the test.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer itself. buffer and size are valid only after
    // jpeg_finish_compress, and the buffer must be released with free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // jpeg_set_defaults reads in_color_space, so that field must be set first. jpeg_set_colorspace
    // then keeps the file as plain CMYK instead of YCCK, so the samples are stored as given.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    // At quality 100 a flat block comes back within a step or two of its value. TRUE limits the
    // quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, 100, TRUE);
    // This must come after jpeg_set_colorspace, which turns the Adobe marker on for CMYK and would
    // overwrite an earlier choice.
    cinfo.write_Adobe_marker = c.adobeMarker;
    jpeg_start_compress(&cinfo, TRUE);
    // One scanline of 16 four-sample pixels. For AdobeMagenta, ink {0,255,0,0} is stored as
    // {255,0,255,255}.
    JSAMPLE row[16 * 4];
    for (int x = 0; x < 16; ++x)
        for (int i = 0; i < 4; ++i)
            row[x * 4 + i] = JSAMPLE(c.adobeMarker ? 255 - c.ink[i] : c.ink[i]);
    // The same row is passed for every scanline; next_scanline advances on each write until all 16
    // rows are written.
    JSAMPROW rows[1] = {row};
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out so the malloc'd buffer can be freed before returning.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

class CmykJpeg : public ::testing::TestWithParam<CmykCase> {};

TEST_P(CmykJpeg, InkBecomesTheExpectedColour)
{
    const CmykCase& c = GetParam();
    const std::vector<uint8_t> bytes = flatCmykJpeg(c);
    auto src = Source::fromMemory(bytes, c.name);
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromSource(*src, bmp)) << io.lastError();
    EXPECT_EQ(io.Params.SamplesPerPixel, 4);
    ASSERT_EQ(bmp.width(), 16);
    // The centre pixel is checked, away from the block edges. The packing is alpha, red, green,
    // blue from the top byte down, and a tolerance of 2 covers quality-100 rounding.
    const uint32_t p = bmp.pixel(7, 7);
    EXPECT_NEAR(int((p >> 16) & 255), c.rgb[0], 2);
    EXPECT_NEAR(int((p >> 8) & 255), c.rgb[1], 2);
    EXPECT_NEAR(int(p & 255), c.rgb[2], 2);
    EXPECT_EQ(p >> 24, 255u);
}

// The same inks give the same colour in both conventions; reading one
// convention as the other gives the complementary inks.
INSTANTIATE_TEST_SUITE_P(Conventions, CmykJpeg, ::testing::Values(
    CmykCase{"AdobeMagenta", true, {0, 255, 0, 0}, {255, 0, 255}},
    CmykCase{"AdobeDarkGreen", true, {255, 0, 255, 128}, {0, 127, 0}},
    CmykCase{"PlainMagenta", false, {0, 255, 0, 0}, {255, 0, 255}},
    CmykCase{"PlainDarkGreen", false, {255, 0, 255, 128}, {0, 127, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- orientation

bool isRed(uint32_t p) { return ((p >> 16) & 255) > 180 && ((p >> 8) & 255) < 80 && (p & 255) < 80; }
// Loose thresholds let each colour tolerate JPEG ringing; the test samples pixels well inside the
// blocks.
bool isBlue(uint32_t p) { return ((p >> 16) & 255) < 80 && ((p >> 8) & 255) < 80 && (p & 255) > 180; }

// The parameter is the EXIF orientation value. Each value has its own fixture whose stored pixels
// need that transform to appear upright.
class Orientation : public ::testing::TestWithParam<int> {
protected:
    std::string path() const { return fixture("jpeg-orient-" + std::to_string(GetParam()) + ".jpg"); }
};

// The upright picture is 40 x 24 with a red block at the top left and a blue
// one at the bottom right; each transform puts them somewhere else.
TEST_P(Orientation, AppliedShowsUpright)
{
    // By default orientation is applied, so every value must yield the 40 x 24 upright picture.
    // OriginalWidth and OriginalHeight also report the upright size, even for values 5 to 8, where
    // the stored image is 24 x 40.
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(path(), bmp)) << io.lastError();
    EXPECT_EQ(io.Params.EXIF_Orientation, GetParam());
    ASSERT_EQ(bmp.width(), 40);
    ASSERT_EQ(bmp.height(), 24);
    EXPECT_EQ(io.Params.OriginalWidth, 40);
    EXPECT_EQ(io.Params.OriginalHeight, 24);
    EXPECT_TRUE(isRed(bmp.pixel(4, 3)));
    EXPECT_TRUE(isBlue(bmp.pixel(36, 20)));
    // Checking for red away from the top right and bottom left catches a mirrored or flipped
    // result. Such a result could still satisfy the two positive checks only if both blocks landed
    // in place.
    EXPECT_FALSE(isRed(bmp.pixel(35, 3)));
    EXPECT_FALSE(isRed(bmp.pixel(4, 20)));

    Rgba ref;
    // ImageMagick's -auto-orient gives an independent upright reference for the whole picture,
    // beyond the four sampled pixels.
    ASSERT_TRUE(magickDecode(path(), ref, "-auto-orient"));
    const Diff d = compare(bmp, ref, true);
    EXPECT_TRUE(d.sameSize);
    EXPECT_LE(d.max, 8) << describe(d);
}

TEST_P(Orientation, IgnoredShowsAsStored)
{
    // Each pass turns off exactly one switch, the general one or the JPEG-specific one; either
    // alone must leave the pixels as stored. EXIF_Orientation is still reported in both passes.
    for (bool jpegSwitch : {false, true}) {
        SCOPED_TRACE(jpegSwitch ? "JPEG_EnableAdjustOrientation off" : "EnableAdjustOrientation off");
        ImageIO io;
        io.Params.EnableAdjustOrientation = jpegSwitch;
        io.Params.JPEG_EnableAdjustOrientation = !jpegSwitch;
        Bitmap bmp;
        ASSERT_TRUE(io.LoadFromFileAuto(path(), bmp)) << io.lastError();
        EXPECT_EQ(io.Params.EXIF_Orientation, GetParam());
        int w = 0, h = 0;
        // Here the original size is the stored size that identify reports, which for values 5 to 8
        // is the transpose of the upright size.
        ASSERT_TRUE(identifySize(path(), w, h));
        EXPECT_EQ(io.Params.OriginalWidth, w);
        EXPECT_EQ(io.Params.OriginalHeight, h);
        Rgba ref;
        ASSERT_TRUE(magickDecode(path(), ref));
        const Diff d = compare(bmp, ref, true);
        EXPECT_TRUE(d.sameSize);
        EXPECT_LE(d.max, 8) << describe(d);
    }
}

// Range excludes its end, so the values are 1 to 8, the defined EXIF orientations.
INSTANTIATE_TEST_SUITE_P(Exif, Orientation, ::testing::Range(1, 9));

TEST(PngOrientation, EXifChunkIsApplied)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("png-exif.png"), bmp)) << io.lastError();
    EXPECT_EQ(io.Params.EXIF_Orientation, 6);
    EXPECT_FALSE(io.Params.EXIF_Data.empty());
    Rgba ref;
    ASSERT_TRUE(magickDecode(fixture("png-rgb.png"), ref, "-rotate 90"));
    const Diff d = compare(bmp, ref, true);
    EXPECT_EQ(d.max, 0) << describe(d);
}

// ---------------------------------------------------------------- scaling

struct ScaleCase {
    // A requested size of 0 means the window size is unknown. requestW and requestH are the window
    // AutoCalc fits into.
    const char* name;
    JpegScale scale;
    int requestW, requestH;
    int expectW, expectH;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class JpegScaling : public ::testing::TestWithParam<ScaleCase> {
protected:
    // The 6000 x 4000 reference is decoded once for the whole suite. If ImageMagick fails, the
    // pointer is reset, so each case stops at its own assertion with a message instead of
    // dereferencing null.
    static void SetUpTestSuite()
    {
        full_ = std::make_unique<Rgba>();
        if (!magickDecode(fixture("jpeg-big.jpg"), *full_))
            full_.reset();
    }
    static void TearDownTestSuite() { full_.reset(); }

    // ImageMagick's full decode averaged over d x d blocks: what DCT scaling
    // approximates.
    static Rgba boxReduced(int d)
    {
        Rgba out;
        // Integer division. 6000 x 4000 divides exactly by 1, 2, 4 and 8, so no source pixel is
        // dropped for the scales used.
        out.width = full_->width / d;
        out.height = full_->height / d;
        out.bytes.resize(size_t(out.width) * out.height * 4);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    unsigned sum = 0;
                    for (int j = 0; j < d; ++j)
                        for (int i = 0; i < d; ++i)
                            sum += full_->at(x * d + i, y * d + j)[c];
                    // Rounds the block mean to the nearest value: with d=2, a sum of 6 gives (6 +
                    // 2) / 4 = 2. The largest sum, 64 * 255, fits easily in unsigned.
                    out.bytes[(size_t(y) * out.width + x) * 4 + c] = uint8_t((sum + d * d / 2) / (d * d));
                }
        return out;
    }

    static std::unique_ptr<Rgba> full_;
};

std::unique_ptr<Rgba> JpegScaling::full_;

TEST_P(JpegScaling, DecodesAtTheChosenScale)
{
    const ScaleCase& c = GetParam();
    ImageIO io;
    io.Params.JPEG_Scale = c.scale;
    // The request is written into Params before loading; after the load, Width and Height hold the
    // decoded size.
    io.Params.Width = c.requestW;
    io.Params.Height = c.requestH;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("jpeg-big.jpg"), bmp)) << io.lastError();
    EXPECT_EQ(bmp.width(), c.expectW);
    EXPECT_EQ(bmp.height(), c.expectH);
    EXPECT_EQ(io.Params.Width, c.expectW);
    EXPECT_EQ(io.Params.Height, c.expectH);
    // The original size stays the full file size whatever scale was chosen.
    EXPECT_EQ(io.Params.OriginalWidth, 6000);
    EXPECT_EQ(io.Params.OriginalHeight, 4000);

    ASSERT_TRUE(full_) << "ImageMagick could not decode jpeg-big.jpg";
    ASSERT_EQ(6000 % c.expectW, 0);
    // The scale factor is derived from the output width: 3000 gives d=2, 750 gives d=8. The limits
    // are looser than Lossy because DCT scaling only approximates a box average.
    const Diff d = compare(bmp, boxReduced(6000 / c.expectW), true);
    EXPECT_LT(d.mean, 2.0) << describe(d);
    EXPECT_LE(d.max, 24) << describe(d);
}

// FullSize ignores the 1920 x 1080 request. AutoCalc with an unknown size decodes at full size. A
// 640 x 480 window fits the image at 640 x 427, which 750 x 500 at 1/8 still covers.
const ScaleCase kScaleCases[] = {
    {"FullSize", JpegScale::FullSize, 1920, 1080, 6000, 4000},
    {"Half", JpegScale::Half, 0, 0, 3000, 2000},
    {"Quarter", JpegScale::Quarter, 0, 0, 1500, 1000},
    {"Eighth", JpegScale::Eighth, 0, 0, 750, 500},
    {"AutoScreen", JpegScale::AutoCalc, 1920, 1080, 3000, 2000},
    {"AutoUnknownSize", JpegScale::AutoCalc, 0, 0, 6000, 4000},
    {"AutoSmallWindow", JpegScale::AutoCalc, 640, 480, 750, 500},
};

INSTANTIATE_TEST_SUITE_P(Big, JpegScaling, ::testing::ValuesIn(kScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DenominatorCase {
    JpegScale scale;
    int imageW, imageH;
    int requestW, requestH;
    int denominator;
};

// The scale enum is printed as its integer value.
void PrintTo(const DenominatorCase& c, std::ostream* os)
{
    *os << int(c.scale) << ' ' << c.imageW << 'x' << c.imageH << " in " << c.requestW << 'x' << c.requestH;
}

class ScaleDenominator : public ::testing::TestWithParam<DenominatorCase> {};

// jpegScaleDenominator works only from the params and the image size, so the fit rule is tested
// without any file.
TEST_P(ScaleDenominator, FollowsTheFitRule)
{
    const DenominatorCase& c = GetParam();
    IOParams p;
    p.JPEG_Scale = c.scale;
    p.Width = c.requestW;
    p.Height = c.requestH;
    EXPECT_EQ(jpegScaleDenominator(p, c.imageW, c.imageH), c.denominator);
}

// When either requested dimension is 0, AutoCalc keeps full size. For 3000 x 9000 in 1920 x 1080
// the fit is 360 x 1080, which 1/8 (375 x 1125) covers. For 3000 x 4000 the fit is 810 x 1080,
// which 1/4 (750 x 1000) misses and 1/2 covers.
INSTANTIATE_TEST_SUITE_P(Table, ScaleDenominator, ::testing::Values(
    DenominatorCase{JpegScale::FullSize, 6000, 4000, 100, 100, 1},
    DenominatorCase{JpegScale::Half, 6000, 4000, 0, 0, 2},
    DenominatorCase{JpegScale::Quarter, 100, 100, 5000, 5000, 4},
    DenominatorCase{JpegScale::Eighth, 6000, 4000, 0, 0, 8},
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 1920, 1080, 2},
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 0, 1080, 1},
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 1920, 0, 1},
    // Exactly fitting at 1/2 is enough; one pixel more needs full size.
    DenominatorCase{JpegScale::AutoCalc, 3840, 2160, 1920, 1080, 2},
    DenominatorCase{JpegScale::AutoCalc, 3840, 2160, 1921, 1081, 1},
    // Fit, not fill: 6000 x 4000 fitted into 700 x 1000 is 700 x 467, which 1/8 covers.
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 700, 1000, 8},
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 1000, 700, 4},
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 750, 500, 8},
    DenominatorCase{JpegScale::AutoCalc, 6000, 4000, 751, 501, 4},
    // Never enlarged.
    DenominatorCase{JpegScale::AutoCalc, 800, 600, 1920, 1080, 1},
    // Portrait image in a landscape window.
    DenominatorCase{JpegScale::AutoCalc, 3000, 4000, 1920, 1080, 2},
    DenominatorCase{JpegScale::AutoCalc, 3000, 9000, 1920, 1080, 8}));

// ---------------------------------------------------------------- DCT method

TEST(JpegDctMethod, EveryMethodDecodesAndTheSettingIsUsed)
{
    // Every DCT method must decode within the same limits as the scaling test. The final check
    // proves the setting reaches the decoder.
    const std::string path = fixture("jpeg-420.jpg");
    Rgba ref;
    ASSERT_TRUE(magickDecode(path, ref));
    // The bitmaps are kept outside the loop so that ISLOW (index 0) and IFAST (index 1) can be
    // compared after all loads.
    Bitmap results[3];
    const JpegDCTMethod methods[] = {JpegDCTMethod::ISLOW, JpegDCTMethod::IFAST, JpegDCTMethod::FLOAT};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ImageIO io;
        io.Params.JPEG_DCTMethod = methods[i];
        ASSERT_TRUE(io.LoadFromFileAuto(path, results[i])) << io.lastError();
        const Diff d = compare(results[i], ref, true);
        EXPECT_LT(d.mean, 2.0) << describe(d);
        EXPECT_LE(d.max, 24) << describe(d);
    }
    // The fast integer transform trades accuracy for speed, so its output
    // cannot equal the accurate one on a photo.
    EXPECT_NE(toRgba(results[0]).bytes, toRgba(results[1]).bytes);
}

} // namespace
