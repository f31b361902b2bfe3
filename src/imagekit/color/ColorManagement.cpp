#include "ColorManagement.h"

#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <lcms2.h>

namespace imagekit {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr cmsUInt32Number kArgb32 = TYPE_BGRA_8;
constexpr int kRed = 2, kGreen = 1, kBlue = 0;
#else
constexpr cmsUInt32Number kArgb32 = TYPE_ARGB_8;
constexpr int kRed = 1, kGreen = 2, kBlue = 3;
#endif

void silent(cmsContext, cmsUInt32Number, const char*) {}

// One lcms2 context for the process, so a damaged profile is reported through
// return values only. Never freed: cached transforms refer to it until exit.
cmsContext lcmsContext()
{
    static cmsContext ctx = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        if (c)
            cmsSetLogErrorHandlerTHR(c, silent);
        return c;
    }();
    return ctx;
}

template <class T, void (*Free)(T)>
struct HandleFree {
    void operator()(void* p) const noexcept { if (p) Free(static_cast<T>(p)); }
};
void closeProfile(cmsHPROFILE p) { cmsCloseProfile(p); }
void deleteTransform(cmsHTRANSFORM t) { cmsDeleteTransform(t); }
using ProfilePtr = std::unique_ptr<void, HandleFree<cmsHPROFILE, closeProfile>>;
using TransformPtr = std::unique_ptr<void, HandleFree<cmsHTRANSFORM, deleteTransform>>;

// What a profile turns into: an lcms2 transform for RGB profiles, or, for
// grey profiles, one table per output channel. The decoders expand grey to
// R = G = B, and a grey transform cannot read 32-bit pixels, so the grey
// profile's conversion to sRGB is evaluated once for all 256 levels.
struct Conversion {
    TransformPtr transform;
    std::array<std::array<uint8_t, 256>, 3> greyTables{};   // red, green, blue
    std::string error;                                       // set when the profile is refused
};

Status refuse(const std::string& why)
{
    return Status::Error("lcms2: ICC profile " + why);
}

Status build(ByteView icc, Conversion& out)
{
    cmsContext ctx = lcmsContext();
    if (!ctx)
        return refuse("support is unavailable");
    if (icc.size < 132 || icc.size > UINT32_MAX)
        return refuse("is too short to be valid");
    ProfilePtr profile(cmsOpenProfileFromMemTHR(ctx, icc.data, cmsUInt32Number(icc.size)));
    if (!profile)
        return refuse("cannot be read");
    switch (cmsGetDeviceClass(profile.get())) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        break;
    default:
        return refuse("is not a device profile");
    }
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(ctx));
    if (!srgb)
        return refuse("conversion could not be set up");

    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    if (space == cmsSigRgbData) {
        out.transform.reset(cmsCreateTransformTHR(ctx, profile.get(), kArgb32, srgb.get(), kArgb32,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
        if (!out.transform)
            return refuse("is damaged or unsupported");
        return Status::Ok();
    }
    if (space == cmsSigGrayData) {
        // Evaluated in floating point: lcms2's optimised 8-bit grey pipeline
        // is several levels off where a curve is steep (dark end of a linear
        // profile), and only 256 values are needed.
        TransformPtr grey(cmsCreateTransformTHR(ctx, profile.get(), TYPE_GRAY_FLT, srgb.get(), TYPE_RGB_FLT,
                                                INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
        if (!grey)
            return refuse("is damaged or unsupported");
        float ramp[256];
        float rgb[256 * 3];
        for (int i = 0; i < 256; ++i)
            ramp[i] = float(i) / 255.0f;
        cmsDoTransform(grey.get(), ramp, rgb, 256);
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) {
                const float v = rgb[i * 3 + c] * 255.0f + 0.5f;
                out.greyTables[size_t(c)][size_t(i)] = uint8_t(!(v > 0) ? 0 : v >= 255 ? 255 : int(v));
            }
        return Status::Ok();
    }
    return refuse("describes neither RGB nor grey colours");
}

// The most recent profile and what it became; thumbnails and the viewer load
// on different threads.
struct Cache {
    std::mutex mutex;
    size_t hash = 0;
    std::vector<uint8_t> profile;
    std::shared_ptr<const Conversion> conversion;
};

std::shared_ptr<const Conversion> conversionFor(ByteView icc)
{
    static Cache cache;
    const size_t hash = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(icc.data), icc.size));
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.conversion && cache.hash == hash && cache.profile.size() == icc.size &&
        std::memcmp(cache.profile.data(), icc.data, icc.size) == 0)
        return cache.conversion;

    auto conversion = std::make_shared<Conversion>();
    Status st = build(icc, *conversion);
    if (!st) {
        conversion->transform.reset();
        conversion->error = st.message();
    }
    cache.conversion = conversion;
    cache.hash = hash;
    cache.profile.assign(icc.data, icc.data + icc.size);
    return conversion;
}

} // namespace

Status ApplyICCProfile(Bitmap& bmp, ByteView icc)
{
    if (bmp.empty())
        return Status::Error("lcms2: no pixels to convert");
    if (!icc.data || icc.size == 0)
        return refuse("is empty");
    try {
        const std::shared_ptr<const Conversion> conv = conversionFor(icc);
        if (!conv->error.empty())
            return Status::Error(conv->error);
        const int w = bmp.width();
        if (conv->transform) {
            for (int y = 0; y < bmp.height(); ++y) {
                uint32_t* row = bmp.scanLine(y);
                cmsDoTransform(conv->transform.get(), row, row, cmsUInt32Number(w));
            }
            return Status::Ok();
        }
        const auto& t = conv->greyTables;
        for (int y = 0; y < bmp.height(); ++y) {
            uint8_t* p = reinterpret_cast<uint8_t*>(bmp.scanLine(y));
            for (int x = 0; x < w; ++x, p += 4) {
                p[kRed] = t[0][p[kRed]];
                p[kGreen] = t[1][p[kGreen]];
                p[kBlue] = t[2][p[kBlue]];
            }
        }
        return Status::Ok();
    } catch (const std::bad_alloc&) {
        return Status::Error("lcms2: out of memory converting to sRGB");
    } catch (const std::exception& e) {
        return Status::Error(std::string("lcms2: ") + e.what());
    }
}

} // namespace imagekit
