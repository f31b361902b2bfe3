#include "JpegCodec.h"

#include "AtomicFile.h"
#include "ExifIfd0.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace imagekit {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr J_COLOR_SPACE kArgb32 = JCS_EXT_BGRA;
constexpr J_COLOR_SPACE kArgb32Opaque = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE kArgb32 = JCS_EXT_ARGB;
constexpr J_COLOR_SPACE kArgb32Opaque = JCS_EXT_XRGB;
#endif

// libjpeg's own working memory; progressive files need whole-image coefficient
// buffers even when decoded at a reduced scale.
constexpr long kLibjpegMemoryLimit = 2048L << 20;

constexpr uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";   // with its NUL
constexpr char kIccPrefix[] = "ICC_PROFILE";                     // with its NUL
constexpr char kPhotoshopPrefix[] = "Photoshop 3.0";              // with its NUL

// Keeps libjpeg's message for the Status instead of printing it, and leaves
// through longjmp instead of exit().
struct ErrorManager {
    jpeg_error_mgr pub;   // first, so libjpeg's pointer converts back
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A warning that means image data is missing or damaged ends the load: the
// picture would be partly grey or garbage. Harmless ones (extra bytes before a
// marker, an unknown JFIF revision, ...) are ignored.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;   // trace output
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        onError(cinfo);
    default:
        ++cinfo->err->num_warnings;
    }
}

void onOutput(j_common_ptr) {}

void installErrorManager(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.pub.output_message = onOutput;
    err.message[0] = '\0';
}

void setMessage(char (&buf)[JMSG_LENGTH_MAX], const char* text)
{
    std::snprintf(buf, sizeof buf, "%s", text);
}

// ---------------------------------------------------------------- markers

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A profile larger than one segment is split over APP2 markers, each with a
// 1-based sequence number and the total count; all must be present.
std::vector<uint8_t> assembleIcc(const std::vector<ByteView>& chunks)
{
    const size_t count = chunks.size();
    if (count == 0 || count > 255)
        return {};
    std::vector<ByteView> ordered(count);
    for (const ByteView& c : chunks) {
        if (c.size < 2 || c.data[1] != count || c.data[0] < 1 || c.data[0] > count || ordered[c.data[0] - 1].data)
            return {};
        ordered[c.data[0] - 1] = c.sub(2, c.size - 2);
    }
    std::vector<uint8_t> icc;
    for (const ByteView& c : ordered)
        icc.insert(icc.end(), c.data, c.data + c.size);
    return icc;
}

// Photoshop image resources: "8BIM", id, padded Pascal name, size, data padded
// to an even length. Resource 0x0404 holds the IPTC-IIM records.
std::vector<uint8_t> findIptc(ByteView res)
{
    size_t pos = 0;
    while (res.size - pos >= 12 && std::memcmp(res.data + pos, "8BIM", 4) == 0) {
        const uint32_t id = be16(res.data + pos + 4);
        const size_t sizeAt = pos + 6 + ((size_t(res.data[pos + 6]) + 2) & ~size_t(1));
        if (sizeAt > res.size || res.size - sizeAt < 4)
            break;
        const size_t len = be32(res.data + sizeAt);
        const size_t dataAt = sizeAt + 4;
        if (len > res.size - dataAt)
            break;
        if (id == 0x0404)
            return std::vector<uint8_t>(res.data + dataAt, res.data + dataAt + len);
        pos = dataAt + len + (len & 1);
        if (pos > res.size)
            break;
    }
    return {};
}

void takeMarkers(jpeg_saved_marker_ptr list, IOParams& p)
{
    std::vector<JpegMarker> markers;
    std::vector<ByteView> iccChunks;
    std::vector<uint8_t> photoshop;
    for (jpeg_saved_marker_ptr m = list; m; m = m->next) {
        const ByteView d{m->data, m->data_length};
        markers.push_back(JpegMarker{m->marker, std::vector<uint8_t>(d.data, d.data + d.size)});
        if (m->marker == JPEG_APP0 + 1) {
            if (p.EXIF_Data.empty() && d.startsWith(kExifPrefix, sizeof kExifPrefix))
                p.EXIF_Data.assign(d.data + sizeof kExifPrefix, d.data + d.size);
            else if (p.XMP_Data.empty() && d.startsWith(kXmpPrefix, sizeof kXmpPrefix))
                p.XMP_Data.assign(reinterpret_cast<const char*>(d.data) + sizeof kXmpPrefix,
                                  d.size - sizeof kXmpPrefix);
        } else if (m->marker == JPEG_APP0 + 2 && d.startsWith(kIccPrefix, sizeof kIccPrefix)) {
            iccChunks.push_back(d.sub(sizeof kIccPrefix, d.size));
        } else if (m->marker == JPEG_APP0 + 13 && d.startsWith(kPhotoshopPrefix, sizeof kPhotoshopPrefix)) {
            // Large resource blocks continue in further APP13 markers.
            photoshop.insert(photoshop.end(), d.data + sizeof kPhotoshopPrefix, d.data + d.size);
        }
    }
    p.JPEG_MarkerList = std::move(markers);
    p.ICC_Data = assembleIcc(iccChunks);
    p.IPTC_Data = findIptc(ByteView{photoshop.data(), photoshop.size()});
}

// ---------------------------------------------------------------- decoding

struct DecodeJob {
    ByteView data;
    IOParams* params = nullptr;
    Bitmap* out = nullptr;   // null: header only
    char error[JMSG_LENGTH_MAX] = {};
};

// Copies what the header says into the parameters. It runs between libjpeg
// calls and calls none itself, so no longjmp passes through it.
bool takeHeader(const jpeg_decompress_struct& cinfo, DecodeJob& job) noexcept
{
    try {
        IOParams& p = *job.params;
        p.FileType = FileType::JPEG;
        p.ImageCount = 1;
        p.OriginalWidth = int(cinfo.image_width);
        p.OriginalHeight = int(cinfo.image_height);
        p.BitsPerSample = cinfo.data_precision;
        p.SamplesPerPixel = cinfo.num_components;
        p.JPEG_Progressive = cinfo.progressive_mode != 0;
        p.EXIF_Data.clear();
        p.XMP_Data.clear();
        takeMarkers(cinfo.marker_list, p);

        p.DpiX = p.DpiY = 0;
        if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
            if (cinfo.density_unit == 1) {
                p.DpiX = cinfo.X_density;
                p.DpiY = cinfo.Y_density;
            } else if (cinfo.density_unit == 2) {
                p.DpiX = int(cinfo.X_density * 2.54 + 0.5);
                p.DpiY = int(cinfo.Y_density * 2.54 + 0.5);
            }
        }
        ExifIfd0 ifd0;
        parseExifIfd0(ByteView{p.EXIF_Data.data(), p.EXIF_Data.size()}, ifd0);
        p.EXIF_Orientation = ifd0.orientation;
        if (p.DpiX == 0 || p.DpiY == 0) {
            p.DpiX = exifDpi(ifd0.xResolution, ifd0.resolutionUnit);
            p.DpiY = exifDpi(ifd0.yResolution, ifd0.resolutionUnit);
        }
        return true;
    } catch (const std::bad_alloc&) {
        setMessage(job.error, "out of memory reading the markers");
        return false;
    }
}

bool allocateOutput(DecodeJob& job, const jpeg_decompress_struct& cinfo) noexcept
{
    try {
        // Checked on the full size: libjpeg's buffers follow it, not the scaled size.
        if (!sizeAllowed(cinfo.image_width, cinfo.image_height)) {
            std::snprintf(job.error, sizeof job.error, "image size %u x %u is outside the supported limits",
                          unsigned(cinfo.image_width), unsigned(cinfo.image_height));
            return false;
        }
        Status st = job.out->allocate(int(cinfo.output_width), int(cinfo.output_height), false);
        if (!st)
            setMessage(job.error, st.message().c_str());
        return st.ok();
    } catch (const std::bad_alloc&) {
        setMessage(job.error, "out of memory");
        return false;
    }
}

inline uint8_t mul255(unsigned a, unsigned b)
{
    const unsigned t = a * b + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// Adobe applications store CMYK inverted (255 = no ink) and mark such files
// with their APP14 marker; libjpeg hands the stored values through.
void cmykToArgb(const JSAMPLE* in, uint32_t* out, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, in += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = argb(255, mul255(c, k), mul255(m, k), mul255(y, k));
    }
}

J_DCT_METHOD dctMethod(JpegDCTMethod m)
{
    switch (m) {
    case JpegDCTMethod::IFAST: return JDCT_IFAST;
    case JpegDCTMethod::FLOAT: return JDCT_FLOAT;
    case JpegDCTMethod::ISLOW: break;
    }
    return JDCT_ISLOW;
}

// The only place that calls setjmp for decoding. Its locals are plain C data,
// so the longjmp from the error handler skips no destructor.
bool runDecompress(DecodeJob& job) noexcept
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);   // destroy is safe even if create fails
    installErrorManager(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        setMessage(job.error, err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kLibjpegMemoryLimit;
    jpeg_mem_src(&cinfo, job.data.data, static_cast<unsigned long>(job.data.size));
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i)
        jpeg_save_markers(&cinfo, JPEG_APP0 + i, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    bool ok = takeHeader(cinfo, job);

    if (ok && job.out) {
        const IOParams& p = *job.params;
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : kArgb32;
        cinfo.dct_method = dctMethod(p.JPEG_DCTMethod);
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(jpegScaleDenominator(p, int(cinfo.image_width), int(cinfo.image_height)));
        jpeg_calc_output_dimensions(&cinfo);
        ok = allocateOutput(job, cinfo);
        if (ok) {
            jpeg_start_decompress(&cinfo);
            JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                   JPOOL_IMAGE, cinfo.output_width * 4, 1)
                                      : nullptr;
            const bool inverted = cinfo.saw_Adobe_marker;
            while (cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION y = cinfo.output_scanline;
                if (cmykRow) {
                    jpeg_read_scanlines(&cinfo, cmykRow, 1);
                    cmykToArgb(cmykRow[0], job.out->scanLine(int(y)), cinfo.output_width, inverted);
                } else {
                    JSAMPROW rows[16];
                    const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - y);
                    for (JDIMENSION i = 0; i < n; ++i)
                        rows[i] = reinterpret_cast<JSAMPROW>(job.out->scanLine(int(y + i)));
                    jpeg_read_scanlines(&cinfo, rows, n);
                }
            }
        }
    }
    // Without jpeg_finish_decompress: whatever follows the last scan line
    // cannot change the picture.
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

Status failure(const std::string& file, const char* message)
{
    return Status::Error(std::string("libjpeg: ") + file + ": " + message);
}

Status decode(Source& src, IOParams& params, Bitmap* out)
{
    ByteView data;
    Status st = src.readAll(data);
    if (!st)
        return st;
    DecodeJob job;
    job.data = data;
    job.params = &params;
    job.out = out;
    if (!runDecompress(job)) {
        if (out)
            out->clear();
        return failure(src.name(), job.error);
    }
    return Status::Ok();
}

// ---------------------------------------------------------------- encoding

// Compressed bytes grow in a malloc'd buffer that outlives the libjpeg object,
// so an error exit cannot lose it (libjpeg's own memory destination can).
struct MemoryDestination {
    jpeg_destination_mgr pub;   // first, so libjpeg's pointer converts back
    unsigned char* buffer;
    size_t capacity;
    size_t size;
};

MemoryDestination& destination(j_compress_ptr cinfo)
{
    return *reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

void outOfMemory(j_compress_ptr cinfo)
{
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 0;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

void initDestination(j_compress_ptr cinfo)
{
    MemoryDestination& d = destination(cinfo);
    d.capacity = 64 * 1024;
    d.buffer = static_cast<unsigned char*>(std::malloc(d.capacity));
    if (!d.buffer)
        outOfMemory(cinfo);
    d.pub.next_output_byte = d.buffer;
    d.pub.free_in_buffer = d.capacity;
}

boolean growDestination(j_compress_ptr cinfo)
{
    MemoryDestination& d = destination(cinfo);
    auto* grown = static_cast<unsigned char*>(std::realloc(d.buffer, d.capacity * 2));
    if (!grown)
        outOfMemory(cinfo);
    d.buffer = grown;
    d.pub.next_output_byte = grown + d.capacity;
    d.pub.free_in_buffer = d.capacity;
    d.capacity *= 2;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    MemoryDestination& d = destination(cinfo);
    d.size = d.capacity - d.pub.free_in_buffer;
}

struct EncodeJob {
    const Bitmap* bmp = nullptr;
    const IOParams* params = nullptr;
    MemoryDestination dest = {};
    char error[JMSG_LENGTH_MAX] = {};
};

// The only place that calls setjmp for encoding; plain C locals, as above.
bool runCompress(EncodeJob& job) noexcept
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    installErrorManager(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        setMessage(job.error, err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    job.dest.pub.init_destination = initDestination;
    job.dest.pub.empty_output_buffer = growDestination;
    job.dest.pub.term_destination = termDestination;
    cinfo.dest = &job.dest.pub;

    const Bitmap& bmp = *job.bmp;
    const IOParams& p = *job.params;
    cinfo.image_width = JDIMENSION(bmp.width());
    cinfo.image_height = JDIMENSION(bmp.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = kArgb32Opaque;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(p.JPEG_Quality, 1, 100), TRUE);
    if (p.JPEG_Progressive)
        jpeg_simple_progression(&cinfo);
    if (p.DpiX > 0 && p.DpiY > 0) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(std::min(p.DpiX, 65535));
        cinfo.Y_density = UINT16(std::min(p.DpiY, 65535));
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!p.ICC_Data.empty() && p.ICC_Data.size() <= 255u * 65519u)
        jpeg_write_icc_profile(&cinfo, p.ICC_Data.data(), unsigned(p.ICC_Data.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows; its API just lacks the const.
        JSAMPROW row = const_cast<JSAMPROW>(bmp.bits() + size_t(cinfo.next_scanline) * bmp.stride());
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct FreeDeleter {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};

} // namespace

int jpegScaleDenominator(const IOParams& params, int imageWidth, int imageHeight)
{
    switch (params.JPEG_Scale) {
    case JpegScale::FullSize: return 1;
    case JpegScale::Half: return 2;
    case JpegScale::Quarter: return 4;
    case JpegScale::Eighth: return 8;
    case JpegScale::AutoCalc: break;
    }
    if (params.Width <= 0 || params.Height <= 0)
        return 1;
    // 1/d is enough when it is at least the fit factor min(W/w, H/h).
    for (int d : {8, 4, 2})
        if (int64_t(imageWidth) >= int64_t(d) * params.Width || int64_t(imageHeight) >= int64_t(d) * params.Height)
            return d;
    return 1;
}

bool JpegCodec::sniff(ByteView head) const
{
    return head.startsWith("\xFF\xD8\xFF", 3);
}

Status JpegCodec::readHeader(Source& src, IOParams& params)
{
    return decode(src, params, nullptr);
}

Status JpegCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return decode(src, params, &out);
}

Status JpegCodec::write(const std::string& path, const Bitmap& bmp, const IOParams& params)
{
    if (bmp.empty())
        return failure(path, "the image to write is empty");
    EncodeJob job;
    job.bmp = &bmp;
    job.params = &params;
    const bool ok = runCompress(job);
    std::unique_ptr<unsigned char, FreeDeleter> owner(job.dest.buffer);
    if (!ok)
        return failure(path, job.error);
    return writeFileAtomically(path, job.dest.buffer, job.dest.size, "libjpeg");
}

} // namespace imagekit
