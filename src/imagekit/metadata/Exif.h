#pragma once
// EXIF, IPTC and XMP read through exiv2: the full field lists the
// information dialog shows, and the handful of common EXIF values the viewer
// keeps in IOParams after every load. The parsers take the raw blobs the
// codecs store in IOParams, so they work the same for every format. Hostile
// blocks are expected; every exiv2 call is guarded and exiv2 never prints.
#include "../ByteView.h"
#include "../IOParams.h"
#include "../Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imagekit {

// One metadata entry. Texts are UTF-8, except raw.
struct MetadataField {
    std::string key;        // "Exif.Photo.FNumber", "Iptc.Application2.Keywords", "Xmp.dc.title"
    std::string group;      // "Photo", "Application2", "dc"
    std::string tagName;    // "FNumber"
    std::string label;      // "F Number"
    uint16_t tag = 0;       // EXIF tag, IPTC dataset number; 0 for XMP
    std::string typeName;   // "Rational", "String", "XmpBag", ...
    std::string value;      // interpreted, as exiv2 prints it ("F2.8")
    std::string raw;        // the stored value as text ("28/10"), bytes as stored
    uint16_t record = 0;    // IPTC record number (2 for Application2); 0 elsewhere
    // The elements of an XMP array (bag, seq, alt); for a language
    // alternative the "x-default" text comes first. Empty for other values.
    std::vector<std::string> items;
};

// Sets up exiv2 once for the process: silent logging and a thread-safe XMP
// toolkit. The parsers call it; other users of exiv2 call it before theirs.
void InitMetadataLibrary();

// tiffStructuredBlock: the EXIF block without the "Exif\0\0" prefix.
Status ParseExif(ByteView tiffStructuredBlock, std::vector<MetadataField>& out);
// iptcRecords: IPTC-IIM datasets (0x1C, record, dataset, length, data ...).
Status ParseIptc(ByteView iptcRecords, std::vector<MetadataField>& out);
Status ParseXmp(const std::string& packet, std::vector<MetadataField>& out);

// The JPEG (or TIFF strip) thumbnail stored in IFD1; empty when there is none.
Status ReadExifThumbnail(ByteView tiffStructuredBlock, std::vector<uint8_t>& out);

// Fills the EXIF_ information fields of params from params.EXIF_Data. Fields
// the block does not hold keep their values (a codec may have set them from
// the container); a codec's EXIF_Orientation is kept, and only 0 is replaced
// by the block's orientation.
Status ReadExifInfo(IOParams& params);

// A UserComment value (8-byte character code, then the text) as UTF-8.
// UNICODE text follows its byte-order mark, else the order its bytes show,
// else the EXIF block's order.
std::string DecodeUserComment(ByteView raw, bool bigEndianBlock);

} // namespace imagekit
