// Camera RAW: which picture each combination of the RAW request fields
// selects (sensor data at full or half size, EXIF thumbnail, embedded
// preview), colours against dcraw and the preview bytes against djpeg and
// ImageMagick, orientation applied exactly once, sniffing that leaves plain
// TIFFs alone, and damaged or hostile files.
#include "CodecTestSupport.h"

#include "imagekit/FormatRegistry.h"
#include "imagekit/Globals.h"
#include "imagekit/ImageIO.h"
#include "imagekit/codecs/RawCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

using namespace imagekit;
using namespace codectest;

namespace {

constexpr int kRawW = 256, kRawH = 160;          // sensor image of the fixtures
constexpr int kThumbW = 160, kThumbH = 100;      // RGB thumbnail in IFD0
constexpr int kPreviewW = 640, kPreviewH = 400;  // JPEG preview in a SubIFD

std::string paramName(const std::string& text)
{
    std::string s;
    for (char c : text)
        s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// The viewer's camera RAW size setting turned into request fields, as the
// viewer's settings code does; min is the screen or window size for 5 and 6.
void applyRawSize(IOParams& p, int rawSize, int minW = 0, int minH = 0)
{
    p.RAW_EmbeddedJpegMinWidth = 300;
    p.RAW_EmbeddedJpegMinHeight = 300;
    p.RAW_HalfSize = rawSize == 1 || rawSize == 4 || rawSize == 5 || rawSize == 6;
    p.RAW_GetExifThumbnail = rawSize == 2;
    p.RAW_GetEmbeddedJpeg = rawSize >= 3 && rawSize <= 6;
    p.RAW_EmbeddedJpegLoading = rawSize == 5 || rawSize == 6 ? RawEmbeddedJpegLoading::Scaled
                                                             : RawEmbeddedJpegLoading::Default;
    if (rawSize == 5 || rawSize == 6) {
        p.RAW_EmbeddedJpegMinWidth = minW;
        p.RAW_EmbeddedJpegMinHeight = minH;
    }
}

// The viewer's camera RAW colour setting.
void applyRawEnhance(IOParams& p, int enhance)
{
    p.RAW_UseCameraWB = enhance == 1 || enhance == 3;
    p.RAW_UseAutoWB = enhance == 2 || enhance == 3;
    p.RAW_AutoAdjustColors = enhance == 4;
}

struct Loaded {
    bool ok = false;
    Bitmap bmp;
    IOParams params;
    std::string error;
    std::string printed;
};

template <class Setup>
Loaded load(const std::string& file, Setup setup)
{
    Loaded r;
    ImageIO io;
    setup(io.Params);
    {
        OutputCapture capture;
        r.ok = io.LoadFromFileAuto(fixture(file), r.bmp);
        r.printed = capture.finish();
    }
    r.params = io.Params;
    r.error = io.lastError();
    return r;
}

// P6 with maxval 255, as dcraw and djpeg write it.
bool parsePpm(const std::vector<uint8_t>& bytes, Rgba& out)
{
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> out.width >> out.height >> maxval) || magic != "P6" || maxval != 255)
        return false;
    const size_t at = size_t(in.tellg()) + 1;
    const size_t n = size_t(out.width) * out.height;
    if (bytes.size() < at + n * 3)
        return false;
    out.bytes.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&out.bytes[i * 4], &bytes[at + i * 3], 3);
        out.bytes[i * 4 + 3] = 255;
    }
    return true;
}

bool toolPpm(const std::string& command, Rgba& out)
{
    std::vector<uint8_t> bytes;
    return runCapture(command + " 2>/dev/null", bytes) && parsePpm(bytes, out);
}

bool haveDcraw()
{
    std::vector<uint8_t> ignored;
    return runCapture("command -v dcraw", ignored);
}

// dcraw with our output choices: sRGB primaries and tone curve, no rotation;
// -W unless the brightness is adjusted automatically.
bool dcrawDecode(const std::string& file, const IOParams& p, Rgba& out)
{
    std::string opts = " -c -t 0 -o 1 -g 2.4 12.92";
    if (!p.RAW_AutoAdjustColors)
        opts += " -W";
    if (p.RAW_UseCameraWB)
        opts += " -w";
    if (p.RAW_UseAutoWB)
        opts += " -a";
    if (p.RAW_HalfSize)
        opts += " -h";
    return toolPpm("dcraw" + opts + " " + shellQuote(fixture(file)), out);
}

bool extractTag(const std::string& file, const char* tag, const std::string& to)
{
    std::vector<uint8_t> ignored;
    return runCapture("exiftool -b -" + std::string(tag) + " " + shellQuote(fixture(file)) + " > " + shellQuote(to),
                      ignored);
}

// Red top half, blue bottom half, green top-left block, in any decoded size.
::testing::AssertionResult sceneColours(const Bitmap& bmp)
{
    struct Probe {
        double fx, fy;
        int channel;   // 0 red, 1 green, 2 blue
    };
    const Probe probes[] = {{0.75, 0.25, 0}, {0.5, 0.8, 2}, {0.1, 0.1, 1}};
    for (const Probe& pr : probes) {
        const int x = int(pr.fx * bmp.width()), y = int(pr.fy * bmp.height());
        const uint32_t px = bmp.pixel(x, y);
        const int c[3] = {int(px >> 16 & 255), int(px >> 8 & 255), int(px & 255)};
        for (int i = 0; i < 3; ++i)
            if (i != pr.channel && !(c[pr.channel] > 120 && c[pr.channel] > c[i] + 60))
                return ::testing::AssertionFailure()
                       << "at " << x << "," << y << ": " << c[0] << "," << c[1] << "," << c[2];
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- size table

enum class Picture { Raw, Thumbnail, Preview };

struct SizeCase {
    const char* label;
    int rawSize;
    int minW, minH;      // RAWSize 5 and 6: screen or window size
    Picture picture;
    int width, height;   // expected decoded size
    int previewScale;    // DCT scale denominator of the preview
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class RawSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RawSizeTable, SelectsThePictureNamed)
{
    const SizeCase& c = GetParam();
    const Loaded r = load("raw-rggb.dng", [&](IOParams& p) { applyRawSize(p, c.rawSize, c.minW, c.minH); });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(r.bmp.width(), c.width);
    EXPECT_EQ(r.bmp.height(), c.height);
    EXPECT_EQ(r.params.FileType, FileType::RAW);
    EXPECT_EQ(r.params.OriginalWidth, kRawW);   // the file's full picture, whatever was shown
    EXPECT_EQ(r.params.OriginalHeight, kRawH);
    EXPECT_EQ(r.params.BitsPerSample, c.picture == Picture::Raw ? 16 : 8);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    EXPECT_EQ(r.params.DpiX, 0);
    EXPECT_EQ(r.params.RAW_Camera, "Pixmere DNG Test 1");
    EXPECT_TRUE(sceneColours(r.bmp));

    // The same picture from an independent decoder.
    TempDir tmp;
    Rgba ref;
    std::string what;
    double tolerance = 0;
    switch (c.picture) {
    case Picture::Raw:
        if (!haveDcraw())
            GTEST_SKIP() << "dcraw is not installed";
        // dcraw takes the largest image of a DNG for the sensor data; the
        // preview-free copy holds the same sensor data.
        ASSERT_TRUE(dcrawDecode("raw-nopreview.dng", r.params, ref));
        what = "dcraw";
        tolerance = 1.5;
        break;
    case Picture::Thumbnail:
        ASSERT_TRUE(extractTag("raw-rggb.dng", "ThumbnailTIFF", tmp.file("thumb.tif")));
        ASSERT_TRUE(magickDecode(tmp.file("thumb.tif"), ref));
        what = "ImageMagick";
        break;
    case Picture::Preview:
        ASSERT_TRUE(extractTag("raw-rggb.dng", "PreviewImage", tmp.file("preview.jpg")));
        ASSERT_TRUE(toolPpm("djpeg -dct int -scale 1/" + std::to_string(c.previewScale) + " " +
                                shellQuote(tmp.file("preview.jpg")),
                            ref));
        what = "djpeg";
        break;
    }
    const Diff d = compare(r.bmp, ref, false);
    EXPECT_TRUE(d.sameSize) << what << " " << ref.width << "x" << ref.height;
    EXPECT_LE(d.mean, tolerance) << what << ": " << describe(d);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RawSizeTable, ::testing::Values(
    SizeCase{"0 full", 0, 0, 0, Picture::Raw, kRawW, kRawH, 1},
    SizeCase{"1 half", 1, 0, 0, Picture::Raw, kRawW / 2, kRawH / 2, 1},
    SizeCase{"2 thumbnail", 2, 0, 0, Picture::Thumbnail, kThumbW, kThumbH, 1},
    SizeCase{"3 embedded", 3, 0, 0, Picture::Preview, kPreviewW, kPreviewH, 1},
    SizeCase{"4 embedded or half", 4, 0, 0, Picture::Preview, kPreviewW, kPreviewH, 1},
    // Scaled: the smallest DCT scale that still covers the screen or window.
    SizeCase{"5 screen larger than the preview", 5, 1920, 1080, Picture::Raw, kRawW / 2, kRawH / 2, 1},
    SizeCase{"5 screen as large as the preview", 5, 640, 400, Picture::Preview, 640, 400, 1},
    SizeCase{"5 screen half the preview", 5, 300, 200, Picture::Preview, 320, 200, 2},
    SizeCase{"6 window an eighth", 6, 80, 50, Picture::Preview, 80, 50, 8},
    SizeCase{"6 window a quarter", 6, 100, 90, Picture::Preview, 160, 100, 4},
    SizeCase{"6 window wider than the preview", 6, 700, 100, Picture::Raw, kRawW / 2, kRawH / 2, 1},
    SizeCase{"other value", 9, 0, 0, Picture::Raw, kRawW, kRawH, 1}),
    [](const auto& info) { return paramName(info.param.label); });

// Not a row of the settings table, but the rule behind rows 3 and 4: a
// preview below the minimum size gives way to the sensor data, full or half.
TEST(RawSize, PreviewBelowTheMinimumFallsBackToTheRawData)
{
    for (bool half : {false, true}) {
        const Loaded r = load("raw-rggb.dng", [&](IOParams& p) {
            applyRawSize(p, half ? 4 : 3);
            p.RAW_EmbeddedJpegMinWidth = 641;
            p.RAW_EmbeddedJpegMinHeight = 300;
        });
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bmp.width(), half ? kRawW / 2 : kRawW);
        EXPECT_EQ(r.bmp.height(), half ? kRawH / 2 : kRawH);
        EXPECT_EQ(r.params.BitsPerSample, 16);
    }
}

// Files without a JPEG preview, or without any preview: each path falls back
// to what the file has.
struct FallbackCase {
    const char* file;
    int rawSize;
    int width, height;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.file << " " << c.rawSize; }

class RawFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(RawFallback, DecodesWhatTheFileHas)
{
    const FallbackCase& c = GetParam();
    const Loaded r = load(c.file, [&](IOParams& p) { applyRawSize(p, c.rawSize); });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bmp.width(), c.width);
    EXPECT_EQ(r.bmp.height(), c.height);
    EXPECT_TRUE(sceneColours(r.bmp));
    EXPECT_EQ(r.printed, "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, RawFallback, ::testing::Values(
    FallbackCase{"raw-nopreview.dng", 2, kThumbW, kThumbH},
    FallbackCase{"raw-nopreview.dng", 3, kRawW, kRawH},
    FallbackCase{"raw-nopreview.dng", 4, kRawW / 2, kRawH / 2},
    FallbackCase{"raw-linear.dng", 0, kRawW, kRawH},
    FallbackCase{"raw-linear.dng", 1, kRawW / 2, kRawH / 2},
    FallbackCase{"raw-linear.dng", 2, kThumbW, kThumbH},
    FallbackCase{"raw-linear.dng", 3, kRawW, kRawH}),
    [](const auto& info) {
        return paramName(std::string(info.param.file) + "_" + std::to_string(info.param.rawSize));
    });

// Demosaiced (linear) DNGs against dcraw; LibRaw cannot halve them while
// decoding, so the half size is a 2 x 2 average of the full picture.
TEST(RawLinear, MatchesDcrawAtFullAndHalfSize)
{
    if (!haveDcraw())
        GTEST_SKIP() << "dcraw is not installed";
    IOParams opts;
    Rgba full;
    ASSERT_TRUE(dcrawDecode("raw-linear.dng", opts, full));
    const Loaded r = load("raw-linear.dng", [](IOParams& p) { applyRawSize(p, 0); });
    ASSERT_TRUE(r.ok) << r.error;
    const Diff d = compare(r.bmp, full, false);
    EXPECT_TRUE(d.sameSize);
    EXPECT_LE(d.mean, 1.5) << describe(d);

    const Loaded half = load("raw-linear.dng", [](IOParams& p) { applyRawSize(p, 1); });
    ASSERT_TRUE(half.ok) << half.error;
    ASSERT_EQ(half.bmp.width(), kRawW / 2);
    Rgba expected;
    expected.width = kRawW / 2;
    expected.height = kRawH / 2;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const int sum = full.at(2 * x, 2 * y)[ch] + full.at(2 * x + 1, 2 * y)[ch] +
                                full.at(2 * x, 2 * y + 1)[ch] + full.at(2 * x + 1, 2 * y + 1)[ch];
                expected.bytes.push_back(uint8_t((sum + 2) / 4));
            }
    const Diff dh = compare(half.bmp, expected, false);
    EXPECT_LE(dh.mean, 1.5) << describe(dh);
}

// ---------------------------------------------------------------- colour

class RawColour : public ::testing::TestWithParam<int> {};

// Each colour setting against dcraw with the matching switches; the fixture
// is made so that each one changes the picture (its camera white balance
// doubles blue, auto white balance lifts the rare green, auto brightness
// stretches the 55 % exposure to white).
TEST_P(RawColour, MatchesDcraw)
{
    if (!haveDcraw())
        GTEST_SKIP() << "dcraw is not installed";
    const int enhance = GetParam();
    const Loaded r = load("raw-nopreview.dng", [&](IOParams& p) {
        applyRawSize(p, 0);
        applyRawEnhance(p, enhance);
    });
    ASSERT_TRUE(r.ok) << r.error;
    Rgba ref, plain;
    ASSERT_TRUE(dcrawDecode("raw-nopreview.dng", r.params, ref));
    ASSERT_TRUE(dcrawDecode("raw-nopreview.dng", IOParams(), plain));
    const Diff d = compare(r.bmp, ref, false);
    EXPECT_TRUE(d.sameSize);
    EXPECT_LE(d.mean, 1.5) << describe(d);
    if (enhance >= 1 && enhance <= 4) {
        // Otherwise the comparison above would not tell the settings apart.
        EXPECT_GT(compare(r.bmp, plain, false).mean, 5.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Enhance, RawColour, ::testing::Values(0, 1, 2, 3, 4, 7));

// There is one RAW engine; the legacy choice decodes the same way.
TEST(RawColour, LegacyEngineDecodesTheSame)
{
    const auto before = GlobalSettings().CameraRawEngine_.load();
    GlobalSettings().CameraRawEngine_ = CameraRawEngine::Library;
    const Loaded lib = load("raw-rggb.dng", [](IOParams& p) { applyRawSize(p, 0); });
    GlobalSettings().CameraRawEngine_ = CameraRawEngine::Legacy;
    const Loaded legacy = load("raw-rggb.dng", [](IOParams& p) { applyRawSize(p, 0); });
    GlobalSettings().CameraRawEngine_ = before;
    ASSERT_TRUE(lib.ok && legacy.ok);
    EXPECT_EQ(toRgba(lib.bmp).bytes, toRgba(legacy.bmp).bytes);
}

// ---------------------------------------------------------------- orientation

struct OrientCase {
    int orientation;
    int rawSize;
};

void PrintTo(const OrientCase& c, std::ostream* os) { *os << c.orientation << "/" << c.rawSize; }

class RawOrientation : public ::testing::TestWithParam<OrientCase> {};

// Every picture of a file is stored in sensor orientation; the tag turns each
// of them upright exactly once.
TEST_P(RawOrientation, AppliedOnce)
{
    const OrientCase& c = GetParam();
    const Loaded upright = load("raw-orient-1.dng", [&](IOParams& p) { applyRawSize(p, c.rawSize); });
    const std::string file = "raw-orient-" + std::to_string(c.orientation) + ".dng";
    const Loaded turned = load(file, [&](IOParams& p) { applyRawSize(p, c.rawSize); });
    const Loaded stored = load(file, [&](IOParams& p) {
        applyRawSize(p, c.rawSize);
        p.EnableAdjustOrientation = false;
    });
    ASSERT_TRUE(upright.ok && turned.ok && stored.ok) << turned.error;
    EXPECT_EQ(turned.params.EXIF_Orientation, c.orientation);
    EXPECT_EQ(stored.params.EXIF_Orientation, c.orientation);

    Bitmap expected = upright.bmp;
    expected.applyExifOrientation(c.orientation);
    EXPECT_EQ(toRgba(turned.bmp).bytes, toRgba(expected).bytes);
    EXPECT_EQ(turned.bmp.width(), expected.width());
    EXPECT_EQ(toRgba(stored.bmp).bytes, toRgba(upright.bmp).bytes);
    const bool swapped = c.orientation >= 5;
    EXPECT_EQ(turned.params.OriginalWidth, swapped ? kRawH : kRawW);
    EXPECT_EQ(turned.params.OriginalHeight, swapped ? kRawW : kRawH);
}

std::vector<OrientCase> orientCases()
{
    std::vector<OrientCase> cases;
    for (int n = 1; n <= 8; ++n)
        for (int rawSize : {0, 2, 3})
            cases.push_back({n, rawSize});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Corpus, RawOrientation, ::testing::ValuesIn(orientCases()),
    [](const auto& info) {
        return "tag" + std::to_string(info.param.orientation) + "_size" + std::to_string(info.param.rawSize);
    });

// The minimum preview size is compared with the preview as shown, and the
// DCT scale box turns with it.
TEST(RawOrientation, PreviewMinimumIsCheckedUpright)
{
    auto setup = [](int minW, int minH) {
        return [=](IOParams& p) {
            applyRawSize(p, 6, minW, minH);
        };
    };
    // Shown 400 x 640: a 450 x 300 window is too wide for it.
    Loaded r = load("raw-orient-6.dng", setup(450, 300));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bmp.width(), kRawH / 2);
    EXPECT_EQ(r.bmp.height(), kRawW / 2);
    // A 200 x 320 window takes it at half scale, shown 200 x 320.
    r = load("raw-orient-6.dng", setup(200, 320));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bmp.width(), 200);
    EXPECT_EQ(r.bmp.height(), 320);
}

// ---------------------------------------------------------------- sniffing

// A little-endian TIFF head with one IFD at offset 8; text values follow it.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
    std::string text;   // ASCII entries
};

std::vector<uint8_t> tiffHead(std::vector<Entry> entries, const char* mark = nullptr)
{
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    if (mark) {   // a maker's mark right after the header (CR2)
        b[4] = 16;
        for (int i = 0; i < 8; ++i)
            b.push_back(uint8_t(mark[i]));
    }
    auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    const size_t textAt = b.size() + 2 + entries.size() * 12 + 4;
    std::string texts;
    put16(uint32_t(entries.size()));
    for (Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        if (e.type == 2) {
            put32(uint32_t(e.text.size() + 1));
            put32(uint32_t(textAt + texts.size()));
            texts += e.text + '\0';
        } else {
            put32(e.count);
            put32(e.value);
        }
    }
    put32(0);
    b.insert(b.end(), texts.begin(), texts.end());
    b.resize(b.size() + 256, 0);
    return b;
}

struct SniffCase {
    const char* label;
    std::vector<uint8_t> head;
    bool raw;
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.label; }

std::vector<uint8_t> bytes(const char* s, size_t n)
{
    std::vector<uint8_t> v(s, s + n);
    v.resize(512, 0);
    return v;
}

std::vector<SniffCase> sniffCases()
{
    const Entry rgb[] = {{256, 3, 1, 64, {}}, {257, 3, 1, 48, {}}, {258, 3, 1, 8, {}}, {259, 3, 1, 1, {}},
                         {262, 3, 1, 2, {}}};
    auto with = [&](std::initializer_list<Entry> extra, bool keepRgb = true) {
        std::vector<Entry> e;
        if (keepRgb)
            e.assign(std::begin(rgb), std::end(rgb));
        e.insert(e.end(), extra);
        std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        return e;
    };
    const Entry nikon{271, 2, 0, 0, "NIKON CORPORATION"};
    return {
        {"DNG version tag", tiffHead(with({{50706, 1, 4, 0x00000401, {}}})), true},
        {"Canon CR2 mark", tiffHead(with({}), "CR\x02\0\0\0\0\0"), true},
        {"Nikon reduced-size IFD0 with SubIFDs", tiffHead(with({nikon, {254, 4, 1, 1, {}}, {330, 4, 1, 2000, {}}})), true},
        {"Pentax private compression", tiffHead(with({{259, 3, 1, 65535, {}}, {271, 2, 0, 0, "PENTAX Corporation"},
                                                       {256, 3, 1, 64, {}}, {257, 3, 1, 48, {}},
                                                       {258, 3, 1, 12, {}}, {262, 3, 1, 32803, {}}},
                                                      false)),
         true},
        {"camera Make on a plain RGB image", tiffHead(with({nikon})), false},
        {"camera Make on a plain LZW grey image", tiffHead(with({{271, 2, 0, 0, "Canon"}, {256, 3, 1, 64, {}},
                                                                  {257, 3, 1, 48, {}}, {258, 3, 1, 8, {}},
                                                                  {259, 3, 1, 5, {}}, {262, 3, 1, 1, {}}},
                                                                 false)),
         false},
        {"SubIFDs without a camera Make", tiffHead(with({{271, 2, 0, 0, "ImageMagick"}, {330, 4, 1, 2000, {}}})), false},
        {"plain TIFF without Make", tiffHead(with({})), false},
        {"Canon CRW", bytes("II\x1a\0\0\0HEAPCCDR", 14), true},
        {"Canon CR3", bytes("\0\0\0\x18" "ftypcrx \0\0\0\1", 16), true},
        {"HEIF is not CR3", bytes("\0\0\0\x18" "ftypheic\0\0\0\0", 16), false},
        {"Fujifilm RAF", bytes("FUJIFILMCCD-RAW 0201", 20), true},
        {"Minolta MRW", bytes("\0MRM\0\0\0\0", 8), true},
        {"Sigma X3F", bytes("FOVb\0\0\0\0", 8), true},
        {"Olympus ORF", bytes("IIRO\x08\0\0\0", 8), true},
        {"Olympus ORF big-endian", bytes("MMOR\0\0\0\x08", 8), true},
        {"Panasonic RW2", bytes("IIU\0\x08\0\0\0", 8), true},
        {"JPEG", bytes("\xFF\xD8\xFF\xE1", 4), false},
        {"too short", std::vector<uint8_t>{'I', 'I', 42}, false},
    };
}

class RawSniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(RawSniff, ClaimsOnlyCameraFiles)
{
    const SniffCase& c = GetParam();
    RawCodec codec;
    EXPECT_EQ(codec.sniff(ByteView{c.head.data(), c.head.size()}), c.raw);
}

INSTANTIATE_TEST_SUITE_P(Heads, RawSniff, ::testing::ValuesIn(sniffCases()),
    [](const auto& info) { return paramName(info.param.label); });

// No file of the other formats' corpora (TIFFs from ImageMagick and libtiff
// among them) is taken for a camera RAW.
TEST(RawSniffCorpus, OtherFormatsAreNotClaimed)
{
    RawCodec codec;
    int checked = 0;
    std::vector<uint8_t> listing;
    ASSERT_TRUE(runCapture("ls -1 " + shellQuote(fixtureDir()), listing));
    std::istringstream names(std::string(listing.begin(), listing.end()));
    for (std::string name; std::getline(names, name);) {
        if (name.rfind("raw-", 0) == 0)
            continue;
        std::unique_ptr<Source> src;
        if (!Source::openFile(fixture(name), src).ok())
            continue;
        EXPECT_FALSE(codec.sniff(src->head(FormatRegistry::kSniffBytes))) << name;
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(RawSniffCorpus, PlainTiffNamedNefLoadsAsTiff)
{
    const Loaded r = load("raw-plain-tiff.nef", [](IOParams& p) { applyRawSize(p, 3); });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.params.FileType, FileType::TIFF);
    EXPECT_EQ(r.bmp.width(), 32);
    EXPECT_TRUE(sceneColours(r.bmp));
    // Its IFD0 and Make lie inside the sniffed head, so the layout decided.
    const std::vector<uint8_t> file = readFile(fixture("raw-plain-tiff.nef"));
    ASSERT_GT(file.size(), 200u);
    EXPECT_NE(std::string(file.begin(), file.begin() + std::min<size_t>(file.size(), 4096)).find("NIKON"),
              std::string::npos);
}

TEST(RawSniffCorpus, DngFixturesAreClaimed)
{
    for (const char* name : {"raw-rggb.dng", "raw-linear.dng", "raw-orient-6.dng"}) {
        std::unique_ptr<Source> src;
        ASSERT_TRUE(Source::openFile(fixture(name), src).ok());
        Codec* codec = FormatRegistry::instance().bySniff(src->head(FormatRegistry::kSniffBytes));
        ASSERT_NE(codec, nullptr) << name;
        EXPECT_EQ(codec->fileType(), FileType::RAW) << name;
    }
}

TEST(RawHeader, ReadsInfoWithoutPixels)
{
    std::unique_ptr<Source> src;
    ASSERT_TRUE(Source::openFile(fixture("raw-orient-8.dng"), src).ok());
    RawCodec codec;
    IOParams p;
    ASSERT_TRUE(codec.readHeader(*src, p).ok());
    EXPECT_EQ(p.FileType, FileType::RAW);
    EXPECT_EQ(p.OriginalWidth, kRawW);
    EXPECT_EQ(p.OriginalHeight, kRawH);
    EXPECT_EQ(p.EXIF_Orientation, 8);
    EXPECT_EQ(p.RAW_Camera, "Pixmere DNG Test 1");
}

// ---------------------------------------------------------------- bad input

struct BadRaw {
    const char* file;
    const char* message;   // part of the error, besides the library and file name
};

void PrintTo(const BadRaw& b, std::ostream* os) { *os << b.file; }

class RawBadInput : public ::testing::TestWithParam<BadRaw> {};

TEST_P(RawBadInput, FailsCleanlyAndSilently)
{
    const BadRaw& b = GetParam();
    for (int rawSize : {0, 1}) {
        const Loaded r = load(b.file, [&](IOParams& p) { applyRawSize(p, rawSize); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.bmp.empty());
        EXPECT_NE(r.error.find("LibRaw"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(fixture(b.file)), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(b.message), std::string::npos) << r.error;
        EXPECT_EQ(r.printed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, RawBadInput, ::testing::Values(
    BadRaw{"raw-truncated.dng", ""},
    BadRaw{"raw-bad-offset.dng", ""},
    BadRaw{"raw-bad-depth.dng", ""},
    BadRaw{"raw-bomb.dng", "outside the supported limits"}),
    [](const auto& info) { return paramName(info.param.file); });

// Cut anywhere: in the IFDs, the thumbnail, the preview or the sensor data.
// Whatever survives may load; nothing may crash, print or half-succeed.
TEST(RawBadInput, CutAtEveryEighth)
{
    const std::vector<uint8_t> good = readFile(fixture("raw-rggb.dng"));
    ASSERT_FALSE(good.empty());
    for (int rawSize : {0, 2, 3})
        for (int k = 0; k < 8; ++k) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() * k / 8 + 7);
            auto src = Source::fromMemory(std::move(cut), "cut.dng");
            ImageIO io;
            applyRawSize(io.Params, rawSize);
            Bitmap bmp;
            OutputCapture capture;
            const bool ok = io.LoadFromSource(*src, bmp);
            EXPECT_EQ(capture.finish(), "");
            EXPECT_EQ(ok, !bmp.empty()) << k << "/8, size " << rawSize;
            if (!ok) {
                EXPECT_NE(io.lastError().find("cut.dng"), std::string::npos) << io.lastError();
            }
        }
}

} // namespace
