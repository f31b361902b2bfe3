#pragma once
// DICOM through DCMTK: every frame of a file is a page, rendered to 8 bits
// with the file's default presentation (its first VOI window, otherwise a
// min-max window over the frame; MONOCHROME1 inverted; RGB, YBR and palette
// colour converted), uncompressed or JPEG, JPEG-LS or RLE compressed. Every
// load also lists the file's data elements for the information dialog.
#include "../Codec.h"

namespace imagekit {

class DicomCodec : public Codec {
public:
    int fileType() const override { return FileType::DICOM; }
    const char* name() const override { return "DICOM"; }
    const char* extensions() const override { return "dcm;dicom;dic"; }
    // Part 10 files only: "DICM" after the 128-byte preamble. Bare data sets
    // have no magic number that tells them from other binary data.
    bool sniff(ByteView head) const override;
    [[nodiscard]] Status readHeader(Source& src, IOParams& params) override;
    [[nodiscard]] Status readImage(Source& src, Bitmap& out, IOParams& params) override;
};

} // namespace imagekit
