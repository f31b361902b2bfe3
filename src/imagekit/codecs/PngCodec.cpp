/*
 * Decodes PNG bytes through libpng into an ARGB Bitmap and the IOParams metadata, and encodes a
 * Bitmap back to PNG in memory before writing it to a file. Reading takes the whole source into
 * memory and feeds it to libpng through readBytes. Every libpng call runs inside runRead, whose
 * setjmp receives the longjmp that onError makes after saving the message in the job's ErrorText.
 * takeHeader runs right after png_read_info and before any transformation is set, and takeTrailing
 * runs last so text and eXIf after the image data are seen. Writing mirrors this: runWrite fills a
 * growing malloc'd buffer through writeBytes, and write frees that buffer whatever the result.
 */
#include "PngCodec.h"

#include "AtomicFile.h"
#include "ExifIfd0.h"
#include "imagekit/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <png.h>

namespace imagekit {
namespace {

// Ancillary chunks (iCCP, zTXt, iTXt, eXIf, ...) are refused beyond this size,
// compressed or inflated: a small file must not make us allocate gigabytes.
constexpr png_alloc_size_t kChunkMallocLimit = 8u << 20;
// Passed to png_set_chunk_cache_max: after this many stored ancillary chunks libpng keeps no more,
// so a file of countless small chunks cannot pile up entries.
constexpr png_uint_32 kChunkCacheLimit = 1000;

// Its address is libpng's error pointer, so onError can fill it; the fixed array keeps it plain C
// data.
struct ErrorText {
    char message[256];
};

// Keeps libpng's message for the Status instead of printing it.
[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    // The error pointer is the ErrorText given to png_create_read_struct or
    // png_create_write_struct; longer messages are cut to 255 characters.
    auto* err = static_cast<ErrorText*>(png_get_error_ptr(png));
    std::snprintf(err->message, sizeof err->message, "%s", message);
    // Jumps back to the setjmp in runRead or runWrite; libpng requires this handler not to return.
    png_longjmp(png, 1);
}

// Warnings are dropped, so a problem libpng only warns about never fails a read or write.
void onWarning(png_structp, png_const_charp) {}

void setMessage(ErrorText& err, const char* text)
{
    std::snprintf(err.message, sizeof err.message, "%s", text);
}

// pos never exceeds size, since readBytes advances it only after checking.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void readBytes(png_structp png, png_bytep out, size_t n)
{
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Written as n > size - pos so the test cannot wrap; a short file becomes a libpng error and
    // its longjmp.
    if (n > r->size - r->pos)
        png_error(png, "unexpected end of file");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}


// Everything runRead needs, kept in one struct that lives in decode, so runRead's own frame holds
// only plain C data.
struct DecodeJob {
    MemoryReader reader = {};
    IOParams* params = nullptr;
    Bitmap* out = nullptr;   // null: header only
    ErrorText error = {};
};

// Copies the header chunks (IHDR and what must precede the image data) into
// the parameters; called before any transformation is set, as those change
// what libpng reports. Only libpng getters are called here, and they never
// raise errors, so no longjmp passes through.
bool takeHeader(png_structp png, png_infop info, DecodeJob& job) noexcept
{
    try {
        IOParams& p = *job.params;
        const int colorType = png_get_color_type(png, info);
        p.FileType = FileType::PNG;
        p.ImageCount = 1;
        p.OriginalWidth = int(png_get_image_width(png, info));
        p.OriginalHeight = int(png_get_image_height(png, info));
        p.BitsPerSample = png_get_bit_depth(png, info);
        // A palette image reports one sample, the index; other types report libpng's channel
        // count, e.g. 2 for grey with alpha.
        p.SamplesPerPixel = colorType == PNG_COLOR_TYPE_PALETTE ? 1 : png_get_channels(png, info);

        png_uint_32 resX = 0, resY = 0;
        int unit = 0;
        p.DpiX = p.DpiY = 0;
        // Only a metre-based pHYs gives a resolution; an aspect-ratio-only pHYs leaves both at 0.
        if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
            // Pixels per metre times 0.0254, rounded: 2835 gives (720090 + 5000) / 10000 = 72. The
            // 64-bit product keeps large values from wrapping.
            p.DpiX = int((uint64_t(resX) * 254 + 5000) / 10000);
            p.DpiY = int((uint64_t(resY) * 254 + 5000) / 10000);
        }

        png_charp iccName = nullptr;
        int compression = 0;
        png_bytep icc = nullptr;
        png_uint_32 iccSize = 0;
        p.ICC_Data.clear();
        // The profile bytes are copied, as the info struct is freed when runRead ends.
        if (png_get_iCCP(png, info, &iccName, &compression, &icc, &iccSize) && icc)
            p.ICC_Data.assign(icc, icc + iccSize);
        return true;
    } catch (const std::bad_alloc&) {
        setMessage(job.error, "out of memory reading the chunks");
        return false;
    }
}

// Copies the chunks that may also follow the image data: text and eXIf.
bool takeTrailing(png_structp png, png_infop info, DecodeJob& job) noexcept
{
    try {
        IOParams& p = *job.params;
        png_textp text = nullptr;
        int textCount = 0;
        p.PNG_TextKeys.clear();
        p.PNG_TextValues.clear();
        // libpng holds the text chunks seen so far: in a header-only read only those before the
        // image data, otherwise all of them after png_read_end.
        png_get_text(png, info, &text, &textCount);
        for (int i = 0; i < textCount; ++i) {
            const png_text& t = text[i];
            // Keywords are Latin-1 in every text chunk type, so they are always converted.
            p.PNG_TextKeys.push_back(Latin1ToUtf8(std::string_view(t.key)));
            // Only iTXt carries UTF-8; tEXt and zTXt are Latin-1.
            const bool utf8 = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
            // A null text gives an empty value, keeping keys and values the same length.
            p.PNG_TextValues.push_back(!t.text ? std::string()
                                       : utf8  ? std::string(t.text, t.itxt_length)
                                               : Latin1ToUtf8(std::string_view(t.text, t.text_length)));
        }

        png_uint_32 exifSize = 0;
        png_bytep exif = nullptr;
        p.EXIF_Data.clear();
        // eXIf may stand before or after the image data, so it is read here rather than in
        // takeHeader.
        if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif)
            p.EXIF_Data.assign(exif, exif + exifSize);
        ExifIfd0 ifd0;
        parseExifIfd0(ByteView{p.EXIF_Data.data(), p.EXIF_Data.size()}, ifd0);
        p.EXIF_Orientation = ifd0.orientation;
        return true;
    } catch (const std::bad_alloc&) {
        setMessage(job.error, "out of memory reading the chunks");
        return false;
    }
}

bool allocateOutput(DecodeJob& job, png_uint_32 width, png_uint_32 height, bool alpha) noexcept
{
    try {
        // The size is checked before allocating, and the refusal message names both sides.
        if (!sizeAllowed(width, height)) {
            std::snprintf(job.error.message, sizeof job.error.message,
                          "image size %u x %u is outside the supported limits", unsigned(width), unsigned(height));
            return false;
        }
        // alpha only records whether the file carries transparency; the Bitmap gets 4 bytes per
        // pixel either way, as runRead checks.
        Status st = job.out->allocate(int(width), int(height), alpha);
        if (!st)
            setMessage(job.error, st.message().c_str());
        return st.ok();
    } catch (const std::bad_alloc&) {
        setMessage(job.error, "out of memory");
        return false;
    }
}

// Asks libpng for 8-bit samples in the Bitmap's byte order, with an opaque
// alpha byte added when the file has none.
void requestArgb32(png_structp png, png_infop info, bool alpha)
{
    // The transformations are chosen from the colour type as IHDR gives it, before
    // png_read_update_info changes what the info struct reports.
    const int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Grey below 8 bits is widened to 8 first, then copied into all three colour channels.
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    // A tRNS chunk becomes a real alpha channel; runRead counts it as alpha too, so the Bitmap is
    // allocated with alpha.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    // Rounds (v * 255 / 65535) instead of dropping the low byte.
    png_set_scale_16(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On little-endian hosts a uint32_t 0xAARRGGBB lies in memory as B, G, R, A, so RGB is
    // reversed and a missing alpha byte is appended.
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
#else
    // On big-endian hosts the memory order is A, R, G, B, so alpha moves to the front or an opaque
    // byte is put there.
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
#endif
}

// The only place that calls setjmp for decoding; its locals are plain C data,
// so libpng's longjmp skips no destructor.
bool runRead(DecodeJob& job) noexcept
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.error, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failed png creation as well as a failed info creation.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        setMessage(job.error, "out of memory");
        return false;
    }
    // Every later libpng error returns here with the message already in job.error; the structures
    // are freed and the read fails.
    if (setjmp(png_jmpbuf(png))) {
        png_structp p = png;
        png_infop i = info;
        png_destroy_read_struct(&p, &i, nullptr);
        return false;
    }
    // Limits are set before png_read_info so an oversized IHDR or chunk fails while the header is
    // read.
    png_set_user_limits(png, png_uint_32(kMaxDimension), png_uint_32(kMaxDimension));
    png_set_chunk_cache_max(png, kChunkCacheLimit);
    png_set_chunk_malloc_max(png, kChunkMallocLimit);
    png_set_read_fn(png, &job.reader, readBytes);
    // Reads every chunk up to the first image data into info.
    png_read_info(png, info);

    bool ok = takeHeader(png, info, job);
    // Header-only reads (out null) skip the image data and the chunks after it.
    if (ok && job.out) {
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        // Alpha comes from the colour type's alpha bit or from tRNS: an RGB image with tRNS gets
        // alpha, a plain RGB one does not.
        const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) ||
                           png_get_valid(png, info, PNG_INFO_tRNS);
        ok = allocateOutput(job, width, height, alpha);
        if (ok) {
            requestArgb32(png, info, alpha);
            // Returns 7 for an Adam7 image and 1 otherwise.
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            // After the transformations every type must give 4 bytes per pixel; any other layout
            // would overrun the Bitmap's rows, so it is refused.
            if (png_get_rowbytes(png, info) != size_t(width) * 4)
                png_error(png, "unexpected row layout after conversion");
            // For interlaced images each pass reads all rows again into the same scanlines, and
            // libpng places that pass's pixels, so the picture is complete after the last pass.
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < height; ++y)
                    png_read_row(png, reinterpret_cast<png_bytep>(job.out->scanLine(int(y))), nullptr);
            // The picture is complete; damage in the chunks after it only
            // costs the text they would carry.
            if (setjmp(png_jmpbuf(png)) == 0)
                png_read_end(png, info);
        }
    }
    // An error in png_read_end lands at the second setjmp above, which skips that call and leaves
    // ok true, so the trailing chunks read so far are still reported.
    ok = ok && takeTrailing(png, info, job);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

Status failure(const std::string& file, const char* message)
{
    return Status::Error(std::string("libpng: ") + file + ": " + message);
}

Status decode(Source& src, IOParams& params, Bitmap* out)
{
    ByteView data;
    // The whole source is read even for a header-only call, as libpng is fed from memory here.
    Status st = src.readAll(data);
    if (!st)
        return st;
    DecodeJob job;
    job.reader = MemoryReader{data.data, data.size, 0};
    job.params = &params;
    job.out = out;
    // On failure a partly filled bitmap is cleared before the error is returned.
    if (!runRead(job)) {
        if (out)
            out->clear();
        return failure(src.name(), job.error.message);
    }
    return Status::Ok();
}

// ---------------------------------------------------------------- encoding

// Encoded bytes grow in a malloc'd buffer owned by the caller.
struct MemoryWriter {
    unsigned char* buffer;
    size_t capacity;
    size_t size;
};

void writeBytes(png_structp png, png_bytep data, size_t n)
{
    auto* w = static_cast<MemoryWriter*>(png_get_io_ptr(png));
    // Written as capacity - size so the test cannot wrap.
    if (n > w->capacity - w->size) {
        // Starts at 64 KiB and doubles until n fits: with capacity 0 and n = 100000, 65536 is too
        // small and 131072 is chosen.
        size_t capacity = w->capacity ? w->capacity : 64 * 1024;
        while (capacity - w->size < n)
            capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(w->buffer, capacity));
        // On failure the old buffer stays in w->buffer, so write still frees it.
        if (!grown)
            png_error(png, "out of memory");
        w->buffer = grown;
        w->capacity = capacity;
    }
    std::memcpy(w->buffer + w->size, data, n);
    w->size += n;
}

void flushBytes(png_structp) {}

// Like DecodeJob, keeps runWrite's state outside the frame a longjmp leaves.
struct EncodeJob {
    const Bitmap* bmp = nullptr;
    const IOParams* params = nullptr;
    MemoryWriter writer = {};
    ErrorText error = {};
};

// The only place that calls setjmp for encoding; plain C locals, as above.
bool runWrite(EncodeJob& job) noexcept
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.error, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        setMessage(job.error, "out of memory");
        return false;
    }
    // Any libpng error while writing returns here; the partly filled buffer stays in job.writer
    // for write to free.
    if (setjmp(png_jmpbuf(png))) {
        png_structp p = png;
        png_infop i = info;
        png_destroy_write_struct(&p, &i);
        return false;
    }
    const Bitmap& bmp = *job.bmp;
    const IOParams& params = *job.params;
    const bool alpha = bmp.hasAlpha();
    png_set_write_fn(png, &job.writer, writeBytes, flushBytes);
    // Always 8 bits per sample and not interlaced; the colour type follows bmp.hasAlpha().
    png_set_IHDR(png, info, png_uint_32(bmp.width()), png_uint_32(bmp.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // DPI to pixels per metre, rounded: 72 / 0.0254 + 0.5 gives 2835. Written only when both
    // values are positive.
    if (params.DpiX > 0 && params.DpiY > 0)
        png_set_pHYs(png, info, png_uint_32(params.DpiX / 0.0254 + 0.5), png_uint_32(params.DpiY / 0.0254 + 0.5),
                     PNG_RESOLUTION_METER);
    // A profile libpng finds unusable is dropped with a warning.
    if (!params.ICC_Data.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, params.ICC_Data.data(),
                     png_uint_32(params.ICC_Data.size()));
    // The header chunks go out before the row transformations are set, as those apply only to
    // pixel rows.
    png_write_info(png, info);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each 32-bit pixel is read from memory as B, G, R, A; without alpha the fourth byte is a
    // filler libpng strips.
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
    // Big-endian memory order is A, R, G, B: alpha moves to the end, or the leading filler byte is
    // stripped.
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
    // Each scanline is handed over as it is; the transformations above do the reordering.
    for (int y = 0; y < bmp.height(); ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(bmp.scanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Releases the encode buffer with free, matching the realloc in writeBytes.
struct FreeDeleter {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};

} // namespace

bool PngCodec::sniff(ByteView head) const
{
    // The 8-byte PNG signature.
    return head.startsWith("\x89PNG\r\n\x1a\n", 8);
}

Status PngCodec::readHeader(Source& src, IOParams& params)
{
    // A null bitmap makes decode stop after the header chunks.
    return decode(src, params, nullptr);
}

Status PngCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return decode(src, params, &out);
}

Status PngCodec::write(const std::string& path, const Bitmap& bmp, const IOParams& params)
{
    // An empty bitmap is refused before libpng is started.
    if (bmp.empty())
        return failure(path, "the image to write is empty");
    EncodeJob job;
    job.bmp = &bmp;
    job.params = &params;
    const bool ok = runWrite(job);
    // Takes ownership on both paths, so the buffer is freed after the file is written or the error
    // returned.
    std::unique_ptr<unsigned char, FreeDeleter> owner(job.writer.buffer);
    if (!ok)
        return failure(path, job.error.message);
    return writeFileAtomically(path, job.writer.buffer, job.writer.size, "libpng");
}

} // namespace imagekit
