/*
 * Converts between RGB and hue, lightness and saturation scaled to 0..240, in integer arithmetic
 * that rounds at each division, and darkens or lightens a colour by scaling its lightness.
 * AdjustLightness runs RGBToHLS, scales l, then runs HLSToRGB.
 */
#include "ColorUtils.h"

#include <algorithm>

namespace viewer {

namespace {

constexpr int HLSMAX = 240;
constexpr int RGBMAX = 255;
constexpr int UNDEFINED_HUE = HLSMAX * 2 / 3;

// One channel on the 0..240 scale: the hue wraps into range, rises from n1 toward n2 over the
// first sixth, holds n2 until half, falls back to n1 by two thirds.
int hueToRGB(int n1, int n2, int hue)
{
    if (hue < 0)
        hue += HLSMAX;
    if (hue > HLSMAX)
        hue -= HLSMAX;
    if (hue < HLSMAX / 6)
        return n1 + (((n2 - n1) * hue + HLSMAX / 12) / (HLSMAX / 6));
    if (hue < HLSMAX / 2)
        return n2;
    if (hue < HLSMAX * 2 / 3)
        return n1 + (((n2 - n1) * (HLSMAX * 2 / 3 - hue) + HLSMAX / 12) / (HLSMAX / 6));
    return n1;
}

int channel(int v)
{
    // Rescales 0..240 to 0..255 with rounding and clamps: 120 becomes (30600 + 120) / 240 = 128.
    return std::clamp((v * RGBMAX + HLSMAX / 2) / HLSMAX, 0, 255);
}

} // namespace

HLS RGBToHLS(RGB8 c)
{
    const int cMax = std::max({c.r, c.g, c.b});
    const int cMin = std::min({c.r, c.g, c.b});
    HLS out;
    // Mean of the extremes, rounded: white gives (510 * 240 + 255) / 510 = 240.
    out.l = ((cMax + cMin) * HLSMAX + RGBMAX) / (2 * RGBMAX);
    if (cMax == cMin) {
        out.s = 0;
        out.h = UNDEFINED_HUE;
        return out;
    }
    const int sum = cMax + cMin, diff = cMax - cMin;
    if (out.l <= HLSMAX / 2)
        out.s = (diff * HLSMAX + sum / 2) / sum;
    else
        out.s = (diff * HLSMAX + (2 * RGBMAX - sum) / 2) / (2 * RGBMAX - sum);
    // Each distance from the maximum is scaled to a sixth of the circle (40); pure red (255,0,0)
    // gives rd 0, gd 40, bd 40, so h = 0.
    const int rd = ((cMax - c.r) * (HLSMAX / 6) + diff / 2) / diff;
    const int gd = ((cMax - c.g) * (HLSMAX / 6) + diff / 2) / diff;
    const int bd = ((cMax - c.b) * (HLSMAX / 6) + diff / 2) / diff;
    if (c.r == cMax)
        out.h = bd - gd;
    else if (c.g == cMax)
        out.h = HLSMAX / 3 + rd - bd;
    else
        out.h = 2 * HLSMAX / 3 + gd - rd;
    if (out.h < 0)
        out.h += HLSMAX;
    if (out.h > HLSMAX)
        out.h -= HLSMAX;
    return out;
}

RGB8 HLSToRGB(HLS c)
{
    if (c.s == 0) {
        const int v = channel(c.l);
        return {v, v, v};
    }
    const int magic2 = c.l <= HLSMAX / 2 ? (c.l * (HLSMAX + c.s) + HLSMAX / 2) / HLSMAX
                                         : c.l + c.s - (c.l * c.s + HLSMAX / 2) / HLSMAX;
    const int magic1 = 2 * c.l - magic2;
    return {channel(hueToRGB(magic1, magic2, c.h + HLSMAX / 3)), channel(hueToRGB(magic1, magic2, c.h)),
            channel(hueToRGB(magic1, magic2, c.h - HLSMAX / 3))};
}

RGB8 AdjustLightness(RGB8 c, int percent)
{
    HLS hls = RGBToHLS(c);
    // Integer percent: 80 turns lightness 200 into 160; channel clamps the converted result.
    hls.l = hls.l * percent / 100;
    return HLSToRGB(hls);
}

} // namespace viewer
