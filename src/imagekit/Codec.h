#pragma once
// One image format: a cheap sniff on magic bytes, a header read that does not
// decode pixels, a decode that honours the scale hint and page index of the
// parameters, and an optional writer.
#include "Bitmap.h"
#include "ByteView.h"
#include "IOParams.h"
#include "Source.h"
#include "Status.h"

#include <memory>
#include <new>
#include <string>

namespace imagekit {

// The frames of a multi-image file for playback: one picture at a time, the
// first again after the last.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    virtual int frameCount() const = 0;
    // The frame after the one shown last; `index` says which it is and
    // `delayMs` how long it stays on screen.
    [[nodiscard]] virtual Status next(Bitmap& out, int& index, int& delayMs) = 0;
};

class Codec {
public:
    virtual ~Codec() = default;
    virtual int fileType() const = 0;
    virtual const char* name() const = 0;          // e.g. "JPEG"
    virtual const char* extensions() const = 0;    // e.g. "jpg;jpeg;jpe;jif"
    virtual bool sniff(ByteView head) const = 0;   // magic bytes only
    [[nodiscard]] virtual Status readHeader(Source& src, IOParams& params) = 0;
    [[nodiscard]] virtual Status readImage(Source& src, Bitmap& out, IOParams& params) = 0;
    // Playback of an animation, continuing after frame params.ImageIndex.
    // Formats without an animation of their own leave `out` empty and the
    // caller pages through the images instead.
    [[nodiscard]] virtual Status openFrames(Source& src, const IOParams& params, std::unique_ptr<FrameStream>& out);
    virtual bool canWrite() const { return false; }
    [[nodiscard]] virtual Status write(const std::string& path, const Bitmap& bmp, const IOParams& params);

protected:
    // Runs decode(out) for a header read (out null) or a full decode. Running
    // out of memory becomes "<library>: <file>: out of memory", and `out` is
    // left empty on every failure.
    template <class Decode>
    static Status guardedDecode(const char* library, const std::string& file, Bitmap* out, Decode&& decode)
    {
        if (out)
            out->clear();
        try {
            Status st = decode(out);
            if (!st && out)
                out->clear();
            return st;
        } catch (const std::bad_alloc&) {
            if (out)
                out->clear();
            return Status::Error(std::string(library) + ": " + file + ": out of memory");
        }
    }
};

} // namespace imagekit
