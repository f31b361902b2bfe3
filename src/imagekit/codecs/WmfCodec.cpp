#include "WmfCodec.h"

#include "../Globals.h"
#include "PngCodec.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace imagekit {
namespace {

constexpr uint8_t kPlaceableMagic[4] = {0xD7, 0xCD, 0xC6, 0x9A};
constexpr double kDpi = 72;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// libwmf's output sink; a C callback, so nothing may throw out of it.
int appendToBuffer(void* context, char* buffer, int length)
{
    try {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), buffer, buffer + std::max(0, length));
        return length;
    } catch (...) {
        return 0;
    }
}

Status failure(const std::string& file, const std::string& what)
{
    return Status::Error("libwmf: " + file + ": " + what);
}

struct ApiFree {
    void operator()(wmfAPI* api) const noexcept { wmf_api_destroy(api); }
};
using ApiPtr = std::unique_ptr<wmfAPI, ApiFree>;

// A metafile header: type 1 (memory) or 2 (disk), 9 words long, version 1 or 3.
bool standardHeader(const uint8_t* p, size_t n)
{
    if (n < 18)
        return false;
    const uint16_t type = le16(p), words = le16(p + 2), version = le16(p + 4);
    return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

struct Opened {
    ApiPtr api;
    wmfD_Rect bbox{};
    unsigned width = 0;    // natural size in pixels at kDpi
    unsigned height = 0;
};

// Scans the metafile held in memory (libwmf reads it in place, never writes it).
Status open(ByteView d, const std::string& name, Opened& o)
{
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof options);
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI* raw = nullptr;
    const wmf_error_t created = wmf_api_create(&raw, flags, &options);
    o.api.reset(raw);
    if (created != wmf_E_None || !raw)
        return failure(name, "cannot initialise the renderer");
    if (d.size > size_t(std::numeric_limits<long>::max()) ||
        wmf_mem_open(raw, const_cast<unsigned char*>(d.data), long(d.size)) != wmf_E_None)
        return failure(name, "cannot read the metafile");
    if (wmf_scan(raw, 0, &o.bbox) != wmf_E_None)
        return failure(name, "damaged metafile");
    // The scan yields the bounds of what is drawn; a placeable header's frame
    // is the picture's intended extent, margins included.
    // libwmf's device units are points: logical units * 72 / units per inch.
    const unsigned inch = d.size >= 22 ? le16(d.data + 14) : 0;
    if (inch > 0 && d.startsWith(kPlaceableMagic, 4)) {
        const auto s16 = [&](size_t at) { return float(int16_t(le16(d.data + at))) * 72.0f / float(inch); };
        const float left = s16(6), top = s16(8), right = s16(10), bottom = s16(12);
        if (right > left && bottom > top) {
            o.bbox.TL.x = left;
            o.bbox.TL.y = top;
            o.bbox.BR.x = right;
            o.bbox.BR.y = bottom;
        }
    }
    if (wmf_display_size(raw, &o.width, &o.height, kDpi, kDpi) != wmf_E_None || o.width == 0 || o.height == 0)
        return failure(name, "the metafile has no size");
    return Status::Ok();
}

// Natural size scaled so the larger side fits the metafile size limit.
void targetSize(const Opened& o, int& w, int& h)
{
    const double limit = std::max(1, GlobalSettings().MaxImageEMFSize.load());
    const double larger = std::max(o.width, o.height);
    const double scale = larger > limit ? limit / larger : 1.0;
    w = std::max(1, int(std::lround(o.width * scale)));
    h = std::max(1, int(std::lround(o.height * scale)));
}

void fillParams(const Opened& o, IOParams& params)
{
    params.FileType = FileType::WMF;
    params.ImageCount = 1;
    params.OriginalWidth = int(std::min<unsigned>(o.width, unsigned(kMaxDimension)));
    params.OriginalHeight = int(std::min<unsigned>(o.height, unsigned(kMaxDimension)));
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.DpiX = params.DpiY = int(kDpi);
}

} // namespace

bool WmfCodec::sniff(ByteView head) const
{
    if (head.startsWith(kPlaceableMagic, 4))
        return head.size < 22 + 18 || standardHeader(head.data + 22, head.size - 22);
    return standardHeader(head.data, head.size);
}

Status WmfCodec::readHeader(Source& src, IOParams& params)
{
    ByteView d;
    Status st = src.readAll(d);
    if (!st)
        return st;
    Opened o;
    st = open(d, src.name(), o);
    if (!st)
        return st;
    fillParams(o, params);
    return Status::Ok();
}

Status WmfCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    out.clear();
    ByteView d;
    Status st = src.readAll(d);
    if (!st)
        return st;
    const std::string& name = src.name();
    Opened o;
    st = open(d, name, o);
    if (!st)
        return st;
    fillParams(o, params);
    int w = 0, h = 0;
    targetSize(o, w, h);
    if (!sizeAllowed(w, h))
        return failure(name, sizeRefusal(w, h));

    // The gd device's in-memory image cannot be freed through libwmf's API,
    // so the picture travels as a PNG written to a sink and decoded here.
    wmf_gd_t* gd = WMF_GD_GetData(o.api.get());
    if (!(gd->flags & WMF_GD_SUPPORTS_PNG))
        return failure(name, "libwmf was built without PNG output");
    std::vector<uint8_t> png;
    gd->type = wmf_gd_png;
    gd->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    gd->sink.context = &png;
    gd->sink.function = appendToBuffer;
    gd->width = unsigned(w);
    gd->height = unsigned(h);
    gd->bbox = o.bbox;
    if (wmf_play(o.api.get(), 0, &o.bbox) != wmf_E_None || png.empty())
        return failure(name, "cannot render the metafile");
    o.api.reset();
    std::unique_ptr<Source> rendered = Source::fromMemory(std::move(png), name);
    IOParams pngParams;
    st = PngCodec().readImage(*rendered, out, pngParams);
    if (!st || out.width() != w || out.height() != h) {
        out.clear();
        return failure(name, "cannot render the metafile");
    }
    // Drawn on white: any alpha the PNG carried means nothing.
    if (out.hasAlpha()) {
        for (int y = 0; y < h; ++y) {
            uint32_t* row = out.scanLine(y);
            for (int x = 0; x < w; ++x)
                row[x] |= 0xFF000000u;
        }
        out.setHasAlpha(false);
    }
    return Status::Ok();
}

} // namespace imagekit
