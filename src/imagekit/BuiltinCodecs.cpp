#include "FormatRegistry.h"
#include "codecs/JpegCodec.h"
#include "codecs/PngCodec.h"
#include "codecs/GifCodec.h"
#include "codecs/TiffCodec.h"
#include "codecs/BmpCodec.h"
#include "codecs/PcxCodec.h"
#include "codecs/TgaCodec.h"
#include "codecs/PnmCodec.h"
#include "codecs/RawCodec.h"
#include "codecs/Jpeg2000Codec.h"
#include "codecs/HeifCodec.h"
#include "codecs/JxrCodec.h"
#include "codecs/DicomCodec.h"
#include "codecs/PdfCodec.h"
#include "codecs/PsdCodec.h"
#include "codecs/WmfCodec.h"

namespace imagekit {

// Fast, unambiguous magic numbers first.
void registerBuiltinCodecs(FormatRegistry& registry)
{
    registry.add(std::make_unique<JpegCodec>());
    registry.add(std::make_unique<PngCodec>());
    registry.add(std::make_unique<GifCodec>());
    // Most camera RAW files are TIFF-structured: their sniff (DNG tags, vendor
    // signatures) must run before the plain TIFF reader claims them.
    registry.add(std::make_unique<RawCodec>());
    registry.add(std::make_unique<TiffCodec>());
    registry.add(std::make_unique<BmpCodec>());
    registry.add(std::make_unique<PnmCodec>());
    registry.add(std::make_unique<PcxCodec>());
    registry.add(std::make_unique<Jpeg2000Codec>());
    registry.add(std::make_unique<HeifCodec>());
    registry.add(std::make_unique<JxrCodec>());
    registry.add(std::make_unique<DicomCodec>());
    registry.add(std::make_unique<PdfCodec>());
    registry.add(std::make_unique<PsdCodec>());
    registry.add(std::make_unique<WmfCodec>());
    // TGA has no magic number; its sniff checks the header's plausibility, so it goes last.
    registry.add(std::make_unique<TgaCodec>());
}

} // namespace imagekit
