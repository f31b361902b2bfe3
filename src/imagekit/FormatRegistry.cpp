/*
 * Holds the process-wide codec list, filled by registerBuiltinCodecs on the first instance() call,
 * and finds a codec by type code, by content or by extension. The base Codec's default write and
 * frame playback also live here.
 */
#include "FormatRegistry.h"

#include <algorithm>
#include <cctype>

namespace imagekit {

Status Codec::write(const std::string& path, const Bitmap&, const IOParams&)
{
    return Status::Error(std::string(name()) + ": writing is not supported (" + path + ")");
}

Status Codec::openFrames(Source&, const IOParams&, std::unique_ptr<FrameStream>& out)
{
    // An empty stream with Ok tells ImageIO::OpenFrames the format has no animation, so it pages
    // through the images instead.
    out.reset();
    return Status::Ok();
}

FormatRegistry& FormatRegistry::instance()
{
    static FormatRegistry registry;
    return registry;
}

FormatRegistry::FormatRegistry()
{
    registerBuiltinCodecs(*this);
}

void FormatRegistry::add(std::unique_ptr<Codec> codec)
{
    codecs_.push_back(std::move(codec));
}

Codec* FormatRegistry::byType(int fileType) const
{
    for (const auto& c : codecs_)
        if (c->fileType() == fileType)
            return c.get();
    return nullptr;
}

Codec* FormatRegistry::bySniff(ByteView head) const
{
    // The first match in registration order wins, so the sniffing order decides ambiguous files.
    for (const auto& c : codecs_)
        if (c->sniff(head))
            return c.get();
    return nullptr;
}

Codec* FormatRegistry::byExtension(const std::string& ext) const
{
    std::string e;
    for (char ch : ext)
        e += char(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& c : codecs_) {
        std::string list = c->extensions();
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.size();
            // Only whole entries match: "jpe" matches the third entry of "jpg;jpeg;jpe;jif", never
            // a prefix of "jpeg".
            if (list.compare(start, end - start, e) == 0)
                return c.get();
            start = end + 1;
        }
    }
    return nullptr;
}

} // namespace imagekit
