/*
 * Renders one frame of a picture-to-picture transition into the caller's image, choosing the
 * effect by its number in a table built once on first use. Render handles the plain frames itself:
 * an unknown effect, mismatched inputs, or progress at or past either end. It routes other pixel
 * formats through premultiplied ARGB and renders into a separate image when the output is also an
 * input. It then wraps the three images in a Frame and passes the eased progress to one drawing
 * routine per family. Most routines write 32-bit pixels straight through row pointers, building
 * rows from spans of the new picture over the old or blending pixel by pixel. Shapes, sweeps and
 * scaled pictures are painted with QPainter onto the same output, and the random orders use fixed
 * seeds, so the same arguments give the same frame.
 */
#include "Transitions.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRect>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace imagekit::transitions {

namespace {

// ---------------------------------------------------------------------------
// The catalogue: every effect number with its family, parameters and name.

enum class Ease : uint8_t { Linear, In, Out, InOut };

// One family per drawing routine; renderEffect switches over each value, and the Effect fields a
// and b mean something different in each family.
enum class Kind : uint8_t {
    None, Dissolve, FadeOut, FadeIn, FadeOutIn,
    Wipe, SlideIn, SlideOut, Push,
    Split, Doors, FourDoors,
    Blinds, SplitBlinds, DiagonalBlinds, Checkerboard,
    RandomBlocks, RandomBars, PixelDissolve, Comb,
    Shape, CornerCircle, ManyCircles,
    Clock, Wedge, EdgeFan, CornerFan, Pinwheel, BlockOrder,
    Zoom, Rotate, Flip, Swing, Cube,
    Stretch, CentreStretch, Pixelate,
};

// One catalogue entry. renderEffect applies ease to the raw progress before the family routine
// sees it; entries added without an ease stay linear.
struct Effect {
    Kind kind = Kind::None;
    int a = 0;  // direction, side, corner or variant of the family
    int b = 0;  // second parameter: soft edge, slat count, in/out, ...
    Ease ease = Ease::Linear;
};

// names[i] labels effects[i]; add in buildCatalogue appends to both vectors together, so one
// effect number indexes either.
struct Catalogue {
    std::vector<Effect> effects;  // indexed by effect number, 0 is "none"
    std::vector<QString> names;
};

// Directions of motion for the wipes, slides and pushes.
struct Direction {
    // x and y are the signs of motion along each axis: +1 right or down, -1 left or up, 0 none.
    // from and to name the sides the motion leaves and reaches, and only labels use them.
    int x, y;
    const char* from;
    const char* to;
};
// The index into this table is stored as Effect::a for wipes, slides and pushes, with the four
// straight directions before the four diagonals; reordering it renumbers effects.
constexpr Direction kDirections[8] = {
    {1, 0, "Left", "Right"},          {-1, 0, "Right", "Left"},
    {0, 1, "Top", "Bottom"},          {0, -1, "Bottom", "Top"},
    {1, 1, "Top Left", "Bottom Right"}, {-1, 1, "Top Right", "Bottom Left"},
    {1, -1, "Bottom Left", "Top Right"}, {-1, -1, "Bottom Right", "Top Left"},
};

struct Speed {
    Ease ease;
    const char* suffix;
};
// The three speeds are added in this order within each direction, so the hard wipe for direction d
// and speed s is effect 5 + 3 * d + s; Wipe Top to Bottom (Decelerating) is 5 + 6 + 2 = 13.
constexpr Speed kSpeeds[3] = {
    {Ease::Linear, ""}, {Ease::In, " (Accelerating)"}, {Ease::Out, " (Decelerating)"}};

constexpr const char* kSides[4] = {"Left", "Right", "Top", "Bottom"};
constexpr const char* kCorners[4] = {"Top Left", "Top Right", "Bottom Right", "Bottom Left"};
constexpr const char* kShapes[6] = {"Circle", "Ellipse", "Diamond", "Box", "Plus", "Star"};

// The values follow the order of kSides, so an index into that table compares directly against
// these names in stretch and swing.
enum Side { Left, Right, Top, Bottom };

// Each add appends one effect, so the order of the calls fixes every effect number and inserting
// or moving a call shifts all later numbers. Index 0 is None, the plain dissolves and fades take 1
// to 4, and the two pixelate entries close the list at 239 and 240.
Catalogue buildCatalogue()
{
    Catalogue c;
    auto add = [&c](const std::string& name, Kind kind, int a = 0, int b = 0, Ease ease = Ease::Linear) {
        c.effects.push_back({kind, a, b, ease});
        c.names.push_back(QString::fromStdString(name));
    };
    add("None", Kind::None);
    add("Cross Dissolve", Kind::Dissolve);
    add("Fade Out", Kind::FadeOut);
    add("Fade In", Kind::FadeIn);
    add("Fade Out then In", Kind::FadeOutIn);
    for (int d = 0; d < 8; ++d)
        for (const Speed& sp : kSpeeds)
            add(std::string("Wipe ") + kDirections[d].from + " to " + kDirections[d].to + sp.suffix, Kind::Wipe, d, 0,
                sp.ease);
    // Soft wipes carry b = 1 and stay linear; they take effects 29 to 36.
    for (int d = 0; d < 8; ++d)
        add(std::string("Soft Wipe ") + kDirections[d].from + " to " + kDirections[d].to, Kind::Wipe, d, 1);
    for (int d = 0; d < 8; ++d)
        for (const Speed& sp : kSpeeds)
            add(std::string("Slide In from ") + kDirections[d].from + sp.suffix, Kind::SlideIn, d, 0, sp.ease);
    for (int d = 0; d < 8; ++d)
        for (const Speed& sp : kSpeeds)
            add(std::string("Slide Out to ") + kDirections[d].to + sp.suffix, Kind::SlideOut, d, 0, sp.ease);
    for (int d = 0; d < 8; ++d)
        for (const Speed& sp : kSpeeds)
            add(std::string("Push from ") + kDirections[d].from + sp.suffix, Kind::Push, d, 0, sp.ease);

    // Split and doors: 0 open sideways, 1 open up and down, 2 close from the sides, 3 close from top and bottom.
    add("Split Open Left and Right", Kind::Split, 0);
    add("Split Open Up and Down", Kind::Split, 1);
    add("Split Close from Left and Right", Kind::Split, 2);
    add("Split Close from Top and Bottom", Kind::Split, 3);
    add("Barn Doors Open Left and Right", Kind::Doors, 0);
    add("Barn Doors Open Up and Down", Kind::Doors, 1);
    add("Barn Doors Close from Left and Right", Kind::Doors, 2);
    add("Barn Doors Close from Top and Bottom", Kind::Doors, 3);
    add("Four Doors Open", Kind::FourDoors, 0);
    add("Four Doors Close", Kind::FourDoors, 1);

    // a is 0 for horizontal slats and 1 for vertical ones; b is the number of slats.
    for (int vertical = 0; vertical < 2; ++vertical)
        for (int slats : {4, 8, 16})
            add(std::string(vertical ? "Vertical" : "Horizontal") + " Blinds (" + std::to_string(slats) + " Slats)",
                Kind::Blinds, vertical, slats);
    for (int vertical = 0; vertical < 2; ++vertical)
        for (int slats : {8, 16})
            add(std::string(vertical ? "Vertical" : "Horizontal") + " Split Blinds (" + std::to_string(slats) +
                    " Slats)",
                Kind::SplitBlinds, vertical, slats);
    add("Diagonal Blinds Down Right", Kind::DiagonalBlinds, 0);
    add("Diagonal Blinds Down Left", Kind::DiagonalBlinds, 1);
    add("Checkerboard Across", Kind::Checkerboard, 0, 8);
    add("Checkerboard Down", Kind::Checkerboard, 1, 8);
    add("Fine Checkerboard Across", Kind::Checkerboard, 0, 16);
    add("Fine Checkerboard Down", Kind::Checkerboard, 1, 16);

    // b is how many cells span the shorter side of the picture, so a larger number gives smaller
    // blocks.
    add("Random Blocks (Large)", Kind::RandomBlocks, 0, 8);
    add("Random Blocks (Medium)", Kind::RandomBlocks, 0, 16);
    add("Random Blocks (Small)", Kind::RandomBlocks, 0, 32);
    add("Random Horizontal Bars", Kind::RandomBars, 0);
    add("Random Vertical Bars", Kind::RandomBars, 1);
    add("Pixel Dissolve", Kind::PixelDissolve);
    add("Comb Horizontal", Kind::Comb, 0);
    add("Comb Vertical", Kind::Comb, 1);

    // Each shape gets an Out entry (b = 0: the new picture grows inside the shape) followed by an
    // In entry (b = 1: the old picture shrinks inside it).
    for (int i = 0; i < 6; ++i) {
        add(std::string(kShapes[i]) + " Out", Kind::Shape, i, 0);
        add(std::string(kShapes[i]) + " In", Kind::Shape, i, 1);
    }
    for (int i = 0; i < 4; ++i)
        add(std::string("Circle from ") + kCorners[i], Kind::CornerCircle, i);
    add("Many Circles Out", Kind::ManyCircles, 0, 0);
    add("Many Circles In", Kind::ManyCircles, 0, 1);

    // a picks the starting hour and indexes the start angles in sweep; b = 1 reverses the
    // direction of the sweep.
    const char* hours[4] = {"12", "3", "6", "9"};
    for (int i = 0; i < 4; ++i) {
        add(std::string("Clock Wipe Clockwise from ") + hours[i], Kind::Clock, i, 0);
        add(std::string("Clock Wipe Counter-Clockwise from ") + hours[i], Kind::Clock, i, 1);
    }
    const char* ways[4] = {"Up", "Right", "Down", "Left"};
    for (int i = 0; i < 4; ++i)
        add(std::string("Wedge Opening ") + ways[i], Kind::Wedge, i);
    for (int i = 0; i < 4; ++i)
        add(std::string("Fan from ") + kSides[i] + " Edge", Kind::EdgeFan, i);
    for (int i = 0; i < 4; ++i)
        add(std::string("Fan from ") + kCorners[i] + " Corner", Kind::CornerFan, i);
    for (int blades : {2, 4, 8})
        add("Pinwheel (" + std::to_string(blades) + " Blades)", Kind::Pinwheel, 0, blades);
    // The position in this list is the variant that blockOrder switches on; the last entry falls
    // to its default case.
    const char* orders[7] = {"Spiral In Clockwise", "Spiral In Counter-Clockwise", "Spiral Out Clockwise",
                             "Spiral Out Counter-Clockwise", "Snake Across", "Snake Down", "Diagonal Blocks"};
    for (int i = 0; i < 7; ++i)
        add(orders[i], Kind::BlockOrder, i);

    // Zoom anchors: 0 centre, 1..4 corners, 5..8 edges.
    add("Zoom In", Kind::Zoom, 0, 0, Ease::InOut);
    add("Zoom Out", Kind::Zoom, 0, 1, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Zoom In from ") + kCorners[i], Kind::Zoom, 1 + i, 0, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Zoom Out to ") + kCorners[i], Kind::Zoom, 1 + i, 1, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Zoom In from ") + kSides[i], Kind::Zoom, 5 + i, 0, Ease::InOut);

    // For rotations a = 1 brings the new picture in and a = 0 takes the old one out; b = 1 turns
    // counter-clockwise.
    add("Rotate Out Clockwise", Kind::Rotate, 0, 0, Ease::InOut);
    add("Rotate Out Counter-Clockwise", Kind::Rotate, 0, 1, Ease::InOut);
    add("Rotate In Clockwise", Kind::Rotate, 1, 0, Ease::InOut);
    add("Rotate In Counter-Clockwise", Kind::Rotate, 1, 1, Ease::InOut);
    add("Flip Over Horizontally", Kind::Flip, 0, 0, Ease::InOut);
    add("Flip Over Vertically", Kind::Flip, 1, 0, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Swing Open on ") + kSides[i] + " Hinge", Kind::Swing, i, 0, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Swing Shut on ") + kSides[i] + " Hinge", Kind::Swing, i, 1, Ease::InOut);
    // a follows Left, Right, Up, Down; cube treats 0 and 1 as turns about a vertical axis.
    add("Cube Turn Left", Kind::Cube, 0, 0, Ease::InOut);
    add("Cube Turn Right", Kind::Cube, 1, 0, Ease::InOut);
    add("Cube Turn Up", Kind::Cube, 2, 0, Ease::InOut);
    add("Cube Turn Down", Kind::Cube, 3, 0, Ease::InOut);

    // Stretch: 0 the new picture stretches in, 1 the old one squeezes out, 2 both.
    for (int i = 0; i < 4; ++i)
        add(std::string("Stretch In from ") + kSides[i], Kind::Stretch, i, 0, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Squeeze Out to ") + kSides[i], Kind::Stretch, i, 1, Ease::InOut);
    for (int i = 0; i < 4; ++i)
        add(std::string("Squeeze Push from ") + kSides[i], Kind::Stretch, i, 2, Ease::InOut);
    add("Stretch In from Centre Horizontally", Kind::CentreStretch, 0, 0, Ease::InOut);
    add("Stretch In from Centre Vertically", Kind::CentreStretch, 1, 0, Ease::InOut);
    add("Squeeze Out to Centre Horizontally", Kind::CentreStretch, 0, 1, Ease::InOut);
    add("Squeeze Out to Centre Vertically", Kind::CentreStretch, 1, 1, Ease::InOut);

    add("Pixelate", Kind::Pixelate, 0);
    add("Pixelate Dissolve", Kind::Pixelate, 1);
    // The table must end exactly at the header's last selectable number, which Name, PickRandom
    // and Render all use as their upper bound.
    Q_ASSERT(int(c.effects.size()) == kLastRandom + 1);
    return c;
}

// Built on the first call. A function-local static is initialised once even when several threads
// call it together, and the reference stays valid for the life of the program.
const Catalogue& catalogue()
{
    static const Catalogue c = buildCatalogue();
    return c;
}

// Maps progress 0..1 onto 0..1 with both ends fixed. At t = 0.5, In gives 0.25, Out gives 0.75 and
// InOut (a smoothstep) gives 0.5. Values outside 0..1 are not clamped here.
double eased(Ease e, double t)
{
    switch (e) {
    case Ease::In: return t * t;
    case Ease::Out: return 1 - (1 - t) * (1 - t);
    case Ease::InOut: return t * t * (3 - 2 * t);
    case Ease::Linear: break;
    }
    return t;
}

// ---------------------------------------------------------------------------
// Pixels. All supported formats hold one 32-bit word per pixel; blending the
// four bytes alike works for RGB32 and for premultiplied ARGB.

using Px = quint32;
using Spans = std::vector<std::pair<int, int>>;  // [begin, end) columns

// Holds what every effect routine needs: both inputs, the output, the background already in the
// output's pixel format, and the output's size, first pixel and row stride. w and h come from to,
// and renderEffect only runs when from has the same size and format, so a row valid for out is
// valid for both inputs.
struct Frame {
    const QImage& from;
    const QImage& to;
    QImage& out;
    Px bg;
    int w, h;
    uchar* bits;
    qsizetype bpl;

    // There is no bounds check: y must lie in 0..h-1.
    Px* row(int y) const { return reinterpret_cast<Px*>(bits + y * bpl); }
};

// Like Frame::row but for an input; the image needs at least y + 1 rows in a 32-bit format.
const Px* rowOf(const QImage& img, int y)
{
    return reinterpret_cast<const Px*>(img.constBits() + y * img.bytesPerLine());
}

// Zero or negative counts copy nothing, so callers may pass computed widths without checking them
// first.
void copyPx(Px* dst, const Px* src, int n)
{
    if (n > 0)
        std::memcpy(dst, src, size_t(n) * sizeof(Px));
}

// k = 0..256, the weight of b.
inline Px lerpPx(Px a, Px b, uint k)
{
    const uint ik = 256 - k;
    // Red and blue sit 16 bits apart, so one 32-bit multiply blends both. Each product is at most
    // 255 * 256 = 65280 and cannot spill into the other channel. The weights sum to 256, so k =
    // 256 returns b exactly and k = 0 returns a. In between the result is truncated: channels 200
    // and 100 at k = 128 give 150.
    const Px rb = (((a & 0xff00ffu) * ik + (b & 0xff00ffu) * k) >> 8) & 0xff00ffu;
    // Alpha and green are shifted down into the same layout. After the multiply, their blended
    // values already sit in the top byte of each 16-bit half, so the 0xff00ff00 mask puts them
    // back in place without shifting again.
    const Px ag = (((a >> 8) & 0xff00ffu) * ik + ((b >> 8) & 0xff00ffu) * k) & 0xff00ff00u;
    return rb | ag;
}

#ifdef __SSE2__
// Four pixels of lerpPx at once, with the same rounding.
inline __m128i lerp4(__m128i a, __m128i b, __m128i ik, __m128i k)
{
    const __m128i zero = _mm_setzero_si128();
    // Bytes are widened to 16-bit lanes. A lane holds at most 65280, so the low 16 bits that mullo
    // keeps are the whole product, and the logical shift by 8 matches lerpPx's truncation.
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), ik),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), k));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), ik),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), k));
    // After the shift each lane is at most 255, so the saturating pack only narrows.
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}
#endif

// Dissolves run over every pixel of every frame, so these two get SIMD.
void lerpRow(Px* dst, const Px* a, const Px* b, int n, uint k)
{
    // Groups of four go through SSE2 with unaligned loads and stores, so rows need no particular
    // alignment. The scalar loop finishes the last one to three pixels, or the whole row without
    // SSE2.
    int i = 0;
#ifdef __SSE2__
    // k = 256 still fits a 16-bit lane, and mullo's low 16 bits are the same whether the operands
    // are read as signed or unsigned.
    const __m128i vk = _mm_set1_epi16(short(k)), vik = _mm_set1_epi16(short(256 - k));
    for (; i + 4 <= n; i += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), lerp4(va, vb, vik, vk));
    }
#endif
    for (; i < n; ++i)
        dst[i] = lerpPx(a[i], b[i], k);
}

// Works like lerpRow with every pixel of b replaced by the single colour c, which is broadcast
// once into all four lanes.
void lerpRowToColour(Px* dst, const Px* a, Px c, int n, uint k)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i vk = _mm_set1_epi16(short(k)), vik = _mm_set1_epi16(short(256 - k));
    const __m128i vc = _mm_set1_epi32(int(c));
    for (; i + 4 <= n; i += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), lerp4(va, vc, vik, vk));
    }
#endif
    for (; i < n; ++i)
        dst[i] = lerpPx(a[i], c, k);
}

// Turns a mix fraction into lerpPx's weight, clamping first so callers may pass values below 0 or
// above 1; 0.5 gives 128, and anything from 1 upward gives 256.
uint weight(double a)
{
    return uint(std::lround(std::clamp(a, 0.0, 1.0) * 256));
}

// src must be at least as large as the frame and use the same 32-bit layout. Rows are copied one
// by one because the two images may have different strides.
void copyImage(Frame& f, const QImage& src)
{
    for (int y = 0; y < f.h; ++y)
        copyPx(f.row(y), rowOf(src, y), f.w);
}

// Clipping to the frame first means an empty or off-frame rectangle writes nothing.
void fillRect(Frame& f, QRect r, Px c)
{
    r &= QRect(0, 0, f.w, f.h);
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::fill_n(f.row(y) + r.left(), r.width(), c);
}

// Copies `part` of src to the frame moved by (dx, dy), clipped to the frame.
void blit(Frame& f, const QImage& src, QRect part, int dx, int dy)
{
    // part is in source coordinates and only the destination is clipped, so source reads stay
    // inside part whenever part lies inside src. Shifting the whole picture by dx = 10 writes
    // columns 10 to w - 1 from source columns 0 to w - 11.
    const QRect dst = part.translated(dx, dy) & QRect(0, 0, f.w, f.h);
    for (int y = dst.top(); y <= dst.bottom(); ++y)
        copyPx(f.row(y) + dst.left(), rowOf(src, y - dy) + dst.left() - dx, dst.width());
}

// Each row: `to` on the spans it is given, `from` elsewhere.
template <class SpansOfRow>
void composeSpans(Frame& f, SpansOfRow&& spansOfRow)
{
    // Declared outside the loop so each row reuses its storage.
    Spans spans;
    for (int y = 0; y < f.h; ++y) {
        spans.clear();
        // The callback appends [begin, end) column pairs for row y in any order; they may overlap
        // or reach outside the frame.
        spansOfRow(y, spans);
        std::sort(spans.begin(), spans.end());
        Px* o = f.row(y);
        const Px* a = rowOf(f.from, y);
        const Px* b = rowOf(f.to, y);
        int x = 0;
        for (auto [s, e] : spans) {
            // Clamping begin to the previous span's end, and end to at least begin, turns
            // overlapping and out-of-range spans into a left-to-right walk. In a row 8 wide, spans
            // (-3, 5) and (3, 10) become 0..5 and 5..8.
            s = std::clamp(s, x, f.w);
            e = std::clamp(e, s, f.w);
            copyPx(o + x, a + x, s - x);
            copyPx(o + s, b + s, e - s);
            x = e;
        }
        // Whatever lies after the last span comes from the old picture, so the whole row is
        // written.
        copyPx(o + x, a + x, f.w - x);
    }
}

// Spans of a mask computed once for all rows.
Spans spansOfMask(const std::vector<char>& mask)
{
    // Run-length encodes the nonzero entries; an empty or all-zero mask gives no spans.
    Spans spans;
    const int n = int(mask.size());
    for (int x = 0; x < n;) {
        if (!mask[x]) {
            ++x;
            continue;
        }
        const int s = x;
        while (x < n && mask[x])
            ++x;
        spans.emplace_back(s, x);
    }
    return spans;
}

// A fixed pseudo-random sequence: the same frame for the same progress, always.
struct SplitMix {
    // The only state, so the same seed always yields the same sequence; the step is the standard
    // SplitMix64 mix.
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// rank[i] = the position of item i in a shuffled order of n items.
std::vector<int> shuffledRanks(int n, uint64_t seed)
{
    // A Fisher-Yates shuffle of 0..n-1 driven by SplitMix, then inverted. order[i] is the item at
    // position i, and rank maps each item back to its position. With n of 0 or 1 there is nothing
    // to swap.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    SplitMix rng{seed};
    for (int i = n - 1; i > 0; --i)
        std::swap(order[i], order[int(rng.next() % uint64_t(i + 1))]);
    std::vector<int> rank(n);
    for (int i = 0; i < n; ++i)
        rank[order[i]] = i;
    return rank;
}

// ---------------------------------------------------------------------------
// Dissolves and fades.

void dissolve(Frame& f, double p)
{
    // One weight serves the whole frame, since every pixel mixes by the same amount.
    const uint k = weight(p);
    for (int y = 0; y < f.h; ++y)
        lerpRow(f.row(y), rowOf(f.from, y), rowOf(f.to, y), f.w, k);
}

// `img` mixed with the background: amount 0 is the picture, 1 the background.
void fadeToBackground(Frame& f, const QImage& img, double amount)
{
    const uint k = weight(amount);
    for (int y = 0; y < f.h; ++y)
        lerpRowToColour(f.row(y), rowOf(img, y), f.bg, f.w, k);
}

// ---------------------------------------------------------------------------
// Wipes: `to` covers the frame along a direction, with a one-pixel
// antialiased edge or a wide soft band.

void wipe(Frame& f, const Direction& d, bool soft, double p)
{
    // extent is the largest distance from the starting side along the motion. For diagonals it
    // sums both axes, because the edge is a line on which the distances along x and y add up to a
    // constant.
    const int w = f.w, h = f.h;
    const double extent = (d.x ? w - 1 : 0) + (d.y ? h - 1 : 0);
    // A hard wipe blends over one pixel; a soft one blends over 30% of the extent, never less than
    // one pixel.
    const double band = soft ? std::max(1.0, 0.3 * (extent + 1)) : 1.0;
    // The edge travels extent + band, so at p = 1 even the farthest pixel is a full band behind it
    // and shows only the new picture.
    const double edge = p * (extent + band);
    for (int y = 0; y < h; ++y) {
        Px* o = f.row(y);
        const Px* a = rowOf(f.from, y);
        const Px* b = rowOf(f.to, y);
        // Subtracting this row's distance along the vertical component leaves c as the edge
        // position for the columns, so the tests below measure only the horizontal distance.
        const double c = edge - (d.y > 0 ? y : d.y < 0 ? h - 1 - y : 0);
        if (d.x == 0) {
            // With no horizontal motion every pixel of the row is at the same distance, so the
            // whole row gets one blend weight.
            lerpRow(o, a, b, w, weight(c / band));
            continue;
        }
        // Along the row, in the direction of motion: `to` where x' <= c - band, `from` where x' >= c.
        const int toEnd = int(std::clamp(std::floor(c - band) + 1, 0.0, double(w)));
        // max keeps the blend range from running backwards. Take w = 100, a hard edge and c =
        // 50.3: toEnd = 50 and fromBegin = 51. Columns 0..49 are new, 51..99 are old, and column
        // 50 gets weight 0.3, which is 77 of 256.
        const int fromBegin = std::max(toEnd, int(std::clamp(std::ceil(c), 0.0, double(w))));
        if (d.x > 0) {
            copyPx(o, b, toEnd);
            for (int x = toEnd; x < fromBegin; ++x)
                o[x] = lerpPx(a[x], b[x], weight((c - x) / band));
            copyPx(o + fromBegin, a + fromBegin, w - fromBegin);
        } else {
            copyPx(o + w - toEnd, b + w - toEnd, toEnd);
            for (int xp = toEnd; xp < fromBegin; ++xp) {
                const int x = w - 1 - xp;
                o[x] = lerpPx(a[x], b[x], weight((c - xp) / band));
            }
            copyPx(o, a, w - fromBegin);
        }
    }
}

// ---------------------------------------------------------------------------
// Moving pictures: slides, pushes, doors, comb.

void slide(Frame& f, Kind kind, const Direction& d, double p)
{
    // outX/outY is the old picture's offset at progress p: 30 for a rightward move at p = 0.3 on a
    // picture 100 wide.
    const QRect all(0, 0, f.w, f.h);
    const int outX = int(std::lround(d.x * p * f.w)), outY = int(std::lround(d.y * p * f.h));
    // Derived from the old picture's offset so that a push leaves no seam between the two.
    const int inX = outX - d.x * f.w, inY = outY - d.y * f.h;
    // In that example inX is -70, so the new picture's right edge sits at column 30, exactly where
    // the old picture now begins.
    switch (kind) {
    case Kind::SlideIn:
        // SlideIn keeps the old picture still under the arriving one; SlideOut keeps the new one
        // still under the leaving one.
        copyImage(f, f.from);
        blit(f, f.to, all, inX, inY);
        break;
    case Kind::SlideOut:
        copyImage(f, f.to);
        blit(f, f.from, all, outX, outY);
        break;
    default:
        // Diagonal pushes leave two corners uncovered.
        if (d.x && d.y)
            fillRect(f, all, f.bg);
        blit(f, f.from, all, outX, outY);
        blit(f, f.to, all, inX, inY);
        break;
    }
}

// Opening shows the new picture in a band [s, e) that grows from the centre. Closing shows it in
// two bands that grow in from both ends, leaving the old picture in [half, extent - half).
void split(Frame& f, int variant, double p)
{
    const bool sideways = variant == 0 || variant == 2;
    const int extent = sideways ? f.w : f.h;
    const int half = int(std::lround(p * extent / 2.0));
    int s, e;
    if (variant < 2) {
        // lround rounds halves away from zero: extent 101 and p = 0.5 give half 25 and a centre of
        // 51, so s = 26 and e = 76.
        s = int(std::lround(extent / 2.0)) - half;
        e = int(std::lround(extent / 2.0)) + half;
    } else {
        // Closing: `to` outside [s, e).
        s = half;
        // For an odd extent near p = 1, half can exceed extent / 2, and e falls below s. The max
        // in the sideways branch, and the empty row range in the other branch, then make the whole
        // frame new.
        e = extent - half;
    }
    const bool opening = variant < 2;
    composeSpans(f, [&](int y, Spans& spans) {
        if (sideways) {
            if (opening) {
                spans.emplace_back(s, e);
            } else {
                spans.emplace_back(0, s);
                spans.emplace_back(std::max(s, e), f.w);
            }
        } else if ((y >= s && y < e) == opening) {
            spans.emplace_back(0, f.w);
        }
    });
}

// Opening keeps the new picture still underneath while the two halves of the old one slide apart.
// Closing swaps the roles, so the new picture's halves slide together over the old one.
void doors(Frame& f, int variant, double p)
{
    const bool sideways = variant == 0 || variant == 2;
    const bool opening = variant < 2;
    copyImage(f, opening ? f.to : f.from);
    const QImage& doorsImg = opening ? f.from : f.to;
    const double q = opening ? p : 1 - p;  // how far the doors are open
    if (sideways) {
        const int half = f.w / 2;
        // At q = 1 the shift reaches w - half, which is at least the width of either half, so both
        // halves have left the frame.
        const int shift = int(std::lround(q * (f.w - half)));
        blit(f, doorsImg, QRect(0, 0, half, f.h), -shift, 0);
        blit(f, doorsImg, QRect(half, 0, f.w - half, f.h), shift, 0);
    } else {
        const int half = f.h / 2;
        const int shift = int(std::lround(q * (f.h - half)));
        blit(f, doorsImg, QRect(0, 0, f.w, half), 0, -shift);
        blit(f, doorsImg, QRect(0, half, f.w, f.h - half), 0, shift);
    }
}

void fourDoors(Frame& f, bool opening, double p)
{
    // Works like doors with four quadrants moving diagonally; by the end each has moved w - hw
    // across and h - hh down, enough to clear the frame.
    copyImage(f, opening ? f.to : f.from);
    const QImage& doorsImg = opening ? f.from : f.to;
    const double q = opening ? p : 1 - p;
    const int hw = f.w / 2, hh = f.h / 2;
    const int dx = int(std::lround(q * (f.w - hw))), dy = int(std::lround(q * (f.h - hh)));
    blit(f, doorsImg, QRect(0, 0, hw, hh), -dx, -dy);
    blit(f, doorsImg, QRect(hw, 0, f.w - hw, hh), dx, -dy);
    blit(f, doorsImg, QRect(0, hh, hw, f.h - hh), -dx, dy);
    blit(f, doorsImg, QRect(hw, hh, f.w - hw, f.h - hh), dx, dy);
}

// Strips of the new picture slide in from alternate sides.
void comb(Frame& f, bool vertical, double p)
{
    const int w = f.w, h = f.h;
    if (!vertical) {
        // Horizontal strips are about a twelfth of the height. Even strips show the new picture's
        // rightmost len columns at the left, so it enters from the left; odd strips show its
        // leftmost columns at the right.
        const int strip = std::max(1, int(std::lround(h / 12.0)));
        const int len = int(std::lround(p * w));
        for (int y = 0; y < h; ++y) {
            Px* o = f.row(y);
            copyPx(o, rowOf(f.from, y), w);
            if ((y / strip) % 2 == 0)
                copyPx(o, rowOf(f.to, y) + (w - len), len);
            else
                copyPx(o + (w - len), rowOf(f.to, y), len);
        }
        return;
    }
    // Vertical strips are about a sixteenth of the width. With h = 100 and p = 0.25, len is 25.
    // Even strips show new rows 75..99 in rows 0..24, moving down from the top. Odd strips show
    // new rows 0..24 in rows 75..99, moving up.
    const int strip = std::max(1, int(std::lround(w / 16.0)));
    const int len = int(std::lround(p * h));
    for (int y = 0; y < h; ++y) {
        Px* o = f.row(y);
        for (int x0 = 0, k = 0; x0 < w; x0 += strip, ++k) {
            const int n = std::min(strip, w - x0);
            const Px* src;
            if (k % 2 == 0)
                src = y < len ? rowOf(f.to, y + h - len) : rowOf(f.from, y);
            else
                src = y >= h - len ? rowOf(f.to, y - (h - len)) : rowOf(f.from, y);
            copyPx(o + x0, src + x0, n);
        }
    }
}

// ---------------------------------------------------------------------------
// Patterns: blinds, checkerboards, blocks in a random or a fixed order.

void blinds(Frame& f, bool vertical, int slats, bool fromMiddle, double p)
{
    // The slat size is fractional, so the slats spread evenly when extent is not a multiple of
    // slats.
    const int extent = vertical ? f.w : f.h;
    const double slat = double(extent) / slats;
    auto shown = [&](int i) {
        // Each pixel is tested at its centre. With h = 80 and 8 slats of 10 rows at p = 0.3, the
        // first three rows of every slat are new. fromMiddle instead shows rows whose centre lies
        // within p * slat / 2 of the slat's middle.
        const double local = std::fmod(i + 0.5, slat);
        return fromMiddle ? std::abs(local - slat / 2) < p * slat / 2 : local < p * slat;
    };
    if (!vertical) {
        composeSpans(f, [&](int y, Spans& spans) {
            if (shown(y))
                spans.emplace_back(0, f.w);
        });
        return;
    }
    // Vertical slats are the same on every row, so the column mask and its spans are built once
    // and copied into each row.
    std::vector<char> mask(f.w);
    for (int x = 0; x < f.w; ++x)
        mask[x] = shown(x);
    const Spans cols = spansOfMask(mask);
    composeSpans(f, [&](int, Spans& spans) { spans = cols; });
}

void diagonalBlinds(Frame& f, bool downLeft, double p)
{
    // The stripe period is about a twelfth of w + h and never below 2. Each row starts its stripes
    // one pixel earlier than the row above, which slants them; composeSpans clips the negative
    // starts.
    const int period = std::max(2, int(std::lround((f.w + f.h) / 12.0)));
    // At p = 1, len equals the period, so the stripes touch and cover the frame.
    const int len = int(std::lround(p * period));
    composeSpans(f, [&](int y, Spans& spans) {
        // Stripes where (x' + y) mod period < len, x' mirrored for the other diagonal.
        for (int s = -(y % period); s < f.w; s += period) {
            if (downLeft)
                spans.emplace_back(f.w - s - len, f.w - s);
            else
                spans.emplace_back(s, s + len);
        }
    });
}

void checkerboard(Frame& f, bool down, int cellsAcross, double p)
{
    // cell is the shorter side divided by the number of cells across. Each pair of cells forms one
    // period in which the new picture grows by len pixels.
    const int cell = std::max(1, int(std::lround(std::min(f.w, f.h) / double(cellsAcross))));
    const int period = 2 * cell;
    const int len = int(std::lround(p * period));
    composeSpans(f, [&](int y, Spans& spans) {
        if (!down) {
            // Across: odd cell rows are shifted by one cell, so the cell that fills first
            // alternates from one cell row to the next.
            const int offset = (y / cell) % 2 ? cell : 0;
            for (int s = -offset; s < f.w; s += period)
                spans.emplace_back(s, s + len);
            return;
        }
        // Down: even and odd cell columns fill from the top of each two-cell period, with the odd
        // columns one cell behind, so neighbouring cells again start at different times.
        for (int parity = 0; parity < 2; ++parity) {
            if ((y + parity * cell) % period >= len)
                continue;
            for (int x = parity * cell; x < f.w; x += period)
                spans.emplace_back(x, x + cell);
        }
    });
}

// A grid of cw x ch cells; cell i shows `to` once rank[i] < shown.
void composeCells(Frame& f, int cw, int ch, const std::vector<int>& rank, int shown)
{
    // Columns are rounded up, so a partial cell at the right edge is included; its span may run
    // past w, and composeSpans clips it. rank needs an entry for every cell of the grid, in
    // row-major order.
    const int cols = (f.w + cw - 1) / cw;
    Spans rowSpans;
    int cachedRow = -1;
    composeSpans(f, [&](int y, Spans& spans) {
        const int r = y / ch;
        // All pixel rows within one cell row share the same spans, so the spans are rebuilt only
        // when y enters a new cell row.
        if (r != cachedRow) {
            cachedRow = r;
            rowSpans.clear();
            for (int c = 0; c < cols; ++c) {
                if (rank[size_t(r) * cols + c] >= shown)
                    continue;
                // Adjacent shown cells merge into one span, keeping the list short.
                if (!rowSpans.empty() && rowSpans.back().second == c * cw)
                    rowSpans.back().second = (c + 1) * cw;
                else
                    rowSpans.emplace_back(c * cw, (c + 1) * cw);
            }
        }
        spans = rowSpans;
    });
}

// Rounds p * n half up, so p = 1 reveals all n items and p = 0 reveals none.
int shownCount(int n, double p)
{
    return int(std::floor(p * n + 0.5));
}

void randomBlocks(Frame& f, int cellsAcross, double p)
{
    // An 800 x 600 frame with 8 cells across gives 75-pixel cells in an 11 x 8 grid of 88 blocks.
    const int cell = std::max(1, int(std::lround(std::min(f.w, f.h) / double(cellsAcross))));
    const int cols = (f.w + cell - 1) / cell, rows = (f.h + cell - 1) / cell;
    // The seed depends only on the block size, so the order stays the same for every frame of a
    // transition, and blocks stay shown as p rises.
    const std::vector<int> rank = shuffledRanks(cols * rows, 0x5eed0000u + cellsAcross);
    composeCells(f, cell, cell, rank, shownCount(cols * rows, p));
}

void randomBars(Frame& f, bool vertical, double p)
{
    const int extent = vertical ? f.w : f.h;
    // Bars are about 1/90 of the extent and at least one pixel. Vertical bars form one row of
    // bar-wide cells the full height of the frame; horizontal bars form one column of full-width
    // cells.
    const int bar = std::max(1, int(std::lround(extent / 90.0)));
    const int n = (extent + bar - 1) / bar;
    const std::vector<int> rank = shuffledRanks(n, vertical ? 0xba45u : 0xba42u);
    if (vertical)
        composeCells(f, bar, f.h, rank, shownCount(n, p));
    else
        composeCells(f, f.w, bar, rank, shownCount(n, p));
}

// A tile of 256 x 256 distinct thresholds, so the pixels turn in an even
// pseudo-random order.
const std::vector<uint16_t>& dissolveThresholds()
{
    // The ranks of a shuffle of 65536 items contain each value 0..65535 once, so the table is a
    // permutation that fits uint16_t. It is built once, on first use.
    static const std::vector<uint16_t> table = [] {
        const std::vector<int> rank = shuffledRanks(65536, 0xd155u);
        return std::vector<uint16_t>(rank.begin(), rank.end());
    }();
    return table;
}

void pixelDissolve(Frame& f, double p)
{
    const std::vector<uint16_t>& table = dissolveThresholds();
    // A pixel turns when its threshold is below limit, so exactly limit of the 65536 pixels in a
    // tile have turned. At p = 1, limit is 65536 and every pixel shows the new picture.
    const int limit = int(std::lround(p * 65536));
    for (int y = 0; y < f.h; ++y) {
        Px* o = f.row(y);
        const Px* a = rowOf(f.from, y);
        const Px* b = rowOf(f.to, y);
        // The tile repeats every 256 pixels in both directions, indexed by the low byte of x and
        // y.
        const uint16_t* thr = table.data() + (y & 255) * 256;
        for (int x = 0; x < f.w; ++x)
            o[x] = thr[x & 255] < limit ? b[x] : a[x];
    }
}

// Cells revealed one after another along a path.
void blockOrder(Frame& f, int variant, double p)
{
    // Cells are a sixth of the shorter side, so the shorter side holds about six cells.
    const int cell = std::max(1, int(std::lround(std::min(f.w, f.h) / 6.0)));
    const int cols = (f.w + cell - 1) / cell, rows = (f.h + cell - 1) / cell;
    std::vector<int> order;
    order.reserve(size_t(cols) * rows);
    auto spiralIn = [&](bool clockwise) {
        int left = 0, right = cols - 1, top = 0, bottom = rows - 1;
        // Each pass walks one ring, then shrinks the bounds. The top < bottom and left < right
        // checks stop a last single row or column from being added twice, so every cell appears
        // once.
        while (left <= right && top <= bottom) {
            if (clockwise) {
                for (int c = left; c <= right; ++c) order.push_back(top * cols + c);
                for (int r = top + 1; r <= bottom; ++r) order.push_back(r * cols + right);
                if (top < bottom)
                    for (int c = right - 1; c >= left; --c) order.push_back(bottom * cols + c);
                if (left < right)
                    for (int r = bottom - 1; r > top; --r) order.push_back(r * cols + left);
            } else {
                for (int r = top; r <= bottom; ++r) order.push_back(r * cols + left);
                for (int c = left + 1; c <= right; ++c) order.push_back(bottom * cols + c);
                if (left < right)
                    for (int r = bottom - 1; r >= top; --r) order.push_back(r * cols + right);
                if (top < bottom)
                    for (int c = right - 1; c > left; --c) order.push_back(top * cols + c);
            }
            ++left, --right, ++top, --bottom;
        }
    };
    switch (variant) {
    case 0: spiralIn(true); break;
    case 1: spiralIn(false); break;
    // Walking an inward spiral backwards turns the other way.
    case 2: spiralIn(false); std::reverse(order.begin(), order.end()); break;
    case 3: spiralIn(true); std::reverse(order.begin(), order.end()); break;
    case 4:
        // Snake: even rows run left to right, odd rows right to left.
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < cols; ++i) order.push_back(r * cols + (r % 2 ? cols - 1 - i : i));
        break;
    case 5:
        for (int c = 0; c < cols; ++c)
            for (int i = 0; i < rows; ++i) order.push_back((c % 2 ? rows - 1 - i : i) * cols + c);
        break;
    // Diagonal blocks, also used for any variant above 5: cells are taken by anti-diagonal d = row
    // + column, starting at the top left.
    default:
        for (int d = 0; d < cols + rows - 1; ++d)
            for (int c = 0; c < cols; ++c)
                if (d - c >= 0 && d - c < rows) order.push_back((d - c) * cols + c);
        break;
    }
    // Inverting the visiting order gives each cell its position, which composeCells compares
    // against the shown count.
    std::vector<int> rank(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        rank[order[i]] = int(i);
    composeCells(f, cell, cell, rank, shownCount(int(order.size()), p));
}

// ---------------------------------------------------------------------------
// Shapes and sweeps: an antialiased area of one picture over the other.

// Each piece is filled on its own: the rasteriser's work follows each
// piece's bounds rather than the bounds of all of them together.
void paintArea(Frame& f, const std::vector<QPainterPath>& pieces, bool newInside)
{
    // First writes the picture meant outside the area, then paints the other one inside it through
    // a texture brush. The painter has no transform, so brush pixels line up with frame pixels.
    // Source composition writes the brush pixels, alpha included, instead of compositing them by
    // their alpha.
    copyImage(f, newInside ? f.from : f.to);
    QPainter painter(&f.out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(newInside ? f.to : f.from));
    for (const QPainterPath& piece : pieces)
        painter.drawPath(piece);
}

// Ten vertices alternate between outer and half that radius. They start straight up and step 36
// degrees, giving a five-pointed star.
QPainterPath starPath(QPointF c, double outer)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? outer / 2 : outer;
        const double a = M_PI / 5 * i - M_PI / 2;
        poly << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    return path;
}

void shape(Frame& f, int which, bool in, double p)
{
    const double w = f.w, h = f.h;
    const QPointF c(w / 2, h / 2);
    const double q = in ? 1 - p : p;  // size of the area, 1 covers the frame
    // Half the diagonal plus a pixel: a circle of this radius around the centre covers all four
    // corners.
    const double halfDiagonal = std::hypot(w, h) / 2 + 1;
    QPainterPath path;
    // Winding fill keeps the overlap of the plus's two rectangles filled; the even-odd rule would
    // leave a hole in the middle.
    path.setFillRule(Qt::WindingFill);
    switch (which) {
    case 0: path.addEllipse(c, q * halfDiagonal, q * halfDiagonal); break;
    // An ellipse with radii w/sqrt(2) and h/sqrt(2) passes through the corners, so at q = 1 it
    // covers the frame; each radius gets one extra pixel.
    case 1: path.addEllipse(c, q * (w / M_SQRT2 + 1), q * (h / M_SQRT2 + 1)); break;
    case 2: {
        // A diamond with half-widths w and h also passes through the corners, since (w/2)/w +
        // (h/2)/h = 1; two extra pixels are added as margin.
        const double a = q * (w + 2), b = q * (h + 2);
        path.addPolygon(QPolygonF({QPointF(c.x(), c.y() - b), QPointF(c.x() + a, c.y()), QPointF(c.x(), c.y() + b),
                                   QPointF(c.x() - a, c.y())}));
        path.closeSubpath();
        break;
    }
    case 3: path.addRect(QRectF(c.x() - q * w / 2, c.y() - q * h / 2, q * w, q * h)); break;
    case 4: {
        // The plus's arms reach the frame edges by q = 0.5, while their thickness keeps growing
        // with q until it fills the frame at q = 1.
        const double longer = std::min(1.0, 2 * q);
        path.addRect(QRectF(c.x() - longer * w / 2, c.y() - q * h / 2, longer * w, q * h));
        path.addRect(QRectF(c.x() - q * w / 2, c.y() - longer * h / 2, q * w, longer * h));
        break;
    }
    default:
        // The inner points reach the corners when q = 1.
        path = starPath(c, q * 2 * halfDiagonal);
        break;
    }
    // Out puts the new picture inside a growing shape. In puts the old picture inside a shrinking
    // one, with the new picture around it.
    paintArea(f, {path}, !in);
}

void cornerCircle(Frame& f, int corner, double p)
{
    // Corner indices follow kCorners: 0 top left, 1 top right, 2 bottom right, 3 bottom left. At p
    // = 1 the radius exceeds the diagonal, so the far corner is covered.
    const QPointF c(corner == 1 || corner == 2 ? f.w : 0, corner >= 2 ? f.h : 0);
    const double r = p * (std::hypot(f.w, f.h) + 1);
    QPainterPath path;
    path.addEllipse(c, r, r);
    paintArea(f, {path}, true);
}

void manyCircles(Frame& f, bool in, double p)
{
    // The grid's cells are a quarter of the shorter side. At full size each circle reaches its
    // cell's corners (cell/sqrt(2)) plus a pixel, so neighbours overlap and leave no gaps.
    const double cell = std::max(1.0, std::min(f.w, f.h) / 4.0);
    const double r = (in ? 1 - p : p) * (cell * M_SQRT1_2 + 1);
    std::vector<QPainterPath> circles;
    // A cell is added while its top-left corner is inside the frame, so partial cells along the
    // right and bottom edges get circles too.
    for (double y = cell / 2; y - cell / 2 < f.h; y += cell)
        for (double x = cell / 2; x - cell / 2 < f.w; x += cell) {
            circles.emplace_back();
            circles.back().addEllipse(QPointF(x, y), r, r);
        }
    paintArea(f, circles, !in);
}

// A pie from `centre` starting at `start` degrees (counter-clockwise from 3
// o'clock) and sweeping `sweep` degrees.
QPainterPath pie(QPointF centre, double radius, double start, double sweep)
{
    // Angles are in degrees, with positive values counter-clockwise as QPainterPath::arcTo reads
    // them, so a negative sweep turns clockwise on screen. Starting at the centre makes arcTo draw
    // a straight line from it to the start of the arc.
    QPainterPath path;
    path.moveTo(centre);
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start, sweep);
    path.closeSubpath();
    return path;
}

void sweep(Frame& f, Kind kind, int a, int b, double p)
{
    const double w = f.w, h = f.h;
    // A radius of diagonal / 2 from the centre, or the full diagonal from an edge or corner pivot,
    // reaches past the farthest corner of the frame.
    const double diagonal = std::hypot(w, h) + 2;
    const QPointF centre(w / 2, h / 2);
    std::vector<QPainterPath> pieces;
    switch (kind) {
    case Kind::Clock: {
        const double starts[4] = {90, 0, 270, 180};  // 12, 3, 6 and 9 o'clock
        // b = 0 gives a negative sweep, which is clockwise on screen; at p = 1 the full 360
        // degrees cover the frame.
        pieces.push_back(pie(centre, diagonal / 2, starts[a], (b ? 360 : -360) * p));
        break;
    }
    case Kind::Wedge: {
        const double axes[4] = {90, 0, 270, 180};
        // The wedge starts at axis + 180p and sweeps 360p clockwise, so it stays centred on the
        // axis and widens by 180p on each side. At p = 0.5 it covers the half of the frame on the
        // axis side.
        pieces.push_back(pie(centre, diagonal / 2, axes[a] + 180 * p, -360 * p));
        break;
    }
    case Kind::EdgeFan: {
        // Pivot in the middle of the edge, sweeping clockwise across the picture.
        const QPointF pivots[4] = {{0, h / 2}, {w, h / 2}, {w / 2, 0}, {w / 2, h}};
        const double starts[4] = {90, 270, 0, 180};
        // A half turn from a pivot in the middle of an edge covers the whole frame, which lies
        // entirely on one side of that edge.
        pieces.push_back(pie(pivots[a], diagonal, starts[a], -180 * p));
        break;
    }
    case Kind::CornerFan: {
        const QPointF pivots[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        const double starts[4] = {0, 270, 180, 90};
        // From a corner a quarter turn covers the frame.
        pieces.push_back(pie(pivots[a], diagonal, starts[a], -90 * p));
        break;
    }
    default:
        // The b blades start evenly spaced from 12 o'clock, and each sweeps clockwise through its
        // own 360/b degrees, so at p = 1 they tile the full circle.
        for (int i = 0; i < b; ++i)
            pieces.push_back(pie(centre, diagonal / 2, 90 - 360.0 * i / b, -360.0 / b * p));
        break;
    }
    paintArea(f, pieces, true);
}

// ---------------------------------------------------------------------------
// Scaled and rotated pictures, drawn by Qt's raster engine.

void drawScaled(Frame& f, const QImage& img, const QRectF& target)
{
    // Below half a pixel in either dimension nothing visible would be drawn, so no painter is
    // created.
    if (target.width() < 0.5 || target.height() < 0.5)
        return;
    QPainter painter(&f.out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, img);
}

void zoom(Frame& f, int anchor, bool out, double p)
{
    // Anchor as a fraction of the frame: centre, corners, edge middles.
    static const QPointF anchors[9] = {{0.5, 0.5}, {0, 0}, {1, 0}, {1, 1}, {0, 1},
                                        {0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
    const QPointF at = anchors[anchor];
    const double q = out ? 1 - p : p;
    // Zoom in grows the new picture over the old one; zoom out shrinks the old picture away over
    // the new one.
    copyImage(f, out ? f.to : f.from);
    // The rect is placed so the anchor point has the same position in the frame and in the rect.
    // Anchor (0.5, 0.5) with w = 800 and q = 0.25 gives a 200-wide rect at x = 300.
    const double w = f.w * q, h = f.h * q;
    drawScaled(f, out ? f.from : f.to, QRectF(at.x() * (f.w - w), at.y() * (f.h - h), w, h));
}

void rotate(Frame& f, bool in, bool counter, double p)
{
    copyImage(f, in ? f.from : f.to);
    // Incoming pictures grow from nothing and outgoing ones shrink to nothing; at scale 0 only the
    // base picture remains.
    const double scale = in ? p : 1 - p;
    if (scale <= 0)
        return;
    // Coming in, the turn runs from a full turn back to 0; going out, it runs from 0 to a full
    // turn, negated for counter-clockwise. Coming in clockwise at p = 0.75 gives -90 degrees.
    const double turn = (counter ? -360 : 360) * (in ? p - 1 : p);
    QPainter painter(&f.out);
    painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Translating, then rotating, then scaling makes the picture spin and shrink about the frame
    // centre.
    painter.translate(f.w / 2.0, f.h / 2.0);
    painter.rotate(turn);
    painter.scale(scale, scale);
    painter.drawImage(QPointF(-f.w / 2.0, -f.h / 2.0), in ? f.to : f.from);
}

void stretch(Frame& f, int side, int variant, double p)
{
    const double w = f.w, h = f.h;
    // The new picture's share of the frame, measured from `side`.
    auto band = [&](double q, bool fromSide) {
        const bool across = side == Left || side == Right;
        const double len = (across ? w : h) * q;
        const bool atStart = (side == Left || side == Top) == fromSide;
        const double start = atStart ? 0 : (across ? w : h) - len;
        return across ? QRectF(start, 0, len, h) : QRectF(0, start, w, len);
    };
    switch (variant) {
    case 0:
        copyImage(f, f.from);
        drawScaled(f, f.to, band(p, true));
        break;
    case 1:
        copyImage(f, f.to);
        drawScaled(f, f.from, band(1 - p, true));
        break;
    default:
        copyImage(f, f.to);  // covers a rounding seam between the two
        // With side Left, w = 800 and p = 0.25, the new picture is squeezed into columns 0..199
        // and the old one into 200..799.
        drawScaled(f, f.to, band(p, true));
        drawScaled(f, f.from, band(1 - p, false));
        break;
    }
}

void centreStretch(Frame& f, bool vertical, bool squeeze, double p)
{
    const double q = squeeze ? 1 - p : p;
    copyImage(f, squeeze ? f.to : f.from);
    // The target is centred and spans q of the frame's width or height.
    const QRectF r = vertical ? QRectF(0, f.h * (1 - q) / 2, f.w, f.h * q) : QRectF(f.w * (1 - q) / 2, 0, f.w * q, f.h);
    drawScaled(f, squeeze ? f.from : f.to, r);
}

// ---------------------------------------------------------------------------
// Pictures turning in depth. A face is the picture as a flat strip seen
// edge-wise along one axis: source coordinate u in 0..E sits at position
// pos + u * dir along the axis and at depth z + u * dz (away from the viewer);
// the other axis shrinks with the depth around the frame's centre.

struct Face {
    // pos and z are where source coordinate 0 lands; dir and dz are how far position and depth
    // move per source unit, the cosine and sine of the turn.
    double pos, z, dir, dz;
};

// The picture turned by `angle` radians about the axis at (axis, axisDepth);
// positive angles take the part beyond the axis away from the viewer.
Face turned(double axis, double axisDepth, double angle)
{
    // Rotates each source point's offset from the axis, (u - axis, -axisDepth), in the
    // position/depth plane, then adds the axis back. The result is linear in u. For example, axis
    // 0, depth 0 and a quarter turn give dir 0 and dz 1: the picture is edge-on, running straight
    // away.
    const double c = std::cos(angle), s = std::sin(angle);
    return {axis - axis * c + axisDepth * s, axisDepth - axis * s - axisDepth * c, c, s};
}

double nearestDepth(const Face& face, double extent)
{
    // Depth is linear in u, so the nearest point is at one of the two ends.
    return std::min(face.z, face.z + extent * face.dz);
}

double camera(double extent)
{
    // The viewer stands 2 * extent in front of the depth-0 plane; a point at depth z is scaled
    // about the frame centre by cam / (cam + z).
    return 2 * extent;
}

// The face turning about a vertical axis: each column of the frame maps to a
// source column, and each column has its own vertical scale.
void drawFaceAcross(Frame& f, const QImage& img, const Face& face)
{
    const int w = f.w, h = f.h;
    const double cx = w / 2.0, cy = h / 2.0, cam = camera(w);
    // If either end lies within one unit of the viewer or behind it, the projection would divide
    // by a tiny or negative distance, so the face is not drawn.
    if (cam + face.z <= 1 || cam + face.z + w * face.dz <= 1)
        return;
    auto screen = [&](double u) { return cx + (face.pos + u * face.dir - cx) * cam / (cam + face.z + u * face.dz); };
    const double left = screen(0), right = screen(w);
    if (!(right - left > 0.25))
        return;  // edge-on or seen from behind
    const int x0 = std::max(0, int(std::floor(left))), x1 = std::min(w, int(std::ceil(right)));
    if (x0 >= x1)
        return;
    const int n = x1 - x0;
    std::vector<int> srcCol(n), fullTop(n), fullBottom(n);
    std::vector<float> inv(n), top(n), bottom(n), colCover(n);
    float minTop = float(h), maxBottom = 0;
    for (int i = 0; i < n; ++i) {
        const double xc = x0 + i + 0.5 - cx;
        // Inverts the projection at the column's centre by solving xc = (pos + u * dir - cx) * cam
        // / (cam + z + u * dz) for u. A zero denominator gives a non-finite u, which falls back to
        // 0.
        const double u = (cam * (face.pos - cx) - xc * (cam + face.z)) / (xc * face.dz - cam * face.dir);
        const double uc = std::isfinite(u) ? std::clamp(u, 0.0, double(w)) : 0.0;
        srcCol[i] = std::clamp(int(uc), 0, w - 1);
        // The vertical scale at that depth. inv maps a screen row back to a source row about the
        // centre, and top and bottom are where the face's upper and lower edges land in this
        // column.
        const double s = cam / (cam + face.z + uc * face.dz);
        inv[i] = float(1 / s);
        top[i] = float(cy - cy * s);
        bottom[i] = float(cy + (h - cy) * s);
        // The share of this pixel column between the face's projected left and right edges, used
        // to antialias the side edges.
        colCover[i] = float(std::clamp(std::min(x0 + i + 1.0, right) - std::max(double(x0 + i), left), 0.0, 1.0));
        // Rows that the face covers whole in this column: no edge blending there.
        const bool wholeColumn = colCover[i] >= 0.998f;
        fullTop[i] = wholeColumn ? int(std::ceil(top[i])) : h;
        fullBottom[i] = wholeColumn ? int(std::floor(bottom[i])) : 0;
        minTop = std::min(minTop, top[i]);
        maxBottom = std::max(maxBottom, bottom[i]);
    }
    const uchar* src = img.constBits();
    const qsizetype bpl = img.bytesPerLine();
    const int y0 = std::max(0, int(std::floor(minTop))), y1 = std::min(h, int(std::ceil(maxBottom)));
    // Sampling is nearest-neighbour. Inside the fully covered range the pixel is replaced. Near
    // the top or bottom, or in a partly covered column, the coverage is the column share times the
    // row share, and the sample is blended over what is already there.
    for (int y = y0; y < y1; ++y) {
        Px* o = f.row(y) + x0;
        const float yc = float(y + 0.5 - cy);
        for (int i = 0; i < n; ++i) {
            // The result is clamped, so float rounding cannot read outside the picture.
            const int v = std::clamp(int(float(cy) + yc * inv[i]), 0, h - 1);
            const Px px = reinterpret_cast<const Px*>(src + v * bpl)[srcCol[i]];
            if (y >= fullTop[i] && y < fullBottom[i]) {
                o[i] = px;
                continue;
            }
            const float t = top[i], b = bottom[i];
            if (y + 1 <= t || y >= b)
                continue;
            const float cover = colCover[i] * (std::min(float(y + 1), b) - std::max(float(y), t));
            o[i] = cover >= 0.998f ? px : lerpPx(o[i], px, weight(cover));
        }
    }
}

// The face turning about a horizontal axis: each row maps to a source row,
// scaled horizontally about the centre.
void drawFaceDown(Frame& f, const QImage& img, const Face& face)
{
    const int w = f.w, h = f.h;
    // Uses the same projection turned about a horizontal axis. Each screen row inverts to a source
    // row v, and its depth gives one horizontal scale for the whole row.
    const double cx = w / 2.0, cy = h / 2.0, cam = camera(h);
    if (cam + face.z <= 1 || cam + face.z + h * face.dz <= 1)
        return;
    auto screen = [&](double v) { return cy + (face.pos + v * face.dir - cy) * cam / (cam + face.z + v * face.dz); };
    const double top = screen(0), bottom = screen(h);
    if (!(bottom - top > 0.25))
        return;
    const int y0 = std::max(0, int(std::floor(top))), y1 = std::min(h, int(std::ceil(bottom)));
    for (int y = y0; y < y1; ++y) {
        const double yc = y + 0.5 - cy;
        const double v = (cam * (face.pos - cy) - yc * (cam + face.z)) / (yc * face.dz - cam * face.dir);
        const double vc = std::isfinite(v) ? std::clamp(v, 0.0, double(h)) : 0.0;
        const Px* srcRow = rowOf(img, std::clamp(int(vc), 0, h - 1));
        const double s = cam / (cam + face.z + vc * face.dz);
        const double rowCover = std::clamp(std::min(y + 1.0, bottom) - std::max(double(y), top), 0.0, 1.0);
        const double left = cx - cx * s, right = cx + (w - cx) * s;
        const int xs = std::max(0, int(std::floor(left))), xe = std::min(w, int(std::ceil(right)));
        // Source column in 16.16 fixed point, stepped along the row.
        const double inv = 1 / s;
        // The source column for the first pixel centre, in 16.16 fixed point; each step adds 1/s.
        // For s = 0.5, du is 131072, so each output pixel advances two source columns.
        int64_t u = int64_t((cx + (xs + 0.5 - cx) * inv) * 65536);
        const int64_t du = int64_t(inv * 65536);
        Px* o = f.row(y);
        for (int x = xs; x < xe; ++x, u += du) {
            const Px px = srcRow[std::clamp(int(u >> 16), 0, w - 1)];
            double cover = rowCover;
            // Only pixels touching the projected left or right edge need the extra column share.
            if (x < left + 1 || x + 1 > right)
                cover *= std::clamp(std::min(x + 1.0, right) - std::max(double(x), left), 0.0, 1.0);
            o[x] = cover >= 0.998 ? px : lerpPx(o[x], px, weight(cover));
        }
    }
}

void drawFace(Frame& f, const QImage& img, bool across, const Face& face)
{
    // across picks a vertical axis of turn, which maps columns; otherwise a horizontal one, which
    // maps rows.
    if (across)
        drawFaceAcross(f, img, face);
    else
        drawFaceDown(f, img, face);
}

void flip(Frame& f, bool across, double p)
{
    const double extent = across ? f.w : f.h;
    // The turned card covers less than the frame, so the background fills the rest.
    fillRect(f, QRect(0, 0, f.w, f.h), f.bg);
    const double angle = p * M_PI;
    // The old picture turns from flat to edge-on over the first half. The new one starts edge-on
    // from the opposite side, at angle - pi, and turns back to flat, so the card never shows its
    // back.
    const bool first = angle < M_PI / 2;
    Face face = turned(extent / 2, 0, first ? angle : angle - M_PI);
    // The card backs away as it turns so that its near edge stays inside the frame.
    face.z -= std::min(0.0, nearestDepth(face, extent));
    drawFace(f, first ? f.from : f.to, across, face);
}

void swing(Frame& f, int hinge, bool shut, double p)
{
    const bool across = hinge == Left || hinge == Right;
    const double extent = across ? f.w : f.h;
    // A hinge at the start turns by +open and one at the end by -open; either way the free edge
    // moves away from the viewer.
    const bool atStart = hinge == Left || hinge == Top;
    const double open = (shut ? 1 - p : p) * M_PI / 2;
    // Swing open shows the new picture behind the old one turning away; swing shut turns the new
    // picture back in over the old one.
    copyImage(f, shut ? f.from : f.to);
    drawFace(f, shut ? f.to : f.from, across, turned(atStart ? 0 : extent, 0, atStart ? open : -open));
}

void cube(Frame& f, int way, double p)
{
    const bool across = way < 2;
    const double extent = across ? f.w : f.h;
    // Turning towards the start of the axis brings the near side of the far end forward.
    const double sign = way % 2 ? 1 : -1;
    // Both faces turn about an axis half the extent behind the screen, the cube's centre. The new
    // face starts a quarter turn away, so the two stay adjacent sides of one cube that share an
    // edge.
    Face old = turned(extent / 2, extent / 2, sign * p * M_PI / 2);
    Face next = turned(extent / 2, extent / 2, -sign * (1 - p) * M_PI / 2);
    // Both faces move back by the same amount, so their shared edge stays joined.
    const double nearest = std::min(nearestDepth(old, extent), nearestDepth(next, extent));
    old.z -= std::min(0.0, nearest);
    next.z -= std::min(0.0, nearest);
    fillRect(f, QRect(0, 0, f.w, f.h), f.bg);
    // The new face is drawn last, over the old one wherever they overlap.
    drawFace(f, f.from, across, old);
    drawFace(f, f.to, across, next);
}

// ---------------------------------------------------------------------------
// Pixelation: blocks grow on the old picture, then shrink on the new one.

void pixelate(Frame& f, bool dissolving, double t)
{
    // Blocks peak at t = 0.5 at a twelfth of the shorter side (at least 2) and are one pixel at
    // both ends. With a 600-pixel shorter side at t = 0.25, rise is 0.5 and block = 1 +
    // lround(24.5) = 26.
    const int maxBlock = std::max(2, std::min(f.w, f.h) / 12);
    const double rise = t < 0.5 ? 2 * t : 2 - 2 * t;
    const int block = 1 + int(std::lround((maxBlock - 1) * rise));
    // Pixelate switches pictures at the midpoint, where the blocks are largest; Pixelate Dissolve
    // blends them with a smoothstep over the whole run.
    const uint k = dissolving ? weight(eased(Ease::InOut, t)) : (t < 0.5 ? 0 : 256);
    for (int y0 = 0; y0 < f.h; y0 += block) {
        const int y1 = std::min(f.h, y0 + block);
        // Each block takes the colour of one pixel near its centre from each picture, mixed by k.
        const int sy = (y0 + y1 - 1) / 2;
        const Px* a = rowOf(f.from, sy);
        const Px* b = rowOf(f.to, sy);
        Px* o = f.row(y0);
        for (int x0 = 0; x0 < f.w; x0 += block) {
            const int x1 = std::min(f.w, x0 + block);
            const int sx = (x0 + x1 - 1) / 2;
            std::fill(o + x0, o + x1, lerpPx(a[sx], b[sx], k));
        }
        // The first line of each block row is built once and copied down to the block row's other
        // lines.
        for (int y = y0 + 1; y < y1; ++y)
            copyPx(f.row(y), o, f.w);
    }
}

void renderEffect(Frame& f, const Effect& e, double t)
{
    const double p = eased(e.ease, t);
    switch (e.kind) {
    case Kind::None: copyImage(f, f.to); break;
    case Kind::Dissolve: dissolve(f, p); break;
    // FadeOut mixes toward the background by p and FadeIn away from it by 1 - p. FadeOutIn does
    // each over half the run and shows the plain background at p = 0.5.
    case Kind::FadeOut: fadeToBackground(f, f.from, p); break;
    case Kind::FadeIn: fadeToBackground(f, f.to, 1 - p); break;
    case Kind::FadeOutIn:
        if (p < 0.5)
            fadeToBackground(f, f.from, 2 * p);
        else
            fadeToBackground(f, f.to, 2 - 2 * p);
        break;
    case Kind::Wipe: wipe(f, kDirections[e.a], e.b != 0, p); break;
    case Kind::SlideIn:
    case Kind::SlideOut:
    case Kind::Push: slide(f, e.kind, kDirections[e.a], p); break;
    case Kind::Split: split(f, e.a, p); break;
    case Kind::Doors: doors(f, e.a, p); break;
    case Kind::FourDoors: fourDoors(f, e.a == 0, p); break;
    case Kind::Blinds: blinds(f, e.a != 0, e.b, false, p); break;
    case Kind::SplitBlinds: blinds(f, e.a != 0, e.b, true, p); break;
    case Kind::DiagonalBlinds: diagonalBlinds(f, e.a != 0, p); break;
    case Kind::Checkerboard: checkerboard(f, e.a != 0, e.b, p); break;
    case Kind::RandomBlocks: randomBlocks(f, e.b, p); break;
    case Kind::RandomBars: randomBars(f, e.a != 0, p); break;
    case Kind::PixelDissolve: pixelDissolve(f, p); break;
    case Kind::Comb: comb(f, e.a != 0, p); break;
    case Kind::Shape: shape(f, e.a, e.b != 0, p); break;
    case Kind::CornerCircle: cornerCircle(f, e.a, p); break;
    case Kind::ManyCircles: manyCircles(f, e.b != 0, p); break;
    case Kind::Clock:
    case Kind::Wedge:
    case Kind::EdgeFan:
    case Kind::CornerFan:
    case Kind::Pinwheel: sweep(f, e.kind, e.a, e.b, p); break;
    case Kind::BlockOrder: blockOrder(f, e.a, p); break;
    case Kind::Zoom: zoom(f, e.a, e.b != 0, p); break;
    case Kind::Rotate: rotate(f, e.a != 0, e.b != 0, p); break;
    // a = 0 (Flip Over Horizontally) turns the card about a vertical axis, the across case.
    case Kind::Flip: flip(f, e.a == 0, p); break;
    case Kind::Swing: swing(f, e.a, e.b != 0, p); break;
    case Kind::Cube: cube(f, e.a, p); break;
    case Kind::Stretch: stretch(f, e.a, e.b, p); break;
    case Kind::CentreStretch: centreStretch(f, e.a != 0, e.b != 0, p); break;
    case Kind::Pixelate: pixelate(f, e.a != 0, t); break;
    }
}

bool isDirect(QImage::Format format)
{
    // These formats hold one 32-bit word per pixel and are blended byte by byte here; any other
    // format takes the conversion path in Render.
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32 ||
           format == QImage::Format_ARGB32;
}

Px backgroundPixel(const QColor& colour, QImage::Format format)
{
    const QRgb rgba = colour.rgba();
    switch (format) {
    // RGB32 gets its top byte forced to 0xff and ARGB32 keeps straight alpha. The premultiplied
    // format, the only other format that reaches here, gets premultiplied colour.
    case QImage::Format_RGB32: return rgba | 0xff000000u;
    case QImage::Format_ARGB32: return rgba;
    default: return qPremultiply(rgba);
    }
}

void ensureFrame(QImage& out, QSize size, QImage::Format format)
{
    // A matching image is kept, so rendering many frames into the same out avoids a new allocation
    // each time.
    if (out.size() != size || out.format() != format)
        out = QImage(size, format);
}

} // namespace

QString Name(int effect)
{
    // Numbers outside the catalogue give an empty string.
    if (effect < 0 || effect > kLastRandom)
        return {};
    return catalogue().names[size_t(effect)];
}

int PickRandom(const std::function<int(int)>& next)
{
    // A generator that never gives a usable value must not hang the caller.
    for (int attempt = 0; next && attempt < 10000; ++attempt) {
        // Values outside the selectable range are dropped and another is drawn. After 10000
        // misses, or with an empty function, the first selectable number is returned.
        const int v = next(249);
        if (v >= kFirstRandom && v <= kLastRandom)
            return v;
    }
    return kFirstRandom;
}

void Render(int effect, double t, const QImage& from, const QImage& to, const QColor& background, QImage& out)
{
    const QImage* exact = nullptr;
    // Plain frames are copied whole instead of rendered. An unknown effect, or inputs that differ
    // in size or format, give the new picture. t at or below 0, or NaN (for which !(t > 0) is
    // true), gives the old one. t of 1 or more, or a null old picture, gives the new one.
    if (effect < kFirstRandom || effect > kLastRandom || from.size() != to.size() || from.format() != to.format())
        exact = &to;
    else if (!(t > 0))
        exact = &from;
    else if (t >= 1)
        exact = &to;
    else if (from.isNull())
        exact = &to;

    if (!isDirect(to.format())) {
        // Other formats go through premultiplied ARGB; only the callers that break the contract pay for it.
        if (exact) {
            // Assigning a QImage shares its data instead of copying pixels.
            out = *exact;
            return;
        }
        QImage mixed;
        // Premultiplied ARGB is a direct format, so the recursive call takes the normal path; the
        // result is then converted back to the caller's format.
        Render(effect, t, from.convertToFormat(QImage::Format_ARGB32_Premultiplied),
               to.convertToFormat(QImage::Format_ARGB32_Premultiplied), background, mixed);
        out = mixed.convertToFormat(to.format());
        return;
    }

    if (&out == &from || &out == &to) {
        // Drawing into one of the inputs would read pixels already overwritten.
        QImage separate;
        Render(effect, t, from, to, background, separate);
        out = separate;
        return;
    }
    // out takes to's size and format; an empty size yields a null image, and nothing is drawn.
    ensureFrame(out, to.size(), to.format());
    if (out.isNull())
        return;
    // out.bits() is the non-const overload, which detaches out from any image sharing its data. So
    // even when out shares pixels with from or to through an earlier assignment, the inputs are
    // not overwritten.
    Frame f{from, to, out, backgroundPixel(background, to.format()), to.width(), to.height(), out.bits(),
            out.bytesPerLine()};
    if (exact) {
        copyImage(f, *exact);
        return;
    }
    // effect is within range here, because Render has already copied an exact frame for
    // out-of-range effects.
    renderEffect(f, catalogue().effects[size_t(effect)], t);
}

} // namespace imagekit::transitions
