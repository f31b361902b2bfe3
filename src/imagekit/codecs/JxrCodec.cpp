/*
 * Reads JPEG XR files through jxrlib, but only after checking the TIFF-like container and the
 * codestream headers itself, so that sizes and offsets jxrlib later trusts are known to fit the
 * file. decode reads the whole file, validates it, fills IOParams from the header and metadata,
 * and stops there for a header read. For pixels it finds an 8-bit target format that jxrlib's
 * converter accepts, decodes into shared memory inside a forked child process with a timeout, and
 * then unpacks each row into the Bitmap's ARGB scan lines. readHeader and readImage both run
 * decode through guardedDecode, differing only in whether a Bitmap is passed.
 */
#include "JxrCodec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// jxrlib's headers expect these (its pkg-config file sets them), and define
// min and max as macros.
#ifndef __ANSI__
#define __ANSI__
#endif
#ifndef DISABLE_PERF_MEASUREMENT
#define DISABLE_PERF_MEASUREMENT
#endif
#include <JXRGlue.h>
#undef min
#undef max

namespace imagekit {
namespace {

// Container (TIFF-like) tags.
constexpr uint32_t kTagPixelFormat = 0xBC01;
constexpr uint32_t kTagWidth = 0xBC80;
constexpr uint32_t kTagHeight = 0xBC81;
constexpr uint32_t kTagImageOffset = 0xBCC0;
constexpr uint32_t kTagImageBytes = 0xBCC1;
constexpr uint32_t kTagAlphaOffset = 0xBCC2;
constexpr uint32_t kTagAlphaBytes = 0xBCC3;
// kMaxIfdEntries bounds the directory entry count that checkContainer accepts; kMaxMetadataBytes
// bounds the ICC and XMP sizes that takeMetadata will allocate for.
constexpr uint32_t kMaxIfdEntries = 1024;
constexpr size_t kMaxMetadataBytes = 16u << 20;
constexpr char kCodestreamSignature[] = "WMPHOTO";   // with its NUL, 8 bytes

// Every message carries the library and file name, e.g. "jxrlib: a.jxr: the file is too short".
Status failure(const std::string& file, const std::string& message)
{
    return Status::Error("jxrlib: " + file + ": " + message);
}

// Appends jxrlib's numeric result, e.g. "cannot read the header (error -5)".
Status failure(const std::string& file, const char* what, ERR err)
{
    return failure(file, std::string(what) + " (error " + std::to_string(long(err)) + ")");
}

// ------------------------------------------------------------ pre-checks

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// le16 already returns uint32_t, so shifting the upper half by 16 cannot overflow.
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// One plane's location from the container tags; bytesKnown is set only when the byte-count tag
// held a single SHORT or LONG, and otherwise checkCodestream runs the plane to the end of the
// file.
struct Plane {
    bool present = false;
    uint64_t offset = 0;
    uint64_t bytes = 0;      // 0: up to the end of the file
    bool bytesKnown = false;
};

// Filled by checkContainer from the first directory; pixelFormat only records that a 16-byte
// format entry lies inside the file.
struct Container {
    uint32_t width = 0;
    uint32_t height = 0;
    bool pixelFormat = false;
    Plane image;
    Plane alpha;
};

// The codestream header's signature and coded size: a short header holds the
// sizes minus one in 16 bits, a long one in 32.
Status checkCodestream(ByteView d, const Plane& plane, const char* what, const std::string& file,
                       uint64_t& width, uint64_t& height)
{
    // Example: offset 100 with no usable byte count in a 5000-byte file gives the range 100 to
    // 5000. Both values come from 32-bit tags, so the uint64 sum cannot wrap.
    const uint64_t end = plane.bytesKnown ? plane.offset + plane.bytes : d.size;
    // Rejects a plane that starts past the file, runs past its end, or is empty.
    if (plane.offset >= d.size || end > d.size || end <= plane.offset)
        return failure(file, std::string("the ") + what + " lies outside the file");
    const ByteView cs = d.sub(size_t(plane.offset), size_t(end - plane.offset));
    // Twenty bytes cover the 8-byte signature plus the long header's width and height at bytes 12
    // to 19.
    if (cs.size < 20 || std::memcmp(cs.data, kCodestreamSignature, 8) != 0)
        return failure(file, std::string("the ") + what + " has no codestream header");
    const bool shortHeader = (cs.data[10] & 0x80) != 0;
    // Example: a short header with bytes 12 and 13 equal to 0x03 0xFF stores 1023, giving a width
    // of 1024. Height sits at 14 in a short header but at 16 in a long one.
    width = uint64_t(shortHeader ? be16(cs.data + 12) : be32(cs.data + 12)) + 1;
    height = uint64_t(shortHeader ? be16(cs.data + 14) : be32(cs.data + 16)) + 1;
    return Status::Ok();
}

Status checkContainer(ByteView d, const std::string& file, Container& c)
{
    if (d.size < 8)
        return failure(file, "the file is too short");
    // The directory offset is the little-endian value at bytes 4 to 7, and it must leave room for
    // the 2-byte entry count.
    const uint32_t ifd = le32(d.data + 4);
    if (ifd < 8 || ifd > d.size || d.size - ifd < 2)
        return failure(file, "the directory lies outside the file");
    const uint32_t count = le16(d.data + ifd);
    // Entries are 12 bytes each, so with 100 bytes after the count at most 8 entries fit.
    if (count == 0 || count > kMaxIfdEntries || (d.size - ifd - 2) / 12 < count)
        return failure(file, "the directory is damaged");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = d.data + ifd + 2 + size_t(i) * 12;
        const uint32_t tag = le16(e), type = le16(e + 2), n = le32(e + 4);
        // Sizes and offsets are SHORT or LONG values held in the entry.
        const bool number = n == 1 && (type == 3 || type == 4);
        const uint32_t value = type == 3 ? le16(e + 8) : le32(e + 8);
        switch (tag) {
        case kTagPixelFormat:
            // The pixel format is 16 BYTE values (type 1) stored at the offset in the entry, which
            // must leave 16 bytes before the end of the file.
            c.pixelFormat = type == 1 && n == 16 && le32(e + 8) <= d.size && d.size - le32(e + 8) >= 16;
            break;
        case kTagWidth: if (number) c.width = value; break;
        case kTagHeight: if (number) c.height = value; break;
        case kTagImageOffset: c.image.present = number; c.image.offset = value; break;
        case kTagImageBytes: c.image.bytesKnown = number; c.image.bytes = value; break;
        case kTagAlphaOffset: c.alpha.present = number; c.alpha.offset = value; break;
        case kTagAlphaBytes: c.alpha.bytesKnown = number; c.alpha.bytes = value; break;
        default: break;
        }
    }
    if (!c.pixelFormat)
        return failure(file, "the pixel format is missing");
    if (c.width == 0 || c.height == 0)
        return failure(file, "the image size is missing");
    if (!sizeAllowed(c.width, c.height))
        return failure(file, sizeRefusal(c.width, c.height));
    if (!c.image.present)
        return failure(file, "the image data is missing");
    uint64_t w = 0, h = 0;
    Status st = checkCodestream(d, c.image, "image data", file, w, h);
    if (!st)
        return st;
    // Windowing can crop the coded picture, never enlarge it.
    if (!sizeAllowed(int64_t(w), int64_t(h)) || w < c.width || h < c.height)
        return failure(file, "the coded size " + std::to_string(w) + " x " + std::to_string(h) +
                                 " does not fit the container's " + std::to_string(c.width) + " x " +
                                 std::to_string(c.height));
    // An alpha plane is checked unless its byte count is explicitly zero.
    if (c.alpha.present && (!c.alpha.bytesKnown || c.alpha.bytes > 0)) {
        // jxrlib's own encoder stores the end offset of the alpha plane as its
        // byte count.
        if (c.alpha.bytesKnown && c.alpha.offset + c.alpha.bytes > d.size && c.alpha.bytes > c.alpha.offset &&
            c.alpha.bytes <= d.size)
            c.alpha.bytes -= c.alpha.offset;
        // The alpha codestream must have exactly the image codestream's coded size.
        uint64_t aw = 0, ah = 0;
        st = checkCodestream(d, c.alpha, "alpha plane", file, aw, ah);
        if (!st)
            return st;
        if (aw != w || ah != h)
            return failure(file, "the alpha plane's size differs from the image's");
    }
    return Status::Ok();
}

// ------------------------------------------------------------ jxrlib

struct StreamClose {
    // jxrlib's Close and Release take a pointer to the pointer; a missing function pointer is
    // skipped.
    void operator()(WMPStream* p) const noexcept
    {
        if (p && p->Close)
            p->Close(&p);
    }
};
struct DecoderRelease {
    void operator()(PKImageDecode* p) const noexcept
    {
        if (p && p->Release)
            p->Release(&p);
    }
};
struct ConverterRelease {
    void operator()(PKFormatConverter* p) const noexcept
    {
        if (p && p->Release)
            p->Release(&p);
    }
};
using StreamPtr = std::unique_ptr<WMPStream, StreamClose>;
using DecoderPtr = std::unique_ptr<PKImageDecode, DecoderRelease>;
using ConverterPtr = std::unique_ptr<PKFormatConverter, ConverterRelease>;

// Anonymous memory shared with a child process, unmapped when the owner dies.
class SharedBuffer {
public:
    // MAP_SHARED keeps the mapping common to parent and forked child, so the child's decoded
    // pixels appear in the parent. On failure p_ holds MAP_FAILED, which ok() reports and the
    // destructor skips.
    explicit SharedBuffer(size_t size)
        : size_(size), p_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~SharedBuffer()
    {
        if (p_ != MAP_FAILED)
            ::munmap(p_, size_);
    }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;
    bool ok() const { return p_ != MAP_FAILED; }
    uint8_t* data() const { return static_cast<uint8_t*>(p_); }

private:
    size_t size_;
    void* p_;
};

// Past kDecodeTimeout the child is killed. The result byte stays 0 unless the child reached the
// end of Copy and wrote one of the two codes, so 0 means it crashed or was killed.
constexpr auto kDecodeTimeout = std::chrono::seconds(120);
constexpr uint8_t kChildDecoded = 1;
constexpr uint8_t kChildFailed = 2;

// Decodes the pixels in a child process, into shared memory. jxrlib's entropy
// decoder does not check its input: damaged data makes it read and write out
// of bounds or crash (SIGSEGV in DecodeSignificantRun, also in JxrDecApp), and
// no header check can tell such data apart. A child that dies costs an error
// message instead of the viewer, and cannot corrupt the viewer's memory. The
// byte after the pixels carries the child's result, so a host that reaps
// child processes itself cannot hide it.
Status copyIsolated(PKFormatConverter* converter, const PKRect& rect, uint8_t* buffer, size_t bytes, U32 stride,
                    const std::string& file)
{
    // The result byte sits just past the pixels, which is why decode maps bufferBytes + 1.
    // volatile makes each read and write of it actually happen.
    volatile uint8_t* result = buffer + bytes;
    *result = 0;
    const pid_t pid = ::fork();
    if (pid < 0)
        return failure(file, "cannot start the decoding process");
    if (pid == 0) {
        // Nothing but jxrlib here (glibc keeps malloc usable after fork);
        // its messages go nowhere.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Copy takes a non-const rectangle, so it gets a local copy.
        PKRect r = rect;
        *result = Failed(converter->Copy(converter, &r, buffer, stride)) ? kChildFailed : kChildDecoded;
        ::_exit(0);
    }
    // Polls with WNOHANG about once a millisecond until the child is reaped or the deadline
    // passes.
    const auto deadline = std::chrono::steady_clock::now() + kDecodeTimeout;
    bool timedOut = false;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Stops on our own reap or any error except EINTR, such as ECHILD when the host already
        // collected the child; the result byte then decides.
        if (r == pid || (r < 0 && errno != EINTR))
            break;   // done, or already reaped by the host (ECHILD)
        // A killed child is still waited for, retrying on EINTR, so the pid is reaped before
        // returning.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            timedOut = true;
            break;
        }
        const timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    // The outcome comes from the shared byte, never from the exit status, which may already be
    // gone.
    if (*result == kChildDecoded)
        return Status::Ok();
    if (*result == kChildFailed)
        return failure(file, "cannot decode the image");
    return failure(file, timedOut ? "decoding took too long; the data is probably damaged"
                                  : "the decoder crashed on damaged image data");
}

// 8-bit layouts we unpack ourselves; jxrlib's converter brings other formats
// to one of them.
enum class Packing { BGRA, RGBA, PBGRA, PRGBA, BGR, RGB, BGRX, Grey };

// Pairs a jxrlib pixel format GUID with the layout unpackRow reads and whether that layout carries
// alpha.
struct Target {
    const PKPixelFormatGUID* format;
    Packing packing;
    bool alpha;
};

// Within each pass of candidateTargets, entries are tried in this order.
const Target kTargets[] = {
    {&GUID_PKPixelFormat32bppBGRA, Packing::BGRA, true},
    {&GUID_PKPixelFormat32bppRGBA, Packing::RGBA, true},
    {&GUID_PKPixelFormat32bppPBGRA, Packing::PBGRA, true},
    {&GUID_PKPixelFormat32bppPRGBA, Packing::PRGBA, true},
    {&GUID_PKPixelFormat24bppBGR, Packing::BGR, false},
    {&GUID_PKPixelFormat24bppRGB, Packing::RGB, false},
    {&GUID_PKPixelFormat32bppBGR, Packing::BGRX, false},
    {&GUID_PKPixelFormat8bppGray, Packing::Grey, false},
};

// BGRX is a padded 32-bit layout, so it falls into the 4-byte default.
int bytesPerPixel(Packing p)
{
    switch (p) {
    case Packing::BGR:
    case Packing::RGB: return 3;
    case Packing::Grey: return 1;
    default: return 4;
    }
}

// The converters worth trying, best first: the source format itself when it
// is one of ours, then alpha targets when the source has alpha.
std::vector<const Target*> candidateTargets(const PKPixelFormatGUID& source, bool sourceAlpha)
{
    // An exact match of the source format comes first.
    std::vector<const Target*> out;
    for (const Target& t : kTargets)
        if (IsEqualGUID(*t.format, source))
            out.push_back(&t);
    // Pass 0 takes targets whose alpha flag equals sourceAlpha and pass 1 takes those without
    // alpha, so besides an exact match a source without alpha only ever gets non-alpha targets.
    for (int pass = 0; pass < 2; ++pass)
        for (const Target& t : kTargets)
            if (t.alpha == (pass == 0 && sourceAlpha) && !IsEqualGUID(*t.format, source))
                out.push_back(&t);
    return out;
}

// Rounds to nearest and clamps at 255; zero alpha gives zero. Example: c = 64, a = 128 gives
// (16320 + 64) / 128 = 128.
inline uint8_t unpremultiply(uint8_t c, uint8_t a)
{
    return a == 0 ? 0 : uint8_t(std::min(255u, (unsigned(c) * 255 + a / 2) / a));
}

// When alpha is false the stored alpha is forced to 255 whatever the input holds.
void unpackRow(const uint8_t* in, uint32_t* out, int width, Packing p, bool alpha)
{
    for (int x = 0; x < width; ++x) {
        uint8_t r = 0, g = 0, b = 0, a = 255;
        switch (p) {
        case Packing::BGRA: b = in[0]; g = in[1]; r = in[2]; a = in[3]; break;
        case Packing::RGBA: r = in[0]; g = in[1]; b = in[2]; a = in[3]; break;
        case Packing::PBGRA:
            a = in[3]; b = unpremultiply(in[0], a); g = unpremultiply(in[1], a); r = unpremultiply(in[2], a);
            break;
        case Packing::PRGBA:
            a = in[3]; r = unpremultiply(in[0], a); g = unpremultiply(in[1], a); b = unpremultiply(in[2], a);
            break;
        case Packing::BGR:
        case Packing::BGRX: b = in[0]; g = in[1]; r = in[2]; break;
        case Packing::RGB: r = in[0]; g = in[1]; b = in[2]; break;
        case Packing::Grey: r = g = b = in[0]; break;
        }
        out[x] = argb(alpha ? a : 255, r, g, b);
        in += bytesPerPixel(p);
    }
}

// Each block is read in two calls: a size query with a null buffer, then the fill. A block larger
// than kMaxMetadataBytes, or a second call reporting more than was allocated, leaves it empty.
void takeMetadata(PKImageDecode* dec, IOParams& p)
{
    U32 size = 0;
    p.ICC_Data.clear();
    if (!Failed(dec->GetColorContext(dec, nullptr, &size)) && size > 0 && size <= kMaxMetadataBytes) {
        p.ICC_Data.resize(size);
        if (Failed(dec->GetColorContext(dec, p.ICC_Data.data(), &size)) || size > p.ICC_Data.size())
            p.ICC_Data.clear();
        else
            p.ICC_Data.resize(size);
    }
    size = 0;
    p.XMP_Data.clear();
    if (!Failed(PKImageDecode_GetXMPMetadata_WMP(dec, nullptr, &size)) && size > 0 && size <= kMaxMetadataBytes) {
        std::vector<uint8_t> xmp(size);
        if (!Failed(PKImageDecode_GetXMPMetadata_WMP(dec, xmp.data(), &size)) && size <= xmp.size()) {
            // Trailing NUL bytes are trimmed so the XMP string ends at its last character.
            while (size > 0 && xmp[size - 1] == 0)
                --size;
            p.XMP_Data.assign(reinterpret_cast<const char*>(xmp.data()), size);
        }
    }
}

// out null means a header read: parameters are filled and no pixels are decoded.
Status decode(Source& src, IOParams& params, Bitmap* out)
{
    ByteView data;
    Status st = src.readAll(data);
    if (!st)
        return st;
    const std::string& file = src.name();
    // The same signatures as sniff are checked, since decode does not depend on sniff having run.
    if (!data.startsWith("II\xBC\x01", 4) && !data.startsWith("II\xBC\x00", 4))
        return failure(file, "not a JPEG XR file");
    Container container;
    st = checkContainer(data, file, container);
    if (!st)
        return st;

    // The memory stream covers the whole file, and its lifetime ends before data's.
    WMPStream* rawStream = nullptr;
    // The memory stream is only read from; its API just lacks the const.
    ERR err = CreateWS_Memory(&rawStream, const_cast<uint8_t*>(data.data), data.size);
    StreamPtr stream(rawStream);
    if (Failed(err) || !stream)
        return failure(file, "cannot create a memory stream", err);
    PKImageDecode* rawDecoder = nullptr;
    err = PKImageDecode_Create_WMP(&rawDecoder);
    DecoderPtr decoder(rawDecoder);
    if (Failed(err) || !decoder)
        return failure(file, "cannot create a decoder", err);
    err = decoder->Initialize(decoder.get(), stream.get());
    if (Failed(err))
        return failure(file, "cannot read the header", err);

    PKPixelFormatGUID format;
    I32 width = 0, height = 0;
    Float resX = 0, resY = 0;
    if (Failed(err = decoder->GetPixelFormat(decoder.get(), &format)) ||
        Failed(err = decoder->GetSize(decoder.get(), &width, &height)))
        return failure(file, "cannot read the header", err);
    // The decoder's size must fit inside the container's, which checkContainer already tied to the
    // coded size.
    if (width <= 0 || height <= 0 || !sizeAllowed(width, height) || uint32_t(width) > container.width ||
        uint32_t(height) > container.height)
        return failure(file, "the decoder reports a size of " + std::to_string(width) + " x " +
                                 std::to_string(height) + ", which the container does not allow");
    PKPixelInfo info;
    std::memset(&info, 0, sizeof info);
    info.pGUIDPixFmt = &format;
    if (Failed(err = PixelFormatLookup(&info, LOOKUP_FORWARD)))
        return failure(file, "unknown pixel format", err);
    const bool sourceAlpha = (info.grBit & PK_pixfmtHasAlpha) != 0;

    params.FileType = FileType::HDP;
    params.ImageCount = 1;
    params.OriginalWidth = width;
    params.OriginalHeight = height;
    params.BitsPerSample = int(info.uBitsPerSample);
    params.SamplesPerPixel = int(info.uSamplePerPixel);
    params.DpiX = params.DpiY = 0;
    // Resolution is used only when finite, positive and below 1e6, rounded to whole dots per inch;
    // otherwise both stay 0.
    if (!Failed(decoder->GetResolution(decoder.get(), &resX, &resY)) && std::isfinite(resX) &&
        std::isfinite(resY) && resX > 0 && resY > 0 && resX < 1e6f && resY < 1e6f) {
        params.DpiX = int(std::lround(resX));
        params.DpiY = int(std::lround(resY));
    }
    takeMetadata(decoder.get(), params);
    if (!out)
        return Status::Ok();

    // jxrlib's converters are single steps between particular pairs; the
    // first target it accepts wins. No file extension: ".bmp" would restrict
    // the choice to what a BMP file can hold.
    const Target* target = nullptr;
    ConverterPtr converter;
    // reset frees the converter a failed attempt left behind before the next one is created.
    for (const Target* t : candidateTargets(format, sourceAlpha)) {
        PKFormatConverter* rawConverter = nullptr;
        err = PKCodecFactory_CreateFormatConverter(&rawConverter);
        converter.reset(rawConverter);
        if (Failed(err) || !converter)
            return failure(file, "cannot create a format converter", err);
        if (!Failed(converter->Initialize(converter.get(), decoder.get(), nullptr, *t->format))) {
            target = t;
            break;
        }
    }
    // No candidate accepted means no target layout exists for this format.
    if (!target)
        return failure(file, "the pixel format (" + std::to_string(info.cChannel) + " channels, " +
                                 std::to_string(info.cbitUnit) + " bits) cannot be shown");
    // Without this the decoder drops the alpha channel (0: none, 2: image and alpha).
    decoder->WMP.wmiSCP.uAlphaMode = target->alpha && sourceAlpha ? 2 : 0;

    // The converter works in place, so rows hold the wider of the source and
    // target pixels; jxrlib decodes whole 16 x 16 macroblocks, so the buffer
    // is padded to them as well.
    const uint64_t paddedWidth = (uint64_t(width) + 15) & ~uint64_t(15);
    const uint64_t paddedHeight = (uint64_t(height) + 15) & ~uint64_t(15);
    // Example: width 100 pads to 112; a 48-bit source unit beats the 32-bit target, so the stride
    // is 112 * 48 / 8 = 672 bytes.
    const uint64_t bitsPerPixel = std::max<uint64_t>(info.cbitUnit, uint64_t(bytesPerPixel(target->packing)) * 8);
    const uint64_t stride = (paddedWidth * bitsPerPixel + 7) / 8;
    // The stride must fit jxrlib's U32 and the whole buffer stays within 2^36 bytes.
    if (stride > UINT32_MAX || stride * paddedHeight > (uint64_t(1) << 36))
        return failure(file, "the decoding buffer would be too large");
    const size_t bufferBytes = size_t(stride * paddedHeight);
    SharedBuffer buffer(bufferBytes + 1);
    if (!buffer.ok())
        return failure(file, "out of memory");

    const bool alpha = target->alpha;
    // The Bitmap is allocated before forking, so a failed allocation never starts a child.
    st = out->allocate(width, height, alpha);
    if (!st)
        return st;
    const PKRect rect = {0, 0, width, height};
    st = copyIsolated(converter.get(), rect, buffer.data(), bufferBytes, U32(stride), file);
    if (!st)
        return st;
    // Only the first height rows and width pixels are unpacked; the macroblock padding is dropped.
    for (int y = 0; y < height; ++y)
        unpackRow(buffer.data() + size_t(y) * size_t(stride), out->scanLine(y), width, target->packing, alpha);
    return Status::Ok();
}

} // namespace

// Matches the two little-endian signatures that decode accepts.
bool JxrCodec::sniff(ByteView head) const
{
    return head.startsWith("II\xBC\x01", 4) || head.startsWith("II\xBC\x00", 4);
}

// Both entry points share decode through guardedDecode; here the Bitmap pointer is null, so only
// the header is read.
Status JxrCodec::readHeader(Source& src, IOParams& params)
{
    return guardedDecode("jxrlib", src.name(), nullptr, [&](Bitmap* out) { return decode(src, params, out); });
}

Status JxrCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    return guardedDecode("jxrlib", src.name(), &out, [&](Bitmap* target) { return decode(src, params, target); });
}

} // namespace imagekit
