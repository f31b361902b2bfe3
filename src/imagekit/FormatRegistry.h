#pragma once
// The list of known formats, in sniffing order (fast, unambiguous magic first).
#include "Codec.h"

#include <memory>
#include <string>
#include <vector>

namespace imagekit {

class FormatRegistry {
public:
    static FormatRegistry& instance();

    void add(std::unique_ptr<Codec> codec);
    Codec* byType(int fileType) const;
    Codec* bySniff(ByteView head) const;
    Codec* byExtension(const std::string& ext) const;   // without dot, any case
    const std::vector<std::unique_ptr<Codec>>& codecs() const { return codecs_; }

    // DICOM needs 132 bytes ("DICM" after a 128-byte preamble); TIFF-structured
    // camera RAWs need IFD0 and its Make text.
    static constexpr size_t kSniffBytes = 4096;

private:
    FormatRegistry();
    std::vector<std::unique_ptr<Codec>> codecs_;
};

// Registers the built-in codecs; called once by FormatRegistry's constructor.
void registerBuiltinCodecs(FormatRegistry& registry);

} // namespace imagekit
