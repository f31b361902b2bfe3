#include "GifCodec.h"

#include "imagekit/Text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gif_lib.h>

namespace imagekit {
namespace {

// Pixels decoded for one load: the canvas plus every frame up to the
// requested one, at their declared sizes (LZW data can claim millions of
// pixels in a few bytes). Keeps a small file with many frames on a big
// screen from taking minutes.
constexpr uint64_t kMaxDecodeWork = kMaxPixels;

constexpr int kDisposeBackground = 2;
constexpr int kDisposePrevious = 3;

struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int readInput(GifFileType* gif, GifByteType* out, int n)
{
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    if (n <= 0)
        return 0;
    const size_t take = std::min(size_t(n), in->size - in->pos);
    if (take == 0)
        return 0;
    std::memcpy(out, in->data + in->pos, take);
    in->pos += take;
    return int(take);
}

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

std::string gifError(int code)
{
    const char* text = GifErrorString(code);
    return text ? text : "unknown giflib error " + std::to_string(code);
}

struct FrameInfo {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int disposal = 0;
    int delay = 0;           // hundredths of a second
    int transparent = -1;    // colour index, -1 when none
    int colorBits = 0;       // depth of the frame's colour table, 0 when it has none
};

// What a walk over the whole file finds, without decompressing any frame.
struct FileInfo {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<FrameInfo> frames;   // complete frames only
    std::vector<std::string> comments;
    int loopCount = -1;
    bool alpha = false;              // some frame has a transparent colour or is cleared away
    uint32_t background = 0;         // the screen's background colour, opaque
    bool complete = false;           // the walk reached the trailer
    std::string stopReason;          // why it stopped early
};

// Comments are ASCII by the format's rules; modern writers put UTF-8 there,
// older ones Latin-1.
std::string commentText(const std::string& raw)
{
    return Utf8OrLatin1(raw);
}

Status openGif(ByteView data, MemoryInput& input, GifPtr& gif, std::string& error)
{
    input = MemoryInput{data.data, data.size, 0};
    int code = 0;
    gif.reset(DGifOpen(&input, readInput, &code));
    if (!gif) {
        error = gifError(code);
        return Status::Error(error);
    }
    return Status::Ok();
}

// Reads the data blocks of one extension; the callback sees each block.
template <class F>
bool readExtension(GifFileType* gif, int& code, F&& onBlock)
{
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return false;
    for (int index = 0; block; ++index) {
        onBlock(index, block + 1, int(block[0]));
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// giflib keeps a record (and a colour table copy) of every frame descriptor
// it reads, growing its array one frame at a time; with many thousands of
// frames that is quadratic work. The records are not used here.
int readImageDesc(GifFileType* gif)
{
    const int result = DGifGetImageDesc(gif);
    GifFreeSavedImages(gif);
    gif->ImageCount = 0;
    return result;
}

// Passes over the compressed data of the current frame.
bool skipImageData(GifFileType* gif)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    return true;
}

bool scanFile(ByteView data, FileInfo& info, std::string& error)
{
    MemoryInput input;
    GifPtr gif;
    if (!openGif(data, input, gif, error))
        return false;
    info.screenWidth = gif->SWidth;
    info.screenHeight = gif->SHeight;
    info.background = argb(255, 0, 0, 0);
    if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
        info.background = argb(255, c.Red, c.Green, c.Blue);
    }

    FrameInfo pending;   // the graphic control extension applies to the next frame
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            info.stopReason = gifError(gif->Error);
            return true;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            info.complete = true;
            return true;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            bool netscape = false;
            std::string comment;
            const bool ok = readExtension(gif.get(), code, [&](int index, const GifByteType* p, int n) {
                if (code == GRAPHICS_EXT_FUNC_CODE && index == 0 && n >= 4) {
                    pending.disposal = (p[0] >> 2) & 7;
                    pending.delay = p[1] | p[2] << 8;
                    pending.transparent = (p[0] & 1) ? p[3] : -1;
                } else if (code == COMMENT_EXT_FUNC_CODE) {
                    comment.append(reinterpret_cast<const char*>(p), size_t(n));
                } else if (code == APPLICATION_EXT_FUNC_CODE) {
                    if (index == 0)
                        netscape = n == 11 && (std::memcmp(p, "NETSCAPE2.0", 11) == 0 ||
                                               std::memcmp(p, "ANIMEXTS1.0", 11) == 0);
                    else if (netscape && n >= 3 && p[0] == 1)
                        info.loopCount = p[1] | p[2] << 8;
                }
            });
            if (!ok) {
                info.stopReason = gifError(gif->Error);
                return true;
            }
            if (code == COMMENT_EXT_FUNC_CODE)
                info.comments.push_back(commentText(comment));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (readImageDesc(gif.get()) == GIF_ERROR) {
            info.stopReason = gifError(gif->Error);
            return true;
        }
        FrameInfo frame = pending;
        pending = FrameInfo();
        const GifImageDesc& d = gif->Image;
        frame.left = d.Left;
        frame.top = d.Top;
        frame.width = d.Width;
        frame.height = d.Height;
        frame.interlaced = d.Interlace;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        frame.colorBits = map ? map->BitsPerPixel : 0;
        if (!skipImageData(gif.get())) {
            info.stopReason = gifError(gif->Error);
            return true;
        }
        info.frames.push_back(frame);
    }
}

// Rows in the order an interlaced frame stores them.
std::vector<int> rowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    static const int kStart[] = {0, 4, 2, 1};
    static const int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            rows.push_back(y);
    return rows;
}

// The frame's colours as ARGB; the transparent index and indices beyond the
// table are handled by the caller and as opaque black.
void buildPalette(const ColorMapObject& map, uint32_t (&palette)[256])
{
    for (int i = 0; i < 256; ++i)
        palette[i] = argb(255, 0, 0, 0);
    const int count = std::min(map.ColorCount, 256);
    for (int i = 0; i < count; ++i)
        palette[i] = argb(255, map.Colors[i].Red, map.Colors[i].Green, map.Colors[i].Blue);
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;   // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Rect clipToCanvas(const FrameInfo& f, const Bitmap& canvas)
{
    Rect r;
    r.left = std::min(f.left, canvas.width());
    r.top = std::min(f.top, canvas.height());
    r.right = std::min(f.left + f.width, canvas.width());
    r.bottom = std::min(f.top + f.height, canvas.height());
    return r;
}

// Decodes the current frame's pixels: onto the canvas at the frame's place
// (transparent pixels leave the canvas alone), or, without a canvas, into out
// at the frame's own size.
bool drawFrame(GifFileType* gif, const FrameInfo& f, Bitmap& target, bool onCanvas, std::string& error)
{
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (!map) {
        error = "a frame has no colour table";
        return false;
    }
    uint32_t palette[256];
    buildPalette(*map, palette);
    if (f.width == 0 || f.height == 0) {
        if (skipImageData(gif))
            return true;
        error = gifError(gif->Error);
        return false;
    }

    std::vector<GifPixelType> line(size_t(f.width));
    const std::vector<int> rows = rowOrder(f.height, f.interlaced);
    const int xEnd = onCanvas ? std::max(0, std::min(f.width, target.width() - f.left)) : f.width;
    for (int row : rows) {
        if (DGifGetLine(gif, line.data(), f.width) == GIF_ERROR) {
            error = gifError(gif->Error);
            return false;
        }
        const int y = onCanvas ? f.top + row : row;
        if (y >= target.height())
            continue;
        uint32_t* dst = target.scanLine(y) + (onCanvas ? f.left : 0);
        for (int x = 0; x < xEnd; ++x) {
            const int index = line[size_t(x)];
            if (index == f.transparent) {
                if (!onCanvas)
                    dst[x] = 0;
            } else {
                dst[x] = palette[index];
            }
        }
    }
    return true;
}

void fillRect(Bitmap& canvas, const Rect& r, uint32_t value)
{
    for (int y = r.top; y < r.bottom; ++y)
        std::fill(canvas.scanLine(y) + r.left, canvas.scanLine(y) + r.right, value);
}

void saveRect(const Bitmap& canvas, const Rect& r, std::vector<uint32_t>& saved)
{
    saved.resize(size_t(r.width()) * size_t(r.height()));
    for (int y = r.top; y < r.bottom; ++y)
        std::copy(canvas.scanLine(y) + r.left, canvas.scanLine(y) + r.right,
                  saved.begin() + ptrdiff_t(y - r.top) * r.width());
}

void restoreRect(Bitmap& canvas, const Rect& r, const std::vector<uint32_t>& saved)
{
    for (int y = r.top; y < r.bottom; ++y) {
        const auto from = saved.begin() + ptrdiff_t(y - r.top) * r.width();
        std::copy(from, from + r.width(), canvas.scanLine(y) + r.left);
    }
}

// Passes over extensions to the next frame and reads its descriptor.
bool nextImage(GifFileType* gif, std::string& error)
{
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            error = gifError(gif->Error);
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            if (!readExtension(gif, code, [](int, const GifByteType*, int) {})) {
                error = gifError(gif->Error);
                return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            // The walk that counted the frames got past this point.
            error = "unexpected end of the frames";
            return false;
        }
        if (readImageDesc(gif) == GIF_ERROR) {
            error = gifError(gif->Error);
            return false;
        }
        return true;
    }
}

// Draws the frames of an animation one after another on the logical screen,
// applying each frame's disposal before the next one is drawn. Used for a
// single frame (drawn up to it) and for playback (drawn on and on).
class Composer {
public:
    Composer(ByteView data, const FileInfo& info) : data_(data), info_(info) {}

    // Back to the start: an empty screen and the first frame next.
    bool rewind(std::string& error)
    {
        if (!openGif(data_, input_, gif_, error))
            return false;
        if (canvas_.empty()) {
            Status st = canvas_.allocate(info_.screenWidth, info_.screenHeight, info_.alpha);
            if (!st) {
                error = st.message();
                return false;
            }
        }
        // The screen starts with the background colour, or transparent when
        // the first frame has transparent pixels; background disposal clears
        // a frame's area to transparent.
        canvas_.fill(info_.frames[0].transparent >= 0 ? 0 : info_.background);
        next_ = 0;
        previousDisposal_ = 0;
        return true;
    }

    int next() const { return next_; }
    Bitmap& canvas() { return canvas_; }

    // Draws frame next(). `keepUnder` saves what the frame covers when it
    // asks to be restored afterwards (not needed for the last frame drawn).
    bool drawNext(bool keepUnder, std::string& error)
    {
        if (!nextImage(gif_.get(), error))
            return false;
        const FrameInfo& f = info_.frames[size_t(next_)];
        if (previousDisposal_ == kDisposeBackground)
            fillRect(canvas_, previous_, 0);
        else if (previousDisposal_ == kDisposePrevious)
            restoreRect(canvas_, previous_, saved_);
        const Rect area = clipToCanvas(f, canvas_);
        if (keepUnder && f.disposal == kDisposePrevious)
            saveRect(canvas_, area, saved_);
        if (!drawFrame(gif_.get(), f, canvas_, true, error))
            return false;
        previous_ = area;
        previousDisposal_ = f.disposal;
        ++next_;
        return true;
    }

private:
    ByteView data_;
    const FileInfo& info_;
    MemoryInput input_{};
    GifPtr gif_;
    Bitmap canvas_;
    std::vector<uint32_t> saved_;
    Rect previous_;
    int previousDisposal_ = 0;
    int next_ = 0;
};

// The frame `target` as stored, at its own size.
bool decodeRawFrame(ByteView data, const FileInfo& info, int target, Bitmap& out, std::string& error)
{
    MemoryInput input;
    GifPtr gif;
    if (!openGif(data, input, gif, error))
        return false;
    const FrameInfo& f = info.frames[size_t(target)];
    Status st = out.allocate(f.width, f.height, f.transparent >= 0);
    if (!st) {
        error = st.message();
        return false;
    }
    for (int index = 0;; ++index) {
        if (!nextImage(gif.get(), error))
            return false;
        if (index == target)
            return drawFrame(gif.get(), f, out, false, error);
        if (!skipImageData(gif.get())) {
            error = gifError(gif->Error);
            return false;
        }
    }
}

// Frames 0..target composed (or only the target when raw).
bool decodeFrames(ByteView data, const FileInfo& info, int target, bool raw, Bitmap& out, std::string& error)
{
    if (raw)
        return decodeRawFrame(data, info, target, out, error);
    Composer composer(data, info);
    if (!composer.rewind(error))
        return false;
    while (composer.next() <= target)
        if (!composer.drawNext(composer.next() < target, error))
            return false;
    out = std::move(composer.canvas());
    return true;
}

// Playback: the file's bytes kept, the screen composed frame after frame,
// starting again after the last.
class GifFrameStream : public FrameStream {
public:
    GifFrameStream(std::vector<uint8_t> bytes, FileInfo info, std::string name)
        : bytes_(std::move(bytes)), info_(std::move(info)), name_(std::move(name)),
          composer_(ByteView{bytes_.data(), bytes_.size()}, info_)
    {
    }

    int frameCount() const override { return int(info_.frames.size()); }

    // Brings the screen to `current` so the next frame continues from there.
    Status start(int current)
    {
        std::string error;
        if (!composer_.rewind(error))
            return Status::Error("giflib: " + name_ + ": " + error);
        current = std::clamp(current, 0, frameCount() - 1);
        while (composer_.next() <= current)
            if (!composer_.drawNext(true, error))
                return Status::Error("giflib: " + name_ + ": " + error);
        return Status::Ok();
    }

    Status next(Bitmap& out, int& index, int& delayMs) override
    {
        try {
            std::string error;
            if (composer_.next() >= frameCount() && !composer_.rewind(error))
                return Status::Error("giflib: " + name_ + ": " + error);
            if (!composer_.drawNext(true, error))
                return Status::Error("giflib: " + name_ + ": " + error);
            index = composer_.next() - 1;
            delayMs = GifFrameDelayMs(info_.frames[size_t(index)].delay);
            out = composer_.canvas();
            return Status::Ok();
        } catch (const std::bad_alloc&) {
            return Status::Error("giflib: " + name_ + ": out of memory");
        }
    }

private:
    std::vector<uint8_t> bytes_;
    FileInfo info_;
    std::string name_;
    Composer composer_;
};

Status failure(const std::string& file, const std::string& message)
{
    return Status::Error("giflib: " + file + ": " + message);
}

void fillParams(const FileInfo& info, IOParams& p)
{
    p.FileType = FileType::GIF;
    p.ImageCount = int(info.frames.size());
    p.GIF_ImageCount = p.ImageCount;
    p.OriginalWidth = info.screenWidth;
    p.OriginalHeight = info.screenHeight;
    p.SamplesPerPixel = 1;
    p.GIF_Comments = info.comments;
    p.GIF_LoopCount = info.loopCount;
    p.GIF_Delays.clear();
    for (const FrameInfo& f : info.frames)
        p.GIF_Delays.push_back(f.delay);
    const bool exists = p.ImageIndex >= 0 && size_t(p.ImageIndex) < info.frames.size();
    p.GIF_DelayTime = exists ? info.frames[size_t(p.ImageIndex)].delay : 0;
    p.BitsPerSample = exists ? info.frames[size_t(p.ImageIndex)].colorBits : 0;
}

Status readInfo(Source& src, ByteView& data, FileInfo& info, IOParams& params)
{
    Status st = src.readAll(data);
    if (!st)
        return st;
    std::string error;
    if (!scanFile(data, info, error))
        return failure(src.name(), error);
    // Whether a frame shows transparency is a property of the animation, so
    // that all its frames agree.
    for (size_t i = 0; i < info.frames.size(); ++i)
        info.alpha |= info.frames[i].transparent >= 0 ||
                      (info.frames[i].disposal == kDisposeBackground && i + 1 < info.frames.size());
    // Some writers leave the screen size at zero; the first frame then sets it.
    if ((info.screenWidth == 0 || info.screenHeight == 0) && !info.frames.empty()) {
        info.screenWidth = info.frames[0].left + info.frames[0].width;
        info.screenHeight = info.frames[0].top + info.frames[0].height;
    }
    fillParams(info, params);
    if (info.frames.empty())
        return failure(src.name(), info.stopReason.empty() ? "the file has no frames" : info.stopReason);
    if (!sizeAllowed(info.screenWidth, info.screenHeight))
        return failure(src.name(), sizeRefusal(info.screenWidth, info.screenHeight, "logical screen size"));
    const int target = params.ImageIndex;
    const int count = int(info.frames.size());
    if (target >= count && !info.complete)
        return failure(src.name(), "the file ends before frame " + std::to_string(target) + " is complete (" +
                                       info.stopReason + ")");
    if (target < 0 || target >= count)
        return failure(src.name(), "frame " + std::to_string(target) + " does not exist; the file has " +
                                       std::to_string(count));
    return Status::Ok();
}

} // namespace

bool GifCodec::sniff(ByteView head) const
{
    return head.startsWith("GIF87a", 6) || head.startsWith("GIF89a", 6);
}

Status GifCodec::readHeader(Source& src, IOParams& params)
{
    try {
        ByteView data;
        FileInfo info;
        return readInfo(src, data, info, params);
    } catch (const std::bad_alloc&) {
        return failure(src.name(), "out of memory");
    }
}

Status GifCodec::readImage(Source& src, Bitmap& out, IOParams& params)
{
    out.clear();
    try {
        ByteView data;
        FileInfo info;
        Status st = readInfo(src, data, info, params);
        if (!st)
            return st;
        const int target = params.ImageIndex;
        const bool raw = params.GIF_RAWLoad;
        uint64_t work = raw ? 0 : uint64_t(info.screenWidth) * uint64_t(info.screenHeight);
        for (int i = raw ? target : 0; i <= target; ++i)
            work += uint64_t(info.frames[size_t(i)].width) * uint64_t(info.frames[size_t(i)].height);
        if (work > kMaxDecodeWork)
            return failure(src.name(), "showing frame " + std::to_string(target) + " means decoding " +
                                           std::to_string(work) + " pixels, more than the limit of " +
                                           std::to_string(kMaxDecodeWork));
        if (raw && !sizeAllowed(info.frames[size_t(target)].width, info.frames[size_t(target)].height))
            return failure(src.name(), "frame size is outside the supported limits");

        std::string error;
        if (!decodeFrames(data, info, target, raw, out, error)) {
            out.clear();
            return failure(src.name(), error);
        }
        return Status::Ok();
    } catch (const std::bad_alloc&) {
        out.clear();
        return failure(src.name(), "out of memory");
    }
}

Status GifCodec::openFrames(Source& src, const IOParams& params, std::unique_ptr<FrameStream>& out)
{
    out.reset();
    try {
        ByteView data;
        FileInfo info;
        IOParams scratch = params;
        scratch.ImageIndex = 0;
        Status st = readInfo(src, data, info, scratch);
        if (!st)
            return st;
        if (info.frames.size() < 2)
            return failure(src.name(), "a single frame has nothing to play");
        // Every frame is decoded over and over: none may be a decompression bomb.
        for (const FrameInfo& f : info.frames)
            if (uint64_t(f.width) * uint64_t(f.height) > kMaxDecodeWork)
                return failure(src.name(), "a frame is larger than the decoding limit");
        auto stream = std::make_unique<GifFrameStream>(std::vector<uint8_t>(data.data, data.data + data.size),
                                                        std::move(info), src.name());
        st = stream->start(params.ImageIndex);
        if (!st)
            return st;
        out = std::move(stream);
        return Status::Ok();
    } catch (const std::bad_alloc&) {
        return failure(src.name(), "out of memory");
    }
}

} // namespace imagekit
