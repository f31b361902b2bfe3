// The view's resampler: exactness properties that every filter must keep,
// crops of a scrolled view against a full render, the portable kernels
// against the SIMD ones, and ImageMagick as the reference for the filters.
#include "imagekit/view/Resampler.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace imagekit;

namespace {

// Pairs a filter with a flag and an ImageMagick filter name. `smooth` decides the checkerboard
// expectation and whether the 0.5 zoom is skipped in the ImageMagick comparison. `magick` is
// passed to ImageMagick's -filter option by magickResize.
struct FilterCase {
    ResampleFilter filter;
    bool smooth;          // anything but nearest neighbour
    const char* magick;   // the same filter in ImageMagick
};

// gtest calls this to print a parameter value in failure messages, so a failing case shows the
// filter's name rather than the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << ResampleFilterName(c.filter);
}

// Several filters share a reference name, so None and Nearest are both compared with Point, and
// Triangle, Linear and Bilinear are all compared with Triangle. StoredOrdinalsMapToFilters also
// walks this table to check that each enumerator round-trips through its integer value.
const FilterCase kFilters[] = {
    {ResampleFilter::None, false, "Point"},
    {ResampleFilter::Triangle, true, "Triangle"},
    {ResampleFilter::Hermite, true, "Hermite"},
    {ResampleFilter::Bell, true, "Quadratic"},
    {ResampleFilter::BSpline, true, "Cubic"},
    {ResampleFilter::Lanczos3, true, "Lanczos"},
    {ResampleFilter::Mitchell, true, "Mitchell"},
    {ResampleFilter::Nearest, false, "Point"},
    {ResampleFilter::Linear, true, "Triangle"},
    {ResampleFilter::FastLinear, true, "Box"},
    {ResampleFilter::Bilinear, true, "Triangle"},
    {ResampleFilter::Bicubic, true, "Catrom"},
};

// Zooms from 0.4 % to 3200 %, with awkward ratios in between.
const double kZooms[] = {0.004, 0.01, 0.13, 0.32, 0.5, 0.77, 1.0, 1.5, 2.3, 8.0, 32.0};

// Advances the seed in place; unsigned arithmetic makes it wrap modulo 2^32. The low 8 bits are
// dropped because the low bits of a power-of-two linear congruential generator repeat with short
// periods, so at most 24 bits come back.
uint32_t lcg(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
// void. A failed allocation is recorded and the test goes on with whatever allocate left in the
// bitmap.
Bitmap makeBitmap(int w, int h, bool alpha)
{
    Bitmap b;
    EXPECT_TRUE(b.allocate(w, h, alpha).ok());
    return b;
}

// The seed is taken by value, so the same seed always gives the same bitmap. With alpha each pixel
// draws twice from the generator and without it once, so an opaque and a translucent bitmap from
// one seed get different colours.
Bitmap noise(int w, int h, bool alpha, uint32_t seed)
{
    Bitmap b = makeBitmap(w, h, alpha);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = lcg(seed) & 0xffffff;
            // Without alpha the top byte is forced to 0xff, so the pixel is fully opaque and
            // premultiplying leaves it unchanged.
            uint32_t a = alpha ? lcg(seed) & 0xff : 0xff;
            // Plenty of the extremes, where premultiplication matters most.
            if (alpha && (x + y) % 5 == 0)
                a = (x % 2) ? 0 : 255;
            // Packed as ARGB with alpha in the top byte, the layout that premultiplied() and at()
            // read back.
            b.scanLine(y)[x] = (a << 24) | v;
        }
    return b;
}

// Smooth areas, hard edges and grain, like a downsized photograph.
Bitmap photo(int w, int h)
{
    // Opaque throughout. Its PNG copy in AgreesWithImageMagick therefore loses nothing when saved
    // as RGB32.
    Bitmap b = makeBitmap(w, h, false);
    uint32_t seed = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Normalised coordinates, so the gradients span the same range at any size.
            const double fx = double(x) / w, fy = double(y) / h;
            double r = 40 + 170 * fx + 20 * std::sin(fy * 9);
            double g = 60 + 120 * fy + 30 * std::sin(fx * 13 + fy * 5);
            double bl = 200 - 150 * fx * fy;
            // A flat disc centred at (0.6w, 0.4h) with radius 0.2h gives hard round edges.
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            if (dx * dx + dy * dy < (h * 0.2) * (h * 0.2)) {
                r = 240;
                g = 230;
                bl = 30;
            }
            // A dark vertical bar five pixels wide; for w = 240 it covers x = 49..53.
            if (x > w / 5 && x < w / 5 + 6)
                r = g = bl = 10;
            // Kept inside 24..231: ImageMagick clamps between its two passes,
            // which would hide ringing that we keep until the end.
            const int n = int(lcg(seed) % 13) - 6;
            auto c = [n](double v) {
                // Maps 0..255 onto 24..231 with integer arithmetic. For example 0 gives 24, 255
                // gives 24 + 207 = 231, and 128 gives 24 + 26496 / 255 = 24 + 103 = 127.
                return uint32_t(24 + std::clamp(int(std::lround(v)) + n, 0, 255) * 207 / 255);
            };
            b.scanLine(y)[x] = 0xff000000u | (c(r) << 16) | (c(g) << 8) | c(bl);
        }
    return b;
}

// Wraps RenderVisible with a fresh output image, so each call gets an image sized and formatted by
// the renderer.
QImage render(const Bitmap& src, double zoom, QPointF origin, QSize target, ResampleFilter f)
{
    RenderRequest r;
    r.src = &src;
    r.zoom = zoom;
    r.origin = origin;
    r.target = target;
    r.filter = f;
    QImage out;
    RenderVisible(r, out);
    return out;
}

// Asks the renderer which target pixels the picture covers, using the same fields as render()
// apart from the filter.
QRect pictureRect(const Bitmap& src, double zoom, QPointF origin, QSize target)
{
    RenderRequest r;
    r.src = &src;
    r.zoom = zoom;
    r.origin = origin;
    r.target = target;
    return VisiblePictureRect(r);
}

uint32_t premultiplied(uint32_t p)
{
    const uint32_t a = p >> 24;
    // Rounds to nearest. For 0x80c04020, a = 128 and red 192 gives (24576 + 127) / 255 = 96, so
    // the pixel becomes 0x80602010. The tests require the renderer to round in exactly this way.
    auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (m((p >> 16) & 0xff) << 16) | (m((p >> 8) & 0xff) << 8) | m(p & 0xff);
}

uint32_t at(const QImage& img, int x, int y)
{
    // Reads the raw 32-bit word with no bounds check. The image must therefore be a 32-bit format,
    // and x and y must lie inside it.
    return reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x];
}

// Counts pixels outside the picture that are not fully transparent.
int opaqueOutside(const QImage& img, const QRect& picture)
{
    // Any nonzero word counts, including colour stored under zero alpha. With an empty rectangle,
    // every nonzero pixel in the image is counted.
    int bad = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!picture.contains(x, y) && at(img, x, y) != 0)
                ++bad;
    return bad;
}

// Counts premultiplied pixels whose colour exceeds their alpha.
int invalidPremultiplied(const QImage& img)
{
    int bad = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const uint32_t p = at(img, x, y);
            const uint32_t a = p >> 24;
            // In a valid premultiplied pixel no channel can exceed alpha. Overshooting filters
            // that clamp colour and alpha separately can break this.
            if (((p >> 16) & 0xff) > a || ((p >> 8) & 0xff) > a || (p & 0xff) > a)
                ++bad;
        }
    return bad;
}

// Every property holds for the SIMD kernels and for the portable ones that
// machines without AVX2 run.
class ResampleFilters : public ::testing::TestWithParam<std::tuple<FilterCase, bool>> {
protected:
    void SetUp() override
    {
        // The second parameter requests the SIMD or the portable kernels. If the returned state
        // differs from the request, the machine cannot run that variant and the case is skipped.
        const bool simd = std::get<1>(GetParam());
        if (SetResamplerSimd(simd) != simd)
            GTEST_SKIP() << "no SIMD kernels on this machine";
    }
    // Puts the SIMD setting back, so a portable case does not change the kernels used by the tests
    // that follow.
    void TearDown() override { SetResamplerSimd(true); }
    static const FilterCase& Case() { return std::get<0>(GetParam()); }
};

// gtest needs each instance name to be unique and made of identifier characters; the filter's name
// plus a kernel suffix gives that.
std::string caseName(const ::testing::TestParamInfo<std::tuple<FilterCase, bool>>& info)
{
    return std::string(ResampleFilterName(std::get<0>(info.param).filter)) +
           (std::get<1>(info.param) ? "_simd" : "_portable");
}

// Twelve filters times the two kernel choices give 24 instances of each test below.
INSTANTIATE_TEST_SUITE_P(All, ResampleFilters, ::testing::Combine(::testing::ValuesIn(kFilters), ::testing::Bool()),
                         caseName);

TEST_P(ResampleFilters, HundredPercentCopiesTheSourcePixels)
{
    const ResampleFilter f = Case().filter;
    for (bool alpha : {false, true}) {
        const Bitmap src = noise(37, 23, alpha, 5);
        // A fractional origin snaps to the nearest whole pixel at 100 %.
        for (QPointF origin : {QPointF(5, -3), QPointF(4.6, -3.4), QPointF(-40, 0)}) {
            SCOPED_TRACE(::testing::Message() << "alpha " << alpha << " origin " << origin.x() << "," << origin.y());
            const QImage out = render(src, 1.0, origin, QSize(50, 30), f);
            ASSERT_EQ(out.size(), QSize(50, 30));
            ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
            // At 100 % the origin is rounded. 4.6 and -3.4 round to 5 and -3, so the second origin
            // must place the picture exactly where the first does.
            const int ox = int(std::lround(origin.x())), oy = int(std::lround(origin.y()));
            // For origin (-40, 0) the picture spans x = -40..-4, so this rectangle is empty. The
            // loop then checks nothing, and opaqueOutside requires the whole target to be
            // transparent.
            const QRect picture = QRect(ox, oy, 37, 23) & out.rect();
            EXPECT_EQ(pictureRect(src, 1.0, origin, QSize(50, 30)), picture);
            int wrong = 0;
            for (int y = picture.top(); y <= picture.bottom(); ++y)
                for (int x = picture.left(); x <= picture.right(); ++x)
                    wrong += at(out, x, y) != premultiplied(src.pixel(x - ox, y - oy));
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(opaqueOutside(out, picture), 0);
        }
    }
}

TEST_P(ResampleFilters, ConstantColourStaysExactAtEveryZoom)
{
    const ResampleFilter f = Case().filter;
    const QSize target(220, 150);
    struct Picture { int w, h; uint32_t colour; bool alpha; };
    // Small sizes push every tap past the edges, where they must fold back.
    const Picture pictures[] = {
        {203, 157, 0xff3c7ab4, false},
        {203, 157, 0x80c04020, true},
        {1, 1, 0xff10e0a0, false},
        {1, 9, 0x33ffffff, true},
        {3, 2, 0xfffe0102, false},
        // Hundreds of taps at the smallest zooms, where rounding each weight
        // on its own would drift by more than half a level.
        {700, 700, 0xfffefdfc, false},
    };
    for (const Picture& p : pictures) {
        Bitmap src = makeBitmap(p.w, p.h, p.alpha);
        src.fill(p.colour);
        // For the translucent 0x80c04020 this is 0x80602010.
        const uint32_t expected = premultiplied(p.colour);
        for (double zoom : kZooms)
            for (QPointF origin : {QPointF(0, 0), QPointF(3.3, -1.7), QPointF(-25.5, 10.25)}) {
                SCOPED_TRACE(::testing::Message() << p.w << "x" << p.h << " zoom " << zoom << " origin "
                                                  << origin.x() << "," << origin.y());
                const QImage out = render(src, zoom, origin, target, f);
                const QRect picture = pictureRect(src, zoom, origin, target);
                int wrong = 0;
                // Keeps the last wrong pixel, so the failure message shows what the renderer
                // actually produced.
                uint32_t sample = expected;
                for (int y = picture.top(); y <= picture.bottom(); ++y)
                    for (int x = picture.left(); x <= picture.right(); ++x)
                        if (at(out, x, y) != expected) {
                            ++wrong;
                            sample = at(out, x, y);
                        }
                EXPECT_EQ(wrong, 0) << std::hex << "got " << sample << " want " << expected;
                EXPECT_EQ(opaqueOutside(out, picture), 0);
                // The picture covers the pixels whose centres it covers.
                const double w = p.w * zoom, h = p.h * zoom;
                const int x0 = std::clamp(int(std::ceil(origin.x() - 0.5)), 0, target.width());
                const int x1 = std::clamp(int(std::ceil(origin.x() + w - 0.5)), 0, target.width());
                const int y0 = std::clamp(int(std::ceil(origin.y() - 0.5)), 0, target.height());
                const int y1 = std::clamp(int(std::ceil(origin.y() + h - 0.5)), 0, target.height());
                // 100 % is excluded because there the origin is rounded rather than covering by
                // centres. An empty span, such as a 1x1 picture at 0.004 %, covers no centre and
                // is not compared.
                if (zoom != 1.0 && x1 > x0 && y1 > y0) {
                    EXPECT_EQ(picture, QRect(x0, y0, x1 - x0, y1 - y0));
                }
            }
    }
}

TEST_P(ResampleFilters, CheckerboardHalvedIsFlatGrey)
{
    const FilterCase c = Case();
    // A one-pixel checkerboard, the hardest pattern to shrink without aliasing.
    Bitmap src = makeBitmap(64, 48, false);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            src.scanLine(y)[x] = (x + y) % 2 ? 0xffffffffu : 0xff000000u;
    const QImage out = render(src, 0.5, QPointF(0, 0), QSize(32, 24), c.filter);
    // The widest kernel (Lanczos3 at 1/2) reaches three destination pixels
    // in; nearer the edge the folded taps are not balanced between colours.
    const int margin = 3;
    int low = 255, high = 0, mixed = 0;
    for (int y = margin; y < 24 - margin; ++y)
        for (int x = margin; x < 32 - margin; ++x) {
            const uint32_t p = at(out, x, y);
            const int g = int((p >> 8) & 0xff);
            low = std::min(low, g);
            high = std::max(high, g);
            // Grey means all three channels are equal and alpha is 255. Anything else counts as
            // mixed.
            mixed += (p & 0xff) != uint32_t(g) || ((p >> 16) & 0xff) != uint32_t(g) || (p >> 24) != 255;
        }
    EXPECT_EQ(mixed, 0);
    if (c.smooth) {
        // Halving averages black and white to about 127.5, so smooth filters must land within two
        // levels of 127 or 128.
        EXPECT_GE(low, 128 - 2);
        EXPECT_LE(high, 127 + 2);
    } else {
        // Nearest neighbour picks one phase of the pattern.
        EXPECT_TRUE(low == high && (low == 0 || low == 255)) << low << " " << high;
    }
}

TEST_P(ResampleFilters, OvershootIsClampedAndPremultipliedStaysValid)
{
    const ResampleFilter f = Case().filter;
    // Hard steps: black/white bars for colour; and transparent, white, black,
    // where the black's negative lobes pull alpha below the white's colour.
    Bitmap opaque = makeBitmap(24, 16, false);
    Bitmap clear = makeBitmap(24, 16, true);
    // A six-pixel cycle of two transparent, one white and three black pixels, shifted by one pixel
    // every four rows.
    const uint32_t stripes[6] = {0x00000000u, 0x00000000u, 0xffffffffu, 0xff000000u, 0xff000000u, 0xff000000u};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // Bars four pixels wide, so white and black repeat every eight source pixels.
            opaque.scanLine(y)[x] = (x / 4) % 2 == 0 ? 0xffffffffu : 0xff000000u;
            clear.scanLine(y)[x] = stripes[(x + y / 4) % 6];
        }
    for (double zoom : {0.37, 0.5, 1.7, 4.0, 13.0}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        // Two pixels larger than the scaled picture, so the picture's edges fall inside the
        // target.
        const QSize target(int(24 * zoom) + 2, int(16 * zoom) + 2);
        const QImage a = render(opaque, zoom, QPointF(0.4, 0.6), target, f);
        const QImage b = render(clear, zoom, QPointF(0.4, 0.6), target, f);
        EXPECT_EQ(invalidPremultiplied(b), 0);
        const QRect picture = pictureRect(opaque, zoom, QPointF(0.4, 0.6), target);
        int notOpaque = 0, wrapped = 0;
        for (int y = picture.top(); y <= picture.bottom(); ++y)
            for (int x = picture.left(); x <= picture.right(); ++x) {
                const uint32_t p = at(a, x, y);
                notOpaque += (p >> 24) != 255;
                // A wrapped overshoot would turn the middle of a white bar dark.
                const double u = (x + 0.5 - 0.4) / zoom;
                const double inBar = std::fmod(u, 8.0);
                if (inBar > 1.5 && inBar < 2.5 && (p & 0xff) < 200)
                    ++wrapped;
            }
        // The opaque source must stay at alpha 255, so alpha overshoot must be clamped as well.
        EXPECT_EQ(notOpaque, 0);
        EXPECT_EQ(wrapped, 0);
    }
}

TEST_P(ResampleFilters, TransparentPixelsDoNotBleedTheirColour)
{
    const ResampleFilter f = Case().filter;
    // Invisible red next to opaque blue: the red must never show.
    Bitmap src = makeBitmap(30, 21, true);
    // Three-pixel squares alternating opaque blue with fully transparent red.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 30; ++x)
            src.scanLine(y)[x] = ((x / 3 + y / 3) % 2) ? 0xff0000ffu : 0x00ff0000u;
    for (double zoom : {0.2, 0.5, 0.9, 2.6, 7.0}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        const QImage out = render(src, zoom, QPointF(1.25, -0.5), QSize(int(30 * zoom) + 3, int(21 * zoom) + 3), f);
        int red = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                red += (at(out, x, y) & 0x00ffff00u) != 0;
        EXPECT_EQ(red, 0);
        EXPECT_EQ(invalidPremultiplied(out), 0);
    }
}

TEST_P(ResampleFilters, ScrolledViewIsACropOfTheFullRender)
{
    const ResampleFilter f = Case().filter;
    const Bitmap src = noise(97, 61, true, 11);
    struct View { double zoom; QPointF origin; };
    const View views[] = {
        {0.3, QPointF(2.7, 1.2)}, {0.5, QPointF(0, 0)}, {0.77, QPointF(-3.4, 5.9)},
        {1.0, QPointF(1.5, 2.49)}, {2.3, QPointF(10.125, -7.6)}, {6.0, QPointF(0.3, 0.3)},
        {32.0, QPointF(-1000.6, -700.2)},
    };
    for (const View& v : views) {
        // The full render is capped at 700x500. At 32x the 97-pixel source is 3104 pixels wide, so
        // that view shows only part of it.
        const QSize full(std::min(700, int(97 * v.zoom) + 20), std::min(500, int(61 * v.zoom) + 20));
        const QImage whole = render(src, v.zoom, v.origin, full, f);
        for (QRect cut : {QRect(0, 0, 13, 9), QRect(7, 5, 40, 30), QRect(full.width() / 3, full.height() / 4, 17, 23),
                          QRect(full.width() - 11, full.height() - 8, 11, 8)}) {
            SCOPED_TRACE(::testing::Message() << "zoom " << v.zoom << " cut " << cut.x() << "," << cut.y() << " "
                                              << cut.width() << "x" << cut.height());
            // Shifting the origin by the cut's corner must reproduce that region bit for bit. The
            // weights may therefore depend only on the zoom and the absolute position, never on
            // the target's size.
            const QImage part = render(src, v.zoom, v.origin - QPointF(cut.topLeft()), cut.size(), f);
            EXPECT_TRUE(part == whole.copy(cut));
        }
    }
}

QString magickProgram()
{
    // Prefers the absolute path and otherwise leaves the lookup of convert to the PATH.
    if (QFile::exists("/usr/bin/convert"))
        return "/usr/bin/convert";
    return "convert";
}

// ImageMagick's 16-bit result, so our 8-bit rounding is compared with its
// exact value rather than with its own conversion to 8 bits.
struct Reference {
    int width = 0, height = 0;
    // Width x height x 3 values in row-major order, each scaled from 0..65535 to 0..255.
    std::vector<double> rgb;  // 0..255
};

bool readPpm16(const QString& path, Reference& ref)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    int pos = 0;
    // Skips whitespace, then returns the next run of non-whitespace bytes. Comments in the header
    // are not recognised.
    auto token = [&]() {
        while (pos < data.size() && std::isspace(uchar(data[pos])))
            ++pos;
        const int from = pos;
        while (pos < data.size() && !std::isspace(uchar(data[pos])))
            ++pos;
        return data.mid(from, pos - from);
    };
    if (token() != "P6")
        return false;
    ref.width = token().toInt();
    ref.height = token().toInt();
    const int maxval = token().toInt();
    // Binary PPM puts exactly one whitespace byte between maxval and the samples.
    ++pos;
    const qsizetype count = qsizetype(ref.width) * ref.height * 3;
    // Only 16-bit files are accepted, and the data must hold two bytes per sample.
    if (maxval != 65535 || data.size() - pos < count * 2)
        return false;
    ref.rgb.resize(size_t(count));
    const uchar* p = reinterpret_cast<const uchar*>(data.constData()) + pos;
    for (qsizetype i = 0; i < count; ++i)
        ref.rgb[size_t(i)] = ((p[2 * i] << 8) | p[2 * i + 1]) / 257.0;
    return true;
}

struct Stats {
    double mae = 0;
    double worstInside = 0;  // away from the edges, which the two treat differently
};

Stats compare(const QImage& ours, const Reference& ref, int margin)
{
    Stats s;
    double sum = 0;
    // The error inside the margin is tracked separately, because the edges are handled differently
    // by the two renderers.
    const QRect inside = ours.rect().adjusted(margin, margin, -margin, -margin);
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            // Relies on the reference having the same size as our image, which the caller asserts
            // before comparing.
            const double* b = &ref.rgb[(size_t(y) * size_t(ref.width) + size_t(x)) * 3];
            for (double d : {qRed(a) - b[0], qGreen(a) - b[1], qBlue(a) - b[2]}) {
                sum += std::fabs(d);
                if (inside.contains(x, y))
                    s.worstInside = std::max(s.worstInside, std::fabs(d));
            }
        }
    // The mean absolute error runs over every channel of every pixel, edges included.
    s.mae = sum / (3.0 * ours.width() * ours.height());
    return s;
}

QStringList magickResize(const FilterCase& c, double zoom, int w, int h)
{
    // The trailing "!" makes ImageMagick produce exactly WxH, ignoring the aspect ratio.
    const QString size = QString("%1x%2!").arg(w).arg(h);
    // Fast linear averages areas when shrinking: ImageMagick's -scale.
    if (c.filter == ResampleFilter::FastLinear)
        return zoom < 1.0 ? QStringList{"-scale", size} : QStringList{"-filter", "Triangle", "-resize", size};
    return {"-filter", c.magick, "-resize", size};
}

TEST_P(ResampleFilters, AgreesWithImageMagick)
{
    const FilterCase c = Case();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Bitmap src = photo(240, 160);
    const QString in = dir.filePath("in.png");
    // Wraps the bitmap's memory as RGB32 to save it. The bitmap is opaque, so no alpha is lost.
    ASSERT_TRUE(QImage(src.bits(), 240, 160, int(src.stride()), QImage::Format_RGB32).save(in));
    // 2.5 and 2 both keep nearest neighbour away from ties between two pixels.
    for (double zoom : {0.5, 0.4, 2.0}) {
        // At 0.5 each nearest-neighbour sample lands exactly between two source pixels, and the
        // two programs may break the tie differently. At 0.4 centres map to 1.25, 3.75, 6.25 and
        // so on, which never tie.
        if (!c.smooth && zoom == 0.5)
            continue;
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        // At 0.4 this gives 96x64.
        const int w = int(std::lround(240 * zoom)), h = int(std::lround(160 * zoom));
        const QString out = dir.filePath("out.ppm");
        // Removing the previous zoom's output keeps readPpm16 from reading a stale file if convert
        // fails to write.
        QFile::remove(out);
        QProcess magick;
        magick.start(magickProgram(), QStringList{in} + magickResize(c, zoom, w, h) + QStringList{"-depth", "16", out});
        // A process that fails to start is treated as ImageMagick being absent.
        if (!magick.waitForStarted(10000))
            GTEST_SKIP() << "ImageMagick convert is not installed";
        ASSERT_TRUE(magick.waitForFinished(60000));
        ASSERT_EQ(magick.exitCode(), 0) << magick.readAllStandardError().toStdString();
        Reference theirs;
        ASSERT_TRUE(readPpm16(out, theirs));
        ASSERT_EQ(QSize(theirs.width, theirs.height), QSize(w, h));
        const QImage ours = render(src, zoom, QPointF(0, 0), QSize(w, h), c.filter);
        // ImageMagick renormalises over the taps inside the picture where we
        // repeat the edge pixels; that shows as far in as the widest kernel reaches.
        const Stats s = compare(ours, theirs, zoom > 1.0 ? 6 : 3);
        // Keys such as mae_40 and worst_200 go into the test report for tracking.
        RecordProperty(std::string("mae_") + std::to_string(int(zoom * 100)), std::to_string(s.mae));
        RecordProperty(std::string("worst_") + std::to_string(int(zoom * 100)), std::to_string(s.worstInside));
        // Rounding to 8 bits alone gives a mean error of 1/4.
        EXPECT_LT(s.mae, 0.3);
        EXPECT_LT(s.worstInside, 0.6);
    }
}

// Not parameterised on the kernels: each test switches between them itself.
class ResampleKernels : public ::testing::TestWithParam<FilterCase> {};

std::string filterName(const ::testing::TestParamInfo<FilterCase>& info)
{
    return ResampleFilterName(info.param.filter);
}

INSTANTIATE_TEST_SUITE_P(All, ResampleKernels, ::testing::ValuesIn(kFilters), filterName);

TEST_P(ResampleKernels, PortableMatchSimdExactly)
{
    const ResampleFilter f = GetParam().filter;
    const Bitmap opaque = photo(150, 90);
    const Bitmap alpha = noise(150, 90, true, 3);
    // The source bitmaps are built before this check, and the check also leaves the SIMD kernels
    // selected.
    if (!SetResamplerSimd(true))
        GTEST_SKIP() << "no SIMD kernels on this machine";
    for (double zoom : {0.1, 0.32, 0.5, 0.9, 1.6, 5.0})
        for (const Bitmap* src : {&opaque, &alpha}) {
            SCOPED_TRACE(::testing::Message() << "zoom " << zoom << " alpha " << src->hasAlpha());
            const QSize target(int(150 * zoom) + 5, int(90 * zoom) + 5);
            // Selected again on each pass, and restored after the portable render, so every pass
            // starts in the same state and later tests run with SIMD.
            SetResamplerSimd(true);
            const QImage simd = render(*src, zoom, QPointF(1.3, 2.2), target, f);
            SetResamplerSimd(false);
            const QImage portable = render(*src, zoom, QPointF(1.3, 2.2), target, f);
            SetResamplerSimd(true);
            EXPECT_TRUE(simd == portable);
        }
}

TEST(Resample, FilterFamiliesAgree)
{
    const Bitmap src = noise(40, 30, true, 17);
    for (double zoom : {0.45, 3.5}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
        const QSize target(int(40 * zoom) + 2, int(30 * zoom) + 2);
        const QPointF origin(0.7, 0.2);
        const QImage tri = render(src, zoom, origin, target, ResampleFilter::Triangle);
        // The triangle, linear and bilinear names must give the same image.
        EXPECT_TRUE(tri == render(src, zoom, origin, target, ResampleFilter::Linear));
        EXPECT_TRUE(tri == render(src, zoom, origin, target, ResampleFilter::Bilinear));
        EXPECT_TRUE(render(src, zoom, origin, target, ResampleFilter::None) ==
                    render(src, zoom, origin, target, ResampleFilter::Nearest));
        // Fast linear averages areas when shrinking and interpolates when enlarging.
        EXPECT_EQ(render(src, zoom, origin, target, ResampleFilter::FastLinear) == tri, zoom > 1.0);
    }
}

TEST(Resample, NearestAtHugeZoomRepeatsSourcePixels)
{
    const Bitmap src = noise(20, 12, false, 23);
    const QPointF origin(-300.25, -100.75);
    const QImage out = render(src, 32.0, origin, QSize(333, 250), ResampleFilter::Nearest);
    int wrong = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // The nearest source pixel is the one under the target pixel's centre. Here x maps to
            // source columns 9..19 and y to rows 3..10, so the whole target lies inside the 20x12
            // opaque source.
            const int sx = int(std::floor((x + 0.5 - origin.x()) / 32.0));
            const int sy = int(std::floor((y + 0.5 - origin.y()) / 32.0));
            const uint32_t want = sx < 20 && sy < 12 ? src.pixel(sx, sy) : 0u;
            wrong += at(out, x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(Resample, UnusableRequestsGiveTransparentOrEmptyImages)
{
    const Bitmap src = noise(10, 10, false, 1);
    const Bitmap empty;
    struct Case { const Bitmap* src; double zoom; QSize target; bool nullImage; };
    const Case cases[] = {
        {&src, 1.0, QSize(0, 10), true},
        {&src, 1.0, QSize(-5, -5), true},
        {nullptr, 1.0, QSize(8, 8), false},
        {&empty, 1.0, QSize(8, 8), false},
        {&src, 0.0, QSize(8, 8), false},
        {&src, -2.0, QSize(8, 8), false},
        {&src, std::nan(""), QSize(8, 8), false},
        {&src, 1e-9, QSize(8, 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << " target " << c.target.width());
        // Pre-filled red in another format, so the test can see that the renderer replaces it.
        QImage out(3, 3, QImage::Format_RGB32);
        out.fill(Qt::red);
        RenderRequest r;
        r.src = c.src;
        r.zoom = c.zoom;
        r.target = c.target;
        r.filter = ResampleFilter::Lanczos3;
        RenderVisible(r, out);
        // A non-positive target must yield a null image. Every other unusable input must yield a
        // fully transparent image of the target size.
        EXPECT_EQ(out.isNull(), c.nullImage);
        if (!c.nullImage) {
            ASSERT_EQ(out.size(), c.target);
            // An empty rectangle makes opaqueOutside count every nonzero pixel.
            EXPECT_EQ(opaqueOutside(out, QRect()), 0);
        }
    }
}

TEST(Resample, SharedOutputImageIsNotOverwritten)
{
    const Bitmap src = noise(16, 16, false, 4);
    QImage out(16, 16, QImage::Format_ARGB32_Premultiplied);
    out.fill(0xff123456u);
    // `kept` shares out's pixel data, so the renderer must detach before writing instead of
    // painting into the shared buffer.
    const QImage kept = out;
    RenderRequest r;
    r.src = &src;
    r.zoom = 1.0;
    r.target = QSize(16, 16);
    RenderVisible(r, out);
    EXPECT_EQ(at(kept, 5, 5), 0xff123456u);
    EXPECT_EQ(at(out, 5, 5), src.pixel(5, 5));
    // An unshared buffer of the right size is reused.
    const uchar* before = out.constBits();
    r.zoom = 0.5;
    RenderVisible(r, out);
    EXPECT_EQ(out.constBits(), before);
}

TEST(Resample, StoredOrdinalsMapToFilters)
{
    EXPECT_EQ(ResampleFilterFromOrdinal(0), ResampleFilter::None);
    EXPECT_EQ(ResampleFilterFromOrdinal(5), ResampleFilter::Lanczos3);
    EXPECT_EQ(ResampleFilterFromOrdinal(9), ResampleFilter::FastLinear);
    EXPECT_EQ(ResampleFilterFromOrdinal(11), ResampleFilter::Bicubic);
    // Ordinals outside 0..11, such as 12 or -1, return the fallback passed in.
    EXPECT_EQ(ResampleFilterFromOrdinal(12, ResampleFilter::Nearest), ResampleFilter::Nearest);
    EXPECT_EQ(ResampleFilterFromOrdinal(-1, ResampleFilter::Mitchell), ResampleFilter::Mitchell);
    // Each filter cast to its integer must map back to itself, so the enumerator values must match
    // the stored ordinals.
    for (const FilterCase& c : kFilters)
        EXPECT_EQ(ResampleFilterFromOrdinal(int(c.filter)), c.filter);
}

} // namespace
