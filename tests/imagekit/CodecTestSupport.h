#pragma once
// Shared pieces of the codec tests: where the generated fixtures are, running
// ImageMagick and exiftool as independent references, and pixel comparison.
#include "imagekit/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

// PIXMERE_CODEC_FIXTURES, filled by make-fixtures.sh before the tests run.
std::string fixtureDir();
std::string fixture(const std::string& name);

std::string shellQuote(const std::string& s);
// Runs a shell command and returns its standard output; false when it fails.
bool runCapture(const std::string& command, std::vector<uint8_t>& out);
std::vector<uint8_t> readFile(const std::string& path);

// The real ImageMagick tools (a shim may sit in front of them on PATH).
std::string convertTool();
std::string identifyTool();

// An image decoded by ImageMagick: 8-bit R, G, B, A bytes per pixel.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(int x, int y) const { return bytes.data() + (size_t(y) * width + x) * 4; }
};
// `operations` go between the input file and the output, e.g. "-auto-orient".
bool magickDecode(const std::string& file, Rgba& out, const std::string& operations = {});
// ImageMagick's 16-bit decode, each sample rounded to 8 bits as v * 255 / 65535.
bool magickDecodeRounded16(const std::string& file, Rgba& out);
// Width and height as identify reports them.
bool identifySize(const std::string& file, int& width, int& height);

struct Diff {
    double mean = 0;   // mean absolute difference over the compared channels
    int max = 0;
    bool sameSize = false;
};
Diff compare(const imagekit::Bitmap& bmp, const Rgba& ref, bool withAlpha);
std::string describe(const Diff& d);

// Bitmap pixels as R, G, B, A bytes, for exact comparisons.
Rgba toRgba(const imagekit::Bitmap& bmp);

// A temporary folder removed (with its content) when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;   // sorted names

private:
    std::string path_;
};

// Captures what the process writes to stdout and stderr while it lives.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string finish();   // restores the streams and returns what was written

private:
    int saved_[2] = {-1, -1};
    int file_ = -1;
};

} // namespace codectest
