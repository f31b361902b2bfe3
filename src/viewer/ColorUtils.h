#pragma once
// Hue, lightness and saturation on the classic 0..240 scale, used to darken
// the ruler colour from the window colour.
#include <cstdint>

namespace viewer {

struct RGB8 {
    int r = 0, g = 0, b = 0;
    bool operator==(const RGB8& o) const { return r == o.r && g == o.g && b == o.b; }
};
struct HLS {
    int h = 0, l = 0, s = 0;   // each 0..240; grey has hue 160 and saturation 0
};

HLS RGBToHLS(RGB8 c);
RGB8 HLSToRGB(HLS c);
// Lightness multiplied by percent / 100 (integer), then back to RGB.
RGB8 AdjustLightness(RGB8 c, int percent);

} // namespace viewer
