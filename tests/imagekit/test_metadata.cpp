// File information and metadata blocks the codecs report: JPEG markers, EXIF,
// ICC, XMP, IPTC, resolution, progressive flag, PNG text chunks, and the
// header-only read.
#include "CodecTestSupport.h"

#include "imagekit/FormatRegistry.h"
#include "imagekit/ImageIO.h"

#include <gtest/gtest.h>

#include <memory>

using namespace imagekit;
using namespace codectest;

namespace {

// Resolves the name to the fixture path and lets ImageIO choose the codec from the file. It
// returns the load's own result, so callers can ASSERT on it and print io.lastError() when it
// fails.
bool load(const std::string& file, ImageIO& io, Bitmap& bmp)
{
    return io.LoadFromFileAuto(fixture(file), bmp);
}

// An independent walk over the JPEG marker segments up to the first scan.
std::vector<JpegMarker> walkMarkers(const std::vector<uint8_t>& d)
{
    std::vector<JpegMarker> out;
    // Starts at 2 to step over the SOI marker. Each segment is FF, a code, and a big-endian length
    // that counts its own two bytes. For example, FF E1 00 10 gives len 16: the payload is the
    // next 14 bytes and the walk moves on 18 bytes.
    size_t pos = 2;
    // The walk stops at the first byte that is not 0xFF, so fill bytes or garbage between segments
    // end the list early.
    while (pos + 4 <= d.size() && d[pos] == 0xFF) {
        const int code = d[pos + 1];
        // SOS starts entropy-coded data and EOI ends the file, so no further segment can be walked
        // past either of them.
        if (code == 0xDA || code == 0xD9)
            break;
        const size_t len = size_t(d[pos + 2]) << 8 | d[pos + 3];
        // A length under 2 could never move the walk forward, and a segment running past the end
        // cannot be sliced, so both end the walk.
        if (len < 2 || pos + 2 + len > d.size())
            break;
        // Only APPn (E0..EF) and COM (FE) segments are kept, matching what the codec puts in
        // JPEG_MarkerList. Their payload runs from pos+4 to pos+2+len.
        if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE)
            out.push_back(JpegMarker{code, std::vector<uint8_t>(d.begin() + long(pos + 4), d.begin() + long(pos + 2 + len))});
        pos += 2 + len;
    }
    return out;
}

class JpegMarkers : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegMarkers, ListsEveryAppAndComMarkerInFileOrder)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load(GetParam(), io, bmp)) << io.lastError();
    const std::vector<JpegMarker> expected = walkMarkers(readFile(fixture(GetParam())));
    // Requires at least one APP or COM marker in the fixture, so an empty list on both sides
    // cannot pass.
    ASSERT_FALSE(expected.empty());
    // The sizes are asserted before the loop, so the loop's indexing stays inside both vectors.
    ASSERT_EQ(io.Params.JPEG_MarkerList.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(io.Params.JPEG_MarkerList[i].code, expected[i].code) << i;
        EXPECT_EQ(io.Params.JPEG_MarkerList[i].data, expected[i].data) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, JpegMarkers,
                         ::testing::Values("jpeg-baseline.jpg", "jpeg-comment.jpg", "jpeg-icc.jpg", "jpeg-meta.jpg",
                                           "jpeg-ycck.jpg", "jpeg-orient-6.jpg", "jpeg-dpi-exif.jpg"));

TEST(JpegMetadata, CommentMarker)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("jpeg-comment.jpg", io, bmp)) << io.lastError();
    const std::string comment = "Pixmere test comment";
    bool found = false;
    for (const JpegMarker& m : io.Params.JPEG_MarkerList)
        found |= m.code == 0xFE && std::string(m.data.begin(), m.data.end()) == comment;
    EXPECT_TRUE(found);
}

struct IccCase {
    const char* file;
    // When false, ICC_Data must come back empty rather than holding some default profile.
    bool hasProfile;
};

// Makes gtest print the case as its file name instead of a byte dump of the struct.
void PrintTo(const IccCase& c, std::ostream* os) { *os << c.file; }

class IccProfile : public ::testing::TestWithParam<IccCase> {};

// The JPEG profile spans two APP2 segments that must be joined in order.
TEST_P(IccProfile, IsTheEmbeddedProfile)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load(GetParam().file, io, bmp)) << io.lastError();
    // Both profile-bearing fixtures embed the same profile that is stored alone in test.icc, so
    // one expected blob serves both.
    if (GetParam().hasProfile)
        EXPECT_EQ(io.Params.ICC_Data, readFile(fixture("test.icc")));
    else
        EXPECT_TRUE(io.Params.ICC_Data.empty());
}

INSTANTIATE_TEST_SUITE_P(Corpus, IccProfile,
                         ::testing::Values(IccCase{"jpeg-icc.jpg", true}, IccCase{"png-icc.png", true},
                                           IccCase{"jpeg-baseline.jpg", false}, IccCase{"png-rgb.png", false}));

class ExifBlock : public ::testing::TestWithParam<const char*> {};

TEST_P(ExifBlock, EqualsWhatExiftoolExtracts)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load(GetParam(), io, bmp)) << io.lastError();
    std::vector<uint8_t> expected;
    // exiftool -b -EXIF writes the raw EXIF block, so the codec's EXIF_Data must match it byte for
    // byte. shellQuote keeps the fixture path intact as a single shell word.
    ASSERT_TRUE(runCapture("exiftool -b -EXIF " + shellQuote(fixture(GetParam())), expected));
    // An empty capture would mean exiftool found no EXIF block, so the comparison would prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(io.Params.EXIF_Data, expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ExifBlock,
                         ::testing::Values("jpeg-meta.jpg", "jpeg-orient-1.jpg", "jpeg-orient-6.jpg", "png-exif.png"));

TEST(JpegMetadata, XmpPacket)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("jpeg-meta.jpg", io, bmp)) << io.lastError();
    std::vector<uint8_t> expected;
    ASSERT_TRUE(runCapture("exiftool -b -XMP " + shellQuote(fixture("jpeg-meta.jpg")), expected));
    EXPECT_EQ(io.Params.XMP_Data, std::string(expected.begin(), expected.end()));
    // Besides equality with exiftool, this checks for a known title, so two empty or wrong packets
    // cannot pass together.
    EXPECT_NE(io.Params.XMP_Data.find("Pixmere XMP title"), std::string::npos);
}

TEST(JpegMetadata, IptcRecords)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("jpeg-meta.jpg", io, bmp)) << io.lastError();
    // IPTC-IIM: 0x1C, record, dataset, 16-bit length, data.
    const std::vector<uint8_t>& d = io.Params.IPTC_Data;
    std::vector<std::string> keywords, names;
    size_t pos = 0;
    // Walks whole records until fewer than five bytes remain or a byte is not the 0x1C tag. For
    // example, 1C 02 19 00 07 followed by seven bytes is a keyword of length 7, and the next
    // record starts 12 bytes later.
    while (pos + 5 <= d.size() && d[pos] == 0x1C) {
        const size_t len = size_t(d[pos + 3]) << 8 | d[pos + 4];
        // Fails before the value is built if a record claims more bytes than the block holds.
        ASSERT_LE(pos + 5 + len, d.size());
        const std::string value(d.begin() + long(pos + 5), d.begin() + long(pos + 5 + len));
        // Record 2, dataset 25 holds IPTC keywords, and record 2, dataset 5 holds the object name.
        if (d[pos + 1] == 2 && d[pos + 2] == 25)
            keywords.push_back(value);
        if (d[pos + 1] == 2 && d[pos + 2] == 5)
            names.push_back(value);
        pos += 5 + len;
    }
    // A walk that stopped early on a non-0x1C byte leaves pos short of the size, so this catches
    // trailing junk.
    EXPECT_EQ(pos, d.size()) << "the block is a whole number of records";
    EXPECT_EQ(keywords, std::vector<std::string>{"pixmere"});
    EXPECT_EQ(names, std::vector<std::string>{"rose"});

    ImageIO plain;
    ASSERT_TRUE(load("jpeg-baseline.jpg", plain, bmp));
    EXPECT_TRUE(plain.Params.IPTC_Data.empty());
    EXPECT_TRUE(plain.Params.XMP_Data.empty());
    EXPECT_TRUE(plain.Params.EXIF_Data.empty());
    // Zero means no orientation tag was reported, as opposed to 1, which means upright.
    EXPECT_EQ(plain.Params.EXIF_Orientation, 0);
}

struct DpiCase {
    const char* file;
    // Zero in either field means the file states no absolute resolution.
    int dpiX, dpiY;
};

void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.file; }

class Resolution : public ::testing::TestWithParam<DpiCase> {};

TEST_P(Resolution, InDotsPerInch)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load(GetParam().file, io, bmp)) << io.lastError();
    EXPECT_EQ(io.Params.DpiX, GetParam().dpiX);
    EXPECT_EQ(io.Params.DpiY, GetParam().dpiY);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Resolution, ::testing::Values(
    DpiCase{"jpeg-dpi-inch.jpg", 72, 144},
    DpiCase{"jpeg-dpi-cm.jpg", 102, 102},      // 40 dots per cm
    DpiCase{"jpeg-dpi-exif.jpg", 200, 300},    // no JFIF marker, EXIF resolution
    DpiCase{"jpeg-baseline.jpg", 0, 0},        // JFIF with an aspect ratio only
    DpiCase{"png-phys.png", 300, 300},         // 11811 dots per metre
    DpiCase{"png-rgb.png", 0, 0}));

struct ProgressiveCase {
    const char* file;
    bool progressive;
};

void PrintTo(const ProgressiveCase& c, std::ostream* os) { *os << c.file; }

class Progressive : public ::testing::TestWithParam<ProgressiveCase> {};

TEST_P(Progressive, FlagFollowsTheFile)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load(GetParam().file, io, bmp)) << io.lastError();
    EXPECT_EQ(io.Params.JPEG_Progressive, GetParam().progressive);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Progressive,
                         ::testing::Values(ProgressiveCase{"jpeg-progressive.jpg", true},
                                           ProgressiveCase{"jpeg-baseline.jpg", false},
                                           ProgressiveCase{"jpeg-420.jpg", false}));

// tEXt and zTXt values are stored as Latin-1 and must come back converted to UTF-8. iTXt is UTF-8
// already. A full load also reports the chunk placed after IDAT.
TEST(PngMetadata, TextChunksInFileOrderAsUtf8)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(load("png-text.png", io, bmp)) << io.lastError();
    // The key and value vectors are compared as whole vectors, so order, count and the pairing of
    // each key with its value all matter.
    const std::vector<std::string> keys = {"Title", "Comment", "Description", "Software", "Author"};
    const std::vector<std::string> values = {
        "Caf\xC3\xA9 au lait",                                  // tEXt, Latin-1 in the file
        "Gr\xC3\xBC\xC3\x9F" "e, zipped",                      // zTXt, Latin-1 in the file
        "Stra\xC3\x9F" "e \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",  // iTXt
        "Pixmere \xE2\x98\x83",                                  // compressed iTXt
        "Somebody after IDAT",
    };
    EXPECT_EQ(io.Params.PNG_TextKeys, keys);
    EXPECT_EQ(io.Params.PNG_TextValues, values);

    ImageIO plain;
    ASSERT_TRUE(load("png-rgb.png", plain, bmp));
    EXPECT_TRUE(plain.Params.PNG_TextKeys.empty());
    EXPECT_TRUE(plain.Params.PNG_TextValues.empty());
}

// ---------------------------------------------------------------- header only

Status readHeaderOf(const std::string& file, IOParams& params)
{
    // Opens the fixture and picks the codec by sniffing its first kSniffBytes bytes, not by
    // extension. Only readHeader runs, so no pixels are decoded. An open failure is returned
    // unchanged.
    std::unique_ptr<Source> src;
    Status st = Source::openFile(fixture(file), src);
    if (!st)
        return st;
    Codec* codec = FormatRegistry::instance().bySniff(src->head(FormatRegistry::kSniffBytes));
    if (!codec)
        return Status::Error("no codec");
    return codec->readHeader(*src, params);
}

class HeaderOnly : public ::testing::TestWithParam<const char*> {};

TEST_P(HeaderOnly, ReportsWhatTheFullLoadReports)
{
    IOParams header;
    Status st = readHeaderOf(GetParam(), header);
    ASSERT_TRUE(st) << st.message();

    ImageIO io;
    // Orientation adjustment is off for the full load, so its figures describe the file as stored,
    // like the header read does.
    io.Params.EnableAdjustOrientation = false;
    Bitmap bmp;
    ASSERT_TRUE(load(GetParam(), io, bmp)) << io.lastError();
    const IOParams& full = io.Params;
    EXPECT_EQ(header.FileType, full.FileType);
    EXPECT_EQ(header.ImageCount, full.ImageCount);
    EXPECT_EQ(header.OriginalWidth, full.OriginalWidth);
    EXPECT_EQ(header.OriginalHeight, full.OriginalHeight);
    EXPECT_EQ(header.BitsPerSample, full.BitsPerSample);
    EXPECT_EQ(header.SamplesPerPixel, full.SamplesPerPixel);
    EXPECT_EQ(header.DpiX, full.DpiX);
    EXPECT_EQ(header.DpiY, full.DpiY);
    EXPECT_EQ(header.JPEG_Progressive, full.JPEG_Progressive);
    EXPECT_EQ(header.EXIF_Orientation, full.EXIF_Orientation);
    EXPECT_EQ(header.EXIF_Data, full.EXIF_Data);
    EXPECT_EQ(header.ICC_Data, full.ICC_Data);
    EXPECT_EQ(header.XMP_Data, full.XMP_Data);
    EXPECT_EQ(header.IPTC_Data, full.IPTC_Data);
    // Only the marker count is compared here. The marker contents are checked against the file by
    // the JpegMarkers test.
    EXPECT_EQ(header.JPEG_MarkerList.size(), full.JPEG_MarkerList.size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, HeaderOnly,
                         ::testing::Values("jpeg-meta.jpg", "jpeg-icc.jpg", "jpeg-progressive.jpg", "jpeg-ycck.jpg",
                                           "jpeg-dpi-cm.jpg", "jpeg-orient-7.jpg", "jpeg-big.jpg", "png-rgb16.png",
                                           "png-palette-trns.png", "png-phys.png", "png-icc.png", "png-exif.png"));

TEST(HeaderOnly, NeedsNoImageData)
{
    // The header of a truncated file is intact; only the pixels are missing.
    IOParams header;
    // Both truncated fixtures lose only pixel data, so a header read that needed the image data
    // would fail here.
    Status st = readHeaderOf("jpeg-truncated.jpg", header);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ(header.OriginalWidth, 70);
    EXPECT_EQ(header.OriginalHeight, 46);

    // The same IOParams is reused, so these checks pass only if readHeader sets the dimensions
    // again for the PNG file.
    st = readHeaderOf("png-truncated.png", header);
    ASSERT_TRUE(st) << st.message();
    EXPECT_EQ(header.OriginalWidth, 70);
    EXPECT_EQ(header.OriginalHeight, 46);
}

TEST(HeaderOnly, PngTextBeforeTheImageData)
{
    IOParams header;
    Status st = readHeaderOf("png-text.png", header);
    ASSERT_TRUE(st) << st.message();
    // A header read stops before the image data, so the Author chunk placed after IDAT is missing:
    // four keys where the full load reports five.
    EXPECT_EQ(header.PNG_TextKeys, (std::vector<std::string>{"Title", "Comment", "Description", "Software"}));
}

} // namespace
