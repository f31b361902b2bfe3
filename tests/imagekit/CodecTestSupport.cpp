/*
 * Helpers the codec tests share: they find fixture files through an environment variable, run
 * ImageMagick and other shell commands through popen and collect what they print, turn a Bitmap
 * into plain R, G, B, A bytes, and measure how far it is from a reference decode. Each reference
 * decode calls convert twice, once for the size and once for the raw pixels, and then checks that
 * the byte count matches. TempDir and OutputCapture are scope guards. The first removes its
 * directory when it is destroyed. The second points descriptors 1 and 2 at an unnamed temporary
 * file until finish() or the destructor puts them back.
 */
#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace codectest {

std::string fixtureDir()
{
    const char* dir = std::getenv("PIXMERE_CODEC_FIXTURES");
    // An unset or empty variable records a test failure but still returns "." so callers can build
    // paths and fail later on the missing file.
    if (!dir || !*dir) {
        ADD_FAILURE() << "PIXMERE_CODEC_FIXTURES is not set; run the tests through ctest";
        return ".";
    }
    return dir;
}

std::string fixture(const std::string& name)
{
    return fixtureDir() + "/" + name;
}

std::string shellQuote(const std::string& s)
{
    // The whole string is wrapped in single quotes for the shell; each embedded quote closes the
    // quoting, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool runCapture(const std::string& command, std::vector<uint8_t>& out)
{
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.insert(out.end(), buf, buf + n);
    // True only when the command exits with status 0; on failure out still holds whatever was
    // read.
    return ::pclose(pipe) == 0;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

static std::string realTool(const char* name)
{
    const std::string path = std::string("/usr/bin/") + name;
    // Prefers the executable in /usr/bin and falls back to a PATH lookup of the bare name.
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string(name);
}

std::string convertTool() { return realTool("convert"); }
std::string identifyTool() { return realTool("identify"); }

bool magickDecode(const std::string& file, Rgba& out, const std::string& operations)
{
    const std::string input = shellQuote(file) + (operations.empty() ? "" : " " + operations);
    std::vector<uint8_t> size;
    // The operations are applied in both runs, so the reported size belongs to the same
    // transformed image as the pixels.
    if (!runCapture(convertTool() + " " + input + " -format '%w %h' info:", size))
        return false;
    std::istringstream in(std::string(size.begin(), size.end()));
    if (!(in >> out.width >> out.height))
        return false;
    if (!runCapture(convertTool() + " " + input + " -depth 8 rgba:-", out.bytes))
        return false;
    // A pixel stream whose length is not width * height * 4 bytes is rejected.
    return out.bytes.size() == size_t(out.width) * size_t(out.height) * 4;
}

bool magickDecodeRounded16(const std::string& file, Rgba& out)
{
    Rgba wide;
    // Samples arrive as 16-bit little-endian values, 8 bytes per pixel, hence the check against
    // width * height * 8.
    if (!identifySize(file, wide.width, wide.height) ||
        !runCapture(convertTool() + " " + shellQuote(file) + " -endian LSB -depth 16 rgba:-", wide.bytes) ||
        wide.bytes.size() != size_t(wide.width) * size_t(wide.height) * 8)
        return false;
    out.width = wide.width;
    out.height = wide.height;
    out.bytes.resize(wide.bytes.size() / 2);
    for (size_t i = 0; i < out.bytes.size(); ++i) {
        const unsigned v = unsigned(wide.bytes[2 * i]) | unsigned(wide.bytes[2 * i + 1]) << 8;
        // Rounds to the nearest level: 32896 gives (32896 * 255 + 32767) / 65535 = 128, and 65535
        // gives 255.
        out.bytes[i] = uint8_t((v * 255 + 32767) / 65535);
    }
    return true;
}

bool identifySize(const std::string& file, int& width, int& height)
{
    std::vector<uint8_t> text;
    if (!runCapture(identifyTool() + " -format '%w %h' " + shellQuote(file), text))
        return false;
    std::istringstream in(std::string(text.begin(), text.end()));
    return bool(in >> width >> height);
}

Rgba toRgba(const imagekit::Bitmap& bmp)
{
    Rgba out;
    out.width = bmp.width();
    out.height = bmp.height();
    out.bytes.reserve(size_t(out.width) * out.height * 4);
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x) {
            // The pixel holds A in the top byte, then R, G, B; 0x80FF4010 becomes the bytes FF 40
            // 10 80.
            const uint32_t p = bmp.pixel(x, y);
            out.bytes.push_back(uint8_t(p >> 16));
            out.bytes.push_back(uint8_t(p >> 8));
            out.bytes.push_back(uint8_t(p));
            out.bytes.push_back(uint8_t(p >> 24));
        }
    return out;
}

Diff compare(const imagekit::Bitmap& bmp, const Rgba& ref, bool withAlpha)
{
    Diff d;
    // An empty bitmap never counts as the same size, which also keeps the mean from dividing by
    // zero.
    d.sameSize = bmp.width() == ref.width && bmp.height() == ref.height && !bmp.empty();
    if (!d.sameSize)
        return d;
    const Rgba mine = toRgba(bmp);
    const int channels = withAlpha ? 4 : 3;
    uint64_t sum = 0;
    for (size_t i = 0; i < mine.bytes.size(); i += 4)
        for (int c = 0; c < channels; ++c) {
            const int delta = std::abs(int(mine.bytes[i + c]) - int(ref.bytes[i + c]));
            sum += uint64_t(delta);
            d.max = std::max(d.max, delta);
        }
    // The mean is taken over compared samples: two pixels, three channels and deltas summing to 6
    // give 1.
    d.mean = double(sum) / double(mine.bytes.size() / 4 * channels);
    return d;
}

std::string describe(const Diff& d)
{
    if (!d.sameSize)
        return "sizes differ";
    std::ostringstream s;
    s << "mean " << d.mean << ", max " << d.max;
    return s.str();
}

TempDir::TempDir()
{
    char name[] = "/tmp/pixmere-codecs-XXXXXX";
    if (::mkdtemp(name))
        path_ = name;
    else
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
}

TempDir::~TempDir()
{
    // Owner permissions are restored first so that a test which removed them cannot block rm -rf;
    // errors are discarded.
    if (!path_.empty())
        (void)std::system(("chmod -R u+rwx " + shellQuote(path_) + " 2>/dev/null; rm -rf " + shellQuote(path_)).c_str());
}

std::vector<std::string> TempDir::entries() const
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path_.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

OutputCapture::OutputCapture()
{
    // Flushing before the redirect keeps text buffered earlier out of the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/pixmere-output-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0)
        return;
    ::unlink(name);
    for (int fd : {1, 2}) {
        saved_[fd - 1] = ::dup(fd);
        ::dup2(file_, fd);
    }
}

std::string OutputCapture::finish()
{
    if (file_ < 0)
        return {};
    // Flushed again so buffered stdio output reaches the file before the streams are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
        ::dup2(saved_[fd - 1], fd);
        ::close(saved_[fd - 1]);
        saved_[fd - 1] = -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    ::lseek(file_, 0, SEEK_SET);
    while ((n = ::read(file_, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    ::close(file_);
    // The reset makes the destructor's second call return an empty string and close nothing.
    file_ = -1;
    return text;
}

OutputCapture::~OutputCapture()
{
    (void)finish();
}

} // namespace codectest
