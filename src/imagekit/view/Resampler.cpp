#include "Resampler.h"

#include <QRect>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PIXMERE_RESAMPLE_AVX2 1
#include <immintrin.h>
#endif

namespace imagekit {

namespace {

// Weights are Q14 and sum to exactly kOne; the vertical pass keeps 6 fraction
// bits in int16, which leaves room for Lanczos/bicubic overshoot.
constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
constexpr int kMidBits = 6;
constexpr int kVShift = kWeightBits - kMidBits;
constexpr int kHShift = kWeightBits + kMidBits;
// Origins are used in 1/256 destination pixels: integer arithmetic from
// there on makes a render independent of where the view was cut.
constexpr int kSub = 256;
constexpr int kAlpha = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0;

enum class Kernel { Nearest, Tent, Hermite, Bell, BSpline, Lanczos3, Mitchell, CatmullRom, Area };

Kernel kernelFor(ResampleFilter f, double zoom)
{
    switch (f) {
    case ResampleFilter::Triangle:
    case ResampleFilter::Linear:
    case ResampleFilter::Bilinear: return Kernel::Tent;
    case ResampleFilter::FastLinear: return zoom < 1.0 ? Kernel::Area : Kernel::Tent;
    case ResampleFilter::Hermite: return Kernel::Hermite;
    case ResampleFilter::Bell: return Kernel::Bell;
    case ResampleFilter::BSpline: return Kernel::BSpline;
    case ResampleFilter::Lanczos3: return Kernel::Lanczos3;
    case ResampleFilter::Mitchell: return Kernel::Mitchell;
    case ResampleFilter::Bicubic: return Kernel::CatmullRom;
    case ResampleFilter::None:
    case ResampleFilter::Nearest: break;
    }
    return Kernel::Nearest;
}

double radius(Kernel k)
{
    switch (k) {
    case Kernel::Bell: return 1.5;
    case Kernel::BSpline:
    case Kernel::Mitchell:
    case Kernel::CatmullRom: return 2.0;
    case Kernel::Lanczos3: return 3.0;
    default: return 1.0;
    }
}

double exactLanczos3(double x)
{
    constexpr double kPi = 3.14159265358979323846;
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    return 3.0 * std::sin(kPi * x) * std::sin(kPi * x / 3.0) / (kPi * kPi * x * x);
}

// Two sines per tap made the weight tables cost a millisecond at the fit
// zoom; interpolating a fine table is exact to far below one Q14 step.
double lanczos3(double x)
{
    constexpr int kSteps = 4096;
    static const std::vector<double> table = [] {
        std::vector<double> t(3 * kSteps + 2);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = exactLanczos3(double(i) / kSteps);
        return t;
    }();
    if (x >= 3.0)
        return 0.0;
    const double f = x * kSteps;
    const size_t i = size_t(f);
    return table[i] + (table[i + 1] - table[i]) * (f - double(i));
}

double evaluate(Kernel k, double x)
{
    x = std::fabs(x);
    switch (k) {
    case Kernel::Tent: return x < 1.0 ? 1.0 - x : 0.0;
    case Kernel::Hermite: return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
    case Kernel::Bell:
        if (x < 0.5)
            return 0.75 - x * x;
        return x < 1.5 ? 0.5 * (x - 1.5) * (x - 1.5) : 0.0;
    case Kernel::BSpline:
        if (x < 1.0)
            return (0.5 * x - 1.0) * x * x + 2.0 / 3.0;
        return x < 2.0 ? (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0 : 0.0;
    case Kernel::Lanczos3: return lanczos3(x);
    case Kernel::Mitchell:  // B = C = 1/3
        if (x < 1.0)
            return ((7.0 * x - 12.0) * x * x + 16.0 / 3.0) / 6.0;
        return x < 2.0 ? (((-7.0 / 3.0) * x + 12.0) * x * x - 20.0 * x + 32.0 / 3.0) / 6.0 : 0.0;
    case Kernel::CatmullRom:  // Keys, a = -0.5
        if (x < 1.0)
            return (1.5 * x - 2.5) * x * x + 1.0;
        return x < 2.0 ? ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0 : 0.0;
    case Kernel::Nearest:
    case Kernel::Area: break;
    }
    return 0.0;
}

int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One axis of the mapping. Destination pixel d has its centre at source
// coordinate u(d) = (d*256 + 128 - origin) / (256 zoom); it belongs to the
// picture when 0 <= u < srcLen.
struct Axis {
    int srcLen = 0;
    int dstLen = 0;
    double zoom = 1.0;
    int64_t origin = 0;  // in 1/256 destination pixels

    int64_t numerator(int64_t d) const { return d * kSub + kSub / 2 - origin; }
    double position(int64_t d) const { return double(numerator(d)) / (kSub * zoom); }
    bool inside(int64_t d) const
    {
        const int64_t n = numerator(d);
        return n >= 0 && double(n) < double(kSub) * zoom * srcLen;
    }
    // [d0, d1): the visible destination pixels on the picture.
    void visible(int& d0, int& d1) const
    {
        const int64_t a = -floorDiv(-(origin - kSub / 2), kSub);
        const double edge = std::ceil((double(kSub) * zoom * srcLen + double(origin) - kSub / 2) / kSub);
        int64_t b;
        if (edge > dstLen + 2.0) {
            b = dstLen + 2;
        } else if (edge < -2.0) {
            b = -2;
        } else {
            b = int64_t(edge);
            while (b > a && !inside(b - 1))
                --b;
            while (inside(b))
                ++b;
        }
        d0 = int(std::clamp<int64_t>(a, 0, dstLen));
        d1 = int(std::clamp<int64_t>(b, d0, dstLen));
    }
};

// Per visible destination pixel: the first source pixel (relative to lo)
// and `stride` Q14 weights, of which at most `taps` consecutive ones are
// non-zero (from the first, unless starts were made even).
struct Table {
    int d0 = 0, d1 = 0;
    int lo = 0, hi = 0;  // source pixels [lo, hi) that any tap reads
    int taps = 0;
    int stride = 0;
    std::vector<int> start;
    std::vector<int16_t> weights;
    int count() const { return d1 - d0; }
};

// Quantises w to Q14 weights summing to exactly kOne. The rounding
// remainder goes one unit at a time to the taps rounding moved furthest:
// with a few taps that is the centre one, and hundreds of equal box taps
// at a tiny zoom stay equal within one unit instead of one tap absorbing it.
void quantise(const std::vector<double>& w, std::vector<int>& q, std::vector<std::pair<double, int>>& error)
{
    double sum = 0;
    for (double v : w)
        sum += v;
    const int n = int(w.size());
    q.assign(w.size(), 0);
    if (!(sum > 1e-300)) {
        q[size_t(std::max_element(w.begin(), w.end()) - w.begin())] = kOne;
        return;
    }
    int total = 0;
    error.clear();
    for (int i = 0; i < n; ++i) {
        const double exact = w[size_t(i)] / sum * kOne;
        q[size_t(i)] = int(std::lround(exact));
        total += q[size_t(i)];
        error.emplace_back(exact - q[size_t(i)], i);
    }
    int remainder = kOne - total;
    if (remainder == 0)
        return;
    const int step = remainder > 0 ? 1 : -1;
    // Largest shortfall first when adding, largest excess first when taking
    // away; ties by index, so the choice is the same on every run.
    auto first = [step](const std::pair<double, int>& a, const std::pair<double, int>& b) {
        return a.first * step > b.first * step || (a.first == b.first && a.second < b.second);
    };
    // Rounding each weight moves the sum by at most n/2, so |remainder| <= n/2.
    const int count = std::min(std::abs(remainder), n);
    std::nth_element(error.begin(), error.begin() + (count - 1), error.end(), first);
    for (int i = 0; i < count; ++i)
        q[size_t(error[size_t(i)].second)] += step;
}

// pad rounds the weights per pixel up for the SIMD kernels; evenStarts
// keeps every start even for the pixel-pair layout of horizontalAvx2.
Table buildTable(const Axis& axis, Kernel kernel, int pad, bool evenStarts)
{
    Table t;
    axis.visible(t.d0, t.d1);
    const int n = t.count();
    if (n <= 0)
        return t;
    const int last = axis.srcLen - 1;
    std::vector<int> first(static_cast<size_t>(n)), len(static_cast<size_t>(n));
    std::vector<int> flat;
    flat.reserve(size_t(n) * 4);
    if (kernel == Kernel::Nearest) {
        for (int k = 0; k < n; ++k) {
            const double u = axis.position(t.d0 + k);
            first[size_t(k)] = int(std::clamp(std::floor(u), 0.0, double(last)));
            len[size_t(k)] = 1;
            flat.push_back(kOne);
        }
    } else {
        // Shrinking widens the kernel by the scale factor so it also low-passes.
        const double scale = std::min(axis.zoom, 1.0);
        const double halfBox = 0.5 / axis.zoom;
        const double support = kernel == Kernel::Area ? halfBox + 0.5 : radius(kernel) / scale;
        std::vector<double> w;
        std::vector<int> q;
        std::vector<std::pair<double, int>> error;
        for (int k = 0; k < n; ++k) {
            const double c = axis.position(t.d0 + k) - 0.5;
            const double from = std::ceil(c - support), to = std::floor(c + support);
            // Taps outside the picture fold onto its edge pixels.
            const int lo = int(std::clamp(from, 0.0, double(last)));
            const int hi = int(std::clamp(to, 0.0, double(last)));
            w.assign(size_t(hi - lo + 1), 0.0);
            for (double i = from; i <= to; i += 1.0) {
                double v;
                if (kernel == Kernel::Area)
                    v = std::max(0.0, std::min(i + 0.5, c + halfBox) - std::max(i - 0.5, c - halfBox));
                else
                    v = evaluate(kernel, (i - c) * scale);
                w[size_t(std::clamp(i, double(lo), double(hi)) - lo)] += v;
            }
            quantise(w, q, error);
            size_t a = 0, b = q.size();
            while (a + 1 < b && q[a] == 0)
                ++a;
            while (b - 1 > a && q[b - 1] == 0)
                --b;
            first[size_t(k)] = lo + int(a);
            len[size_t(k)] = int(b - a);
            flat.insert(flat.end(), q.begin() + long(a), q.begin() + long(b));
        }
    }
    t.taps = *std::max_element(len.begin(), len.end());
    t.start.resize(size_t(n));
    t.lo = axis.srcLen;
    t.hi = 0;
    for (int k = 0; k < n; ++k) {
        const int s = std::min(first[size_t(k)], axis.srcLen - t.taps);
        t.start[size_t(k)] = s;
        t.lo = std::min(t.lo, s);
        t.hi = std::max(t.hi, s + t.taps);
    }
    int extent = t.taps;
    for (int k = 0; k < n; ++k) {
        int& s = t.start[size_t(k)];
        s -= t.lo;
        if (evenStarts && s % 2 != 0)
            --s;
        extent = std::max(extent, first[size_t(k)] - t.lo - s + len[size_t(k)]);
    }
    t.stride = (extent + pad - 1) / pad * pad;
    t.weights.assign(size_t(n) * size_t(t.stride), 0);
    size_t at = 0;
    for (int k = 0; k < n; ++k) {
        int16_t* row = t.weights.data() + size_t(k) * size_t(t.stride) + (first[size_t(k)] - t.lo - t.start[size_t(k)]);
        for (int j = 0; j < len[size_t(k)]; ++j)
            row[j] = int16_t(std::clamp(flat[at++], -32768, 32767));
    }
    return t;
}

// Two channels per multiply: c * a + 128 stays below 2^16, so red/blue share
// one 32-bit product, and (t + (t >> 8)) >> 8 rounds c * a / 255 exactly.
// Fixed-size blocks let the compiler vectorise the loop even at -O2.
template <int N>
inline void premultiplyBlock(const uint32_t* __restrict src, uint32_t* __restrict dst)
{
    for (int i = 0; i < N; ++i) {
        const uint32_t p = src[i], a = p >> 24;
        uint32_t rb = (p & 0x00ff00ffu) * a + 0x00800080u;
        rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
        uint32_t g = ((p >> 8) & 0xffu) * a + 0x80u;
        g = ((g + (g >> 8)) >> 8) & 0xffu;
        dst[i] = (a << 24) | rb | (g << 8);
    }
}

inline void premultiplyRowBody(const uint32_t* src, int pixels, uint32_t* dst)
{
    int i = 0;
    for (; i + 16 <= pixels; i += 16) {
#ifdef PIXMERE_RESAMPLE_AVX2
        // The hardware prefetcher stops at each 4 KiB page of these long rows.
        _mm_prefetch(reinterpret_cast<const char*>(src + i + 512), _MM_HINT_T0);
#endif
        premultiplyBlock<16>(src + i, dst + i);
    }
    for (; i < pixels; ++i)
        premultiplyBlock<1>(src + i, dst + i);
}

void premultiplyRow(const uint32_t* src, int pixels, uint32_t* dst)
{
    premultiplyRowBody(src, pixels, dst);
}

#ifdef PIXMERE_RESAMPLE_AVX2
__attribute__((target("avx2"))) void premultiplyRowAvx2(const uint32_t* src, int pixels, uint32_t* dst)
{
    premultiplyRowBody(src, pixels, dst);
}
#endif

// ---- Portable kernels: plain loops; the vertical one works in fixed-size
// blocks, which the compiler vectorises even at -O2.

template <int N>
void verticalBlock(const uint8_t* const* rows, int offset, const int16_t* w, int taps, int16_t* out)
{
    int32_t acc[N];
    for (int j = 0; j < N; ++j)
        acc[j] = 1 << (kVShift - 1);
    for (int t = 0; t < taps; ++t) {
        const uint8_t* r = rows[t] + offset;
        const int32_t wt = w[t];
        for (int j = 0; j < N; ++j)
            acc[j] += wt * r[j];
    }
    for (int j = 0; j < N; ++j)
        out[j] = int16_t(std::clamp(acc[j] >> kVShift, -32768, 32767));
}

// rows[0..taps) each hold n bytes; out gets n values with kMidBits fraction bits.
void verticalPortable(const uint8_t* const* rows, const int16_t* w, int taps, int n, int16_t* out)
{
    int j = 0;
    for (; j + 256 <= n; j += 256)
        verticalBlock<256>(rows, j, w, taps, out + j);
    for (; j + 16 <= n; j += 16)
        verticalBlock<16>(rows, j, w, taps, out + j);
    for (; j < n; j += 4)
        verticalBlock<4>(rows, j, w, taps, out + j);
}

inline uint8_t toByte(int32_t acc)
{
    return uint8_t(std::clamp(acc >> kHShift, 0, 255));
}

// Premultiplied colour can't exceed alpha; ringing filters could push it past.
template <bool ClampToAlpha>
void horizontalPortable(const int16_t* mid, const Table& x, uint8_t* out)
{
    const int n = x.count();
    for (int k = 0; k < n; ++k) {
        const int16_t* p = mid + 4 * size_t(x.start[size_t(k)]);
        const int16_t* w = x.weights.data() + size_t(k) * size_t(x.stride);
        int32_t acc[4] = {1 << (kHShift - 1), 1 << (kHShift - 1), 1 << (kHShift - 1), 1 << (kHShift - 1)};
        for (int t = 0; t < x.taps; ++t)
            for (int c = 0; c < 4; ++c)
                acc[c] += int32_t(w[t]) * p[4 * t + c];
        uint8_t* o = out + 4 * size_t(k);
        for (int c = 0; c < 4; ++c)
            o[c] = toByte(acc[c]);
        if (ClampToAlpha)
            for (int c = 0; c < 4; ++c)
                o[c] = std::min(o[c], o[kAlpha]);
    }
}

// ---- AVX2 kernels, chosen at run time.

#ifdef PIXMERE_RESAMPLE_AVX2
bool cpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// A pair of source rows packed for pmaddwd: (w0 & 0xffff) | (w1 << 16).
inline int32_t weightPair(int16_t w0, int16_t w1)
{
    return int32_t(uint32_t(uint16_t(w0)) | (uint32_t(uint16_t(w1)) << 16));
}

// The SIMD intermediate row stores pixels in pairs, channel by channel:
// c0 c0' c1 c1' c2 c2' c3 c3' for pixels 2i and 2i+1, the operand order
// pmaddwd wants in horizontalAvx2.
inline size_t pairedIndex(int value)
{
    const int pixel = value / 4, channel = value % 4;
    return size_t((pixel / 2) * 8 + channel * 2 + pixel % 2);
}

// a0..a3 hold pixels 0-3 (low lanes) and 4-7 (high lanes) of a 32-byte block,
// as verticalAvx2 unpacked them.
__attribute__((target("avx2"), always_inline)) inline void storeMid(int16_t* out, __m256i a0, __m256i a1, __m256i a2,
                                                                   __m256i a3)
{
    a0 = _mm256_srai_epi32(a0, kVShift);
    a1 = _mm256_srai_epi32(a1, kVShift);
    a2 = _mm256_srai_epi32(a2, kVShift);
    a3 = _mm256_srai_epi32(a3, kVShift);
    const __m256i p01 = _mm256_packs_epi32(_mm256_unpacklo_epi32(a0, a1), _mm256_unpackhi_epi32(a0, a1));
    const __m256i p23 = _mm256_packs_epi32(_mm256_unpacklo_epi32(a2, a3), _mm256_unpackhi_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p01, p23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(p01, p23, 0x31));
}

// Unpacks 32 bytes of source rows 2m and 2m+1 into four vectors of byte
// pairs (one pixel per 128-bit lane each), ready for pmaddwd.
struct RowPair {
    __m256i x0, x1, x2, x3;
};

__attribute__((target("avx2"), always_inline)) inline RowPair loadPair(const uint8_t* const* rows, int m, int j)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m] + j));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * m + 1] + j));
    // The hardware prefetcher stops at each 4 KiB page of these long rows.
    _mm_prefetch(reinterpret_cast<const char*>(rows[2 * m] + j + 256), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(rows[2 * m + 1] + j + 256), _MM_HINT_T0);
    const __m256i lo = _mm256_unpacklo_epi8(r0, r1);
    const __m256i hi = _mm256_unpackhi_epi8(r0, r1);
    return {_mm256_unpacklo_epi8(lo, zero), _mm256_unpackhi_epi8(lo, zero), _mm256_unpacklo_epi8(hi, zero),
            _mm256_unpackhi_epi8(hi, zero)};
}

__attribute__((target("avx2"), always_inline)) inline void accumulate(const RowPair& p, int32_t weights, __m256i& a0,
                                                                     __m256i& a1, __m256i& a2, __m256i& a3)
{
    const __m256i w = _mm256_set1_epi32(weights);
    a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(p.x0, w));
    a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(p.x1, w));
    a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(p.x2, w));
    a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(p.x3, w));
}

// Interleaving the bytes of two source rows lets one pmaddwd apply a pair of
// weights. Two destination rows are made at once: their windows overlap, so
// each pair of source rows is loaded and unpacked once for both. rows holds
// 2 * pairs pointers; wa/wb the weight pairs of each destination row. Pairs
// [0, both) only reach row A and [shared, pairs) only row B, so those skip
// the other row's multiply-adds.
template <bool Two>
__attribute__((target("avx2"))) void verticalAvx2(const uint8_t* const* rows, const int32_t* wa, const int32_t* wb,
                                                  int pairs, int both, int shared, int n, int16_t* outA,
                                                  int16_t* outB)
{
    const __m256i round = _mm256_set1_epi32(1 << (kVShift - 1));
    int j = 0;
    for (; j + 32 <= n; j += 32) {
        __m256i a0 = round, a1 = round, a2 = round, a3 = round;
        __m256i b0 = round, b1 = round, b2 = round, b3 = round;
        if (!Two) {
            for (int m = 0; m < pairs; ++m)
                accumulate(loadPair(rows, m, j), wa[m], a0, a1, a2, a3);
        } else {
            int m = 0;
            for (; m < both; ++m)
                accumulate(loadPair(rows, m, j), wa[m], a0, a1, a2, a3);
            for (; m < shared; ++m) {
                const RowPair p = loadPair(rows, m, j);
                accumulate(p, wa[m], a0, a1, a2, a3);
                accumulate(p, wb[m], b0, b1, b2, b3);
            }
            for (; m < pairs; ++m)
                accumulate(loadPair(rows, m, j), wb[m], b0, b1, b2, b3);
        }
        storeMid(outA + j, a0, a1, a2, a3);
        if (Two)
            storeMid(outB + j, b0, b1, b2, b3);
    }
    for (; j < n; ++j) {
        int32_t a = 1 << (kVShift - 1), b = a;
        for (int m = 0; m < pairs; ++m) {
            const int32_t r0 = rows[2 * m][j], r1 = rows[2 * m + 1][j];
            a += int16_t(wa[m]) * r0 + (wa[m] >> 16) * r1;
            if (Two)
                b += int16_t(wb[m]) * r0 + (wb[m] >> 16) * r1;
        }
        outA[pairedIndex(j)] = int16_t(std::clamp(a >> kVShift, -32768, 32767));
        if (Two)
            outB[pairedIndex(j)] = int16_t(std::clamp(b >> kVShift, -32768, 32767));
    }
}

// Weights laid out for horizontalAvx2: per destination pixel and group of
// four taps, 16 int16 = (w0 w1) x4 | (w2 w3) x4.
std::vector<int16_t> expandWeights(const Table& x)
{
    const int groups = x.stride / 4;
    std::vector<int16_t> e(size_t(x.count()) * size_t(groups) * 16);
    int16_t* o = e.data();
    for (int k = 0; k < x.count(); ++k) {
        const int16_t* w = x.weights.data() + size_t(k) * size_t(x.stride);
        for (int g = 0; g < groups; ++g, o += 16)
            for (int i = 0; i < 4; ++i) {
                o[2 * i] = w[4 * g];
                o[2 * i + 1] = w[4 * g + 1];
                o[8 + 2 * i] = w[4 * g + 2];
                o[8 + 2 * i + 1] = w[4 * g + 3];
            }
    }
    return e;
}

// Groups > 0 fixes the number of four-tap groups so the loop unrolls.
template <int Groups>
__attribute__((target("avx2"), always_inline)) inline __m256i sumTaps(const int16_t* p, const int16_t* w, int groups)
{
    const int count = Groups > 0 ? Groups : groups;
    __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int g = 0; g < count; ++g) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * g));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * g));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, k));
    }
    return acc;
}

// Four taps per step: the paired layout (even starts) lets pmaddwd apply two
// weights to each channel of two neighbouring pixels at once. Two
// destination pixels per iteration share the final reduction and packing.
template <bool ClampToAlpha, int Groups>
__attribute__((target("avx2"))) void horizontalAvx2(const int16_t* mid, const Table& x, const int16_t* expanded,
                                                    uint8_t* out)
{
    const __m256i round = _mm256_set1_epi32(1 << (kHShift - 1));
    const __m128i alpha = _mm_setr_epi8(kAlpha, kAlpha, kAlpha, kAlpha, 4 + kAlpha, 4 + kAlpha, 4 + kAlpha,
                                        4 + kAlpha, 8, 8, 8, 8, 12, 12, 12, 12);
    const int groups = x.stride / 4;
    const int n = x.count();
    const int* start = x.start.data();
    for (int k = 0; k < n; k += 2) {
        const size_t group = size_t(groups) * 16;
        const __m256i a = sumTaps<Groups>(mid + 4 * size_t(start[k]), expanded + size_t(k) * group, groups);
        const __m256i b = k + 1 < n ? sumTaps<Groups>(mid + 4 * size_t(start[k + 1]), expanded + size_t(k + 1) * group,
                                                      groups)
                                    : _mm256_setzero_si256();
        // Lane halves hold taps 0-1 and 2-3 of each group: add them.
        __m256i s = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
        s = _mm256_srai_epi32(_mm256_add_epi32(s, round), kHShift);
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        __m128i v = _mm_packus_epi16(w, w);
        if (ClampToAlpha)
            v = _mm_min_epu8(v, _mm_shuffle_epi8(v, alpha));
        if (k + 1 < n)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * size_t(k)), v);
        else
            std::memcpy(out + 4 * size_t(k), &v, 4);
    }
}

using HorizontalKernel = void (*)(const int16_t*, const Table&, const int16_t*, uint8_t*);

template <bool ClampToAlpha>
HorizontalKernel pickHorizontal(int groups)
{
    switch (groups) {
    case 1: return horizontalAvx2<ClampToAlpha, 1>;
    case 2: return horizontalAvx2<ClampToAlpha, 2>;
    case 3: return horizontalAvx2<ClampToAlpha, 3>;
    case 4: return horizontalAvx2<ClampToAlpha, 4>;
    case 5: return horizontalAvx2<ClampToAlpha, 5>;
    case 6: return horizontalAvx2<ClampToAlpha, 6>;
    case 7: return horizontalAvx2<ClampToAlpha, 7>;
    case 8: return horizontalAvx2<ClampToAlpha, 8>;
    default: return horizontalAvx2<ClampToAlpha, 0>;
    }
}
#else
bool cpuHasAvx2()
{
    return false;
}
#endif

std::atomic<bool> simdAllowed{true};

bool useSimd()
{
    return simdAllowed.load(std::memory_order_relaxed) && cpuHasAvx2();
}

struct Geometry {
    Axis x, y;
    bool nearest = false;
    Kernel kernel = Kernel::Nearest;
};

bool makeGeometry(const RenderRequest& r, Geometry& g)
{
    if (!r.src || r.src->empty() || r.target.width() <= 0 || r.target.height() <= 0)
        return false;
    if (!std::isfinite(r.zoom) || r.zoom <= 0.0 || !std::isfinite(r.origin.x()) || !std::isfinite(r.origin.y()))
        return false;
    constexpr double kFar = 1e12;  // keeps origin * 256 well inside int64
    auto quantised = [&](double v) { return int64_t(std::llround(std::clamp(v, -kFar, kFar) * kSub)); };
    int64_t ox = quantised(r.origin.x()), oy = quantised(r.origin.y());
    g.kernel = kernelFor(r.filter, r.zoom);
    g.nearest = g.kernel == Kernel::Nearest;
    if (r.zoom == 1.0) {
        // 100 % shows the pixels themselves, whatever the filter.
        ox = floorDiv(ox + kSub / 2, kSub) * kSub;
        oy = floorDiv(oy + kSub / 2, kSub) * kSub;
        g.nearest = true;
        g.kernel = Kernel::Nearest;
    }
    g.x = Axis{r.src->width(), r.target.width(), r.zoom, ox};
    g.y = Axis{r.src->height(), r.target.height(), r.zoom, oy};
    return true;
}

void clearOutside(QImage& out, int x0, int x1, int y0, int y1)
{
    const int w = out.width();
    for (int y = 0; y < out.height(); ++y) {
        uint8_t* line = out.scanLine(y);
        if (y < y0 || y >= y1 || x0 >= x1) {
            std::memset(line, 0, size_t(w) * 4);
            continue;
        }
        std::memset(line, 0, size_t(x0) * 4);
        std::memset(line + size_t(x1) * 4, 0, size_t(w - x1) * 4);
    }
}

void renderNearest(const Bitmap& src, const Table& tx, const Table& ty, QImage& out)
{
    const bool alpha = src.hasAlpha();
    // At 100 % the columns are consecutive and an opaque row is copied as is.
    const bool contiguous = tx.start.back() - tx.start.front() == tx.count() - 1;
    for (int k = 0; k < ty.count(); ++k) {
        const uint32_t* line = src.scanLine(ty.lo + ty.start[size_t(k)]) + tx.lo;
        uint32_t* o = reinterpret_cast<uint32_t*>(out.scanLine(ty.d0 + k)) + tx.d0;
        const int* index = tx.start.data();
        if (contiguous && !alpha) {
            std::memcpy(o, line + index[0], size_t(tx.count()) * 4);
        } else if (alpha) {
            for (int i = 0; i < tx.count(); ++i)
                premultiplyBlock<1>(line + index[i], o + i);
        } else {
            for (int i = 0; i < tx.count(); ++i)
                o[i] = line[index[i]];
        }
    }
}

// Source rows restricted to the needed columns, premultiplied when the
// picture has alpha into a ring of as many rows as one window spans (at
// worst the picture's height, at the tiniest zooms). Rows of an opaque
// picture are used in place.
class RowSource {
public:
    RowSource(const Bitmap& src, int x0, int x1, int rows, bool simd) : src_(src), x0_(x0), width_(x1 - x0)
    {
        if (src.hasAlpha()) {
            slots_ = rows;
            buffer_.resize(size_t(rows) * size_t(width_));
            held_.assign(size_t(rows), -1);
        }
        premultiply_ = premultiplyRow;
#ifdef PIXMERE_RESAMPLE_AVX2
        if (simd)
            premultiply_ = premultiplyRowAvx2;
#endif
        (void)simd;
    }
    const uint8_t* row(int y)
    {
        const uint32_t* line = src_.scanLine(y) + x0_;
        if (slots_ == 0)
            return reinterpret_cast<const uint8_t*>(line);
        const size_t slot = size_t(y % slots_);
        uint32_t* dst = buffer_.data() + slot * size_t(width_);
        if (held_[slot] != y) {
            premultiply_(line, width_, dst);
            held_[slot] = y;
        }
        return reinterpret_cast<const uint8_t*>(dst);
    }

private:
    const Bitmap& src_;
    int x0_, width_;
    int slots_ = 0;
    std::vector<uint32_t> buffer_;
    std::vector<int> held_;
    void (*premultiply_)(const uint32_t*, int, uint32_t*);
};

// Vertical pass first: the T source rows under a destination row are
// combined over just the needed columns into one int16 row, which the
// horizontal pass then reduces to the visible width. Either order costs the
// same multiply-adds, but this one puts the bulk of them (when shrinking)
// in the vertical pass, whose loads are contiguous.
void renderFiltered(const Bitmap& src, const Table& tx, const Table& ty, bool simd, QImage& out)
{
    const bool alpha = src.hasAlpha();
    const int cols = tx.hi - tx.lo;
    const int values = cols * 4;
    const int n = ty.count();
    // Rows a pair of destination rows reads: their windows and the gap between.
    int span = ty.taps;
    for (int k = 0; k + 1 < n; ++k)
        span = std::max(span, std::abs(ty.start[size_t(k + 1)] - ty.start[size_t(k)]) + ty.taps);
    RowSource source(src, tx.lo, tx.hi, simd ? span : ty.taps, simd);
    // Padding: the SIMD horizontal kernel reads up to three pixels past the last tap.
    std::vector<int16_t> midA(size_t(cols + 4) * 4, 0), midB(midA);
    std::vector<const uint8_t*> rows(size_t(span) + 1);
    auto out0 = [&](int k) { return out.scanLine(ty.d0 + k) + size_t(tx.d0) * 4; };
#ifdef PIXMERE_RESAMPLE_AVX2
    if (simd) {
        const std::vector<int16_t> expanded = expandWeights(tx);
        std::vector<int32_t> wa(size_t(span + 1) / 2 + 1), wb(wa.size());
        const HorizontalKernel kernel = alpha ? pickHorizontal<true>(tx.stride / 4) : pickHorizontal<false>(tx.stride / 4);
        auto horizontal = [&](const int16_t* mid, uint8_t* o) { kernel(mid, tx, expanded.data(), o); };
        for (int k = 0; k < n; k += 2) {
            const bool two = k + 1 < n;
            const int fa = ty.lo + ty.start[size_t(k)];
            const int fb = two ? ty.lo + ty.start[size_t(k + 1)] : fa;
            const int u0 = std::min(fa, fb), u1 = std::max(fa, fb) + ty.taps;
            const int pairs = (u1 - u0 + 1) / 2;
            for (int i = 0; i < 2 * pairs; ++i)
                rows[size_t(i)] = source.row(std::min(u0 + i, u1 - 1));
            auto pack = [&](int row, int first, std::vector<int32_t>& w) {
                const int16_t* q = ty.weights.data() + size_t(row) * size_t(ty.stride);
                auto tap = [&](int r) { return r >= first && r < first + ty.taps ? q[r - first] : int16_t(0); };
                for (int m = 0; m < pairs; ++m)
                    w[size_t(m)] = weightPair(tap(u0 + 2 * m), tap(u0 + 2 * m + 1));
            };
            pack(k, fa, wa);
            if (two) {
                pack(k + 1, fb, wb);
                // Row A alone below the pair where B's window starts, B alone
                // past the pair where A's ends; both everywhere if they cross.
                int both = 0, shared = pairs;
                if (fa <= fb) {
                    both = (fb - u0) / 2;
                    shared = std::max(both, (fa + ty.taps - u0 + 1) / 2);
                }
                verticalAvx2<true>(rows.data(), wa.data(), wb.data(), pairs, both, shared, values, midA.data(),
                                   midB.data());
                horizontal(midA.data(), out0(k));
                horizontal(midB.data(), out0(k + 1));
            } else {
                verticalAvx2<false>(rows.data(), wa.data(), wa.data(), pairs, pairs, pairs, values, midA.data(),
                                    midA.data());
                horizontal(midA.data(), out0(k));
            }
        }
        return;
    }
#endif
    for (int k = 0; k < n; ++k) {
        const int first = ty.lo + ty.start[size_t(k)];
        for (int t = 0; t < ty.taps; ++t)
            rows[size_t(t)] = source.row(first + t);
        verticalPortable(rows.data(), ty.weights.data() + size_t(k) * size_t(ty.stride), ty.taps, values, midA.data());
        if (alpha)
            horizontalPortable<true>(midA.data(), tx, out0(k));
        else
            horizontalPortable<false>(midA.data(), tx, out0(k));
    }
}

} // namespace

ResampleFilter ResampleFilterFromOrdinal(int ordinal, ResampleFilter fallback)
{
    return ordinal >= 0 && ordinal < kResampleFilterCount ? ResampleFilter(ordinal) : fallback;
}

const char* ResampleFilterName(ResampleFilter filter)
{
    switch (filter) {
    case ResampleFilter::None: return "none";
    case ResampleFilter::Triangle: return "triangle";
    case ResampleFilter::Hermite: return "hermite";
    case ResampleFilter::Bell: return "bell";
    case ResampleFilter::BSpline: return "bspline";
    case ResampleFilter::Lanczos3: return "lanczos3";
    case ResampleFilter::Mitchell: return "mitchell";
    case ResampleFilter::Nearest: return "nearest";
    case ResampleFilter::Linear: return "linear";
    case ResampleFilter::FastLinear: return "fastlinear";
    case ResampleFilter::Bilinear: return "bilinear";
    case ResampleFilter::Bicubic: return "bicubic";
    }
    return "unknown";
}

QRect VisiblePictureRect(const RenderRequest& request)
{
    Geometry g;
    if (!makeGeometry(request, g))
        return {};
    int x0, x1, y0, y1;
    g.x.visible(x0, x1);
    g.y.visible(y0, y1);
    if (x0 >= x1 || y0 >= y1)
        return {};
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

bool SetResamplerSimd(bool enabled)
{
    simdAllowed.store(enabled);
    return useSimd();
}

void RenderVisible(const RenderRequest& request, QImage& out)
{
    const QSize size = request.target;
    if (size.width() <= 0 || size.height() <= 0) {
        out = QImage();
        return;
    }
    if (out.size() != size || out.format() != QImage::Format_ARGB32_Premultiplied || !out.isDetached())
        out = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return;
    Geometry g;
    if (!makeGeometry(request, g)) {
        out.fill(Qt::transparent);
        return;
    }
    const bool simd = useSimd() && !g.nearest;
    const Table tx = simd ? buildTable(g.x, g.kernel, 4, true) : buildTable(g.x, g.kernel, 1, false);
    const Table ty = buildTable(g.y, g.kernel, 1, false);
    clearOutside(out, tx.d0, tx.d1, ty.d0, ty.d1);
    if (tx.count() <= 0 || ty.count() <= 0)
        return;
    if (g.nearest)
        renderNearest(*request.src, tx, ty, out);
    else
        renderFiltered(*request.src, tx, ty, simd, out);
}

} // namespace imagekit
