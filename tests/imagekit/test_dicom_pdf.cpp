// DICOM frames against DCMTK's own converters with the same presentation
// options, the tag list against dcmdump, and PDF pages of hand-written
// documents whose sizes, colours and information are known.
#include "CodecTestSupport.h"

#include "imagekit/FormatRegistry.h"
#include "imagekit/ImageIO.h"
#include "imagekit/codecs/DicomCodec.h"
#include "imagekit/codecs/PdfCodec.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace imagekit;
using namespace codectest;

namespace {

// GoogleTest parameter names may hold only letters, digits and underscores, so every other
// character becomes '_': "dicom-rgb.dcm" gives "dicom_rgb_dcm", and the generators then append "_"
// and the frame or index.
std::string safeName(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// Sets the page and the wanted resolution on io.Params before loading, so a reused ImageIO keeps
// them for later calls; dpi matters only to the PDF codec here, and the name is resolved through
// fixture().
bool loadPage(const std::string& file, int index, Bitmap& bmp, ImageIO& io, int dpi = 72)
{
    io.Params.ImageIndex = index;
    io.Params.PDFWantedDPI = dpi;
    return io.LoadFromFileAuto(fixture(file), bmp);
}

// Reads a binary PGM or PPM as written by DCMTK's converters.
bool readPnm(const std::vector<uint8_t>& data, Rgba& out)
{
    std::string magic;
    int maxval = 0;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size() && std::isspace(data[pos]))
            ++pos;
        std::string t;
        while (pos < data.size() && !std::isspace(data[pos]))
            t += char(data[pos++]);
        return t;
    };
    // The header is read as whitespace-separated tokens: magic, width, height and maximum value; a
    // missing token turns into 0 through atoi and then fails the checks below.
    magic = token();
    out.width = std::atoi(token().c_str());
    out.height = std::atoi(token().c_str());
    maxval = std::atoi(token().c_str());
    // A single whitespace byte separates the maximum value from the raster, so exactly one is
    // skipped; skipping more could consume pixel bytes whose values look like whitespace.
    ++pos;
    // Only P5 (grey) and P6 (RGB) with a maximum of 255 are accepted, and the remaining bytes must
    // equal width × height × channels exactly, e.g. 40 × 30 grey needs 1200 bytes.
    const int channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    if (!channels || maxval != 255 || data.size() - pos != size_t(out.width) * out.height * channels)
        return false;
    out.bytes.clear();
    // Each pixel becomes four bytes R, G, B, A: a grey sample is repeated into all three colour
    // bytes and alpha is always 255, matching the opaque bitmap the codec is expected to give.
    for (size_t i = pos; i < data.size(); i += channels) {
        for (int c = 0; c < 3; ++c)
            out.bytes.push_back(data[i + (channels == 3 ? c : 0)]);
        out.bytes.push_back(255);
    }
    return true;
}

// The frame as DCMTK's command-line converter renders it with `options`.
bool dcmtkRender(const std::string& tool, const std::string& file, int frame, const std::string& options, Rgba& out)
{
    // The converter writes a file inside a TempDir; the 0-based frame is passed as frame + 1, so
    // fixture frame 0 is the converter's frame 1, and false comes back when the tool fails or its
    // output is not an accepted PNM.
    TempDir dir;
    const std::string pnm = dir.file("frame.pnm");
    std::vector<uint8_t> ignored;
    if (!runCapture(tool + " -q +op +F " + std::to_string(frame + 1) + " " + options + " " + shellQuote(file) + " " +
                        shellQuote(pnm),
                    ignored))
        return false;
    return readPnm(readFile(pnm), out);
}

// One line of dcmdump's indented listing.
struct DumpLine {
    std::string tag;     // "(0010,0010)", upper case like ours
    std::string vr;
    int depth = 0;
    std::string value;   // between [ ] for texts, as printed for numbers
};

// Runs dcmdump and keeps only lines matching the element pattern; an empty list means the tool
// failed or printed nothing recognisable.
std::vector<DumpLine> dcmdump(const std::string& file, const std::string& options = {})
{
    std::vector<uint8_t> text;
    std::vector<DumpLine> lines;
    if (!runCapture("dcmdump -q +L -Un " + options + " " + shellQuote(file), text))
        return lines;
    std::istringstream in(std::string(text.begin(), text.end()));
    // Captures the indentation, the lower-case group and element, the two-letter VR and the value
    // text, which ends where blanks and the "# length, multiplicity" trailer begin.
    static const std::regex line(R"(^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) (\w\w) (.*?) +# +\d+, \d+ .*$)");
    std::string s;
    while (std::getline(in, s)) {
        std::smatch m;
        // Group fffe lines are items and delimiters rather than elements, so they are left out of
        // the comparison list.
        if (!std::regex_match(s, m, line) || m[2] == "fffe")
            continue;
        DumpLine d;
        d.tag = "(" + m[2].str() + "," + m[3].str() + ")";
        for (char& c : d.tag)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        d.vr = m[4];
        // Two blanks for the item, two for the element, per sequence level.
        d.depth = int(m[1].length()) / 4;
        d.value = m[5];
        // Text values print in brackets, e.g. "[CT]" becomes "CT"; numbers keep their printed
        // form.
        if (d.value.size() >= 2 && d.value.front() == '[' && d.value.back() == ']')
            d.value = d.value.substr(1, d.value.size() - 2);
        lines.push_back(d);
    }
    return lines;
}

// Linear search returning the first entry with exactly this upper-case tag string, or nullptr when
// the list has none.
const DicomTag* findTag(const IOParams& p, const std::string& tag)
{
    for (const DicomTag& t : p.DICOM_Tags)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

// ------------------------------------------------------------ DICOM pixels

struct DicomFrame {
    const char* file;
    int frame;
    const char* tool;       // DCMTK converter that can read the file's transfer syntax
    const char* options;    // the presentation the codec is expected to choose
};

void PrintTo(const DicomFrame& f, std::ostream* os) { *os << f.file << " frame " << f.frame; }

class DicomDecode : public ::testing::TestWithParam<DicomFrame> {};

// Loads under OutputCapture so anything the codec prints fails the test, then checks the bitmap
// byte for byte against DCMTK's rendering with the row's options, and finally compares header
// facts with dcmdump.
TEST_P(DicomDecode, MatchesDcmtkConverter)
{
    const DicomFrame& f = GetParam();
    ImageIO io;
    Bitmap bmp;
    std::string printed;
    bool loaded;
    {
        OutputCapture capture;
        loaded = loadPage(f.file, f.frame, bmp, io);
        printed = capture.finish();
    }
    ASSERT_TRUE(loaded) << io.lastError();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(io.Params.FileType, FileType::DICOM);
    EXPECT_FALSE(bmp.hasAlpha());

    Rgba ref;
    ASSERT_TRUE(dcmtkRender(f.tool, fixture(f.file), f.frame, f.options, ref));
    ASSERT_EQ(bmp.width(), ref.width);
    ASSERT_EQ(bmp.height(), ref.height);
    // Whole-buffer equality decides the result; compare() runs only to describe where the images
    // differ.
    EXPECT_TRUE(toRgba(bmp).bytes == ref.bytes) << describe(compare(bmp, ref, true));

    // Size, depth and frame count as dcmdump reads the header.
    std::map<std::string, std::string> header;
    // Only depth-0 lines are kept so that an element inside a sequence cannot overwrite the
    // top-level value of the same tag.
    for (const DumpLine& d : dcmdump(fixture(f.file)))
        if (d.depth == 0)
            header[d.tag] = d.value;
    // (0028,0011) and (0028,0010) are Columns and Rows, as the tag test below lists them; the next
    // two tags are matched against BitsPerSample and SamplesPerPixel.
    EXPECT_EQ(std::to_string(io.Params.OriginalWidth), header["(0028,0011)"]);
    EXPECT_EQ(std::to_string(io.Params.OriginalHeight), header["(0028,0010)"]);
    EXPECT_EQ(std::to_string(io.Params.BitsPerSample), header["(0028,0101)"]);
    EXPECT_EQ(std::to_string(io.Params.SamplesPerPixel), header["(0028,0002)"]);
    // A file without the NumberOfFrames element holds one frame, so "1" is expected then.
    const std::string frames = header.count("(0028,0008)") ? header["(0028,0008)"] : "1";
    EXPECT_EQ(std::to_string(io.Params.ImageCount), frames);
}

// "+Wi 1" rows are files whose first stored window the codec should apply, "+Wm" rows those it
// should window by the min-max of the pixels, and colour rows take no options; the JPEG-LS file
// uses dcml2pnm, the converter that reads it.
const DicomFrame kDicomFrames[] = {
    {"dicom-mono16-3frames.dcm", 0, "dcmj2pnm", "+Wi 1"},
    {"dicom-mono16-3frames.dcm", 1, "dcmj2pnm", "+Wi 1"},
    {"dicom-mono16-3frames.dcm", 2, "dcmj2pnm", "+Wi 1"},
    {"dicom-mono16-nowindow.dcm", 1, "dcmj2pnm", "+Wm"},
    {"dicom-mono1.dcm", 0, "dcmj2pnm", "+Wm"},
    {"dicom-signed.dcm", 0, "dcmj2pnm", "+Wm"},
    {"dicom-rgb.dcm", 0, "dcmj2pnm", ""},
    {"dicom-rgb-planar.dcm", 0, "dcmj2pnm", ""},
    {"dicom-rgb-rle.dcm", 0, "dcmj2pnm", ""},
    {"dicom-ybr.dcm", 0, "dcmj2pnm", ""},
    {"dicom-ybr422.dcm", 0, "dcmj2pnm", ""},
    {"dicom-rle.dcm", 2, "dcmj2pnm", "+Wi 1"},
    {"dicom-jpeg-lossless.dcm", 1, "dcmj2pnm", "+Wi 1"},
    {"dicom-jpegls.dcm", 2, "dcml2pnm", "+Wi 1"},
    {"dicom-jpeg-baseline.dcm", 0, "dcmj2pnm", ""},
};

INSTANTIATE_TEST_SUITE_P(Corpus, DicomDecode, ::testing::ValuesIn(kDicomFrames), [](const auto& info) {
    return safeName(info.param.file) + "_" + std::to_string(info.param.frame);
});

// Independent of DCMTK: the fixture script wrote these pixels itself.
TEST(DicomDecode, RgbPixelsAreTheWrittenOnes)
{
    // The three files store one picture uncompressed interleaved, planar and RLE, so one formula
    // checks all of them: at 25,17 the pixel is R 200, G 170, B 168.
    for (const char* file : {"dicom-rgb.dcm", "dicom-rgb-planar.dcm", "dicom-rgb-rle.dcm"}) {
        ImageIO io;
        Bitmap bmp;
        ASSERT_TRUE(loadPage(file, 0, bmp, io)) << io.lastError();
        ASSERT_EQ(bmp.width(), 26);
        ASSERT_EQ(bmp.height(), 18);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 26; ++x)
                ASSERT_EQ(bmp.pixel(x, y), argb(255, x * 8 % 256, y * 10 % 256, (x + y) * 4 % 256))
                    << file << " at " << x << "," << y;
    }
}

// The first window (centre 1500, width 1000) on stored value + frame offset
// - 24, as the linear VOI function of DICOM defines it.
TEST(DicomDecode, FirstWindowOfTheFileIsApplied)
{
    for (int frame = 0; frame < 3; ++frame) {
        ImageIO io;
        Bitmap bmp;
        ASSERT_TRUE(loadPage("dicom-mono16-3frames.dcm", frame, bmp, io)) << io.lastError();
        ASSERT_EQ(bmp.width(), 40);
        for (int y = 0; y < 30; y += 3)
            for (int x = 0; x < 40; x += 3) {
                // Worked case at 15,3 on frame 0: stored 1461, minus 24 gives 1437, inside the
                // band from 1000 to 1999, so ((1437 - 1499.5) / 999 + 0.5) × 255 ≈ 111.6.
                const double v = (x * 90 + y * 37 + frame * 700) % 4096 - 24;
                const double c = 1500, w = 1000;
                const double expected = v <= c - 0.5 - (w - 1) / 2 ? 0
                                        : v > c - 0.5 + (w - 1) / 2 ? 255
                                                                    : ((v - (c - 0.5)) / (w - 1) + 0.5) * 255;
                const uint32_t p = bmp.pixel(x, y);
                // The tolerance of 1 lets the codec either round or truncate the fractional
                // result.
                EXPECT_NEAR(int(p & 0xFF), expected, 1.0) << "frame " << frame << " at " << x << "," << y;
                // Green and red must equal blue: with blue 0x6F, bits 8 to 23 must read 0x6F6F.
                EXPECT_EQ(p >> 8 & 0xFFFF, (p & 0xFF) * 0x101) << "grey";
            }
    }
}

// MONOCHROME1 stores white as 0: the lowest stored value must come out white.
TEST(DicomDecode, Monochrome1IsInverted)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(loadPage("dicom-mono1.dcm", 0, bmp, io)) << io.lastError();
    // Stored (x * 5 + y * 3) % 200 + 20: 20 (lowest) at 0,0 and 219 (highest) at 26,23.
    EXPECT_EQ(bmp.pixel(0, 0), argb(255, 255, 255, 255));
    EXPECT_EQ(bmp.pixel(26, 23), argb(255, 0, 0, 0));
    // Stored 70 at 10,0 is above the 20 at 0,0, so after inversion it must be darker.
    EXPECT_GT(bmp.pixel(0, 0) & 0xFF, bmp.pixel(10, 0) & 0xFF);
}

// ------------------------------------------------------------ frames

TEST(DicomFrames, EachFrameIsItsOwnPage)
{
    // One ImageIO serves both loads, so ImageCount is the value left by the second.
    ImageIO io;
    Bitmap first, second;
    ASSERT_TRUE(loadPage("dicom-mono16-nowindow.dcm", 0, first, io)) << io.lastError();
    ASSERT_TRUE(loadPage("dicom-mono16-nowindow.dcm", 1, second, io)) << io.lastError();
    EXPECT_FALSE(toRgba(first).bytes == toRgba(second).bytes);
    EXPECT_EQ(io.Params.ImageCount, 3);
}

// imageCount is expected both from the load attempt and from a bare header read; loads says
// whether the requested frame exists in the data.
struct FrameCase {
    const char* file;
    int index;
    int imageCount;      // reported after the attempt
    bool loads;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.file << " #" << c.index; }

class DicomFrameCount : public ::testing::TestWithParam<FrameCase> {};

// Failing cases must leave the bitmap empty and name the missing frame in the error, while
// readHeader on the same index must still succeed and report the same count.
TEST_P(DicomFrameCount, OnlyFramesTheDataHoldsAreCounted)
{
    const FrameCase& c = GetParam();
    ImageIO io;
    Bitmap bmp;
    EXPECT_EQ(loadPage(c.file, c.index, bmp, io), c.loads) << io.lastError();
    EXPECT_EQ(io.Params.ImageCount, c.imageCount);
    EXPECT_EQ(bmp.empty(), !c.loads);
    if (!c.loads) {
        EXPECT_NE(io.lastError().find("does not exist"), std::string::npos) << io.lastError();
    }

    IOParams header;
    header.ImageIndex = c.index;
    auto src = Source::fromMemory(readFile(fixture(c.file)), c.file);
    ASSERT_TRUE(DicomCodec().readHeader(*src, header).ok());
    EXPECT_EQ(header.ImageCount, c.imageCount);
}

// The missing-frame file yields two frames and the huge-count file one, so indexes 2 and 1 fail
// there; -1 is refused like any index past the end.
INSTANTIATE_TEST_SUITE_P(Table, DicomFrameCount, ::testing::Values(
    FrameCase{"dicom-mono16-3frames.dcm", 3, 3, false},
    FrameCase{"dicom-mono16-3frames.dcm", -1, 3, false},
    FrameCase{"dicom-rle.dcm", 3, 3, false},
    FrameCase{"dicom-missing-frame.dcm", 1, 2, true},
    FrameCase{"dicom-missing-frame.dcm", 2, 2, false},
    FrameCase{"dicom-huge-frame-count.dcm", 0, 1, true},
    FrameCase{"dicom-huge-frame-count.dcm", 1, 1, false}),
    [](const auto& info) {
        // A minus sign is not allowed in a test name, so index -1 is spelled "minus1".
        return safeName(info.param.file) + "_" + (info.param.index < 0 ? "minus1" : std::to_string(info.param.index));
    });

// ------------------------------------------------------------ tag list

TEST(DicomTags, ListIsDcmdumpsInOrderWithItsValues)
{
    const std::string file = fixture("dicom-mono16-3frames.dcm");
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(file, bmp)) << io.lastError();
    const std::vector<DumpLine> dump = dcmdump(file);
    // Entries are paired with dcmdump lines by position, so the codec's list must hold one entry
    // per element line in the same order.
    ASSERT_EQ(io.Params.DICOM_Tags.size(), dump.size());
    for (size_t i = 0; i < dump.size(); ++i) {
        const DicomTag& t = io.Params.DICOM_Tags[i];
        const DumpLine& d = dump[i];
        SCOPED_TRACE(d.tag);
        EXPECT_EQ(t.tag, d.tag);
        EXPECT_EQ(t.vr, d.vr);
        EXPECT_EQ(t.depth, d.depth);
        const bool binary = d.vr == "OB" || d.vr == "OW" || d.vr == "SQ";
        // Binary and sequence values are summaries, and values over 256 characters are cut with
        // "...", so only short text and number values are compared verbatim.
        if (!binary && d.value.size() <= 256) {
            EXPECT_EQ(t.value, d.value);
        }
    }
}

TEST(DicomTags, NamesRetiredUnknownAndSummaries)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("dicom-mono16-3frames.dcm"), bmp)) << io.lastError();
    const IOParams& p = io.Params;
    ASSERT_FALSE(p.DICOM_Tags.empty());
    EXPECT_EQ(p.DICOM_Tags.front().tag, "(0002,0000)");   // the meta header comes first

    struct Expected {
        const char* tag;
        const char* description;
        const char* vr;
        const char* value;
        bool retired;
    };
    // The retired and private rows check dictionary lookup, with no description for the private
    // tag; binary elements and sequences show byte or item counts instead of content.
    const Expected expected[] = {
        {"(0010,0010)", "PatientName", "PN", "Doe^Jane", false},
        {"(0008,0060)", "Modality", "CS", "CT", false},
        {"(0028,0010)", "Rows", "US", "30", false},
        {"(0028,0011)", "Columns", "US", "40", false},
        {"(0028,0008)", "NumberOfFrames", "IS", "3", false},
        {"(0028,1050)", "WindowCenter", "DS", "1500\\2000", false},
        {"(0008,0040)", "DataSetType", "US", "7", true},
        {"(0009,1001)", "", "LO", "private value", false},
        {"(7FE0,0010)", "PixelData", "OW", "(7200 bytes)", false},
        {"(0002,0001)", "FileMetaInformationVersion", "OB", "(2 bytes)", false},
        {"(0008,1140)", "ReferencedImageSequence", "SQ", "(2 items)", false},
    };
    for (const Expected& e : expected) {
        const DicomTag* t = findTag(p, e.tag);
        ASSERT_NE(t, nullptr) << e.tag;
        EXPECT_EQ(t->description, e.description) << e.tag;
        EXPECT_EQ(t->vr, e.vr) << e.tag;
        EXPECT_EQ(t->value, e.value) << e.tag;
        EXPECT_EQ(t->retired, e.retired) << e.tag;
        EXPECT_EQ(t->depth, 0) << e.tag;
    }
    // The two items' elements follow their sequence, one level down.
    size_t seq = 0;
    // Finds the sequence entry; the assert below stops the test when it is absent.
    while (seq < p.DICOM_Tags.size() && p.DICOM_Tags[seq].tag != "(0008,1140)")
        ++seq;
    ASSERT_LT(seq + 4, p.DICOM_Tags.size());
    // The fixed offsets rely on this fixture's two-item layout; seq + 5 at depth 0 shows the list
    // is back at the top level after the sequence.
    EXPECT_EQ(p.DICOM_Tags[seq + 2].tag, "(0008,1155)");
    EXPECT_EQ(p.DICOM_Tags[seq + 2].depth, 1);
    EXPECT_EQ(p.DICOM_Tags[seq + 4].value, "1.2.826.0.1.3680043.9.7433.5.6");
    EXPECT_EQ(p.DICOM_Tags[seq + 5].depth, 0);

    const DicomTag* longText = findTag(p, "(0008,2111)");
    ASSERT_NE(longText, nullptr);
    // Long text values keep their first 256 characters followed by "...".
    EXPECT_EQ(longText->value, std::string(256, 'x') + "...");
}

TEST(DicomTags, LegacyCharacterSetIsListedAsUtf8)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("dicom-signed.dcm"), bmp)) << io.lastError();
    const DicomTag* name = findTag(io.Params, "(0010,0010)");
    ASSERT_NE(name, nullptr);
    // The value is expected as UTF-8 bytes converted from the file's declared character set.
    EXPECT_EQ(name->value, "M\xC3\xBCller^J\xC3\xBCrgen");
    const DicomTag* charset = findTag(io.Params, "(0008,0005)");
    ASSERT_NE(charset, nullptr);
    EXPECT_EQ(charset->value, "ISO_IR 100");
    // dcmdump's own conversion agrees.
    for (const DumpLine& d : dcmdump(fixture("dicom-signed.dcm"), "+U8"))
        if (d.tag == "(0010,0010)") {
            EXPECT_EQ(d.value, name->value);
        }
}

// One ImageIO loads three files in a row: the sequence of the first must be gone after the second,
// and a PNG load must clear the list entirely.
TEST(DicomTags, EveryLoadReplacesTheList)
{
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("dicom-mono16-3frames.dcm"), bmp));
    ASSERT_NE(findTag(io.Params, "(0008,1140)"), nullptr);
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("dicom-rgb.dcm"), bmp));
    EXPECT_EQ(findTag(io.Params, "(0008,1140)"), nullptr);
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("png-rgb.png"), bmp));
    EXPECT_TRUE(io.Params.DICOM_Tags.empty());
}

TEST(DicomSniff, NeedsTheMagicAfterThePreamble)
{
    DicomCodec codec;
    // 128 zero bytes of preamble followed by "DICM" at offsets 128 to 131.
    std::vector<uint8_t> head(132, 0);
    std::memcpy(head.data() + 128, "DICM", 4);
    EXPECT_TRUE(codec.sniff({head.data(), head.size()}));
    // 131 bytes stop one short of the magic's last byte, so sniffing must fail.
    EXPECT_FALSE(codec.sniff({head.data(), 131}));
    head[130] = 'X';
    EXPECT_FALSE(codec.sniff({head.data(), head.size()}));
    auto src = Source::fromMemory(readFile(fixture("dicom-rgb.dcm")), "dicom-rgb.dcm");
    // Given the first kSniffBytes of a real file, the registry must pick the same codec object it
    // returns for FileType::DICOM.
    EXPECT_EQ(FormatRegistry::instance().bySniff(src->head(FormatRegistry::kSniffBytes)), 
              FormatRegistry::instance().byType(FileType::DICOM));
}

// ------------------------------------------------------------ PDF

// The renderer sits in the build's top folder, beside Pixmere.wlx64, not
// beside the test program.
std::string rendererPath()
{
    // The relative part is appended to ModuleDirectory() as it stands.
    return platform::ModuleDirectory() + "../../pixmere-pdf.so";
}

class Pdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test early, with the path in the message, when the renderer library is not
        // readable.
        ASSERT_EQ(::access(rendererPath().c_str(), R_OK), 0) << rendererPath();
        PdfCodec::SetLibraryPath(rendererPath());
        ASSERT_TRUE(PdfCodec::available());
    }
    // Clearing the path after each test keeps later tests from inheriting this library setting.
    void TearDown() override { PdfCodec::SetLibraryPath({}); }
};

// A page index and resolution with the expected pixel size and two colour probes on that page.
struct PdfPage {
    int index;
    int dpi;
    int width;
    int height;
    // Colours at fractions of the page (x, y from the top left).
    struct Probe {
        double x, y;
        uint32_t colour;
    } probes[2];
};

void PrintTo(const PdfPage& p, std::ostream* os) { *os << "page " << p.index << " at " << p.dpi << " dpi"; }

class PdfPages : public Pdf, public ::testing::WithParamInterface<PdfPage> {};

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000, kYellow = 0xFFFFFF00;

TEST_P(PdfPages, RenderedAtTheWantedResolution)
{
    const PdfPage& p = GetParam();
    ImageIO io;
    Bitmap bmp;
    std::string printed;
    bool loaded;
    {
        OutputCapture capture;
        loaded = loadPage("pdf-pages.pdf", p.index, bmp, io, p.dpi);
        printed = capture.finish();
    }
    ASSERT_TRUE(loaded) << io.lastError();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(io.Params.FileType, FileType::PDF);
    EXPECT_EQ(io.Params.ImageCount, 3);
    EXPECT_EQ(bmp.width(), p.width);
    EXPECT_EQ(bmp.height(), p.height);
    // OriginalWidth and OriginalHeight report the rendered pixel size at the wanted resolution,
    // not the page size in points.
    EXPECT_EQ(io.Params.OriginalWidth, p.width);
    EXPECT_EQ(io.Params.OriginalHeight, p.height);
    EXPECT_EQ(io.Params.DpiX, p.dpi);
    EXPECT_FALSE(bmp.hasAlpha());
    for (const auto& probe : p.probes) {
        // Fractions scale by the bitmap size and truncate: 0.5 × 595 gives x 297.
        const int x = int(probe.x * bmp.width()), y = int(probe.y * bmp.height());
        EXPECT_EQ(bmp.pixel(x, y), probe.colour) << std::hex << "at " << std::dec << x << "," << y;
    }

    // The header read predicts the same size without rendering.
    IOParams header;
    // readHeader works from the same bytes in memory with the same index and dpi and must give the
    // same size without producing a bitmap.
    header.ImageIndex = p.index;
    header.PDFWantedDPI = p.dpi;
    auto src = Source::fromMemory(readFile(fixture("pdf-pages.pdf")), "pdf-pages.pdf");
    ASSERT_TRUE(PdfCodec().readHeader(*src, header).ok());
    EXPECT_EQ(header.OriginalWidth, p.width);
    EXPECT_EQ(header.OriginalHeight, p.height);
    EXPECT_EQ(header.ImageCount, 3);
}

// Pixel sizes are points × dpi / 72: page 0 is 595 × 842 points, so 144 dpi doubles it to 1190 ×
// 1684, and page 1 at 36 dpi halves 200 × 100 to 100 × 50.
INSTANTIATE_TEST_SUITE_P(Document, PdfPages, ::testing::Values(
    PdfPage{0, 72, 595, 842, {{0.5, 0.25, kRed}, {0.5, 0.75, kBlue}}},
    PdfPage{0, 144, 1190, 1684, {{0.1, 0.1, kRed}, {0.9, 0.9, kBlue}}},
    // 826.4 x 1169.4 pixels: whole pixels are rounded to nearest.
    PdfPage{0, 100, 826, 1169, {{0.5, 0.4, kRed}, {0.5, 0.6, kBlue}}},
    PdfPage{1, 72, 200, 100, {{0.25, 0.5, kGreen}, {0.75, 0.5, kWhite}}},
    PdfPage{1, 144, 400, 200, {{0.1, 0.9, kGreen}, {0.9, 0.1, kWhite}}},
    PdfPage{1, 36, 100, 50, {{0.2, 0.5, kGreen}, {0.8, 0.5, kWhite}}},
    // A quarter turn clockwise: the left (black) half goes to the top.
    PdfPage{2, 72, 200, 300, {{0.5, 0.25, kBlack}, {0.5, 0.75, kYellow}}}),
    [](const auto& info) {
        return "page" + std::to_string(info.param.index) + "_" + std::to_string(info.param.dpi) + "dpi";
    });

TEST_F(Pdf, DocumentInformation)
{
    ImageIO io;
    Bitmap bmp;
    // The document information is expected even though a page other than the first is loaded.
    ASSERT_TRUE(loadPage("pdf-pages.pdf", 1, bmp, io)) << io.lastError();
    const IOParams& p = io.Params;
    EXPECT_EQ(p.PDF_FileVersion, "1.6");
    EXPECT_EQ(p.PDF_Title, "Pixm\xC3\xA8re test document");
    EXPECT_EQ(p.PDF_Author, "Jane Doe");
    EXPECT_EQ(p.PDF_Subject, "Solid colours");
    EXPECT_EQ(p.PDF_Keywords, "pixmere, pdf, test");
    EXPECT_EQ(p.PDF_Creator, "fixtures-dicom-pdf.sh");
    EXPECT_EQ(p.PDF_Producer, "python3");
    EXPECT_EQ(p.PDF_CreationDate, "D:20240102030405+01'00'");
    EXPECT_EQ(p.PDF_ModDate, "D:20240203040506Z");

    // A document without information leaves nothing of the previous one.
    ASSERT_TRUE(loadPage("pdf-noinfo.pdf", 0, bmp, io)) << io.lastError();
    // The same ImageIO is reused, so the empty title and date prove the second load reset these
    // fields.
    EXPECT_EQ(io.Params.PDF_FileVersion, "1.3");
    EXPECT_EQ(io.Params.PDF_Title, "");
    EXPECT_EQ(io.Params.PDF_CreationDate, "");
    EXPECT_EQ(io.Params.ImageCount, 1);
    EXPECT_EQ(bmp.width(), 72);
    EXPECT_EQ(bmp.height(), 36);
}

TEST_F(Pdf, ResolutionIsClamped)
{
    struct {
        int wanted;
        int used;
    } const cases[] = {{1, PdfCodec::kMinDPI}, {-5, PdfCodec::kMinDPI}, {100000, PdfCodec::kMaxDPI}};
    for (const auto& c : cases) {
        IOParams p;
        p.ImageIndex = 1;   // 200 x 100 points
        p.PDFWantedDPI = c.wanted;
        auto src = Source::fromMemory(readFile(fixture("pdf-pages.pdf")), "pdf-pages.pdf");
        ASSERT_TRUE(PdfCodec().readHeader(*src, p).ok());
        EXPECT_EQ(p.DpiX, c.used);
        // Width follows points × used dpi / 72, rounded to nearest, the same rule as in the page
        // table.
        EXPECT_EQ(p.OriginalWidth, int(std::lround(200.0 * c.used / 72)));
        EXPECT_EQ(p.OriginalHeight, int(std::lround(100.0 * c.used / 72)));
    }
    ImageIO io;
    Bitmap bmp;
    // A real load at 1 dpi gives 28 × 14, what the clamped minimum yields for a 200 × 100 point
    // page, so rendering uses the clamped value too.
    ASSERT_TRUE(loadPage("pdf-pages.pdf", 1, bmp, io, 1)) << io.lastError();
    EXPECT_EQ(bmp.width(), 28);
    EXPECT_EQ(bmp.height(), 14);
}

TEST_F(Pdf, PageOutsideTheDocumentFails)
{
    // 3 is one past the last of three pages; -1 is below the first.
    for (int index : {3, -1}) {
        ImageIO io;
        Bitmap bmp;
        EXPECT_FALSE(loadPage("pdf-pages.pdf", index, bmp, io));
        EXPECT_TRUE(bmp.empty());
        EXPECT_NE(io.lastError().find("does not exist"), std::string::npos) << io.lastError();
    }
}

TEST_F(Pdf, GiantPageIsRefusedBeforeRendering)
{
    ImageIO io;
    Bitmap bmp;
    // At 2400 dpi the page is refused with a size-limit error and an empty bitmap, so the limit is
    // checked before rendering.
    EXPECT_FALSE(loadPage("pdf-giant-page.pdf", 0, bmp, io, 2400));
    EXPECT_NE(io.lastError().find("outside the supported limits"), std::string::npos) << io.lastError();
    EXPECT_TRUE(bmp.empty());
}

TEST_F(Pdf, MissingRendererFailsCleanly)
{
    PdfCodec::SetLibraryPath("/nonexistent/pixmere-pdf.so");
    EXPECT_FALSE(PdfCodec::available());
    ImageIO io;
    Bitmap bmp;
    // A bitmap with content beforehand shows that a failed load empties it.
    ASSERT_TRUE(bmp.allocate(4, 4));
    std::string printed;
    {
        OutputCapture capture;
        EXPECT_FALSE(loadPage("pdf-pages.pdf", 0, bmp, io));
        printed = capture.finish();
    }
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(bmp.empty());
    EXPECT_NE(io.lastError().find("PDF support is not installed"), std::string::npos) << io.lastError();
    // The error must also name the file that was being loaded.
    EXPECT_NE(io.lastError().find(fixture("pdf-pages.pdf")), std::string::npos) << io.lastError();
    IOParams header;
    auto src = Source::fromMemory(readFile(fixture("pdf-pages.pdf")), "pdf-pages.pdf");
    EXPECT_FALSE(PdfCodec().readHeader(*src, header).ok());

    // Pointing back at the real renderer tries again.
    PdfCodec::SetLibraryPath(rendererPath());
    EXPECT_TRUE(PdfCodec::available());
    EXPECT_TRUE(loadPage("pdf-pages.pdf", 0, bmp, io)) << io.lastError();
}

// ------------------------------------------------------------ bad input

struct BadDocument {
    const char* file;
    const char* message;   // part of the error
};

void PrintTo(const BadDocument& b, std::ostream* os) { *os << b.file; }

// Derives from Pdf so the renderer is configured for the PDF rows as well.
class DicomPdfBadInput : public Pdf, public ::testing::WithParamInterface<BadDocument> {};

TEST_P(DicomPdfBadInput, FailsCleanlyAndSilently)
{
    const BadDocument& b = GetParam();
    const std::string path = fixture(b.file);
    ImageIO io;
    Bitmap bmp;
    // Pre-filled so that emptiness after the failure is meaningful.
    ASSERT_TRUE(bmp.allocate(8, 8));
    bool loaded;
    std::string printed;
    {
        OutputCapture capture;
        loaded = io.LoadFromFileAuto(path, bmp);
        printed = capture.finish();
    }
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(bmp.empty());
    EXPECT_NE(io.lastError().find(path), std::string::npos) << io.lastError();
    EXPECT_NE(io.lastError().find(b.message), std::string::npos) << io.lastError();
    EXPECT_EQ(printed, "");
}

// DICOM files DCMTK cannot read expect its prefixed message, the other rows a specific fragment;
// for broken PDFs only the "Poppler: " prefix is required.
INSTANTIATE_TEST_SUITE_P(Corpus, DicomPdfBadInput, ::testing::Values(
    BadDocument{"dicom-truncated.dcm", "DCMTK: cannot read the data set"},
    BadDocument{"dicom-bad-length.dcm", "DCMTK: cannot read the data set"},
    BadDocument{"dicom-short-pixels.dcm", "shorter than one frame"},
    BadDocument{"dicom-bomb.dcm", "65535 x 65535 is outside the supported limits"},
    BadDocument{"dicom-no-pixels.dcm", "no pixel data"},
    BadDocument{"pdf-truncated.pdf", "Poppler: "},
    BadDocument{"pdf-garbage.pdf", "Poppler: "},
    BadDocument{"pdf-header-only.pdf", "Poppler: "},
    BadDocument{"pdf-encrypted.pdf", "password-protected"}),
    [](const auto& info) { return safeName(info.param.file); });

} // namespace
