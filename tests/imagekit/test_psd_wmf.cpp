// PSD and WMF: merged pictures and layers against ImageMagick and the values
// the fixture script wrote, the merged-image flag, metafile sizing and
// rendering, and damaged or hostile files.
#include "CodecTestSupport.h"

#include "imagekit/FormatRegistry.h"
#include "imagekit/Globals.h"
#include "imagekit/ImageIO.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <memory>

using namespace imagekit;
using namespace codectest;

namespace {

// Builds a gtest parameter name by turning every character that is not a letter or digit into an
// underscore, so "psd-layers.psd" becomes "psd_layers_psd". The cast to unsigned char keeps bytes
// above 127 valid input for std::isalnum.
std::string paramName(const char* file)
{
    std::string s;
    for (const char* p = file; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// Layer loading has to be set on the request before the load, because it decides whether
// PSD_Layers is filled in. A failed load is already reported here with the decoder's error. The
// params are copied back even on failure, so callers can read what the decoder stored, such as
// FileType, DpiX or PSD_HasMergedImage.
bool load(const std::string& file, Bitmap& bmp, IOParams& params, bool layers = false)
{
    ImageIO io;
    io.Params.PSD_LoadLayers = layers;
    const bool ok = io.LoadFromFileAuto(fixture(file), bmp);
    EXPECT_TRUE(ok) << file << ": " << io.lastError();
    params = io.Params;
    return ok;
}

// Shifts the packed ARGB pixel and keeps the low byte: shift 16 gives red, 8 gives green and 0
// gives blue. For example, 0xFF112233 with shift 8 gives 0x22.
uint8_t channel(uint32_t px, int shift) { return uint8_t(px >> shift); }

// ---------------------------------------------------------------- merged pictures

enum class Ref { Magick, Magick16 };

// One fixture of the merged-picture table. ref picks the ImageMagick reference, plain or rounded
// from 16 bits, and maxDiff is the largest channel difference allowed against it.
struct MergedCase {
    const char* file;
    Ref ref;
    int bitsPerSample;
    int maxDiff;
};

class PsdMerged : public ::testing::TestWithParam<MergedCase> {};

TEST_P(PsdMerged, MatchesImageMagick)
{
    const MergedCase& c = GetParam();
    Bitmap bmp;
    IOParams params;
    ASSERT_TRUE(load(c.file, bmp, params));
    EXPECT_EQ(params.FileType, FileType::PSD);
    EXPECT_EQ(params.ImageCount, 1);
    EXPECT_EQ(params.BitsPerSample, c.bitsPerSample);
    EXPECT_TRUE(params.PSD_HasMergedImage);
    EXPECT_FALSE(params.PSD_Layers);
    Rgba ref;
    // "[0]" makes ImageMagick decode only the file's first image, the merged picture; the layers
    // follow as [1], [2] and so on.
    const std::string first = fixture(c.file) + "[0]";
    // The 16-bit fixtures need a reference rounded to 8 bits, so that a difference of 0 can be
    // asked for.
    ASSERT_TRUE(c.ref == Ref::Magick ? magickDecode(first, ref) : magickDecodeRounded16(first, ref));
    const Diff d = compare(bmp, ref, false);
    ASSERT_TRUE(d.sameSize);
    EXPECT_LE(d.max, c.maxDiff) << describe(d);
}

// CMYK: ImageMagick converts through floating point, we multiply 8-bit
// integers; the two roundings differ by at most one step.
const MergedCase kMerged[] = {
    {"psd-layers.psd", Ref::Magick, 8, 0},       {"psd-layers-raw.psd", Ref::Magick, 8, 0},
    {"psd-flat.psd", Ref::Magick, 8, 0},         {"psd-im-rle.psd", Ref::Magick, 8, 0},
    {"psd-im-raw.psd", Ref::Magick, 8, 0},       {"psd-im-rgb16.psd", Ref::Magick16, 16, 0},
    {"psd-grey16.psd", Ref::Magick16, 16, 0},    {"psd-bitmap.psd", Ref::Magick, 1, 0},
    {"psd-cmyk.psd", Ref::Magick, 8, 1},         {"psd-im-cmyk.psd", Ref::Magick, 8, 1},
};
INSTANTIATE_TEST_SUITE_P(Files, PsdMerged, ::testing::ValuesIn(kMerged),
                         [](const auto& info) { return paramName(info.param.file); });

TEST(Psd, IndexedUsesThePalette)
{
    Bitmap bmp;
    IOParams params;
    ASSERT_TRUE(load("psd-indexed.psd", bmp, params));
    ASSERT_EQ(bmp.width(), 16);
    ASSERT_EQ(bmp.height(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // The fixture's palette index for each pixel, and the colour that index maps to. For
            // example, x = 3 and y = 2 give i = 48 + 6 = 54, so the expected colour is (54, 201,
            // 122), since 54 * 7 = 378 and 378 mod 256 = 122.
            const unsigned i = unsigned(x * 16 + y * 3) % 256;
            ASSERT_EQ(bmp.pixel(x, y), argb(255, uint8_t(i), uint8_t(255 - i), uint8_t(i * 7 % 256))) << x << "," << y;
        }
}

TEST(Psd, ResolutionResource)
{
    Bitmap bmp;
    IOParams params;
    ASSERT_TRUE(load("psd-flat.psd", bmp, params));
    EXPECT_EQ(params.DpiX, 150);
    EXPECT_EQ(params.DpiY, 300);
}

// ---------------------------------------------------------------- layers

TEST(PsdLayers, RecordsOfTheLayeredFile)
{
    for (const char* file : {"psd-layers.psd", "psd-layers-raw.psd"}) {
        SCOPED_TRACE(file);
        Bitmap bmp;
        IOParams params;
        ASSERT_TRUE(load(file, bmp, params, true));
        ASSERT_TRUE(params.PSD_Layers);
        const std::vector<PsdLayer>& l = *params.PSD_Layers;
        ASSERT_EQ(l.size(), 4u);
        // Entry 0 holds no pixels, so the real layers start at index 1 and line up with
        // ImageMagick's [1], [2] numbering.
        EXPECT_TRUE(l[0].bitmap.empty());
        EXPECT_TRUE(l[0].visible);
        struct Expect {
            const char* name;
            int left, top, width, height, opacity;
            bool visible;
        } const want[] = {
            {"Background", 0, 0, 24, 16, 255, true},
            {"Red square", 4, 3, 8, 8, 128, true},
            {"Blau \u2713 hidden", 14, 6, 6, 5, 255, false},
        };
        for (size_t i = 0; i < 3; ++i) {
            const PsdLayer& layer = l[i + 1];
            EXPECT_EQ(layer.name, want[i].name);
            EXPECT_EQ(layer.left, want[i].left);
            EXPECT_EQ(layer.top, want[i].top);
            EXPECT_EQ(layer.bitmap.width(), want[i].width);
            EXPECT_EQ(layer.bitmap.height(), want[i].height);
            // Opacity is stored as a fraction of 255, so 128 is expected as about 0.502.
            EXPECT_DOUBLE_EQ(layer.opacity, want[i].opacity / 255.0);
            EXPECT_EQ(layer.visible, want[i].visible);
            EXPECT_EQ(layer.blendMode, "norm");
        }
        // The red square's own transparency, without the layer opacity.
        const Bitmap& red = l[2].bitmap;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(red.pixel(x, y), argb((x + y) % 4 ? 255 : 200, 255, 0, 0)) << x << "," << y;
        // The hidden layer still carries its own pixels; hiding it only clears visible.
        EXPECT_EQ(l[3].bitmap.pixel(2, 2), argb(255, 0, 0, 255));
    }
}

// Layer colours against ImageMagick's layer images ([1], [2], ...).
TEST(PsdLayers, ColoursMatchImageMagick)
{
    struct Case {
        const char* file;
        int layers;
    } const cases[] = {{"psd-layers.psd", 3}, {"psd-im-rle.psd", 1}, {"psd-im-raw.psd", 1}};
    for (const Case& c : cases) {
        Bitmap bmp;
        IOParams params;
        ASSERT_TRUE(load(c.file, bmp, params, true));
        ASSERT_TRUE(params.PSD_Layers);
        // The count includes the empty entry 0, so a file with one layer gives a vector of size 2.
        ASSERT_EQ(int(params.PSD_Layers->size()), c.layers + 1) << c.file;
        for (int n = 1; n <= c.layers; ++n) {
            SCOPED_TRACE(std::string(c.file) + " layer " + std::to_string(n));
            Rgba ref;
            ASSERT_TRUE(magickDecode(fixture(c.file) + "[" + std::to_string(n) + "]", ref));
            const Diff d = compare((*params.PSD_Layers)[size_t(n)].bitmap, ref, false);
            ASSERT_TRUE(d.sameSize);
            EXPECT_EQ(d.max, 0) << describe(d);
        }
    }
}

TEST(PsdLayers, SixteenBitLayerBlockIsRounded)
{
    Bitmap bmp;
    IOParams params;
    ASSERT_TRUE(load("psd-grey16.psd", bmp, params, true));
    ASSERT_TRUE(params.PSD_Layers);
    ASSERT_EQ(params.PSD_Layers->size(), 2u);
    const PsdLayer& layer = (*params.PSD_Layers)[1];
    EXPECT_EQ(layer.name, "Grey layer");
    EXPECT_EQ(layer.left, 2);
    EXPECT_EQ(layer.top, 1);
    ASSERT_EQ(layer.bitmap.width(), 8);
    ASSERT_EQ(layer.bitmap.height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The fixture's 16-bit ramp, rounded to 8 bits. At (0,0), v = 40000, and 40000 * 255 /
            // 65535 is about 155.65, which rounds to 156.
            const unsigned v = 40000 + unsigned(x) * 97 + unsigned(y) * 31;
            const uint8_t g = uint8_t(std::lround(v * 255.0 / 65535.0));
            ASSERT_EQ(layer.bitmap.pixel(x, y), argb(255, g, g, g)) << x << "," << y;
        }
}

// Without a merged image the visible layers are composed; with one, the
// stored merged picture is shown as it is.
TEST(PsdLayers, MergedImageFlagBothWays)
{
    Bitmap merged, composed;
    IOParams withMerged, without;
    ASSERT_TRUE(load("psd-layers.psd", merged, withMerged));
    ASSERT_TRUE(load("psd-no-merged.psd", composed, without));
    EXPECT_TRUE(withMerged.PSD_HasMergedImage);
    EXPECT_FALSE(without.PSD_HasMergedImage);
    EXPECT_FALSE(without.PSD_Layers);   // layers were not asked for
    ASSERT_EQ(composed.width(), merged.width());
    ASSERT_EQ(composed.height(), merged.height());
    int worst = 0;
    for (int y = 0; y < merged.height(); ++y)
        for (int x = 0; x < merged.width(); ++x) {
            const uint32_t a = merged.pixel(x, y), b = composed.pixel(x, y);
            // The composed picture must be fully opaque. The loop below compares only the colour
            // channels, at shifts 0, 8 and 16.
            ASSERT_EQ(b >> 24, 255u) << x << "," << y;
            for (int shift = 0; shift <= 16; shift += 8)
                worst = std::max(worst, std::abs(int(channel(a, shift)) - int(channel(b, shift))));
        }
    // The fixture's merged picture was blended in floating point.
    EXPECT_LE(worst, 1);
    // The hidden blue layer stays out.
    EXPECT_EQ(composed.pixel(16, 8) & 0xFFu, merged.pixel(16, 8) & 0xFFu);

    IOParams layered;
    // The same file loaded again, this time with layers, reusing the composed bitmap. The list
    // must still be filled in even though there is no merged image.
    ASSERT_TRUE(load("psd-no-merged.psd", composed, layered, true));
    ASSERT_TRUE(layered.PSD_Layers);
    // This is the empty entry 0 plus the three layers, as in the file that has a merged image.
    EXPECT_EQ(layered.PSD_Layers->size(), 4u);
}

// ---------------------------------------------------------------- bad input

struct BadCase {
    const char* file;
    bool layers;
};

class PsdWmfBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(PsdWmfBadInput, FailsCleanly)
{
    const BadCase& c = GetParam();
    ImageIO io;
    io.Params.PSD_LoadLayers = c.layers;
    Bitmap bmp;
    // Captures anything the decoder prints while loading. A clean failure must print nothing and
    // must report only through lastError.
    OutputCapture capture;
    const bool ok = io.LoadFromFileAuto(fixture(c.file), bmp);
    const std::string printed = capture.finish();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(bmp.empty());
    EXPECT_FALSE(io.lastError().empty());
    // The error text has to name the file it came from.
    EXPECT_NE(io.lastError().find(c.file), std::string::npos) << io.lastError();
    EXPECT_EQ(printed, "");
}

// Some fixtures are damaged only in their layer section, so they are listed with layer loading on.
// psd-truncated.psd appears both ways, and the name generator adds "_layers" to keep the two test
// names distinct.
const BadCase kBad[] = {
    {"psd-truncated.psd", false},      {"psd-truncated.psd", true},     {"psd-rle-overrun.psd", false},
    {"psd-huge.psb", false},           {"psd-huge.psd", false},         {"psd-layer-bounds.psd", true},
    {"psd-layer-inverted.psd", true},  {"psd-layer-count.psd", true},   {"psd-no-channels.psd", false},
    {"wmf-truncated.wmf", false},
};
INSTANTIATE_TEST_SUITE_P(Files, PsdWmfBadInput, ::testing::ValuesIn(kBad), [](const auto& info) {
    return paramName(info.param.file) + (info.param.layers ? "_layers" : "");
});

// A broken layer section does not matter when only the merged image is read.
TEST(Psd, BadLayersIgnoredWithoutLayerLoading)
{
    Bitmap bmp;
    IOParams params;
    // This file is in the bad-input table with layers on; with layers off, the same file must
    // load.
    EXPECT_TRUE(load("psd-layer-bounds.psd", bmp, params, false));
    EXPECT_EQ(bmp.width(), 24);
}

// ---------------------------------------------------------------- WMF

bool isRed(uint32_t p) { return channel(p, 16) > 200 && channel(p, 8) < 60 && channel(p, 0) < 60; }
// The thresholds leave room for anti-aliased or resampled edges: one channel above 200 and the
// other two below 60.
bool isBlue(uint32_t p) { return channel(p, 16) < 60 && channel(p, 8) < 60 && channel(p, 0) > 200; }
// Only the colour bytes are checked; the alpha byte is masked out.
bool isWhite(uint32_t p) { return (p & 0xFFFFFFu) == 0xFFFFFFu; }

TEST(Wmf, RendersShapesAtThePlaceableSize)
{
    Bitmap bmp;
    IOParams params;
    ASSERT_TRUE(load("wmf-shapes.wmf", bmp, params));
    EXPECT_EQ(params.FileType, FileType::WMF);
    // 4 x 2 inches at 72 dpi.
    ASSERT_EQ(bmp.width(), 288);
    ASSERT_EQ(bmp.height(), 144);
    EXPECT_FALSE(bmp.hasAlpha());
    EXPECT_TRUE(isRed(bmp.pixel(72, 72)));
    EXPECT_TRUE(isRed(bmp.pixel(20, 20)));
    EXPECT_TRUE(isBlue(bmp.pixel(216, 72)));
    EXPECT_TRUE(isWhite(bmp.pixel(2, 2)));
    EXPECT_TRUE(isWhite(bmp.pixel(144, 72)));   // between the shapes
    // The diamond leaves the corners of its bounding box empty.
    EXPECT_TRUE(isWhite(bmp.pixel(162, 17)));
    EXPECT_TRUE(isWhite(bmp.pixel(270, 126)));
}

TEST(Wmf, StandardHeaderWithoutPlaceable)
{
    Bitmap bmp;
    IOParams params;
    ASSERT_TRUE(load("wmf-standard.wmf", bmp, params));
    ASSERT_FALSE(bmp.empty());
    EXPECT_EQ(params.FileType, FileType::WMF);
    // Probes are taken at fractions of the size, because the size of a metafile without a
    // placeable header is not fixed here.
    EXPECT_TRUE(isRed(bmp.pixel(bmp.width() / 4, bmp.height() / 2)));
    EXPECT_TRUE(isBlue(bmp.pixel(bmp.width() * 3 / 4, bmp.height() / 2)));
}

TEST(Wmf, LargerSideCappedByMaxImageEMFSize)
{
    struct Case {
        int limit, width, height;
    } const cases[] = {{3000, 3000, 1500}, {500, 500, 250}, {1000, 1000, 500}};
    // MaxImageEMFSize is a global setting, so it is saved and restored afterwards to keep other
    // tests unaffected.
    const int saved = GlobalSettings().MaxImageEMFSize;
    // Each limit caps the larger side, and the 2:1 shape sets the height. For example, a limit of
    // 500 gives 500 x 250, while OriginalWidth stays the file's 14400.
    for (const Case& c : cases) {
        GlobalSettings().MaxImageEMFSize = c.limit;
        Bitmap bmp;
        IOParams params;
        const bool ok = load("wmf-big.wmf", bmp, params);
        // Skipping a failed load still fails the test, because load has already recorded the
        // failure with EXPECT_TRUE.
        if (!ok)
            continue;
        EXPECT_EQ(bmp.width(), c.width) << c.limit;
        EXPECT_EQ(bmp.height(), c.height) << c.limit;
        EXPECT_EQ(params.OriginalWidth, 14400);
        EXPECT_TRUE(isRed(bmp.pixel(c.width / 4, c.height / 2)));
        EXPECT_TRUE(isBlue(bmp.pixel(c.width * 3 / 4, c.height / 2)));
    }
    GlobalSettings().MaxImageEMFSize = saved;
}

TEST(PsdWmf, SniffedByContent)
{
    for (const char* file : {"psd-layers.psd", "psd-huge.psb", "wmf-shapes.wmf", "wmf-standard.wmf"}) {
        const std::vector<uint8_t> bytes = readFile(fixture(file));
        // The codec is chosen from the file's bytes alone, so the name plays no part; nullptr
        // means no codec claimed the bytes.
        Codec* codec = FormatRegistry::instance().bySniff(ByteView{bytes.data(), bytes.size()});
        ASSERT_NE(codec, nullptr) << file;
        // The fixture names begin with "p" for PSD and "w" for WMF.
        EXPECT_EQ(codec->fileType(), file[0] == 'p' ? FileType::PSD : FileType::WMF) << file;
    }
}

} // namespace
