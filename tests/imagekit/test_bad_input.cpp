// Damaged, hostile and foreign input: every load fails with a message, an
// empty bitmap, and nothing printed.
#include "CodecTestSupport.h"

#include "imagekit/ImageIO.h"
#include "imagekit/codecs/JpegCodec.h"
#include "imagekit/codecs/PngCodec.h"

#include <gtest/gtest.h>

using namespace imagekit;
using namespace codectest;

namespace {

struct BadFile {
    const char* file;
    // The library named in the message when a codec took the file; null when
    // no codec recognises it.
    const char* library;
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.file; }

class BadInput : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadInput, FailsCleanlyAndSilently)
{
    const BadFile& f = GetParam();
    const std::string path = fixture(f.file);
    ImageIO io;
    Bitmap bmp;
    ASSERT_TRUE(bmp.allocate(8, 8));   // a previous picture must not survive
    bool loaded;
    std::string printed;
    {
        OutputCapture capture;
        loaded = io.LoadFromFileAuto(path, bmp);
        printed = capture.finish();
    }
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(bmp.empty());
    EXPECT_FALSE(io.lastError().empty());
    EXPECT_NE(io.lastError().find(path), std::string::npos) << io.lastError();
    if (f.library) {
        EXPECT_NE(io.lastError().find(f.library), std::string::npos) << io.lastError();
    }
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, ::testing::Values(
    BadFile{"empty.jpg", nullptr},
    BadFile{"text.jpg", nullptr},
    BadFile{"does-not-exist.jpg", nullptr},
    BadFile{"jpeg-truncated.jpg", "libjpeg"},
    BadFile{"jpeg-truncated-progressive.jpg", "libjpeg"},
    BadFile{"jpeg-corrupt.jpg", "libjpeg"},
    BadFile{"jpeg-bomb.jpg", "libjpeg"},
    BadFile{"png-truncated.png", "libpng"},
    BadFile{"png-corrupt.png", "libpng"},
    BadFile{"png-bomb.png", "libpng"},
    BadFile{"png-too-wide.png", "libpng"}),
    [](const auto& info) {
        std::string s;
        for (const char* p = info.param.file; *p; ++p)
            s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return s;
    });

// The size limit, not a failed allocation or the end of the data, stops the
// claimed giants.
TEST(BadInput, GiantsAreRefusedForTheirSize)
{
    for (const char* file : {"jpeg-bomb.jpg", "png-bomb.png"}) {
        ImageIO io;
        Bitmap bmp;
        EXPECT_FALSE(io.LoadFromFileAuto(fixture(file), bmp));
        EXPECT_NE(io.lastError().find("outside the supported limits"), std::string::npos) << io.lastError();
    }
}

// The image loads; the text chunk that would inflate to 64 MiB is dropped.
TEST(BadInput, CompressedTextBombIsDropped)
{
    ImageIO io;
    Bitmap bmp;
    OutputCapture capture;
    ASSERT_TRUE(io.LoadFromFileAuto(fixture("png-text-bomb.png"), bmp)) << io.lastError();
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(io.Params.PNG_TextKeys, std::vector<std::string>{"Title"});
}

struct Mismatch {
    const char* file;
    bool jpegCodec;
    const char* library;
};

void PrintTo(const Mismatch& m, std::ostream* os) { *os << m.file << (m.jpegCodec ? " as JPEG" : " as PNG"); }

class WrongCodec : public ::testing::TestWithParam<Mismatch> {};

// A codec handed another format's bytes says so instead of crashing.
TEST_P(WrongCodec, ReportsAnError)
{
    const Mismatch& m = GetParam();
    std::vector<uint8_t> bytes = readFile(fixture(m.file));
    auto src = Source::fromMemory(bytes, m.file);
    JpegCodec jpeg;
    PngCodec png;
    Codec& codec = m.jpegCodec ? static_cast<Codec&>(jpeg) : static_cast<Codec&>(png);
    IOParams params;
    Bitmap bmp;
    OutputCapture capture;
    Status image = codec.readImage(*src, bmp, params);
    Status header = codec.readHeader(*src, params);
    EXPECT_EQ(capture.finish(), "");
    EXPECT_FALSE(image);
    EXPECT_FALSE(header);
    EXPECT_TRUE(bmp.empty());
    EXPECT_NE(image.message().find(m.library), std::string::npos) << image.message();
    EXPECT_NE(image.message().find(m.file), std::string::npos) << image.message();
}

INSTANTIATE_TEST_SUITE_P(Corpus, WrongCodec, ::testing::Values(
    Mismatch{"png-rgb.png", true, "libjpeg"},
    Mismatch{"text.jpg", true, "libjpeg"},
    Mismatch{"empty.jpg", true, "libjpeg"},
    Mismatch{"jpeg-baseline.jpg", false, "libpng"},
    Mismatch{"empty.jpg", false, "libpng"}));

// Every prefix of a good file either decodes or fails with a message; none
// may crash, hang or leak (the sanitizer build watches the last two).
TEST(BadInput, EveryTruncationFailsOrDecodes)
{
    for (const char* file : {"jpeg-progressive.jpg", "jpeg-ycck.jpg", "png-interlaced.png", "png-palette-trns.png"}) {
        const std::vector<uint8_t> bytes = readFile(fixture(file));
        ASSERT_FALSE(bytes.empty());
        for (size_t n = 0; n < bytes.size(); n += 1 + n / 40) {
            auto src = Source::fromMemory(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)), file);
            ImageIO io;
            Bitmap bmp;
            OutputCapture capture;
            const bool ok = io.LoadFromSource(*src, bmp);
            ASSERT_EQ(capture.finish(), "") << file << " cut at " << n;
            ASSERT_EQ(ok, !bmp.empty()) << file << " cut at " << n;
            ASSERT_EQ(ok, io.lastError().empty()) << file << " cut at " << n << ": " << io.lastError();
        }
    }
}

} // namespace
