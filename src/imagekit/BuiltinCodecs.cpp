#include "FormatRegistry.h"
#include "codecs/JpegCodec.h"
#include "codecs/PngCodec.h"

namespace imagekit {

// Fast, unambiguous magic numbers first.
void registerBuiltinCodecs(FormatRegistry& registry)
{
    registry.add(std::make_unique<JpegCodec>());
    registry.add(std::make_unique<PngCodec>());
}

} // namespace imagekit
