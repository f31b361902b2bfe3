/*
 * Decodes HEIF and AVIF files through libheif from bytes held wholly in memory. decode reads the
 * whole Source, opens a libheif context over those bytes without copying them, and picks a
 * top-level image by params.ImageIndex with the primary image first. It then fills the header
 * fields and metadata, and only when a Bitmap is given does it decode to interleaved 8-bit RGBA
 * and copy that into ARGB pixels. readHeader and readImage share this path through guardedDecode
 * and differ only in whether a target Bitmap is passed. Each libheif object sits in a unique_ptr
 * with its own release function, so every early return frees it.
 */
#include "HeifCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libheif/heif.h>

namespace imagekit {
namespace {

// Metadata items are copied whole; a larger one is skipped, not loaded.
constexpr size_t kMaxMetadataBytes = 16u << 20;
// Only the first 64 metadata blocks of an image are listed; any further ones are never looked at.
constexpr int kMaxMetadataBlocks = 64;
constexpr uint32_t kOrientationTag = 0x0112;

// Deleters that hand each libheif object back to the release call matching its type, for use by
// the unique_ptr aliases below.
struct ContextFree {
    void operator()(heif_context* p) const noexcept { heif_context_free(p); }
};
struct HandleFree {
    void operator()(heif_image_handle* p) const noexcept { heif_image_handle_release(p); }
};
struct ImageFree {
    void operator()(heif_image* p) const noexcept { heif_image_release(p); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* p) const noexcept { heif_decoding_options_free(p); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using ImagePtr = std::unique_ptr<heif_image, ImageFree>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, OptionsFree>;

// Registers the decoder plugins once for the process; never undone, as
// other threads may be decoding.
void initLibrary()
{
    // A function-local static, so heif_init runs once per process even with concurrent first
    // calls; its error result is discarded.
    static const heif_error result = heif_init(nullptr);
    (void)result;
}

Status failure(const std::string& file, const std::string& message)
{
    return Status::Error("libheif: " + file + ": " + message);
}

Status failure(const std::string& file, const heif_error& e)
{
    // Falls back to the numeric code when libheif gives no text, e.g. "error 5".
    return failure(file, e.message && *e.message ? e.message : "error " + std::to_string(int(e.code)));
}

uint32_t be32(const uint8_t* p)
{
    // Reads four bytes big-endian; every caller has already checked that four bytes are there.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool isHeifBrand(const uint8_t* p)
{
    // Compares exactly four bytes at p against each brand, so p must have at least four readable
    // bytes.
    static const char* const kBrands[] = {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif"};
    for (const char* b : kBrands)
        if (std::memcmp(p, b, 4) == 0)
            return true;
    return false;
}

// The TIFF-structured block of a HEIF "Exif" item: a 32-bit offset to the
// TIFF header comes first (some writers put "Exif\0\0" in between).
std::vector<uint8_t> tiffFromExifItem(const std::vector<uint8_t>& item)
{
    if (item.size() < 4)
        return {};
    const uint32_t offset = be32(item.data());
    // item.size() is at least 4 here, so the subtraction cannot wrap; an offset that points past
    // the end gives an empty result.
    if (offset > item.size() - 4)
        return {};
    ByteView b = ByteView{item.data(), item.size()}.sub(4 + size_t(offset), item.size());
    if (b.startsWith("Exif\0\0", 6))
        b = b.sub(6, b.size);
    // Anything without a TIFF byte-order header is dropped, which lets takeMetadata try a later
    // Exif item instead.
    if (!b.startsWith("II*\0", 4) && !b.startsWith("MM\0*", 4))
        return {};
    return std::vector<uint8_t>(b.data, b.data + b.size);
}

// The IFD0 orientation of a TIFF-structured block (0 when absent or
// invalid); a value of 2..8 is rewritten to 1 in place.
int neutraliseOrientation(std::vector<uint8_t>& tiff)
{
    const size_t size = tiff.size();
    if (size < 8)
        return 0;
    // tiffFromExifItem admits only "II" or "MM", so a leading 'M' means big-endian.
    const bool bigEndian = tiff[0] == 'M';
    auto u16 = [&](size_t at) -> uint32_t {
        const uint8_t* p = tiff.data() + at;
        return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        const uint8_t* p = tiff.data() + at;
        return bigEndian ? be32(p) : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    const uint32_t ifd = u32(4);
    // The IFD offset must leave room for its two-byte entry count.
    if (ifd > size || size - ifd < 2)
        return 0;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after the count. The walk stops at the first entry that would
        // run past the end, and the arithmetic in size_t keeps a large count from wrapping.
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        if (entry > size || size - entry < 12)
            break;
        if (u16(entry) != kOrientationTag)
            continue;
        // The tag must be a SHORT with at least one value; otherwise nothing is rewritten.
        if (u16(entry + 2) != 3 || u32(entry + 4) < 1)
            return 0;   // not a SHORT
        const int value = int(u16(entry + 8));
        if (value < 1 || value > 8)
            return 0;
        // Writes 1 in the block's own byte order (00 01 big-endian, 01 00 little-endian). A stored
        // 6 is returned as 6 and afterwards reads as 1.
        tiff[entry + 8] = bigEndian ? 0 : 1;
        tiff[entry + 9] = bigEndian ? 1 : 0;
        return value;
    }
    return 0;
}

std::vector<uint8_t> metadataItem(const heif_image_handle* handle, heif_item_id id)
{
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // A size of 0 or above 16 MiB yields an empty vector, the same result as a failed read.
    if (size == 0 || size > kMaxMetadataBytes)
        return {};
    std::vector<uint8_t> bytes(size);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok)
        return {};
    return bytes;
}

void takeMetadata(const heif_image_handle* handle, IOParams& p)
{
    // Every output is cleared first, so nothing from an earlier image survives in params.
    p.EXIF_Data.clear();
    p.XMP_Data.clear();
    p.ICC_Data.clear();
    p.EXIF_Orientation = 0;
    p.HEIF_ExifOrientation = 0;

    const int count = std::min(heif_image_handle_get_number_of_metadata_blocks(handle, nullptr), kMaxMetadataBlocks);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    // libheif may list fewer IDs than it counted; only the listed ones are visited.
    const int listed = count > 0 ? heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count) : 0;
    for (int i = 0; i < listed; ++i) {
        const char* type = heif_image_handle_get_metadata_type(handle, ids[size_t(i)]);
        if (!type)
            continue;
        // Only the first usable Exif block and XMP packet are kept. An Exif item rejected by
        // tiffFromExifItem leaves EXIF_Data empty, so the next Exif item is still tried.
        if (p.EXIF_Data.empty() && std::strcmp(type, "Exif") == 0) {
            p.EXIF_Data = tiffFromExifItem(metadataItem(handle, ids[size_t(i)]));
        } else if (p.XMP_Data.empty() && std::strcmp(type, "mime") == 0) {
            const char* content = heif_image_handle_get_metadata_content_type(handle, ids[size_t(i)]);
            if (content && std::strcmp(content, "application/rdf+xml") == 0) {
                const std::vector<uint8_t> xmp = metadataItem(handle, ids[size_t(i)]);
                size_t n = xmp.size();
                // Trailing NUL padding is cut, e.g. a 100-byte item ending in 3 zero bytes becomes
                // a 97-character packet.
                while (n > 0 && xmp[n - 1] == 0)
                    --n;
                p.XMP_Data.assign(reinterpret_cast<const char*>(xmp.data()), n);
            }
        }
    }
    // Runs once on the chosen block and returns 0 when EXIF_Data is empty.
    p.HEIF_ExifOrientation = neutraliseOrientation(p.EXIF_Data);

    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
    // Only raw ICC profiles are copied; an nclx colour description leaves ICC_Data empty.
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size > 0 && size <= kMaxMetadataBytes) {
            p.ICC_Data.resize(size);
            if (heif_image_handle_get_raw_color_profile(handle, p.ICC_Data.data()).code != heif_error_Ok)
                p.ICC_Data.clear();
        }
    }
}

// Top-level image n, where 0 is the primary image and the others follow in
// file order.
Status selectImage(heif_context* ctx, int index, const std::string& file, HandlePtr& out)
{
    const int count = heif_context_get_number_of_top_level_images(ctx);
    if (index < 0 || index >= count)
        return failure(file, "image " + std::to_string(index) + " does not exist; the file has " + std::to_string(count));
    heif_item_id primary = 0;
    heif_error e = heif_context_get_primary_image_ID(ctx, &primary);
    if (e.code != heif_error_Ok)
        return failure(file, e);
    // The primary image is moved to the front and the rest keep file order. For top-level IDs [A,
    // B, P] with primary P, the list becomes [P, A, B], so index 1 selects A.
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int listed = heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), count);
    ids.resize(size_t(std::max(listed, 0)));
    const auto at = std::find(ids.begin(), ids.end(), primary);
    if (at != ids.end())
        ids.erase(at);
    ids.insert(ids.begin(), primary);
    // Catches a listing shorter than the reported count.
    if (size_t(index) >= ids.size())
        return failure(file, "image " + std::to_string(index) + " is not listed");
    heif_image_handle* handle = nullptr;
    e = heif_context_get_image_handle(ctx, ids[size_t(index)], &handle);
    // Ownership is taken before the error check, so a handle returned together with an error is
    // still released.
    out.reset(handle);
    if (e.code != heif_error_Ok || !handle)
        return failure(file, e);
    return Status::Ok();
}

Status toBitmap(const heif_image* image, bool alpha, Bitmap& out, const std::string& file)
{
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    // The pixel copy below reads four bytes per pixel from each row, so the plane must be 32 bits
    // per pixel and each stride must cover width * 4 bytes.
    if (!plane || width <= 0 || height <= 0 || stride < width * 4 ||
        heif_image_get_bits_per_pixel(image, heif_channel_interleaved) != 32)
        return failure(file, "the decoder returned no 8-bit RGBA picture");
    Status st = out.allocate(width, height, alpha);
    if (!st)
        return st;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane + size_t(y) * size_t(stride);
        uint32_t* line = out.scanLine(y);
        for (int x = 0; x < width; ++x, in += 4)
            line[x] = argb(alpha ? in[3] : 255, in[0], in[1], in[2]);
    }
    return Status::Ok();
}

Status decode(Source& src, IOParams& params, Bitmap* out)
{
    ByteView data;
    Status st = src.readAll(data);
    if (!st)
        return st;
    const std::string& file = src.name();
    initLibrary();
    ContextPtr ctx(heif_context_alloc());
    if (!ctx)
        return failure(file, "out of memory");
    // Our own limits decide (sizeAllowed below); libheif's default is tighter.
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxDimension);
    // Grid tiles decode on this thread: loads already run beside the viewer.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
    // The Source keeps the bytes for as long as the context lives.
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), data.data, data.size, nullptr);
    if (e.code != heif_error_Ok)
        return failure(file, e);
    const int count = heif_context_get_number_of_top_level_images(ctx.get());
    if (count <= 0)
        return failure(file, "the file holds no image");
    params.FileType = FileType::HEIF;
    params.ImageCount = count;

    HandlePtr handle;
    st = selectImage(ctx.get(), params.ImageIndex, file, handle);
    if (!st)
        return st;
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    params.OriginalWidth = width;
    params.OriginalHeight = height;
    params.BitsPerSample = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    params.SamplesPerPixel = alpha ? 4 : 3;
    params.DpiX = params.DpiY = 0;
    takeMetadata(handle.get(), params);
    // The header-only path stops here, so the header and metadata of an oversized image can still
    // be read.
    if (!out)
        return Status::Ok();

    if (!sizeAllowed(width, height))
        return failure(file, sizeRefusal(width, height));
    OptionsPtr options(heif_decoding_options_alloc());
    if (!options)
        return failure(file, "out of memory");
    // convert_hdr_to_8bit exists only from options version 2 on, so older option structs are left
    // alone.
    if (options->version >= 2)
        options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    ImagePtr image(decoded);
    if (e.code != heif_error_Ok || !image) {
        // A missing codec plugin, such as an absent AV1 decoder, gets a message of its own.
        if (e.code == heif_error_Unsupported_feature && e.subcode == heif_suberror_Unsupported_codec)
            return failure(file, std::string("no decoder for this image's compression on this system (") + e.message + ")");
        return failure(file, e);
    }
    return toBitmap(image.get(), alpha, *out, file);
}

} // namespace

bool heifCanDecodeAv1()
{
    initLibrary();
    // The plugins must be registered before libheif can answer the query.
    return heif_have_decoder_for_format(heif_compression_AV1) != 0;
}

bool HeifCodec::sniff(ByteView head) const
{
    // Needs the box size, "ftyp" and the major brand; the major brand is checked first.
    if (head.size < 12 || std::memcmp(head.data + 4, "ftyp", 4) != 0)
        return false;
    if (isHeifBrand(head.data + 8))
        return true;
    // Compatible brands follow the major brand and its minor version.
    const size_t end = std::min<size_t>(be32(head.data), head.size);
    for (size_t at = 16; at + 4 <= end; at += 4)
        if (isHeifBrand(head.data + at))
            return true;
    return false;
}

Status HeifCodec::readHeader(Source& src, IOParams& params)
{
    // A null target makes decode stop after the header and metadata.
    return guardedDecode("libheif", src.name(), nullptr, [&](Bitmap* out) { return decode(src, params, out); });
}

Status HeifCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return guardedDecode("libheif", src.name(), &out, [&](Bitmap* target) { return decode(src, params, target); });
}

} // namespace imagekit
