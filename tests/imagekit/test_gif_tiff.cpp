// GIF and TIFF codecs: decoded pixels of every page and frame against
// ImageMagick, page and frame counts against identify, the metadata they
// report, and damaged or hostile files.
#include "CodecTestSupport.h"

#include "imagekit/ImageIO.h"
#include "imagekit/codecs/GifCodec.h"
#include "imagekit/codecs/TiffCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

using namespace imagekit;
using namespace codectest;

namespace {

// Builds a gtest parameter name by replacing every character that is not a letter or digit with an
// underscore, so "tiff-pages.tif_1" becomes "tiff_pages_tif_1". The cast to unsigned char keeps
// std::isalnum defined for bytes above 127.
std::string paramName(const std::string& text)
{
    std::string s;
    for (char c : text)
        s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// Exact equality of every pixel; the colour of a pixel that is fully
// transparent in both pictures does not count (GIF's transparent index has a
// palette colour that no viewer shows).
::testing::AssertionResult samePixels(const Bitmap& bmp, const Rgba& ref)
{
    if (bmp.width() != ref.width || bmp.height() != ref.height)
        return ::testing::AssertionFailure() << "size " << bmp.width() << "x" << bmp.height() << ", ImageMagick "
                                             << ref.width << "x" << ref.height;
    // The bitmap is converted to the same RGBA layout as the ImageMagick decode, so both buffers
    // can be compared four bytes at a time.
    const Rgba mine = toRgba(bmp);
    int mismatches = 0;
    std::ostringstream first;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* a = mine.at(x, y);
            const uint8_t* b = ref.at(x, y);
            if (a[3] == 0 && b[3] == 0)
                continue;
            if (std::equal(a, a + 4, b))
                continue;
            // Every differing pixel is counted, but only the first one is described, which keeps
            // the failure message short on a wholly wrong decode.
            if (mismatches++ == 0)
                first << "first at " << x << "," << y << ": ours " << int(a[0]) << "," << int(a[1]) << ","
                      << int(a[2]) << "," << int(a[3]) << " ImageMagick " << int(b[0]) << "," << int(b[1]) << ","
                      << int(b[2]) << "," << int(b[3]);
        }
    if (mismatches)
        return ::testing::AssertionFailure() << mismatches << " pixels differ; " << first.str();
    return ::testing::AssertionSuccess();
}

// Pixels are read as 32-bit values with alpha in the top byte, matching constants such as
// 0xFFFF0000 elsewhere in this file. Any alpha below 255 counts, not only full transparency.
bool anyTransparent(const Bitmap& bmp)
{
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            if (bmp.pixel(x, y) >> 24 != 255)
                return true;
    return false;
}

// identify's image count (%n) of a file.
int identifyCount(const std::string& file)
{
    std::vector<uint8_t> text;
    // identify prints the %n line once per frame, but only the first integer is read. A failed
    // run, or output that does not start with a number, returns -1.
    if (!runCapture(identifyTool() + " -format '%n\\n' " + shellQuote(file) + " 2>/dev/null", text))
        return -1;
    std::istringstream in(std::string(text.begin(), text.end()));
    int n = -1;
    in >> n;
    return n;
}

// Both ImageIndex and GIF_RAWLoad are set on every call. A test that reuses one ImageIO for
// several loads therefore never inherits the index or raw mode of the previous load.
bool load(const std::string& file, int index, Bitmap& bmp, ImageIO& io, bool raw = false)
{
    io.Params.ImageIndex = index;
    io.Params.GIF_RAWLoad = raw;
    return io.LoadFromFileAuto(fixture(file), bmp);
}

// ---------------------------------------------------------------- TIFF pixels

enum class Match {
    Exact,
    // ImageMagick's own 16 to 8 bit reduction is one off for many samples,
    // so its 16-bit decode is rounded here instead.
    Rounded16,
};

// One row of the TIFF corpus. It holds the values the loader must report for one page and tells
// the test how to build ImageMagick's reference.
struct TiffCase {
    const char* file;
    int page;
    int bitsPerSample;
    int samplesPerPixel;
    // The TIFF Compression tag value as the loader reports it. The file names follow the standard
    // codes, for example 5 in the LZW file and 32773 in the PackBits file.
    int compression;
    bool alpha;
    Match match = Match::Exact;
    // Extra ImageMagick arguments for the reference decode. This is needed where the loader
    // changes the picture, for example "-auto-orient" for a file whose orientation the loader
    // applies.
    const char* magickOps = "";
};

void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.file << "[" << c.page << "]"; }

class TiffPixels : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffPixels, MatchImageMagick)
{
    const TiffCase& c = GetParam();
    const std::string path = fixture(c.file);
    // ImageMagick's "file[n]" syntax selects a single page, so the reference decodes the same page
    // that ImageIndex selects here.
    const std::string page = path + "[" + std::to_string(c.page) + "]";
    ImageIO io;
    Bitmap bmp;
    // The capture must be created before the load, so that anything libtiff prints during decoding
    // is caught and the test can require that nothing was printed.
    OutputCapture capture;
    ASSERT_TRUE(load(c.file, c.page, bmp, io)) << io.lastError();
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(io.Params.FileType, FileType::TIFF);
    EXPECT_EQ(io.Params.ImageCount, identifyCount(path));
    EXPECT_EQ(io.Params.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samplesPerPixel);
    EXPECT_EQ(io.Params.TIFF_Compression, c.compression);
    EXPECT_EQ(bmp.hasAlpha(), c.alpha);
    // Alpha and transparency are checked together. An alpha channel must actually be used in these
    // fixtures, and a bitmap without alpha must be fully opaque.
    if (c.alpha) {
        EXPECT_TRUE(anyTransparent(bmp)) << "every alpha fixture has transparent pixels";
    } else {
        EXPECT_FALSE(anyTransparent(bmp));
    }

    Rgba ref;
    // Rounded16 cases take the 16-bit reference path and ignore magickOps. No Rounded16 row sets
    // magickOps.
    ASSERT_TRUE(c.match == Match::Rounded16 ? magickDecodeRounded16(page, ref) : magickDecode(page, ref, c.magickOps));
    EXPECT_TRUE(samePixels(bmp, ref)) << c.file;
    EXPECT_EQ(io.Params.Width, ref.width);
    EXPECT_EQ(io.Params.Height, ref.height);
    // The original size must equal the reference size even for the orientation fixture. Its
    // reference is auto-oriented, so this checks the size after rotation.
    EXPECT_EQ(io.Params.OriginalWidth, ref.width);
    EXPECT_EQ(io.Params.OriginalHeight, ref.height);
}

// Each tiff-pages.tif row tests a separate page. The page number goes into the test name so that
// the three rows do not collide.
const TiffCase kTiffCases[] = {
    {"tiff-rgb.tif", 0, 8, 3, 1, false},
    {"tiff-lzw.tif", 0, 8, 3, 5, false},
    {"tiff-deflate.tif", 0, 8, 3, 8, false},
    {"tiff-packbits.tif", 0, 8, 3, 32773, false},
    {"tiff-tiled.tif", 0, 8, 3, 5, false},
    {"tiff-planar.tif", 0, 8, 3, 1, false},
    {"tiff-jpeg-rgb.tif", 0, 8, 3, 7, false},
    {"tiff-jpeg-ycbcr.tif", 0, 8, 3, 7, false},
    {"tiff-jpeg-ycbcr-tiled.tif", 0, 8, 3, 7, false},
    {"tiff-tiled-planar-rgba.tif", 0, 8, 4, 5, true},
    {"tiff-rgb16.tif", 0, 16, 3, 8, false, Match::Rounded16},
    {"tiff-rgb16-be.tif", 0, 16, 3, 1, false, Match::Rounded16},
    {"tiff-grey16.tif", 0, 16, 1, 1, false, Match::Rounded16},
    {"tiff-g4.tif", 0, 1, 1, 4, false},
    {"tiff-g3.tif", 0, 1, 1, 3, false},
    {"tiff-grey.tif", 0, 8, 1, 1, false},
    {"tiff-grey-miniswhite.tif", 0, 8, 1, 1, false},
    {"tiff-grey4.tif", 0, 4, 1, 1, false},
    {"tiff-grey2-be.tif", 0, 2, 1, 1, false},
    // 16-bit colour map entries: the same reduction as 16-bit samples.
    {"tiff-palette.tif", 0, 8, 1, 5, false, Match::Rounded16},
    {"tiff-palette4.tif", 0, 4, 1, 1, false, Match::Rounded16},
    {"tiff-rgba.tif", 0, 8, 4, 5, true},
    // ImageMagick divides by alpha at 16 bits, then reduces to 8 as above.
    {"tiff-rgba-assoc.tif", 0, 8, 4, 5, true, Match::Rounded16},
    {"tiff-rgba16-assoc.tif", 0, 16, 4, 8, true, Match::Rounded16},
    {"tiff-rgba-noextra.tif", 0, 8, 4, 1, true},
    {"tiff-cmyk.tif", 0, 8, 4, 5, false},
    {"tiff-pages.tif", 0, 8, 3, 5, false},
    {"tiff-pages.tif", 1, 8, 3, 5, false},
    {"tiff-pages.tif", 2, 8, 3, 5, false},
    {"tiff-dpi.tif", 0, 8, 3, 1, false},
    {"tiff-meta.tif", 0, 8, 3, 1, false},
    {"tiff-orient6.tif", 0, 8, 3, 1, false, Match::Exact, "-auto-orient"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, TiffPixels, ::testing::ValuesIn(kTiffCases), [](const auto& info) {
    return paramName(std::string(info.param.file) + "_" + std::to_string(info.param.page));
});

// Layouts our sample reader leaves to libtiff's RGBA reader (here
// subsampled YCbCr without JPEG) come out as libtiff's tiff2rgba converts
// them: rows in stored order, channels in place.
TEST(TiffRgbaReader, SubsampledYCbCr)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("tiff-ycbcr.tif", 0, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.SamplesPerPixel, 3);
    EXPECT_FALSE(bmp.hasAlpha());
    Rgba ref;
    // The reference is a separate file, because ImageMagick's reading of the subsampled source
    // would not be the libtiff RGBA conversion that the loader is expected to match.
    ASSERT_TRUE(magickDecode(fixture("tiff-ycbcr-reference.tif"), ref));
    EXPECT_TRUE(samePixels(bmp, ref));
}

// The pages really differ: a reader that always returned the first one
// would pass the table above only by accident of equal sizes.
TEST(TiffPages, EachPageHasItsOwnSizeColourAndName)
{
    struct Page {
        int width, height;
        uint32_t colour;
        const char* name;
    };
    // The pages differ in both size and centre colour, so returning the wrong page fails at least
    // one check. The colours are ARGB with opaque alpha.
    const Page pages[] = {{30, 20, 0xFFFF0000, "Red page"}, {40, 25, 0xFF00FF00, "Green page"},
                          {20, 30, 0xFF0000FF, "Blue page"}};
    for (int i = 0; i < 3; ++i) {
        ImageIO io;
        Bitmap bmp;
        ASSERT_TRUE(load("tiff-pages.tif", i, bmp, io)) << io.lastError();
        EXPECT_EQ(io.Params.ImageCount, 3);
        EXPECT_EQ(bmp.width(), pages[i].width);
        EXPECT_EQ(bmp.height(), pages[i].height);
        // The centre pixel, for example (15, 10) on the 30 x 20 page, lies well inside the
        // coloured area.
        EXPECT_EQ(bmp.pixel(bmp.width() / 2, bmp.height() / 2), pages[i].colour) << "page " << i;
        EXPECT_EQ(io.Params.TIFF_PageName, pages[i].name);
    }
}

// ---------------------------------------------------------------- GIF pixels

struct GifCase {
    const char* file;
    int frame;
    // When set, the stored frame is loaded at its own size without being composed onto the logical
    // screen.
    bool raw;
    bool alpha;
};

void PrintTo(const GifCase& c, std::ostream* os) { *os << c.file << "[" << c.frame << "]" << (c.raw ? " raw" : ""); }

class GifPixels : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifPixels, MatchImageMagick)
{
    const GifCase& c = GetParam();
    const std::string path = fixture(c.file);
    ImageIO io;
    Bitmap bmp;
    OutputCapture capture;
    ASSERT_TRUE(load(c.file, c.frame, bmp, io, c.raw)) << io.lastError();
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(io.Params.FileType, FileType::GIF);
    const int frames = identifyCount(path);
    // Both count fields are compared with identify, so the generic count and the GIF-specific
    // count must agree.
    EXPECT_EQ(io.Params.ImageCount, frames);
    EXPECT_EQ(io.Params.GIF_ImageCount, frames);
    EXPECT_EQ(io.Params.SamplesPerPixel, 1);
    EXPECT_EQ(bmp.hasAlpha(), c.alpha);
    // Transparency is only forbidden when there is no alpha. An alpha frame, such as composed
    // frame 0 of the animation, may still happen to be fully opaque.
    if (!bmp.hasAlpha()) {
        EXPECT_FALSE(anyTransparent(bmp));
    }

    Rgba ref;
    if (c.raw) {
        // ImageMagick keeps each frame at its own size.
        ASSERT_TRUE(magickDecode(path + "[" + std::to_string(c.frame) + "]", ref));
    } else {
        // Composing frame N needs frames 0..N; keep only the clone of N.
        ASSERT_TRUE(magickDecode(path, ref, "-coalesce \\( -clone " + std::to_string(c.frame) + " \\) -delete 0--2"));
        // Only composed frames are checked against the screen size. Raw frames keep their stored
        // size, as RawLoadReturnsTheStoredFrame shows.
        EXPECT_EQ(io.Params.OriginalWidth, ref.width);
        EXPECT_EQ(io.Params.OriginalHeight, ref.height);
    }
    EXPECT_TRUE(samePixels(bmp, ref));
}

INSTANTIATE_TEST_SUITE_P(Corpus, GifPixels, ::testing::Values(
    GifCase{"gif-single.gif", 0, false, false},
    GifCase{"gif-interlaced.gif", 0, false, false},
    GifCase{"gif-interlaced-frame.gif", 0, false, false},
    GifCase{"gif-comment.gif", 0, false, false},
    // Uncovered areas take the background colour, background disposal
    // clears to transparent.
    GifCase{"gif-small-frames.gif", 0, false, true},
    GifCase{"gif-small-frames.gif", 1, false, true},
    GifCase{"gif-transparent-first.gif", 0, false, true},
    GifCase{"gif-transparent-first.gif", 1, false, true},
    // Transparency anywhere in the animation gives every frame alpha, so
    // the frames of one animation agree.
    GifCase{"gif-animated.gif", 0, false, true},
    GifCase{"gif-animated.gif", 1, false, true},
    GifCase{"gif-animated.gif", 2, false, true},
    GifCase{"gif-animated.gif", 3, false, true},
    GifCase{"gif-animated.gif", 0, true, false},
    GifCase{"gif-animated.gif", 1, true, true},
    GifCase{"gif-animated.gif", 2, true, true},
    GifCase{"gif-animated.gif", 3, true, false},
    GifCase{"gif-small-frames.gif", 1, true, false}),
    [](const auto& info) {
        return paramName(std::string(info.param.file) + "_" + std::to_string(info.param.frame) +
                         (info.param.raw ? "_raw" : ""));
    });

// The disposal rules, pixel by pixel, on the animation the fixture script
// lays out: frame 0 red with a yellow band (leave), frame 1 blue at 5,5
// (background), frame 2 green/cyan at 20,8 (previous), frame 3 with its own
// colours at 34,25, clipped by the screen.
TEST(GifCompose, DisposalMethods)
{
    Bitmap f[4];
    for (int i = 0; i < 4; ++i) {
        ImageIO io;
        ASSERT_TRUE(load("gif-animated.gif", i, f[i], io)) << io.lastError();
        // These are asserted rather than expected, because every coordinate below assumes the 40 x
        // 30 screen.
        ASSERT_EQ(f[i].width(), 40);
        ASSERT_EQ(f[i].height(), 30);
    }
    const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, green = 0xFF00A000;
    EXPECT_EQ(f[0].pixel(6, 5), red);
    EXPECT_EQ(f[1].pixel(6, 5), blue);
    EXPECT_EQ(f[1].pixel(5, 5), red) << "transparent index shows the frame below";
    // Frame 1's area was cleared by its background disposal before frame 2 was drawn. Only the
    // alpha byte is checked, because the colour of a cleared pixel is not defined.
    EXPECT_EQ(f[2].pixel(6, 5) >> 24, 0u) << "background disposal clears to transparent";
    EXPECT_EQ(f[2].pixel(30, 10), green);
    EXPECT_EQ(f[2].pixel(22, 20), red) << "transparent index shows frame 0";
    EXPECT_EQ(f[2].pixel(30, 20), 0xFF00FFFFu);
    EXPECT_EQ(f[3].pixel(30, 20), red) << "previous disposal restores what frame 2 covered";
    EXPECT_EQ(f[3].pixel(6, 5) >> 24, 0u) << "and keeps the cleared area of frame 1";
    // Frame 3 is stored as 10 x 10 at (34, 25), so only columns 34 to 39 and rows 25 to 29 fall on
    // the 40 x 30 screen. Pixels (39, 28) and (39, 29) sit at its clipped right edge.
    EXPECT_EQ(f[3].pixel(34, 25), 0xFF0A141Eu) << "local colour table";
    EXPECT_EQ(f[3].pixel(39, 28), 0xFF0A141Eu);
    EXPECT_EQ(f[3].pixel(39, 29), 0xFFC86432u);
}

TEST(GifCompose, RawLoadReturnsTheStoredFrame)
{
    const struct {
        int frame, width, height;
    } frames[] = {{0, 40, 30}, {1, 20, 10}, {2, 16, 16}, {3, 10, 10}};
    for (const auto& f : frames) {
        ImageIO io;
        Bitmap bmp;
        ASSERT_TRUE(load("gif-animated.gif", f.frame, bmp, io, true)) << io.lastError();
        EXPECT_EQ(bmp.width(), f.width) << "frame " << f.frame;
        EXPECT_EQ(bmp.height(), f.height) << "frame " << f.frame;
        // Even for a raw frame, the original size reports the logical screen, not the stored frame
        // size.
        EXPECT_EQ(io.Params.OriginalWidth, 40);
        EXPECT_EQ(io.Params.OriginalHeight, 30);
    }
}

// 20000 frames of one pixel each on a 3000 x 3000 screen; the last frame
// shows every earlier one.
TEST(GifCompose, ManySmallFrames)
{
    ImageIO io;
    Bitmap bmp;
    // Frame i sets pixel (i % 3000, i / 3000) to palette[1 + i % 7]. For example, frame 12345
    // lands at (345, 4) with 12345 % 7 = 4, giving palette[5]. The last frame must still show
    // every earlier pixel.
    ASSERT_TRUE(load("gif-many-tiny-frames.gif", 19999, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.ImageCount, 20000);
    ASSERT_EQ(bmp.width(), 3000);
    const uint32_t palette[] = {0xFFFFFFFF, 0xFFFF0000, 0xFF00A000, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF, 0xFF808080};
    for (int i : {0, 1, 2999, 3000, 12345, 19999})
        EXPECT_EQ(bmp.pixel(i % 3000, i / 3000), palette[1 + i % 7]) << "frame " << i;
    // Frames 0 to 19999 fill only rows 0 to 6, since 19999 / 3000 = 6. Row 7 is therefore never
    // drawn and shows palette[0].
    EXPECT_EQ(bmp.pixel(0, 7), 0xFFFFFFFFu) << "the background colour";
    EXPECT_FALSE(bmp.hasAlpha());
}

// ---------------------------------------------------------------- playback

bool sameBitmap(const Bitmap& a, const Bitmap& b)
{
    // Width, height and alpha flag must all match before the scan lines are compared. Each row
    // compares width() elements starting at scanLine(y).
    if (a.width() != b.width() || a.height() != b.height() || a.hasAlpha() != b.hasAlpha())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.scanLine(y), a.scanLine(y) + a.width(), b.scanLine(y)))
            return false;
    return true;
}

// Playback composes frame after frame; every frame must equal the same frame
// decoded on its own, through the loop and around again, from any start.
TEST(FramePlayback, GifFramesMatchSingleDecodesAcrossLoops)
{
    Bitmap single[4];
    for (int i = 0; i < 4; ++i) {
        ImageIO io;
        ASSERT_TRUE(load("gif-animated.gif", i, single[i], io)) << io.lastError();
    }
    // These are ten times the GIF_Delays values 10 to 40, which converts hundredths of a second to
    // milliseconds.
    const int delays[] = {100, 200, 300, 400};
    for (int start = 0; start < 4; ++start) {
        ImageIO io;
        io.Params.ImageIndex = start;
        std::unique_ptr<FrameStream> frames;
        ASSERT_TRUE(io.OpenFrames(fixture("gif-animated.gif"), frames)) << io.lastError();
        ASSERT_TRUE(frames);
        EXPECT_EQ(frames->frameCount(), 4);
        for (int step = 1; step <= 9; ++step) {
            Bitmap bmp;
            int index = -1, delay = 0;
            ASSERT_TRUE(frames->next(bmp, index, delay).ok());
            // The first next() after opening at ImageIndex returns the frame after it. For
            // example, start 3 gives frame 0 at step 1. Nine steps go around the loop twice and
            // one more frame.
            const int expected = (start + step) % 4;
            ASSERT_EQ(index, expected) << "start " << start << " step " << step;
            EXPECT_EQ(delay, delays[expected]);
            EXPECT_TRUE(sameBitmap(bmp, single[expected])) << "frame " << expected << " from start " << start;
        }
    }
}

// Files without an animation of their own are paged through; a single
// picture has nothing to play; a damaged animation plays its complete frames.
TEST(FramePlayback, PagedFilesSinglePicturesAndDamage)
{
    {
        ImageIO io;
        std::unique_ptr<FrameStream> frames;
        ASSERT_TRUE(io.OpenFrames(fixture("tiff-pages.tif"), frames)) << io.lastError();
        const std::pair<int, int> sizes[] = {{30, 20}, {40, 25}, {20, 30}};
        // The stream starts after page 0, so steps 1 to 4 give pages 1, 2, 0 and 1. Each reported
        // size is checked against that page.
        for (int step = 1; step <= 4; ++step) {
            Bitmap bmp;
            int index = -1, delay = 0;
            ASSERT_TRUE(frames->next(bmp, index, delay).ok());
            EXPECT_EQ(index, step % 3);
            EXPECT_EQ(std::make_pair(bmp.width(), bmp.height()), sizes[step % 3]);
            EXPECT_GT(delay, 0);
        }
    }
    for (const char* file : {"gif-single.gif", "png-rgb.png", "does-not-exist.gif"}) {
        ImageIO io;
        std::unique_ptr<FrameStream> frames;
        // A single-frame GIF, a non-animated format and a missing file must all be refused the
        // same way: no stream and a non-empty error.
        EXPECT_FALSE(io.OpenFrames(fixture(file), frames)) << file;
        EXPECT_FALSE(frames);
        EXPECT_FALSE(io.lastError().empty()) << file;
    }
    {
        ImageIO probe;
        Bitmap bmp;
        // Loading frame 0 of the truncated file tells the test how many complete frames the loader
        // counts, and the stream is then expected to report the same number.
        ASSERT_TRUE(load("gif-truncated.gif", 0, bmp, probe)) << probe.lastError();
        const int complete = probe.Params.ImageCount;
        ASSERT_GE(complete, 2);
        ImageIO io;
        std::unique_ptr<FrameStream> frames;
        ASSERT_TRUE(io.OpenFrames(fixture("gif-truncated.gif"), frames)) << io.lastError();
        EXPECT_EQ(frames->frameCount(), complete);
        // Two full loops make the stream wrap past the damaged end at least twice without ever
        // returning an incomplete frame.
        for (int step = 0; step < 2 * complete; ++step) {
            int index = -1, delay = 0;
            ASSERT_TRUE(frames->next(bmp, index, delay).ok()) << step;
            EXPECT_LT(index, complete);
        }
    }
}

// ---------------------------------------------------------------- metadata

TEST(GifMetadata, CountsDelaysCommentsAndLoop)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("gif-animated.gif", 2, bmp, io)) << io.lastError();
    // GIF_DelayTime is the delay of the requested frame, here frame 2, while GIF_Delays lists
    // every frame.
    EXPECT_EQ(io.Params.GIF_DelayTime, 30);
    EXPECT_EQ(io.Params.GIF_Delays, (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(io.Params.GIF_LoopCount, 0);
    // BitsPerSample reflects the size of the colour table in effect for the frame: 8 colours give
    // 3, the 2-colour local table gives 1, and the 64-colour table gives 6.
    EXPECT_EQ(io.Params.BitsPerSample, 3) << "eight-colour global table";
    EXPECT_TRUE(io.Params.GIF_Comments.empty());

    // Cross-check the delays with identify.
    std::vector<uint8_t> text;
    // The %T format is repeated once per frame, so the four delays come back as one
    // comma-separated string.
    ASSERT_TRUE(runCapture(identifyTool() + " -format '%T,' " + shellQuote(fixture("gif-animated.gif")), text));
    EXPECT_EQ(std::string(text.begin(), text.end()), "10,20,30,40,");

    // The same ImageIO is reused here. Each load must replace the metadata left over from the
    // previous file or frame.
    ASSERT_TRUE(load("gif-animated.gif", 3, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.BitsPerSample, 1) << "two-colour local table";

    ASSERT_TRUE(load("gif-comment.gif", 0, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.GIF_Comments, (std::vector<std::string>{"First comment", "Zweiter Kommentar, gr\u00fc\u00dfe"}));
    EXPECT_EQ(io.Params.GIF_DelayTime, 5);
    EXPECT_EQ(io.Params.GIF_LoopCount, -1);

    ASSERT_TRUE(load("gif-single.gif", 0, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.GIF_Delays, std::vector<int>{0});
    EXPECT_EQ(io.Params.BitsPerSample, 6) << "64-colour table";
}

// The header read reports the file and the requested frame or page, and
// refuses one that does not exist (the count is still filled in).
TEST(GifTiffHeader, ReportsTheRequestedFrameOrPage)
{
    // Both codecs are driven directly through the base Codec interface, without ImageIO in
    // between.
    GifCodec gif;
    TiffCodec tiff;
    const struct {
        Codec* codec;
        const char* file;
        int index;
        bool exists;
        int count, width, height, bits;
    } cases[] = {
        {&gif, "gif-animated.gif", 3, true, 4, 40, 30, 1},
        {&gif, "gif-animated.gif", 4, false, 4, 40, 30, 0},
        {&gif, "gif-truncated.gif", 2, false, 2, 40, 30, 0},
        {&tiff, "tiff-pages.tif", 1, true, 3, 40, 25, 8},
        {&tiff, "tiff-pages.tif", 3, false, 3, 0, 0, 0},
        {&tiff, "tiff-rgb16.tif", 0, true, 1, 140, 92, 16},
    };
    for (const auto& c : cases) {
        // The Source is named after the fixture. Only the in-memory bytes are read.
        auto src = Source::fromMemory(readFile(fixture(c.file)), c.file);
        IOParams params;
        params.ImageIndex = c.index;
        OutputCapture capture;
        const Status st = c.codec->readHeader(*src, params);
        EXPECT_EQ(capture.finish(), "");
        EXPECT_EQ(st.ok(), c.exists) << c.file << "[" << c.index << "] " << st.message();
        EXPECT_EQ(params.ImageCount, c.count) << c.file;
        EXPECT_EQ(params.OriginalWidth, c.width) << c.file;
        EXPECT_EQ(params.OriginalHeight, c.height) << c.file;
        EXPECT_EQ(params.BitsPerSample, c.bits) << c.file;
    }
}

// 100000 frames that each claim 16 M pixels: counting them must not decode
// them (and must not make giflib's per-frame bookkeeping quadratic).
TEST(GifMetadata, HeaderWalksTheFileWithoutDecoding)
{
    GifCodec codec;
    auto src = Source::fromMemory(readFile(fixture("gif-many-frames.gif")), "many.gif");
    IOParams params;
    // The header read must succeed even though the same file fails a full load in the bad-input
    // table. The count, the 100000 delays and the 4000-pixel screen width all come from walking
    // the file.
    ASSERT_TRUE(codec.readHeader(*src, params).ok());
    EXPECT_EQ(params.ImageCount, 100000);
    EXPECT_EQ(params.GIF_Delays.size(), 100000u);
    EXPECT_EQ(params.OriginalWidth, 4000);
}

struct TiffMeta {
    const char* file;
    int dpiX, dpiY;
    int orientation;
    const char* description;
    const char* documentName;
    const char* pageName;
};

void PrintTo(const TiffMeta& m, std::ostream* os) { *os << m.file; }

class TiffMetadata : public ::testing::TestWithParam<TiffMeta> {};

TEST_P(TiffMetadata, TagsAreReported)
{
    const TiffMeta& m = GetParam();
    ImageIO io;
    // Orientation is turned off so that the bitmap keeps its stored size. This lets the header's
    // OriginalWidth be compared with bmp.width() further down.
    io.Params.EnableAdjustOrientation = false;
    Bitmap bmp;
    ASSERT_TRUE(load(m.file, 0, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.DpiX, m.dpiX);
    EXPECT_EQ(io.Params.DpiY, m.dpiY);
    EXPECT_EQ(io.Params.EXIF_Orientation, m.orientation);
    EXPECT_EQ(io.Params.TIFF_ImageDescription, m.description);
    EXPECT_EQ(io.Params.TIFF_DocumentName, m.documentName);
    EXPECT_EQ(io.Params.TIFF_PageName, m.pageName);

    // The header alone says the same.
    TiffCodec codec;
    std::unique_ptr<Source> src;
    // The header is read a second time from the file through a new Source, independently of
    // ImageIO, and must agree with what the full load reported.
    ASSERT_TRUE(Source::openFile(fixture(m.file), src).ok());
    IOParams header;
    ASSERT_TRUE(codec.readHeader(*src, header).ok());
    EXPECT_EQ(header.DpiX, m.dpiX);
    EXPECT_EQ(header.TIFF_ImageDescription, m.description);
    EXPECT_EQ(header.EXIF_Orientation, m.orientation);
    EXPECT_EQ(header.OriginalWidth, bmp.width());
}

INSTANTIATE_TEST_SUITE_P(Corpus, TiffMetadata, ::testing::Values(
    TiffMeta{"tiff-dpi.tif", 300, 150, 1, "", "", ""},
    TiffMeta{"tiff-dpi-cm.tif", 102, 102, 1, "", "", ""},
    TiffMeta{"tiff-dpi-none.tif", 0, 0, 0, "", "", ""},
    TiffMeta{"tiff-orient6.tif", 0, 0, 6, "", "", ""},
    TiffMeta{"tiff-text.tif", 0, 0, 1, "A rose, described", "Flower book", "First page"},
    // 118.1 and 59 pixels per centimetre; the page name is Latin-1 in the file.
    TiffMeta{"tiff-meta.tif", 300, 150, 1, "Described image", "A document", "Page \u00e9"}),
    [](const auto& info) { return paramName(info.param.file); });

TEST(TiffMetadataBlocks, IccXmpIptcAndExif)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("tiff-meta.tif", 0, bmp, io)) << io.lastError();
    const IOParams& p = io.Params;
    ASSERT_EQ(p.ICC_Data.size(), 52u);
    // Bytes 12 to 15 of an ICC profile header hold the device class, so this checks that the
    // profile arrives unaltered and not just at the right length.
    EXPECT_EQ(std::string(p.ICC_Data.begin() + 12, p.ICC_Data.begin() + 16), "mntr");
    EXPECT_EQ(p.XMP_Data, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
    const uint8_t iptc[] = {0x1c, 2, 0, 0, 2, 0, 4, 0x1c, 2, 5, 0, 4, 'r', 'o', 's', 'e'};
    // The IPTC block is compared byte for byte with what the fixture stores.
    EXPECT_EQ(p.IPTC_Data, std::vector<uint8_t>(iptc, iptc + sizeof iptc));

    // The rebuilt EXIF block, read by exiftool as a file of its own.
    ASSERT_GT(p.EXIF_Data.size(), 8u);
    TempDir dir;
    const std::string exif = dir.file("block.exif");
    FILE* f = std::fopen(exif.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(p.EXIF_Data.data(), 1, p.EXIF_Data.size(), f);
    std::fclose(f);
    std::vector<uint8_t> text;
    // With -s -s -s, exiftool prints only values, one per line. Five tags are requested and four
    // lines are expected, so the block must not contain ImageWidth.
    ASSERT_TRUE(runCapture("exiftool -s -s -s -Make -Model -DateTimeOriginal -FocalLength -ImageWidth " +
                               shellQuote(exif),
                           text));
    EXPECT_EQ(std::string(text.begin(), text.end()), "Pixmere\nFixture\n2021:02:03 04:05:06\n50.0 mm\n");

    // A file without an EXIF directory has no EXIF block.
    ASSERT_TRUE(load("tiff-text.tif", 0, bmp, io)) << io.lastError();
    // The same ImageIO reloads a file without EXIF, so EXIF_Data must be cleared rather than kept
    // from tiff-meta.tif.
    EXPECT_TRUE(io.Params.EXIF_Data.empty());
}

TEST(TiffMetadataBlocks, OrientationIsAppliedByTheLoader)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("tiff-orient6.tif", 0, bmp, io)) << io.lastError();
    EXPECT_EQ(io.Params.EXIF_Orientation, 6);
    // Orientation 6 turns the picture by 90 degrees, so the stored 70 x 46 page comes out as 46 x
    // 70. OriginalWidth reports the size after rotation.
    EXPECT_EQ(bmp.width(), 46);
    EXPECT_EQ(bmp.height(), 70);
    EXPECT_EQ(io.Params.OriginalWidth, 46);
}

// ---------------------------------------------------------------- bad input

struct BadFile {
    const char* file;
    int index;
    // Tests only check this when it is non-null. The empty file has no codec to blame.
    const char* library;   // named in the message; null when no codec takes the file
    const char* reason;    // part of the message, or null
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.file << "[" << f.index << "]"; }

class GifTiffBadInput : public ::testing::TestWithParam<BadFile> {};

TEST_P(GifTiffBadInput, FailsCleanlyAndSilently)
{
    const BadFile& f = GetParam();
    const std::string path = fixture(f.file);
    ImageIO io;
    Bitmap bmp;
    // The bitmap is filled before the load, so that a failed load is shown to empty it rather than
    // leave an old picture in place.
    ASSERT_TRUE(bmp.allocate(8, 8));   // a previous picture must not survive
    io.Params.ImageIndex = f.index;
    bool loaded;
    std::string printed;
    {
        // The capture lives in its own scope, so it is finished before any assertion output could
        // be mixed in with what it collects.
        OutputCapture capture;
        loaded = io.LoadFromFileAuto(path, bmp);
        printed = capture.finish();
    }
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(bmp.empty());
    // Every error message must name the file, so a failure can be traced back to its input.
    EXPECT_NE(io.lastError().find(path), std::string::npos) << io.lastError();
    if (f.library) {
        EXPECT_NE(io.lastError().find(f.library), std::string::npos) << io.lastError();
    }
    if (f.reason) {
        EXPECT_NE(io.lastError().find(f.reason), std::string::npos) << io.lastError();
    }
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, GifTiffBadInput, ::testing::Values(
    BadFile{"gif-truncated.gif", 2, "giflib", "frame 2"},
    BadFile{"gif-truncated-single.gif", 0, "giflib", nullptr},
    BadFile{"gif-corrupt.gif", 0, "giflib", nullptr},
    BadFile{"gif-screen-bomb.gif", 0, "giflib", "outside the supported limits"},
    BadFile{"gif-no-colormap.gif", 0, "giflib", "colour table"},
    BadFile{"gif-many-frames.gif", 0, "giflib", nullptr},
    BadFile{"gif-many-frames.gif", 99999, "giflib", "limit"},
    BadFile{"gif-animated.gif", 4, "giflib", "does not exist"},
    BadFile{"gif-animated.gif", -1, "giflib", "does not exist"},
    BadFile{"tiff-truncated.tif", 0, "libtiff", nullptr},
    BadFile{"tiff-corrupt.tif", 0, "libtiff", nullptr},
    BadFile{"tiff-bad-ifd.tif", 0, "libtiff", nullptr},
    BadFile{"tiff-bomb.tif", 0, "libtiff", "outside the supported limits"},
    BadFile{"tiff-pages.tif", 3, "libtiff", "does not exist"},
    BadFile{"empty.tif", 0, nullptr, nullptr}),
    [](const auto& info) {
        return paramName(std::string(info.param.file) + "_" + std::to_string(info.param.index));
    });

// A file cut after frame 1: the complete frames still load, and the count
// says how many there are.
TEST(GifTruncated, CompleteFramesLoad)
{
    for (int frame : {0, 1}) {
        ImageIO io;
        Bitmap bmp;
        ASSERT_TRUE(load("gif-truncated.gif", frame, bmp, io)) << io.lastError();
        EXPECT_EQ(io.Params.ImageCount, 2);
        Bitmap whole;
        ImageIO reference;
        ASSERT_TRUE(load("gif-animated.gif", frame, whole, reference));
        // The raw bytes of each complete frame must equal the same frame from the intact file, so
        // truncation must not change the pixels.
        EXPECT_EQ(std::vector<uint8_t>(bmp.bits(), bmp.bits() + bmp.byteSize()),
                  std::vector<uint8_t>(whole.bits(), whole.bits() + whole.byteSize()));
    }
}

// Every prefix of a good file either decodes or fails with a message; none
// may crash, hang, leak or print (the sanitizer build watches the middle two).
TEST(GifTiffTruncation, EveryPrefixFailsOrDecodes)
{
    for (const char* file : {"gif-animated.gif", "gif-interlaced.gif", "tiff-lzw.tif", "tiff-tiled.tif",
                             "tiff-jpeg-ycbcr.tif", "tiff-g4.tif", "tiff-pages.tif", "tiff-meta.tif"}) {
        const std::vector<uint8_t> bytes = readFile(fixture(file));
        ASSERT_FALSE(bytes.empty());
        // The step grows with the offset: n goes 0, 1, 2 … 40, 41, then 411 after 400. Early
        // prefixes, where the headers are, are tried densely and long files stay fast.
        for (size_t n = 0; n < bytes.size(); n += 1 + n / 40) {
            // Index 2 also exercises a missing page on files that have fewer than three pages.
            for (int index : {0, 2}) {
                // The long cast is needed to do iterator arithmetic with a size_t offset.
                auto src = Source::fromMemory(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)), file);
                ImageIO io;
                io.Params.ImageIndex = index;
                Bitmap bmp;
                OutputCapture capture;
                const bool ok = io.LoadFromSource(*src, bmp);
                ASSERT_EQ(capture.finish(), "") << file << " cut at " << n;
                // Success, a non-empty bitmap and an empty error must always go together. ASSERT
                // stops at the first broken prefix instead of flooding the log.
                ASSERT_EQ(ok, !bmp.empty()) << file << " cut at " << n;
                ASSERT_EQ(ok, io.lastError().empty()) << file << " cut at " << n << ": " << io.lastError();
            }
        }
    }
}

// Each codec handed the other's bytes (or none) says so instead of crashing.
TEST(GifTiffWrongCodec, ReportsAnError)
{
    GifCodec gif;
    TiffCodec tiff;
    const struct {
        Codec* codec;
        const char* file;
        const char* library;
    } cases[] = {{&gif, "tiff-rgb.tif", "giflib"}, {&gif, "empty.tif", "giflib"},
                 {&tiff, "gif-single.gif", "libtiff"}, {&tiff, "empty.tif", "libtiff"}};
    for (const auto& c : cases) {
        auto src = Source::fromMemory(readFile(fixture(c.file)), c.file);
        IOParams params;
        Bitmap bmp;
        OutputCapture capture;
        Status image = c.codec->readImage(*src, bmp, params);
        // The header is read from the same Source right after the image read. Both must fail, but
        // only the image message is checked for content.
        Status header = c.codec->readHeader(*src, params);
        EXPECT_EQ(capture.finish(), "");
        EXPECT_FALSE(image);
        EXPECT_FALSE(header);
        EXPECT_TRUE(bmp.empty());
        EXPECT_NE(image.message().find(c.library), std::string::npos) << image.message();
        EXPECT_NE(image.message().find(c.file), std::string::npos) << image.message();
    }
}

TEST(GifTiffSniff, MagicAndExtensions)
{
    GifCodec gif;
    TiffCodec tiff;
    // Lengths are passed explicitly, and for the TIFF patterns this is required because they
    // contain a NUL byte where a string length would stop.
    EXPECT_TRUE(gif.sniff(ByteView{reinterpret_cast<const uint8_t*>("GIF87a"), 6}));
    EXPECT_TRUE(gif.sniff(ByteView{reinterpret_cast<const uint8_t*>("GIF89a"), 6}));
    EXPECT_FALSE(gif.sniff(ByteView{reinterpret_cast<const uint8_t*>("GIF90a"), 6}));
    EXPECT_TRUE(tiff.sniff(ByteView{reinterpret_cast<const uint8_t*>("II*\0"), 4}));
    EXPECT_TRUE(tiff.sniff(ByteView{reinterpret_cast<const uint8_t*>("MM\0*"), 4}));
    // "MM" must be followed by the big-endian form 0 then 42. The little-endian order after "MM"
    // is rejected.
    EXPECT_FALSE(tiff.sniff(ByteView{reinterpret_cast<const uint8_t*>("MM*\0"), 4}));
    EXPECT_STREQ(gif.extensions(), "gif");
    EXPECT_STREQ(tiff.extensions(), "tif;tiff");
}

// Bytes flipped at seeded random places in good files: every load either
// decodes or fails with a message, and nothing crashes, reads out of bounds
// (the sanitizer build watches) or prints.
TEST(GifTiffCorruption, FlippedBytesFailOrDecode)
{
    // A fixed seed makes every run flip the same bytes, so a failing round can be reproduced by
    // its number.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // This is a 32-bit linear congruential step. The shift drops its low bits, which repeat
        // with short periods.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const char* file : {"gif-animated.gif", "gif-interlaced.gif", "tiff-lzw.tif", "tiff-tiled-planar-rgba.tif",
                             "tiff-jpeg-ycbcr.tif", "tiff-g4.tif", "tiff-palette4.tif", "tiff-meta.tif",
                             "tiff-ycbcr.tif", "tiff-rgba16-assoc.tif"}) {
        const std::vector<uint8_t> good = readFile(fixture(file));
        ASSERT_FALSE(good.empty());
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = good;
            // Each round changes 1 to 8 bytes of a fresh copy of the good file, so damage from one
            // round never carries into the next.
            const int flips = 1 + int(next() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[next() % bytes.size()] = uint8_t(next());
            auto src = Source::fromMemory(bytes, file);
            ImageIO io;
            // The index is 0, 1 or 2, so frames and pages past the first are damaged too, and
            // indices that do not exist must fail with a message.
            io.Params.ImageIndex = int(next() % 3);
            Bitmap bmp;
            OutputCapture capture;
            const bool ok = io.LoadFromSource(*src, bmp);
            ASSERT_EQ(capture.finish(), "") << file << " round " << round;
            ASSERT_EQ(ok, !bmp.empty()) << file << " round " << round;
            ASSERT_EQ(ok, io.lastError().empty()) << file << " round " << round << ": " << io.lastError();
        }
    }
}

} // namespace
