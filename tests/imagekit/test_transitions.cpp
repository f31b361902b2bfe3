// The transition effects: names, the exact endpoints, that all effects are
// different and really transition, where named effects put each picture, the
// random pick, and the reuse of the output frame.
#include "imagekit/view/Transitions.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tr = imagekit::transitions;

namespace {

// Background colour handed to every Render call. The fade and Bg placement checks compare against
// it only after store has put it into the frame's format.
const QColor kBackground(20, 90, 160);
// Every format-sensitive test repeats over these two 32-bit formats: one with premultiplied alpha,
// and one whose top byte is padding.
constexpr QImage::Format kFormats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32};

// Gives the 32-bit word a straight-alpha colour takes once stored in format. For
// ARGB32_Premultiplied it is premultiplied, so qRgba(200, 100, 0, 128) becomes about (100, 50, 0,
// 128). For RGB32 the top byte is forced to 0xff, keeping the pad byte opaque.
QRgb store(QRgb c, QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied ? qPremultiply(c) : (c | 0xff000000u);
}

// Gradients, with a half-transparent corner where the format has alpha.
QImage makeFrom(int w, int h, QImage::Format format)
{
    // Writes whole 32-bit words per row through scanLine, which both formats in kFormats allow.
    // Each value goes through store, so every word is valid for its format.
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Only the top-left quarter is translucent. At 64x48 that is x < 16 and y < 12, with
            // alpha rising 120..135 along x. For RGB32, store overwrites this alpha with 255.
            const int alpha = x < w / 4 && y < h / 4 ? 120 + x : 255;
            // Red runs 0..255 across and green 0..255 down: at width 64, x = 63 gives 63 * 255 /
            // 63 = 255. std::max(1, w - 1) keeps a picture one pixel wide or high from dividing by
            // zero.
            row[x] = store(qRgba(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 60, alpha), format);
        }
    }
    return img;
}

// Checks and diagonals, nothing like makeFrom anywhere.
QImage makeTo(int w, int h, QImage::Format format)
{
    // Unlike makeFrom, alpha varies over the whole picture: 255 - (x % 5) * 10 cycles through 255,
    // 245, 235, 225, 215. Premultiplied versions of the new picture are therefore translucent
    // almost everywhere.
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = store(qRgba((x / 8 + y / 8) % 2 ? 230 : 15, (x * 7 + y * 3) % 256, 200 - (x + y) % 90,
                                 255 - (x % 5) * 10),
                           format);
    }
    return img;
}

// Flattens an image into width * 4 bytes per row, leaving out any padding after a scanline. Whole
// frames can then be concatenated into map keys. It relies on 4 bytes per pixel, as both formats
// here have.
std::string bytes(const QImage& img)
{
    std::string s;
    for (int y = 0; y < img.height(); ++y)
        s.append(reinterpret_cast<const char*>(img.constScanLine(y)), size_t(img.width()) * 4);
    return s;
}

::testing::AssertionResult samePixels(const QImage& a, const QImage& b)
{
    // Images of different size or format never match, so a frame in the wrong format fails even if
    // its words agree.
    if (a.size() != b.size() || a.format() != b.format())
        return ::testing::AssertionFailure() << "size or format differs";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // Compares raw stored words rather than pixel(), so premultiplied values and the RGB32
            // pad byte must agree exactly. Only the first differing pixel is reported, in hex.
            const QRgb pa = reinterpret_cast<const QRgb*>(a.constScanLine(y))[x];
            const QRgb pb = reinterpret_cast<const QRgb*>(b.constScanLine(y))[x];
            if (pa != pb)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << "): " << std::hex << pa << " != " << pb;
        }
    return ::testing::AssertionSuccess();
}

// Starts from a null output each time, so Render has to allocate the frame itself.
// FramesIgnoreThePreviousOutput passes a prefilled one instead.
QImage render(int effect, double t, const QImage& from, const QImage& to)
{
    QImage out;
    tr::Render(effect, t, from, to, kBackground, out);
    return out;
}

// Finds an effect by its exact display name within the random range. An unknown name records a
// non-fatal failure and returns 0, so the loop carries on with the remaining cases.
int effectNamed(const char* name)
{
    for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e)
        if (tr::Name(e) == QLatin1String(name))
            return e;
    ADD_FAILURE() << "no effect named " << name;
    return 0;
}

// Effect number followed by its name, for failure messages and traces.
std::string label(int effect)
{
    return std::to_string(effect) + " " + tr::Name(effect).toStdString();
}

} // namespace

TEST(Transitions, NamesAreUniqueTitleCaseAndBounded)
{
    // Fixed names for the effects other tests refer to. Empty names must come back for numbers
    // just outside the range on both sides.
    EXPECT_EQ(tr::Name(tr::kNone), "None");
    EXPECT_TRUE(tr::Name(tr::kFadeOutIn).contains("Fade"));
    EXPECT_EQ(tr::Name(tr::kSlideInFromLeft), "Slide In from Left");
    EXPECT_EQ(tr::Name(tr::kSlideInFromRight), "Slide In from Right");
    EXPECT_TRUE(tr::Name(-1).isEmpty());
    EXPECT_TRUE(tr::Name(tr::kLastRandom + 1).isEmpty());
    // Lowercase words allowed inside names. Any other word must start with an uppercase letter, a
    // digit or '(', as in "(Accelerating)".
    const std::set<QString> small = {"to", "then", "from", "and", "on"};
    std::set<QString> seen;
    for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e) {
        const QString name = tr::Name(e);
        ASSERT_FALSE(name.isEmpty()) << e;
        // std::set::insert returns false for a name already seen, which flags the duplicate.
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << label(e);
        for (const QString& word : name.split(' ')) {
            // split yields an empty word for a leading, trailing or doubled space. Its null QChar
            // fails every check below, so stray spaces are caught.
            const QChar first = word.isEmpty() ? QChar() : word[0];
            EXPECT_TRUE(small.count(word) || first.isUpper() || first.isDigit() || first == '(')
                << "word '" << word.toStdString() << "' in " << label(e);
        }
    }
}

// For every effect the first frame is the old picture and the last the new
// one, bit for bit, at any size.
TEST(Transitions, EndpointsAreExactForEverySizeAndFormat)
{
    // The 1x1, 2x2 and 3-pixel strips exercise integer halves, divisions and rounding that a 64x48
    // picture would hide.
    const QSize sizes[] = {{64, 48}, {1, 1}, {3, 200}, {200, 3}, {2, 2}};
    for (QImage::Format format : kFormats) {
        for (QSize size : sizes) {
            const QImage from = makeFrom(size.width(), size.height(), format);
            const QImage to = makeTo(size.width(), size.height(), format);
            for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e) {
                SCOPED_TRACE(label(e) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
                // Progress at or below 0, including -infinity, must clamp to the old picture bit
                // for bit.
                for (double t : {0.0, -0.5, -std::numeric_limits<double>::infinity()})
                    ASSERT_TRUE(samePixels(render(e, t, from, to), from)) << "t=" << t;
                // Progress at or above 1, including +infinity, must give exactly the new picture.
                for (double t : {1.0, 1.5, std::numeric_limits<double>::infinity()})
                    ASSERT_TRUE(samePixels(render(e, t, from, to), to)) << "t=" << t;
                // Frames in between must not crash or run off the picture at odd sizes.
                for (double t : {0.01, 0.3, 0.5, 0.77, 0.999})
                    ASSERT_EQ(render(e, t, from, to).size(), size);
            }
        }
    }
}

TEST(Transitions, EffectsOutsideTheRangeShowTheNewPicture)
{
    const QImage from = makeFrom(64, 48, QImage::Format_RGB32), to = makeTo(64, 48, QImage::Format_RGB32);
    // kNone, negative numbers and numbers above kLastRandom show the new picture at every t, even
    // at 0. Effects inside the range show the old one at 0.
    for (int e : {tr::kNone, -3, tr::kLastRandom + 1, 248, 1000})
        for (double t : {0.0, 0.4, 1.0})
            EXPECT_TRUE(samePixels(render(e, t, from, to), to)) << e << " at " << t;
}

// Two frames of each effect: no two effects show the same pair, and each
// frame is neither the old nor the new picture.
TEST(Transitions, AllEffectsAreDistinctAndTransition)
{
    // Premultiplied inputs, so translucent pixels take part in both comparisons and the key.
    const QImage from = makeFrom(64, 48, QImage::Format_ARGB32_Premultiplied);
    const QImage to = makeTo(64, 48, QImage::Format_ARGB32_Premultiplied);
    std::map<std::string, int> frames;
    for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e) {
        std::string key;
        // Two points in time: effects that agree at one progress still get different keys if they
        // differ at the other.
        for (double t : {0.3, 0.65}) {
            const QImage frame = render(e, t, from, to);
            EXPECT_FALSE(samePixels(frame, from)) << label(e) << " shows the old picture at " << t;
            EXPECT_FALSE(samePixels(frame, to)) << label(e) << " shows the new picture at " << t;
            // Concatenating the bytes of both frames makes a key that collides only when both
            // frames are identical.
            key += bytes(frame);
        }
        // emplace leaves the map unchanged on a repeated key and returns the existing entry, whose
        // effect number names the look-alike.
        const auto [it, inserted] = frames.emplace(key, e);
        EXPECT_TRUE(inserted) << label(e) << " looks the same as " << label(it->second);
    }
}

TEST(Transitions, FadeOutThenInPassesThroughTheBackground)
{
    for (QImage::Format format : kFormats) {
        const QImage from = makeFrom(64, 48, format), to = makeTo(64, 48, format);
        // Background in the frame's own storage, because the frame's pixel() values are compared
        // with it directly.
        const QRgb bg = store(kBackground.rgba(), format);
        // The fade runs in two linear halves: old picture to background over 0..0.5, then
        // background to new picture over 0.5..1. At 0.25 each byte therefore lies midway between
        // old and background, and at 0.75 midway between background and new.
        const QImage middle = render(tr::kFadeOutIn, 0.5, from, to);
        const QImage quarter = render(tr::kFadeOutIn, 0.25, from, to);
        const QImage threeQuarters = render(tr::kFadeOutIn, 0.75, from, to);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Lets each of the four bytes, alpha included, be off by 1 to absorb rounding in
                // the blend.
                auto near = [](QRgb a, QRgb b) {
                    for (int shift : {0, 8, 16, 24})
                        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 1)
                            return false;
                    return true;
                };
                // Byte-wise average, truncated: 201 and 100 give 150.
                auto half = [](QRgb a, QRgb b) {
                    QRgb m = 0;
                    for (int shift : {0, 8, 16, 24})
                        m |= QRgb(((a >> shift & 0xff) + (b >> shift & 0xff)) / 2) << shift;
                    return m;
                };
                ASSERT_TRUE(near(middle.pixel(x, y), bg)) << x << "," << y;
                ASSERT_TRUE(near(quarter.pixel(x, y), half(from.pixel(x, y), bg))) << x << "," << y;
                ASSERT_TRUE(near(threeQuarters.pixel(x, y), half(to.pixel(x, y), bg))) << x << "," << y;
            }
    }
}

// Where a named effect puts the pictures: catches swapped directions,
// mirrored sweeps and offsets of the wrong sign.
TEST(Transitions, NamedEffectsPlaceThePictures)
{
    // Which picture an expected pixel comes from. Bg means the background colour and ignores
    // sourceAt.
    enum Source { From, To, Bg };
    struct Case {
        const char* name;
        double t;
        // at is the point read in the 64x48 frame. sourceAt is the point in the source picture
        // whose stored word must appear there.
        QPoint at;
        Source source;
        QPoint sourceAt;
    };
    // The offsets follow from half progress on 64x48. Slide In from Left shows to(34, 24) at (2,
    // 24), so the new picture sits 32 pixels (half the width) left of its place, and Push from Top
    // Left shifts by (32, 24). At 0.25 the clock wipes have turned a quarter from 12, so (48, 10)
    // is new clockwise and (16, 10) is new counter-clockwise. At 0.5 the accelerating wipe's edge
    // is still left of x = 20, while the decelerating one is already past x = 40.
    const Case cases[] = {
        {"Cross Dissolve", 0.001, {5, 5}, From, {5, 5}},
        {"Wipe Left to Right", 0.5, {2, 24}, To, {2, 24}},
        {"Wipe Left to Right", 0.5, {61, 24}, From, {61, 24}},
        {"Wipe Right to Left", 0.5, {61, 24}, To, {61, 24}},
        {"Wipe Top to Bottom", 0.5, {32, 2}, To, {32, 2}},
        {"Wipe Top to Bottom", 0.5, {32, 45}, From, {32, 45}},
        {"Wipe Bottom Right to Top Left", 0.5, {62, 46}, To, {62, 46}},
        {"Wipe Bottom Right to Top Left", 0.5, {1, 1}, From, {1, 1}},
        {"Wipe Left to Right (Accelerating)", 0.5, {20, 24}, From, {20, 24}},
        {"Wipe Left to Right (Decelerating)", 0.5, {40, 24}, To, {40, 24}},
        {"Slide In from Left", 0.5, {2, 24}, To, {34, 24}},
        {"Slide In from Left", 0.5, {40, 24}, From, {40, 24}},
        {"Slide In from Bottom", 0.5, {10, 30}, To, {10, 6}},
        {"Slide Out to Right", 0.5, {40, 24}, From, {8, 24}},
        {"Slide Out to Right", 0.5, {2, 24}, To, {2, 24}},
        {"Push from Top", 0.5, {10, 2}, To, {10, 26}},
        {"Push from Top", 0.5, {10, 30}, From, {10, 6}},
        {"Push from Top Left", 0.5, {40, 5}, Bg, {}},
        {"Push from Top Left", 0.5, {40, 30}, From, {8, 6}},
        {"Split Open Left and Right", 0.5, {32, 24}, To, {32, 24}},
        {"Split Open Left and Right", 0.5, {1, 24}, From, {1, 24}},
        {"Split Close from Top and Bottom", 0.5, {32, 1}, To, {32, 1}},
        {"Barn Doors Open Left and Right", 0.5, {5, 24}, From, {21, 24}},
        {"Barn Doors Open Left and Right", 0.5, {32, 24}, To, {32, 24}},
        {"Circle Out", 0.5, {32, 24}, To, {32, 24}},
        {"Circle Out", 0.5, {0, 0}, From, {0, 0}},
        {"Circle In", 0.5, {32, 24}, From, {32, 24}},
        {"Circle In", 0.5, {0, 0}, To, {0, 0}},
        {"Circle from Bottom Right", 0.3, {63, 47}, To, {63, 47}},
        {"Circle from Bottom Right", 0.3, {0, 0}, From, {0, 0}},
        {"Clock Wipe Clockwise from 12", 0.25, {48, 10}, To, {48, 10}},
        {"Clock Wipe Clockwise from 12", 0.25, {16, 10}, From, {16, 10}},
        {"Clock Wipe Counter-Clockwise from 12", 0.25, {16, 10}, To, {16, 10}},
        {"Clock Wipe Counter-Clockwise from 12", 0.25, {48, 10}, From, {48, 10}},
        {"Fan from Top Left Corner", 0.5, {60, 3}, To, {60, 3}},
        {"Fan from Top Left Corner", 0.5, {3, 45}, From, {3, 45}},
        {"Zoom Out to Top Left", 0.9, {60, 44}, To, {60, 44}},
        {"Flip Over Horizontally", 0.5, {1, 24}, Bg, {}},
        {"Swing Open on Left Hinge", 0.5, {62, 24}, To, {62, 24}},
        {"Cube Turn Left", 0.5, {1, 1}, Bg, {}},
    };
    for (QImage::Format format : kFormats) {
        const QImage from = makeFrom(64, 48, format), to = makeTo(64, 48, format);
        for (const Case& c : cases) {
            const int e = effectNamed(c.name);
            const QImage frame = render(e, c.t, from, to);
            // Sources are read from pictures in the same format, and Bg goes through store, so the
            // expected word is in the frame's own storage.
            const QRgb expected = c.source == Bg  ? store(kBackground.rgba(), format)
                                  : c.source == To ? to.pixel(c.sourceAt)
                                                   : from.pixel(c.sourceAt);
            // Exact equality, with no tolerance for blending at the sampled points.
            EXPECT_EQ(frame.pixel(c.at), expected) << c.name << " at t=" << c.t << " (" << c.at.x() << ","
                                                   << c.at.y() << ")";
        }
    }
}

// A frame depends on nothing but its inputs: not on what the output held
// before, and the same progress gives the same frame again.
TEST(Transitions, FramesIgnoreThePreviousOutput)
{
    // A render into a prefilled frame of the right size and format must equal a render into a null
    // one. Every pixel must be written, and nothing may carry over from the earlier contents.
    const QImage from = makeFrom(64, 48, QImage::Format_ARGB32_Premultiplied);
    const QImage to = makeTo(64, 48, QImage::Format_ARGB32_Premultiplied);
    for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e) {
        for (double t : {0.1, 0.25, 0.55, 0.9}) {
            const QImage fresh = render(e, t, from, to);
            QImage reused(64, 48, QImage::Format_ARGB32_Premultiplied);
            // Opaque magenta, which neither picture nor the background contains. Any pixel an
            // effect left unwritten would keep it.
            reused.fill(0xffff00ffu);
            tr::Render(e, t, from, to, kBackground, reused);
            EXPECT_TRUE(samePixels(reused, fresh)) << label(e) << " at " << t;
        }
    }
}

// RGB32 frames keep their pad byte opaque; premultiplied frames stay valid
// (no channel above alpha) through every effect.
TEST(Transitions, IntermediateFramesStayValidInTheirFormat)
{
    for (QImage::Format format : kFormats) {
        const QImage from = makeFrom(40, 30, format), to = makeTo(40, 30, format);
        for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e) {
            for (double t : {0.25, 0.5, 0.8}) {
                const QImage frame = render(e, t, from, to);
                ASSERT_EQ(frame.format(), format);
                for (int y = 0; y < frame.height(); ++y)
                    for (int x = 0; x < frame.width(); ++x) {
                        const QRgb p = reinterpret_cast<const QRgb*>(frame.constScanLine(y))[x];
                        // RGB32 words must keep 255 in the top byte. Premultiplied words must have
                        // no colour channel above alpha, which is what makes them valid
                        // premultiplied values.
                        if (format == QImage::Format_RGB32)
                            ASSERT_EQ(qAlpha(p), 255) << label(e) << " at " << t;
                        else
                            ASSERT_TRUE(qRed(p) <= qAlpha(p) && qGreen(p) <= qAlpha(p) && qBlue(p) <= qAlpha(p))
                                << label(e) << " at " << t << " pixel " << std::hex << p;
                    }
            }
        }
    }
}

TEST(Transitions, OutputFrameIsReusedOrReallocated)
{
    const QImage from = makeFrom(64, 48, QImage::Format_RGB32), to = makeTo(64, 48, QImage::Format_RGB32);
    // Preallocated with the size and format of the inputs, the case in which Render can write in
    // place.
    QImage out(64, 48, QImage::Format_RGB32);
    // constBits does not detach, so this pointer identifies the buffer for the comparisons below.
    const uchar* data = out.constBits();
    // A spread of effect numbers across the range. Each renders twice into the same frame and must
    // leave the buffer where it was.
    for (int e : {1, 4, 30, 150, 200, 219, 240}) {
        tr::Render(e, 0.4, from, to, kBackground, out);
        tr::Render(e, 0.6, from, to, kBackground, out);
        EXPECT_EQ(out.constBits(), data) << label(e);
    }
    // A frame of another size or format is replaced by one that fits.
    QImage wrong(10, 10, QImage::Format_ARGB32_Premultiplied);
    // The mismatched output is replaced by a frame sized and formatted like the inputs, here 64x48
    // RGB32.
    tr::Render(5, 0.5, from, to, kBackground, wrong);
    EXPECT_EQ(wrong.size(), QSize(64, 48));
    EXPECT_EQ(wrong.format(), QImage::Format_RGB32);
}

TEST(Transitions, ContractBreachesStillGiveAFrame)
{
    // Other formats go through premultiplied ARGB and come back in their own.
    const QImage from = makeFrom(20, 10, QImage::Format_RGB32).convertToFormat(QImage::Format_RGB888);
    const QImage to = makeTo(20, 10, QImage::Format_RGB32).convertToFormat(QImage::Format_RGB888);
    // QImage's operator== compares size, format and pixels, so the endpoints must come back
    // exactly as the RGB888 inputs.
    EXPECT_EQ(render(5, 0.0, from, to), from);
    EXPECT_EQ(render(5, 1.0, from, to), to);
    const QImage middle = render(5, 0.5, from, to);
    EXPECT_EQ(middle.format(), QImage::Format_RGB888);
    // At half progress on this 20-pixel-wide picture, effect 5 shows the new picture at x = 1 and
    // the old one at x = 18.
    EXPECT_EQ(middle.pixel(1, 5), to.pixel(1, 5));
    EXPECT_EQ(middle.pixel(18, 5), from.pixel(18, 5));
    // Pictures of different sizes: the new one.
    const QImage small = makeFrom(8, 8, QImage::Format_RGB32), big = makeTo(16, 8, QImage::Format_RGB32);
    // Pictures of different sizes give the new picture even halfway through. Two null pictures
    // give a null frame.
    EXPECT_TRUE(samePixels(render(1, 0.5, small, big), big));
    EXPECT_TRUE(render(1, 0.5, QImage(), QImage()).isNull());
}

TEST(Transitions, PickRandomSkipsNoneAndMissingNumbers)
{
    // script is the sequence of values next returns, with the last value repeated once it runs
    // out. expected is the effect picked, and draws is how many times next was called.
    struct Case {
        std::vector<int> script;
        int expected;
        size_t draws;
    };
    // Reading the cases: 0, 241, 248 and 244 are redrawn, while 5, 7, 240, 1 and 120 are accepted
    // as soon as they come. In the last case seven zeros and 244 are redrawn before 120 is
    // accepted on the ninth draw, so the trailing 3 is never reached.
    const Case cases[] = {
        {{5}, 5, 1},
        {{0, 7}, 7, 2},
        {{241, 248, 0, 240}, 240, 4},
        {{248, 1}, 1, 2},
        {{0, 0, 0, 0, 0, 0, 0, 244, 120, 3}, 120, 9},
    };
    for (const Case& c : cases) {
        size_t i = 0;
        const int picked = tr::PickRandom([&](int n) {
            // PickRandom asks next for a value below 249 on every draw.
            EXPECT_EQ(n, 249);
            // std::min pins the index on the last entry once i passes the end, while i itself
            // still counts every call.
            return c.script[std::min(i++, c.script.size() - 1)];
        });
        EXPECT_EQ(picked, c.expected);
        EXPECT_EQ(i, c.draws);
    }
}

TEST(Transitions, PickRandomCoversEveryEffectOnce)
{
    // Walking next() through all its values picks each effect exactly once.
    int value = 0;
    // The counter keeps rising across calls, so successive picks walk through next's values in
    // turn, redrawn ones included.
    auto sweep = [&](int n) { return value++ % n; };
    // Indexed directly by effect number, hence kLastRandom + 1 entries.
    std::vector<int> counts(tr::kLastRandom + 1);
    // kLastRandom picks in all. The loop below expects each effect in the range exactly once.
    for (int i = 0; i < tr::kLastRandom; ++i) {
        const int e = tr::PickRandom(sweep);
        ASSERT_GE(e, tr::kFirstRandom);
        ASSERT_LE(e, tr::kLastRandom);
        ++counts[size_t(e)];
    }
    for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e)
        EXPECT_EQ(counts[size_t(e)], 1) << e;
}

TEST(Transitions, PickRandomIsUniformWithARealGenerator)
{
    // Fixed seed, so the counts and the outcome are the same on every run.
    std::mt19937 rng(1234);
    auto next = [&](int n) { return int(rng() % uint32_t(n)); };
    // 256 slots, enough for any effect number before the range assert below rejects it.
    std::vector<int> counts(256);
    const int draws = 240 * 400;
    for (int i = 0; i < draws; ++i) {
        const int e = tr::PickRandom(next);
        ASSERT_TRUE(e >= tr::kFirstRandom && e <= tr::kLastRandom) << e;
        ++counts[size_t(e)];
    }
    // 400 expected per effect, standard deviation 20.
    for (int e = tr::kFirstRandom; e <= tr::kLastRandom; ++e) {
        // 300 and 500 are 400 minus and plus 100, five standard deviations of 20. A fair pick
        // almost never fails, but an effect missing or taking a double share is caught.
        EXPECT_GT(counts[size_t(e)], 300) << e;
        EXPECT_LT(counts[size_t(e)], 500) << e;
    }
}

TEST(Transitions, PickRandomWithAStuckGeneratorStillReturns)
{
    // The cases above show that 0 is redrawn. A generator stuck at 0 therefore checks that
    // PickRandom stops redrawing at some point and still returns an effect in range.
    const int e = tr::PickRandom([](int) { return 0; });
    EXPECT_TRUE(e >= tr::kFirstRandom && e <= tr::kLastRandom);
}
