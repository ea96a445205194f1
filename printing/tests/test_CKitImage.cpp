// The image kit's pixel algorithms on pictures small enough to work out by hand:
// dithering of a grey ramp with each method's kernel, thresholds of known
// histograms, rotation, resampling, brightness, bit-depth reduction.

#include "printing/imaging/CKitImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A grey image from rows of values.
CKitImage GreyImage(const std::vector<std::vector<int>>& rows) {
    CKitImage img;
    const int h = int(rows.size()), w = int(rows[0].size());
    std::vector<std::uint8_t> rgb;
    for (const auto& r : rows)
        for (int v : r) rgb.insert(rgb.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    EXPECT_TRUE(img.CreateFromRgb(w, h, rgb.data()));
    return img;
}

// "1" for white, "0" for black, one string per row.
std::vector<std::string> Bits(const CKitImage& img) {
    std::vector<std::string> out;
    for (int y = 0; y < img.GetHeight(); ++y) {
        std::string row;
        for (int x = 0; x < img.GetWidth(); ++x) row += img.GetPixelColor(x, y).r == 255 ? '1' : '0';
        out.push_back(row);
    }
    return out;
}

// A grey ramp, three equal rows. Error diffusion: level 255 when the value plus the
// error carried to it is 128 or more, the error (value - level) spread with each
// kernel's weights and truncated toward zero. Row 0 of Floyd-Steinberg by hand:
// 0 -> 0; 40 -> 0 (e 40, +17 right); 97 -> 0 (+42); 162 -> 1 (e -93, -40);
// 120 -> 0 (+52); 252 -> 1 (-1); 239 -> 1 (-7); 248 -> 1.
// Ordered 4x4 (1): white when (value * 16 + 127) / 255 exceeds the Bayer entry;
// 256 levels (7):
// white when value >= 16 * entry + 8.
TEST(KitDither, EachMethodOnAGreyRamp) {
    const std::vector<int> ramp = {0, 40, 80, 120, 160, 200, 240, 255};
    struct Case {
        int method;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {0, {"00010111", "00011111", "00100111"}},  // Floyd-Steinberg
        {1, {"00101111", "00010111", "00101111"}},  // 4x4 ordered
        {2, {"00011111", "00001111", "00101111"}},  // Burkes
        {3, {"00011111", "00001111", "00010111"}},  // Stucki
        {4, {"00011111", "00001111", "00010111"}},  // Jarvis-Judice-Ninke
        {5, {"00011111", "00001111", "00010111"}},  // Sierra
        {6, {"00001111", "00011111", "00011111"}},  // Stevenson-Arce
        {7, {"00101111", "00010111", "00101111"}},  // ordered, 256 levels
        {9, {"00101111", "00010111", "00101111"}},  // above 7 counts as 7
    };
    for (const Case& c : cases) {
        CKitImage img = GreyImage({ramp, ramp, ramp});
        ASSERT_TRUE(img.Dither(c.method));
        EXPECT_EQ(img.GetBpp(), 1);
        EXPECT_EQ(Bits(img), c.rows) << "method " << c.method;
    }
}

TEST(KitDither, PureBlackAndWhiteStayAsTheyAre) {
    for (int method = 0; method <= 7; ++method) {
        // Four rows and columns meet every entry of the ordered patterns.
        CKitImage img = GreyImage({{0, 255, 0, 255, 255}, {255, 0, 255, 0, 0}, {255, 255, 255, 255, 255}, {0, 0, 0, 0, 0}});
        ASSERT_TRUE(img.Dither(method));
        EXPECT_EQ(Bits(img), (std::vector<std::string>{"01011", "10100", "11111", "00000"})) << "method " << method;
    }
}

TEST(KitDither, KeepsTheAlphaPlane) {
    CKitImage img;
    const std::uint8_t rgba[] = {0, 0, 0, 0, 255, 255, 255, 128};
    ASSERT_TRUE(img.CreateFromRgba(2, 1, rgba, true));
    ASSERT_TRUE(img.Dither(0));
    EXPECT_EQ(img.GetColorType(), CKitImage::kColorTypeAlpha);
    EXPECT_EQ(img.GetPixelColor(0, 0).a, 0);
    EXPECT_EQ(img.GetPixelColor(1, 0).a, 128);
}

// Histograms worked out from the four criteria; method 0 averages the thresholds
// that exist, and a result not strictly between the lowest and highest value is
// replaced by their middle.
TEST(KitOptimalThreshold, KnownHistograms) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> counts;  // value, pixel count
        int byMethod[5];
    };
    const Case cases[] = {
        // Two pure classes: criteria 1 and 3 are flat (first k = 50 kept), 2 has no
        // value (no variance), 4 balances at 125: (50 + 50 + 125) / 3 = 75.
        {"two levels", {{50, 8}, {200, 8}}, {75, 125, 125, 125, 125}},
        {"two clusters", {{10, 1}, {20, 2}, {30, 1}, {200, 1}, {210, 2}, {220, 1}}, {51, 30, 30, 30, 115}},
        {"three groups", {{0, 3}, {100, 5}, {101, 1}, {255, 7}}, {112, 101, 100, 100, 148}},
        {"pure white", {{255, 16}}, {254, 254, 254, 254, 254}},
        {"pure black", {{0, 16}}, {0, 0, 0, 0, 0}},
        {"one grey", {{77, 16}}, {76, 76, 76, 76, 76}},
    };
    for (const Case& c : cases) {
        std::vector<int> row;
        for (auto [v, n] : c.counts) row.insert(row.end(), n, v);
        for (int method = 0; method <= 4; ++method) {
            CKitImage img = GreyImage({row});
            ASSERT_TRUE(img.GrayScale());
            EXPECT_EQ(img.OptimalThreshold(method, nullptr, nullptr), c.byMethod[method])
                << c.what << ", method " << method;
        }
    }
}

TEST(KitOptimalThreshold, RegionMaskAndRefusals) {
    // Left half 0, right half 255, second row all 100.
    CKitImage img = GreyImage({{0, 0, 255, 255}, {100, 100, 100, 100}});
    EXPECT_EQ(img.OptimalThreshold(0, nullptr, nullptr), -1);
    EXPECT_EQ(img.GetLastError(), "OptimalThreshold works only on 8 bit images");
    ASSERT_TRUE(img.GrayScale());
    const KitRect rightTop{2, 1, 9, -5};  // clipped to columns 2-3 of row 0
    EXPECT_EQ(img.OptimalThreshold(0, &rightTop, nullptr), 254);
    const KitRect empty{3, 1, 3, 0};
    EXPECT_EQ(img.OptimalThreshold(0, &empty, nullptr), -1);

    CKitImage mask = GreyImage({{0, 0, 0, 0}, {1, 1, 1, 1}});
    ASSERT_TRUE(mask.GrayScale());
    EXPECT_EQ(img.OptimalThreshold(0, nullptr, &mask), 99);  // only the 100s count
    CKitImage small = GreyImage({{1}});
    ASSERT_TRUE(small.GrayScale());
    EXPECT_EQ(img.OptimalThreshold(0, nullptr, &small), -1);
    EXPECT_EQ(img.GetLastError(), "OptimalThreshold invalid ContrastMask");
    EXPECT_FALSE(img.AdaptiveThreshold(0, 8, &small, 0, 0.5f));
    EXPECT_EQ(img.GetLastError(), "AdaptiveThreshold invalid ContrastMask");

    CKitImage none;
    EXPECT_EQ(none.OptimalThreshold(0, nullptr, nullptr), 0);
    EXPECT_FALSE(none.AdaptiveThreshold(0, 64, nullptr, 0, 0.5f));
}

TEST(KitAdaptiveThreshold, BinarisesAgainstLocalThresholds) {
    // 16 x 8 with box 8: a map of two cells. Left cell all 100 (local threshold 99),
    // right cell all 200 (199). Balance 0 takes the local thresholds only; the map is
    // stretched bilinearly from [99, 199] to 16 columns (source x = column / 8):
    // 99, 111, 124, 136, 149, 161, 174, 186, then 199. A pixel above the map is white.
    std::vector<std::vector<int>> rows(8, std::vector<int>(16));
    for (auto& r : rows)
        for (int x = 0; x < 16; ++x) r[x] = x < 8 ? 100 : 200;
    CKitImage img = GreyImage(rows);
    ASSERT_TRUE(img.AdaptiveThreshold(0, 8, nullptr, 0, 0.0f));
    EXPECT_EQ(img.GetBpp(), 1);
    EXPECT_EQ(Bits(img)[3], "1000000011111111");
    // An offset raises every map value: 100 > 99 + 1 no longer holds.
    CKitImage offset = GreyImage(rows);
    ASSERT_TRUE(offset.AdaptiveThreshold(0, 8, nullptr, 1, 0.0f));
    EXPECT_EQ(Bits(offset)[3], "0000000000000000");

    // A dark ramp left, a bright one right.
    for (auto& r : rows)
        for (int x = 0; x < 16; ++x) r[x] = x < 8 ? 10 + 10 * x : 180 + 10 * (x - 8);
    // With the global threshold only, the dark half is black and the bright white.
    CKitImage global = GreyImage(rows);
    ASSERT_TRUE(global.AdaptiveThreshold(0, 8, nullptr, 0, 1.0f));
    EXPECT_EQ(Bits(global)[5], "0000000011111111");

    // Pure black and white survive exactly (the path of a dithered picture).
    CKitImage bw = GreyImage({{0, 255, 255, 0, 0, 255, 0, 255, 255}});
    ASSERT_TRUE(bw.AdaptiveThreshold(0, 64, nullptr, 0, 0.5f));
    EXPECT_EQ(Bits(bw)[0], "011001011");
}

TEST(KitGeometry, RotationsAsPrinted) {
    // 3 x 2:  a b c
    //         d e f
    CKitImage base = GreyImage({{1, 2, 3}, {4, 5, 6}});
    auto values = [](const CKitImage& img) {
        std::vector<std::vector<int>> v(img.GetHeight(), std::vector<int>(img.GetWidth()));
        for (int y = 0; y < img.GetHeight(); ++y)
            for (int x = 0; x < img.GetWidth(); ++x) v[y][x] = img.GetPixelColor(x, y).r;
        return v;
    };
    CKitImage left = base;
    left.RotateLeft();
    EXPECT_EQ(values(left), (std::vector<std::vector<int>>{{3, 6}, {2, 5}, {1, 4}}));
    CKitImage right = base;
    right.RotateRight();
    EXPECT_EQ(values(right), (std::vector<std::vector<int>>{{4, 1}, {5, 2}, {6, 3}}));
    CKitImage half = base;
    half.Rotate180();
    EXPECT_EQ(values(half), (std::vector<std::vector<int>>{{6, 5, 4}, {3, 2, 1}}));
}

TEST(KitGeometry, NearestAndBilinearResampling) {
    CKitImage img = GreyImage({{0, 100, 200, 250}});
    ASSERT_TRUE(img.Resample(2, 1, 1));  // columns 0 and 2
    EXPECT_EQ(img.GetPixelColor(0, 0).r, 0);
    EXPECT_EQ(img.GetPixelColor(1, 0).r, 200);

    // Bilinear 2 -> 4: source x = 0, 0.5, 1, 1.5 (the last clamps to column 1).
    CKitImage grey = GreyImage({{0, 101}});
    ASSERT_TRUE(grey.GrayScale());
    ASSERT_TRUE(grey.Resample(4, 1, 0));
    EXPECT_EQ(grey.GetPixelColor(0, 0).r, 0);
    EXPECT_EQ(grey.GetPixelColor(1, 0).r, 50);  // 50.5 truncated
    EXPECT_EQ(grey.GetPixelColor(2, 0).r, 101);
    EXPECT_EQ(grey.GetPixelColor(3, 0).r, 101);

    EXPECT_FALSE(img.Resample(0, 1, 1));
    ASSERT_TRUE(img.Crop(1, 1));
    EXPECT_EQ(img.GetWidth(), 1);
    EXPECT_FALSE(img.Crop(2, 1));
}

TEST(KitPixels, BrightnessReductionAndOutside) {
    CKitImage img = GreyImage({{0, 100, 230}});
    img.Light(50);
    EXPECT_EQ(img.GetPixelColor(0, 0).r, 50);
    EXPECT_EQ(img.GetPixelColor(1, 0).r, 150);
    EXPECT_EQ(img.GetPixelColor(2, 0).r, 255);
    img.Light(-200);
    EXPECT_EQ(img.GetPixelColor(1, 0).r, 0);

    CKitImage two = GreyImage({{127, 128}});
    ASSERT_TRUE(two.DecreaseBpp(1));
    EXPECT_EQ(Bits(two)[0], "01");
    CKitImage eight = GreyImage({{127, 128}});
    ASSERT_TRUE(eight.DecreaseBpp(8));
    EXPECT_TRUE(eight.IsGrayScale());
    EXPECT_EQ(eight.GetPixelIndex(0, 0), 127);

    // Outside the picture: white and transparent.
    const KitColor c = img.GetPixelColor(5, 0);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.a, 0);
    EXPECT_EQ(img.GetPixelColor(0, -1).g, 255);
}

}  // namespace
