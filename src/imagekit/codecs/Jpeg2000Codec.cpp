#include "Jpeg2000Codec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <openjpeg.h>

namespace imagekit {
namespace {

constexpr uint8_t kJp2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
constexpr uint8_t kCodestreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51};

// OpenJPEG holds every component as 32-bit samples at the decoded size (plus
// its tile buffers), so a header asking for more than this is refused before
// the decoder allocates it.
constexpr uint64_t kMaxSampleBytes = 4ull << 30;

template <class T, void (*Free)(T*)>
struct CFree {
    void operator()(T* p) const noexcept
    {
        if (p)
            Free(p);
    }
};
// opj_codec_t and opj_stream_t are themselves typedefs of void*.
using CodecPtr = std::unique_ptr<opj_codec_t, CFree<opj_codec_t, opj_destroy_codec>>;
using StreamPtr = std::unique_ptr<opj_stream_t, CFree<opj_stream_t, opj_stream_destroy>>;
using ImagePtr = std::unique_ptr<opj_image_t, CFree<opj_image_t, opj_image_destroy>>;

struct CodestreamInfoFree {
    void operator()(opj_codestream_info_v2_t* p) const noexcept { opj_destroy_cstr_info(&p); }
};
using CodestreamInfoPtr = std::unique_ptr<opj_codestream_info_v2_t, CodestreamInfoFree>;

// The first error OpenJPEG reports names the cause; later ones only say that
// decoding stopped.
struct ErrorText {
    char message[256] = {};
};

void onError(const char* message, void* client) noexcept
{
    auto* err = static_cast<ErrorText*>(client);
    if (err->message[0] || !message)
        return;
    std::snprintf(err->message, sizeof err->message, "%s", message);
    size_t n = std::strlen(err->message);
    while (n > 0 && (err->message[n - 1] == '\n' || err->message[n - 1] == '\r'))
        err->message[--n] = '\0';
}

void onQuiet(const char*, void*) noexcept {}

struct MemoryStream {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T n, void* user) noexcept
{
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    n = OPJ_SIZE_T(std::min<uint64_t>(n, s->size - s->pos));
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T n, void* user) noexcept
{
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0) {
        if (n == std::numeric_limits<OPJ_OFF_T>::min() || uint64_t(-n) > s->pos)
            return -1;
    } else if (uint64_t(n) > s->size - s->pos) {
        return -1;
    }
    s->pos = uint64_t(int64_t(s->pos) + n);
    return n;
}

OPJ_BOOL seekTo(OPJ_OFF_T to, void* user) noexcept
{
    auto* s = static_cast<MemoryStream*>(user);
    if (to < 0 || uint64_t(to) > s->size)
        return OPJ_FALSE;
    s->pos = uint64_t(to);
    return OPJ_TRUE;
}

Status failure(const std::string& file, const std::string& message)
{
    return Status::Error("OpenJPEG: " + file + ": " + message);
}

std::string reason(const ErrorText& err, const char* fallback)
{
    return err.message[0] ? std::string(err.message) : std::string(fallback);
}

uint32_t ceilDiv(uint32_t a, uint32_t b)
{
    return uint32_t((uint64_t(a) + b - 1) / b);
}

uint32_t ceilDivPow2(uint32_t a, int r)
{
    return uint32_t((uint64_t(a) + (uint64_t(1) << r) - 1) >> r);
}

// The fewest resolution levels of any component in the main header; 1 when
// the decoder does not say.
int resolutionLevels(opj_codec_t* codec)
{
    CodestreamInfoPtr info(opj_get_cstr_info(codec));
    if (!info || !info->m_default_tile_info.tccp_info || info->nbcomps == 0)
        return 1;
    uint32_t levels = std::numeric_limits<uint32_t>::max();
    for (uint32_t i = 0; i < info->nbcomps; ++i)
        levels = std::min(levels, info->m_default_tile_info.tccp_info[i].numresolutions);
    return int(std::clamp<uint32_t>(levels, 1, 64));
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The body of the first box of the given type in [d.data, d.data + d.size).
ByteView findBox(ByteView d, const char* type)
{
    size_t pos = 0;
    while (d.size - pos >= 8) {
        uint64_t size = be32(d.data + pos);
        size_t header = 8;
        if (size == 1) {
            if (d.size - pos < 16)
                break;
            size = uint64_t(be32(d.data + pos + 8)) << 32 | be32(d.data + pos + 12);
            header = 16;
        } else if (size == 0) {
            size = d.size - pos;
        }
        if (size < header || size > d.size - pos)
            break;
        if (std::memcmp(d.data + pos + 4, type, 4) == 0)
            return d.sub(pos + header, size_t(size) - header);
        pos += size_t(size);
    }
    return {};
}

// The ICC profile of the JP2 header's 'colr' box (methods 2
// and 3). Read from the boxes directly: OpenJPEG hands it over only after
// decoding the whole image.
std::vector<uint8_t> jp2Icc(ByteView file)
{
    const ByteView colr = findBox(findBox(file, "jp2h"), "colr");
    if (colr.size <= 3 || (colr.data[0] != 2 && colr.data[0] != 3))
        return {};
    return std::vector<uint8_t>(colr.data + 3, colr.data + colr.size);
}

// Which components make the picture: grey or the first three colour
// components, and an alpha component named by the container (cdef) or,
// without one, the last of two or four.
struct Layout {
    int color[3] = {0, 0, 0};
    int colorCount = 0;
    int alpha = -1;
    bool ycc = false;
};

Layout chooseLayout(const opj_image_t& image)
{
    Layout l;
    const int n = int(image.numcomps);
    for (int i = 0; i < n; ++i)
        if (image.comps[i].alpha) {
            l.alpha = i;
            break;
        }
    if (l.alpha < 0 && (n == 2 || n == 4))
        l.alpha = n - 1;
    for (int i = 0; i < n && l.colorCount < 3; ++i)
        if (i != l.alpha)
            l.color[l.colorCount++] = i;
    if (l.colorCount == 2)
        l.colorCount = 1;   // grey plus an unexplained extra component
    if (l.colorCount == 3) {
        const opj_image_comp_t& y = image.comps[l.color[0]];
        const opj_image_comp_t& cb = image.comps[l.color[1]];
        const opj_image_comp_t& cr = image.comps[l.color[2]];
        // Sub-sampled "RGB" makes no sense; such files hold YCC whatever the
        // container claims.
        const bool subsampled = cb.dx > y.dx || cb.dy > y.dy || cr.dx > y.dx || cr.dy > y.dy;
        l.ycc = image.color_space == OPJ_CLRSPC_SYCC || subsampled;
    }
    return l;
}

// One component's samples as unsigned values of its precision, and their
// rounded 8-bit equivalents.
struct Channel {
    const opj_image_comp_t* comp = nullptr;
    int64_t offset = 0;   // added to signed samples
    uint64_t maxValue = 0;
    std::vector<uint32_t> column;   // output x -> component x
    std::vector<uint32_t> row;      // output y -> component y
    std::vector<uint8_t> to8;       // for precisions up to 16 bits

    uint64_t sample(uint32_t x, uint32_t y) const
    {
        const int64_t v = int64_t(comp->data[size_t(row[y]) * comp->w + column[x]]) + offset;
        return v < 0 ? 0 : std::min<uint64_t>(uint64_t(v), maxValue);
    }
    uint8_t eight(uint64_t v) const
    {
        return to8.empty() ? uint8_t((v * 255 + maxValue / 2) / maxValue) : to8[size_t(v)];
    }
    double unit(uint32_t x, uint32_t y) const { return double(sample(x, y)) / double(maxValue); }
};

bool prepareChannel(Channel& c, const opj_image_comp_t& comp, uint32_t width, uint32_t height)
{
    if (!comp.data || comp.w == 0 || comp.h == 0 || comp.prec < 1 || comp.prec > 31)
        return false;
    c.comp = &comp;
    c.maxValue = (uint64_t(1) << comp.prec) - 1;
    c.offset = comp.sgnd ? int64_t(1) << (comp.prec - 1) : 0;
    // Nearest sample: sub-sampled components are stretched over the grid.
    c.column.resize(width);
    for (uint32_t x = 0; x < width; ++x)
        c.column[x] = std::min<uint32_t>(uint32_t(uint64_t(x) * comp.w / width), comp.w - 1);
    c.row.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        c.row[y] = std::min<uint32_t>(uint32_t(uint64_t(y) * comp.h / height), comp.h - 1);
    if (comp.prec <= 16) {
        c.to8.resize(size_t(c.maxValue) + 1);
        for (uint64_t v = 0; v <= c.maxValue; ++v)
            c.to8[size_t(v)] = uint8_t((v * 255 + c.maxValue / 2) / c.maxValue);
    }
    return true;
}

uint8_t unitTo8(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

Status toBitmap(const opj_image_t& image, Bitmap& out, const std::string& file)
{
    const Layout l = chooseLayout(image);
    if (l.colorCount == 0)
        return failure(file, "the image has no colour components");
    uint32_t width = 0, height = 0;
    for (int i = 0; i < l.colorCount; ++i) {
        width = std::max(width, image.comps[l.color[i]].w);
        height = std::max(height, image.comps[l.color[i]].h);
    }
    if (!sizeAllowed(width, height))
        return failure(file, sizeRefusal(width, height, "decoded size"));
    Channel ch[3], alpha;
    for (int i = 0; i < l.colorCount; ++i)
        if (!prepareChannel(ch[i], image.comps[l.color[i]], width, height))
            return failure(file, "component " + std::to_string(l.color[i]) + " was not decoded");
    if (l.alpha >= 0 && !prepareChannel(alpha, image.comps[l.alpha], width, height))
        return failure(file, "the alpha component was not decoded");

    Status st = out.allocate(int(width), int(height), l.alpha >= 0);
    if (!st)
        return st;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* line = out.scanLine(int(y));
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t a = l.alpha >= 0 ? alpha.eight(alpha.sample(x, y)) : 255;
            if (l.colorCount == 1) {
                const uint8_t v = ch[0].eight(ch[0].sample(x, y));
                line[x] = argb(a, v, v, v);
            } else if (l.ycc) {
                // Full-range YCbCr; the chroma offset is half the range.
                const double yy = ch[0].unit(x, y);
                const double cb = (double(ch[1].sample(x, y)) - double((ch[1].maxValue + 1) / 2)) / double(ch[1].maxValue);
                const double cr = (double(ch[2].sample(x, y)) - double((ch[2].maxValue + 1) / 2)) / double(ch[2].maxValue);
                line[x] = argb(a, unitTo8(yy + 1.402 * cr), unitTo8(yy - 0.344136 * cb - 0.714136 * cr),
                               unitTo8(yy + 1.772 * cb));
            } else {
                line[x] = argb(a, ch[0].eight(ch[0].sample(x, y)), ch[1].eight(ch[1].sample(x, y)),
                               ch[2].eight(ch[2].sample(x, y)));
            }
        }
    }
    return Status::Ok();
}

// Bytes OpenJPEG keeps for the decoded samples of every component.
uint64_t sampleBytes(const opj_image_t& image, int reduction)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        total += uint64_t(ceilDivPow2(c.w, reduction) + 1) * (ceilDivPow2(c.h, reduction) + 1) * 4;
    }
    return total;
}

Status decode(Source& src, IOParams& params, Bitmap* out)
{
    ByteView data;
    Status st = src.readAll(data);
    if (!st)
        return st;
    const std::string& file = src.name();
    const bool jp2 = data.startsWith(kJp2Signature, sizeof kJp2Signature);
    if (!jp2 && !data.startsWith(kCodestreamSignature, sizeof kCodestreamSignature))
        return failure(file, "not a JPEG 2000 file");

    ErrorText err;
    CodecPtr codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return failure(file, "cannot create a decoder");
    opj_set_error_handler(codec.get(), onError, &err);
    opj_set_warning_handler(codec.get(), onQuiet, nullptr);
    opj_set_info_handler(codec.get(), onQuiet, nullptr);
    opj_dparameters_t setup;
    opj_set_default_decoder_parameters(&setup);
    if (!opj_setup_decoder(codec.get(), &setup))
        return failure(file, reason(err, "cannot set up the decoder"));
    // No worker threads, whatever OPJ_NUM_THREADS says: loads already run
    // beside the viewer's own work. 0, not 1: a pool of one thread still
    // hands the work to a second thread.
    (void)opj_codec_set_threads(codec.get(), 0);
    // A cut-off codestream is an error, not a picture with missing detail.
    if (!opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE))
        return failure(file, reason(err, "cannot enable strict decoding"));

    MemoryStream memory{data.data, data.size, 0};
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        return failure(file, "out of memory");
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), data.size);
    opj_stream_set_read_function(stream.get(), readBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekTo);

    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
    ImagePtr image(header);
    if (!headerRead || !image)
        return failure(file, reason(err, "cannot read the header"));
    if (image->numcomps == 0 || !image->comps || image->x1 <= image->x0 || image->y1 <= image->y0 ||
        image->comps[0].dx == 0 || image->comps[0].dy == 0)
        return failure(file, "the header describes no image");

    const opj_image_comp_t& first = image->comps[0];
    const uint32_t fullWidth = ceilDiv(image->x1, first.dx) - ceilDiv(image->x0, first.dx);
    const uint32_t fullHeight = ceilDiv(image->y1, first.dy) - ceilDiv(image->y0, first.dy);
    params.FileType = jp2 ? FileType::JP2 : FileType::J2K;
    params.ImageCount = 1;
    params.OriginalWidth = int(std::min<uint32_t>(fullWidth, INT32_MAX));
    params.OriginalHeight = int(std::min<uint32_t>(fullHeight, INT32_MAX));
    params.BitsPerSample = int(first.prec);
    params.SamplesPerPixel = int(image->numcomps);
    params.DpiX = params.DpiY = 0;
    params.ICC_Data = jp2 ? jp2Icc(data) : std::vector<uint8_t>();
    if (!out)
        return Status::Ok();

    // Checked on the full size: the tile structures follow it, not the
    // reduced size.
    if (!sizeAllowed(fullWidth, fullHeight))
        return failure(file, sizeRefusal(fullWidth, fullHeight));
    const int reduction = jpeg2000ReductionLevel(params, int(fullWidth), int(fullHeight), resolutionLevels(codec.get()));
    if (sampleBytes(*image, reduction) > kMaxSampleBytes)
        return failure(file, "decoding " + std::to_string(image->numcomps) + " components of " +
                                 std::to_string(fullWidth) + " x " + std::to_string(fullHeight) +
                                 " needs more memory than the limit allows");
    if (reduction > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(reduction)))
        return failure(file, reason(err, "cannot set the resolution reduction"));
    if (!opj_decode(codec.get(), stream.get(), image.get()))
        return failure(file, reason(err, "cannot decode the image"));
    // Whatever follows the codestream cannot change the picture, so the
    // trailing boxes are not read (no opj_end_decompress).
    return toBitmap(*image, *out, file);
}

} // namespace

int jpeg2000ReductionLevel(const IOParams& params, int imageWidth, int imageHeight, int resolutionLevels)
{
    const int maxLevel = std::max(0, resolutionLevels - 1);
    int r = 0;
    switch (params.JPEG_Scale) {
    case JpegScale::FullSize: r = 0; break;
    case JpegScale::Half: r = 1; break;
    case JpegScale::Quarter: r = 2; break;
    case JpegScale::Eighth: r = 3; break;
    case JpegScale::AutoCalc:
        // 1/2^r is enough when it is at least the fit factor min(W/w, H/h).
        if (params.Width > 0 && params.Height > 0)
            while (r < maxLevel && r < 62 &&
                   (int64_t(imageWidth) >= (int64_t(params.Width) << (r + 1)) ||
                    int64_t(imageHeight) >= (int64_t(params.Height) << (r + 1))))
                ++r;
        break;
    }
    return std::min(r, maxLevel);
}

bool Jpeg2000Codec::sniff(ByteView head) const
{
    return head.startsWith(kJp2Signature, sizeof kJp2Signature) ||
           head.startsWith(kCodestreamSignature, sizeof kCodestreamSignature);
}

Status Jpeg2000Codec::readHeader(Source& src, IOParams& params)
{
    return guardedDecode("OpenJPEG", src.name(), nullptr, [&](Bitmap* out) { return decode(src, params, out); });
}

Status Jpeg2000Codec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return guardedDecode("OpenJPEG", src.name(), &out, [&](Bitmap* target) { return decode(src, params, target); });
}

} // namespace imagekit
