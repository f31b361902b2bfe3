/*
 * Checks RGBToHLS against fixed results on a scale where full lightness and saturation read 240
 * and colours without saturation get hue 160, then round-trips a lattice of RGB colours and checks
 * AdjustLightness at 90 % and 0 %.
 */
#include "viewer/ColorUtils.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace viewer;

TEST(ColorUtils, KnownConversions)
{
    struct Case {
        RGB8 rgb;
        HLS hls;
    } cases[] = {
        {{255, 0, 0}, {0, 120, 240}},
        {{0, 255, 0}, {80, 120, 240}},
        {{0, 0, 255}, {160, 120, 240}},
        {{255, 255, 255}, {160, 240, 0}},
        {{0, 0, 0}, {160, 0, 0}},
        {{128, 128, 128}, {160, 120, 0}},   // grey: hue 160, no saturation
        {{240, 240, 240}, {160, 226, 0}},
    };
    for (const Case& c : cases) {
        const HLS h = RGBToHLS(c.rgb);
        EXPECT_EQ(h.h, c.hls.h) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
        EXPECT_EQ(h.l, c.hls.l) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
        EXPECT_EQ(h.s, c.hls.s) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    }
}

TEST(ColorUtils, RoundTripAndDarkening)
{
    // A step of 17 gives 16 values per channel (0, 17, …, 255), so 4096 colours, including both
    // ends of each channel.
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17) {
                const RGB8 back = HLSToRGB(RGBToHLS({r, g, b}));
                // The summed error across all three channels may reach 9, which allows for
                // rounding on the way through the HLS scale.
                EXPECT_LE(std::abs(back.r - r) + std::abs(back.g - g) + std::abs(back.b - b), 9)
                    << r << "," << g << "," << b;
            }
    // The ruler colour: a light button face at 90 % lightness.
    EXPECT_EQ(AdjustLightness({240, 240, 240}, 90), (RGB8{216, 216, 216}));
    const RGB8 darker = AdjustLightness({200, 120, 40}, 90);
    EXPECT_LT(darker.r + darker.g + darker.b, 200 + 120 + 40);
    EXPECT_GT(darker.r, darker.b) << "the hue stays";
    // Zero percent takes any colour to black.
    EXPECT_EQ(AdjustLightness({10, 20, 30}, 0), (RGB8{0, 0, 0}));
}
