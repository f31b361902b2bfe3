// Writing JPEG and PNG: round trips, the parameters that reach the file, and
// the atomic replacement of the target.
#include "CodecTestSupport.h"

#include "imagekit/ImageIO.h"
#include "imagekit/codecs/JpegCodec.h"
#include "imagekit/codecs/PngCodec.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace imagekit;
using namespace codectest;

namespace {

// Decodes a fixture with ImageIO's automatic format detection. A failed load is recorded as a
// non-fatal failure that carries the loader's last error, and the bitmap, possibly empty, is still
// returned. When params is given, the IOParams the reader filled in are copied out for inspection.
Bitmap loadFixture(const std::string& file, IOParams* params = nullptr)
{
    ImageIO io;
    Bitmap bmp;
    EXPECT_TRUE(io.LoadFromFileAuto(fixture(file), bmp)) << io.lastError();
    if (params)
        *params = io.Params;
    return bmp;
}

// Same as loadFixture but for any path, and the parameters are always copied. It returns the load
// result so callers can ASSERT on it and stop before using an empty bitmap.
bool loadFile(const std::string& path, Bitmap& bmp, IOParams& params)
{
    ImageIO io;
    const bool ok = io.LoadFromFileAuto(path, bmp);
    EXPECT_TRUE(ok) << io.lastError();
    params = io.Params;
    return ok;
}

// Runs the external identify tool with one format string on one file and reads its output as an
// integer; "%Q", for example, gives the JPEG quality. Returns -1 only when the command cannot be
// run. Output that is not numeric reads as 0 through atoi.
int identifyNumber(const std::string& format, const std::string& file)
{
    std::vector<uint8_t> out;
    if (!runCapture(identifyTool() + " -format " + shellQuote(format) + " " + shellQuote(file), out))
        return -1;
    return std::atoi(std::string(out.begin(), out.end()).c_str());
}

TEST(JpegWrite, RoundTripStaysCloseToTheSource)
{
    const Bitmap source = loadFixture("png-rgb.png");
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    JpegCodec codec;
    Status st = codec.write(path, source, IOParams());
    ASSERT_TRUE(st) << st.message();

    Bitmap back;
    IOParams params;
    ASSERT_TRUE(loadFile(path, back, params));
    EXPECT_EQ(params.FileType, FileType::JPEG);
    EXPECT_EQ(params.SamplesPerPixel, 3);
    EXPECT_FALSE(params.JPEG_Progressive);
    // Chroma subsampling at sharp red edges of a tiny picture costs a few
    // levels on average; swapped channels would cost dozens.
    const Diff fromSource = compare(back, toRgba(source), true);
    EXPECT_LT(fromSource.mean, 5.0) << describe(fromSource);
    EXPECT_LE(fromSource.max, 80) << describe(fromSource);

    // The second reference is another decoder reading the same file. Both decoders start from
    // identical coefficients, so the bounds are much tighter than the ones against the source.
    Rgba ref;
    ASSERT_TRUE(magickDecode(path, ref));
    const Diff fromMagick = compare(back, ref, true);
    EXPECT_LT(fromMagick.mean, 1.0) << describe(fromMagick);
    EXPECT_LE(fromMagick.max, 8) << describe(fromMagick);
    // With default IOParams, the quality stored in the file is 95.
    EXPECT_EQ(identifyNumber("%Q", path), 95);
}

TEST(JpegWrite, ParametersReachTheFile)
{
    const Bitmap source = loadFixture("png-rgb.png");
    TempDir dir;
    IOParams out;
    out.JPEG_Quality = 40;
    out.JPEG_Progressive = true;
    // The two resolutions differ on purpose, so a writer that swapped X and Y would fail the
    // checks below.
    out.DpiX = 150;
    out.DpiY = 300;
    out.ICC_Data = readFile(fixture("test.icc"));
    const std::string path = dir.file("out.jpg");
    Status st = JpegCodec().write(path, source, out);
    ASSERT_TRUE(st) << st.message();

    // Quality is read with the external tool, because the parameters that are read back are
    // checked only for progressive mode, resolution and ICC bytes.
    EXPECT_EQ(identifyNumber("%Q", path), 40);
    Bitmap back;
    IOParams params;
    ASSERT_TRUE(loadFile(path, back, params));
    EXPECT_TRUE(params.JPEG_Progressive);
    EXPECT_EQ(params.DpiX, 150);
    EXPECT_EQ(params.DpiY, 300);
    EXPECT_EQ(params.ICC_Data, out.ICC_Data);
}

TEST(JpegWrite, AlphaIsDroppedNotBlended)
{
    const Bitmap source = loadFixture("png-rgba.png");
    ASSERT_TRUE(source.hasAlpha());
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    Status st = JpegCodec().write(path, source, IOParams());
    ASSERT_TRUE(st) << st.message();
    Bitmap back;
    IOParams params;
    ASSERT_TRUE(loadFile(path, back, params));
    EXPECT_FALSE(back.hasAlpha());
    // The test is against the source's own RGB values, so a small mean shows that the colours
    // under transparent pixels survive rather than being mixed toward a background.
    const Diff d = compare(back, toRgba(source), false);
    EXPECT_LT(d.mean, 5.0) << describe(d);
}

class PngWrite : public ::testing::TestWithParam<const char*> {};

// Each fixture must come back pixel-identical once both sides are normalised to RGBA. Palette and
// grey inputs are included, so exactness covers format conversions too.
TEST_P(PngWrite, RoundTripIsExact)
{
    const Bitmap source = loadFixture(GetParam());
    TempDir dir;
    const std::string path = dir.file("out.png");
    Status st = PngCodec().write(path, source, IOParams());
    ASSERT_TRUE(st) << st.message();

    Bitmap back;
    IOParams params;
    ASSERT_TRUE(loadFile(path, back, params));
    EXPECT_EQ(back.hasAlpha(), source.hasAlpha());
    EXPECT_EQ(params.BitsPerSample, 8);
    // The written file always holds 8-bit samples: three per pixel without alpha and four with it,
    // whatever layout the fixture had.
    EXPECT_EQ(params.SamplesPerPixel, source.hasAlpha() ? 4 : 3);
    EXPECT_EQ(toRgba(back).bytes, toRgba(source).bytes);

    Rgba ref;
    ASSERT_TRUE(magickDecode(path, ref));
    // A second decoder must agree byte for byte, so the file is standard PNG and not just readable
    // by the codec's own reader.
    EXPECT_EQ(ref.bytes, toRgba(source).bytes);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PngWrite,
                         ::testing::Values("png-rgb.png", "png-rgba.png", "png-palette-trns.png", "png-grey.png"));

TEST(PngWrite, ParametersReachTheFile)
{
    const Bitmap source = loadFixture("png-rgb.png");
    TempDir dir;
    IOParams out;
    // Resolutions are the reverse of the JPEG test's, so a pair swapped in either codec shows up.
    out.DpiX = 300;
    out.DpiY = 150;
    out.ICC_Data = readFile(fixture("test.icc"));
    const std::string path = dir.file("out.png");
    Status st = PngCodec().write(path, source, out);
    ASSERT_TRUE(st) << st.message();
    Bitmap back;
    IOParams params;
    ASSERT_TRUE(loadFile(path, back, params));
    EXPECT_EQ(params.DpiX, 300);
    EXPECT_EQ(params.DpiY, 150);
    EXPECT_EQ(params.ICC_Data, out.ICC_Data);
}

// ---------------------------------------------------------------- replacement

struct Writer {
    // The name also becomes the test instance name through PrintTo and the suite's name generator.
    const char* name;
    const char* extension;
    // Text that every failure message from this writer must contain.
    const char* library;
    // A plain function pointer; the captureless lambdas in kWriters convert to it.
    Status (*write)(const std::string&, const Bitmap&);
};

// Both entries write with default IOParams, so the replacement tests differ only in the codec.
const Writer kWriters[] = {
    {"Jpeg", "jpg", "libjpeg", [](const std::string& p, const Bitmap& b) { return JpegCodec().write(p, b, IOParams()); }},
    {"Png", "png", "libpng", [](const std::string& p, const Bitmap& b) { return PngCodec().write(p, b, IOParams()); }},
};

// Found by gtest through argument-dependent lookup, so a parameter prints as its name and not as
// raw bytes.
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class Replace : public ::testing::TestWithParam<Writer> {};

// The target starts with placeholder bytes and mode 0640. After the write, the inode must differ,
// which shows a new file was renamed over it. The mode must be carried over, and the target must
// be the only entry left.
TEST_P(Replace, SwapsInTheCompleteFileKeepingItsMode)
{
    const Writer& w = GetParam();
    const Bitmap source = loadFixture("png-rgb.png");
    TempDir dir;
    const std::string name = std::string("target.") + w.extension;
    const std::string path = dir.file(name);
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("old content", f);
        std::fclose(f);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    Status st = w.write(path, source);
    ASSERT_TRUE(st) << st.message();

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the target is replaced, not rewritten in place";
    // Masking with 07777 drops the file-type bits and keeps permissions plus the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << "no temporary file is left";
    Bitmap back;
    IOParams params;
    ASSERT_TRUE(loadFile(path, back, params));
    EXPECT_EQ(back.width(), source.width());
}

// Runs the write as an unprivileged user when we are root, since root
// ignores folder permissions. The child reports through its exit code.
int writeAsUnprivileged(const Writer& w, const std::string& path, const Bitmap& bmp)
{
    // Maps the outcome to an exit code: 1 if the write succeeded, 0 if it failed with a message
    // naming both the path and the library, and 2 for any other failure message.
    const auto attempt = [&] {
        Status st = w.write(path, bmp);
        if (st)
            return 1;
        return st.message().find(path) != std::string::npos && st.message().find(w.library) != std::string::npos ? 0 : 2;
    };
    // A non-root process already obeys folder permissions, so the attempt runs in-process.
    if (::geteuid() != 0)
        return attempt();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed before the user, because after giving up root the process can no
        // longer change its group. If either call fails, the child exits with 3.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(attempt());
    }
    int status = 0;
    // Any of these gives 4: a failed fork, a wait that returns the wrong pid, or a child that did
    // not exit normally.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 4;
    return WEXITSTATUS(status);
}

TEST_P(Replace, ReadOnlyFolderFailsCleanly)
{
    const Writer& w = GetParam();
    const Bitmap source = loadFixture("png-rgb.png");
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The temp folder is opened to 0755 so that the lowered child can still pass through it to
    // reach the locked folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // 0555 allows listing and entering the folder but not creating files in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(writeAsUnprivileged(w, folder + "/out." + w.extension, source), 0)
        << "0: failed with a message naming the file and library; 1: succeeded; 2: bad message";
    ::chmod(folder.c_str(), 0755);
    DIR* d = ::opendir(folder.c_str());
    ASSERT_TRUE(d);
    int entries = 0;
    // "." and ".." are not counted, but a hidden leftover such as ".out.tmp" is, because its
    // second character is neither NUL nor a dot.
    while (dirent* e = ::readdir(d))
        entries += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.');
    ::closedir(d);
    EXPECT_EQ(entries, 0);
}

TEST_P(Replace, FailedRenameLeavesNoTemporaryFile)
{
    const Writer& w = GetParam();
    const Bitmap source = loadFixture("png-rgb.png");
    TempDir dir;
    // A non-empty folder in place of the target: rename() cannot replace it.
    const std::string path = dir.file(std::string("target.") + w.extension);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((path + "/inside").c_str(), 0755), 0);
    Status st = w.write(path, source);
    EXPECT_FALSE(st);
    EXPECT_NE(st.message().find(path), std::string::npos) << st.message();
    EXPECT_NE(st.message().find(w.library), std::string::npos) << st.message();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string("target.") + w.extension});
}

TEST_P(Replace, MissingFolderAndEmptyBitmapFail)
{
    const Writer& w = GetParam();
    TempDir dir;
    // The parent folder does not exist, so the failure must name it.
    Status st = w.write(dir.file("no-such-folder/out") + "." + w.extension, loadFixture("png-rgb.png"));
    EXPECT_FALSE(st);
    EXPECT_NE(st.message().find("no-such-folder"), std::string::npos) << st.message();

    // An empty Bitmap must be refused with the library named. Neither failure may leave a file in
    // the folder.
    st = w.write(dir.file("empty.") + w.extension, Bitmap());
    EXPECT_FALSE(st);
    EXPECT_NE(st.message().find(w.library), std::string::npos) << st.message();
    EXPECT_TRUE(dir.entries().empty());
}

// The generator names instances "Jpeg" and "Png" instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(Codecs, Replace, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
