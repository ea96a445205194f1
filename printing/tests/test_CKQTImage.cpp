// Loading and preparing images: the kit's formats from real file bytes, the
// refusals (other formats, oversized pictures and inputs, files that are not
// regular), file names relative to the program folder, the preparation steps, the
// pixel rule with transparency and the packing of rows into bits.

#include "printing/imaging/CKQTImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include <openjpeg.h>

#include "printing/imaging/CImageDecoder.h"
#include "printing/imaging/CTextImage.h"
#include "printing/tests/ImageFixtures.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using image_fixtures::Grey;
using image_fixtures::Rgba;

const BYTE* Data(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// 6 x 4: a black left half, a white right half, and one grey pixel (128) at (5, 3).
Rgba Pattern(int x, int y) { return (x == 5 && y == 3) ? Grey(128) : (x < 3 ? Grey(0) : Grey(255)); }

void Put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, unsigned v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// An icon file with one 32-bit image (the library has no icon writer): directory,
// bitmap header of twice the height, bottom-up BGRA rows, an all-zero AND mask.
std::string Icon(int w, int h, Rgba (*f)(int, int)) {
    std::string dib;
    Put32(dib, 40);
    Put32(dib, unsigned(w));
    Put32(dib, unsigned(2 * h));
    Put16(dib, 1);
    Put16(dib, 32);
    for (int i = 0; i < 6; ++i) Put32(dib, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const Rgba p = f(x, y);
            dib += char(p.b);
            dib += char(p.g);
            dib += char(p.r);
            dib += char(p.a);
        }
    }
    dib += std::string(size_t(((w + 31) / 32) * 4) * h, '\0');
    std::string ico;
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, 1);
    ico += char(w);
    ico += char(h);
    ico += std::string(2, '\0');
    Put16(ico, 1);
    Put16(ico, 32);
    Put32(ico, unsigned(dib.size()));
    Put32(ico, 22);
    return ico + dib;
}

TEST(ImageDecoder, EveryKitFormatGivesThePixels) {
    struct Case {
        const char* format;
        const char* detected;
        bool lossy;
    };
    const Case cases[] = {
        {"PNG", "PNG", false},  {"BMP", "BMP", false}, {"GIF", "GIF", false}, {"TIFF", "TIFF", false},
        {"TGA", "", false},  // no signature: found by trying  {"PCX", "PCX", false}, {"PSD", "PSD", false}, {"JPEG", "JPEG", true},
        {"ICO", "ICO", false},  {"MNG", "MNG", false}, {"JNG", "JNG", true},
    };
    for (const Case& c : cases) {
        const std::string file = std::string(c.format) == "ICO"
                                     ? Icon(6, 4, Pattern)
                                     : image_fixtures::Encode(c.format, 6, 4, image_fixtures::Pixels(6, 4, Pattern));
        ASSERT_FALSE(file.empty()) << c.format;
        EXPECT_EQ(CImageDecoder::DetectFormat(file.data(), file.size()), c.detected) << c.format;
        CKitImage img;
        std::string error;
        ASSERT_TRUE(CImageDecoder::Decode(file.data(), file.size(), img, &error)) << c.format << ": " << error;
        ASSERT_EQ(img.GetWidth(), 6) << c.format;
        ASSERT_EQ(img.GetHeight(), 4) << c.format;
        const int tolerance = c.lossy ? 24 : 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_NEAR(img.GetPixelColor(x, y).g, Pattern(x, y).g, tolerance) << c.format << " " << x << "," << y;
            }
        }
    }
}

// The encoder writes boxes and goes back to fill in their lengths.
struct OutStream {
    std::string data;
    size_t pos = 0;
};
OPJ_SIZE_T WriteOut(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<OutStream*>(user);
    if (s->data.size() < s->pos + n) s->data.resize(s->pos + n);
    s->data.replace(s->pos, n, static_cast<const char*>(buffer), n);
    s->pos += n;
    return n;
}
OPJ_OFF_T SkipOut(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<OutStream*>(user);
    s->pos = size_t(OPJ_OFF_T(s->pos) + n);
    return n;
}
OPJ_BOOL SeekOut(OPJ_OFF_T n, void* user) {
    static_cast<OutStream*>(user)->pos = size_t(n);
    return OPJ_TRUE;
}

// The pixels as a lossless JPEG 2000 file (JP2 box format, or a bare codestream),
// written with OpenJPEG's encoder; components 1 (grey), 3 or 4 (with alpha).
std::string Jpeg2000(int w, int h, int components, bool box, Rgba (*f)(int, int)) {
    std::vector<opj_image_cmptparm_t> params(static_cast<size_t>(components));
    for (auto& c : params) {
        c = opj_image_cmptparm_t{};
        c.dx = c.dy = 1;
        c.w = OPJ_UINT32(w);
        c.h = OPJ_UINT32(h);
        c.prec = 8;
        c.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(components), params.data(),
                                          components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    if (components == 4) image->comps[3].alpha = 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba p = f(x, y);
            const int v[4] = {p.r, p.g, p.b, p.a};
            for (int c = 0; c < components; ++c) image->comps[c].data[y * w + x] = v[c];
        }
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = 0;
    cp.cp_disto_alloc = 1;
    cp.numresolution = 2;
    opj_codec_t* codec = opj_create_compress(box ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    OutStream out;
    opj_stream_t* stream = opj_stream_create(4096, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, WriteOut);
    opj_stream_set_skip_function(stream, SkipOut);
    opj_stream_set_seek_function(stream, SeekOut);
    const bool ok = opj_setup_encoder(codec, &cp, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? out.data : std::string();
}

TEST(ImageDecoder, Jpeg2000ThroughOpenJpeg) {
    struct Case {
        int components;
        bool box;
        const char* detected;
    };
    for (const Case& c : {Case{3, true, "JP2"}, Case{1, false, "J2K"}, Case{4, true, "JP2"}}) {
        const std::string file = Jpeg2000(6, 4, c.components, c.box, [](int x, int y) {
            Rgba p = Pattern(x, y);
            p.a = x == 0 ? 0 : 255;
            return p;
        });
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(CImageDecoder::DetectFormat(file.data(), file.size()), c.detected);
        CKitImage img;
        std::string error;
        ASSERT_TRUE(CImageDecoder::Decode(file.data(), file.size(), img, &error)) << error;
        ASSERT_EQ(img.GetWidth(), 6);
        ASSERT_EQ(img.GetHeight(), 4);
        EXPECT_EQ(img.HasAlpha(), c.components == 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(img.GetPixelColor(x, y).g, Pattern(x, y).g) << x << "," << y;
        if (c.components == 4) EXPECT_EQ(img.GetPixelColor(0, 0).a, 0);
        // A cut-off file is refused.
        CKitImage cut;
        EXPECT_FALSE(CImageDecoder::Decode(file.data(), file.size() / 2, cut));
    }
}

TEST(ImageDecoder, OneBitWirelessBitmapWithoutSignature) {
    // WBMP type 0: width 9 and height 2 as multi-byte integers, rows padded; 1 is white.
    const std::string wbmp("\x00\x00\x09\x02\x7F\x80\xFF\x00", 8);
    CKitImage img;
    std::string error;
    ASSERT_TRUE(CImageDecoder::Decode(wbmp.data(), wbmp.size(), img, &error)) << error;
    ASSERT_EQ(img.GetWidth(), 9);
    EXPECT_EQ(img.GetPixelColor(0, 0).r, 0);
    EXPECT_EQ(img.GetPixelColor(1, 0).r, 255);
    EXPECT_EQ(img.GetPixelColor(8, 0).r, 255);
    EXPECT_EQ(img.GetPixelColor(8, 1).r, 0);
}

TEST(ImageDecoder, TransparencyIsKept) {
    const std::string png = image_fixtures::Png(
        2, 1, [](int x, int) { return x == 0 ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 128}; }, true);
    CKitImage img;
    ASSERT_TRUE(CImageDecoder::Decode(png.data(), png.size(), img));
    EXPECT_EQ(img.GetColorType(), CKitImage::kColorTypeAlpha);
    EXPECT_EQ(img.GetPixelColor(0, 0).a, 0);
    EXPECT_EQ(img.GetPixelColor(1, 0).a, 128);
    EXPECT_EQ(img.GetPixelColor(1, 0).r, 255);
}

std::string PngChunk(const char* type, const std::string& data) {
    std::string c;
    const unsigned n = unsigned(data.size());
    c += char(n >> 24);
    c += char(n >> 16);
    c += char(n >> 8);
    c += char(n);
    std::string body = std::string(type, 4) + data;
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    c += body;
    for (int s = 24; s >= 0; s -= 8) c += char((crc >> s) & 0xFF);
    return c;
}

// A PNG whose header claims width x height pixels (its data is a few bytes only).
std::string ClaimedPng(unsigned width, unsigned height) {
    std::string ihdr;
    for (unsigned v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr += char((v >> s) & 0xFF);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10)) + PngChunk("IEND", "");
}

TEST(ImageDecoder, RefusesWhatItMustNotDecode) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"above 32 megapixels", ClaimedPng(8192, 4097)},
        {"side above 65535", ClaimedPng(70000, 1)},
        {"PostScript (a delegate program)", "%!PS-Adobe-3.0\n0 0 moveto showpage\n"},
        {"SVG", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"},
        {"portable pixmap, not a kit format", std::string("P5\n2 1\n255\n\x00\xFF", 13)},
        {"text", "hello, printer"},
        {"truncated PNG", ClaimedPng(4, 4).substr(0, 30)},
        {"above the input limit", std::string(CImageDecoder::kMaxInputBytes + 1, '\0')},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        CKitImage img;
        std::string error;
        EXPECT_FALSE(CImageDecoder::Decode(c.bytes.data(), c.bytes.size(), img, &error)) << c.what;
        EXPECT_FALSE(img.IsValid()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Within the limits the same header decodes.
    CKitImage img;
    std::string error;
    EXPECT_TRUE(CImageDecoder::Decode(ClaimedPng(1, 1).data(), ClaimedPng(1, 1).size(), img, &error)) << error;
}

class KQTImageFiles : public ::testing::Test {
protected:
    TempProgramFolder folder;
    std::string png = image_fixtures::Png(6, 4, Pattern);
};

TEST_F(KQTImageFiles, RelativeNamesAreInTheProgramFolderAbsoluteOnesAsGiven) {
    folder.WriteFile("logo.png", png);
    CKQTImage image;
    ASSERT_TRUE(image.Load("logo.png", false));
    EXPECT_EQ(image.GetWidth(), 6);
    EXPECT_EQ(image.GetHeight(), 4);
    EXPECT_TRUE(image.Load(folder.Path("logo.png").c_str(), true));
    EXPECT_FALSE(image.Load("logo.png", true)) << "taken from the working directory";
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_FALSE(image.Load("missing.png", false));
}

TEST_F(KQTImageFiles, OnlyRegularFilesAreRead) {
    ASSERT_EQ(mkfifo(folder.Path("pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.Path("dir.png").c_str(), 0700), 0);
    CKQTImage image;
    EXPECT_FALSE(image.Load(folder.Path("pipe.png").c_str(), true));
    EXPECT_FALSE(image.Load(folder.Path("dir.png").c_str(), true));
    EXPECT_FALSE(image.Load("/dev/zero", true));
    folder.WriteFile("big.png", png + std::string(CImageDecoder::kMaxInputBytes, '\0'));
    EXPECT_FALSE(image.Load("big.png", false));
    folder.WriteFile("bad.png", "not an image");
    EXPECT_FALSE(image.Load("bad.png", false));
}

TEST(KQTImage, MemoryLoadAndReloadReplaceTheImage) {
    const std::string png = image_fixtures::Png(6, 4, Pattern);
    CKQTImage image;
    EXPECT_FALSE(image.LoadFromMemory(nullptr, 10));
    EXPECT_FALSE(image.LoadFromMemory(Data(png), 0));
    ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
    const std::string wide = image_fixtures::Png(10, 1, [](int, int) { return Grey(0); });
    ASSERT_TRUE(image.LoadFromMemory(Data(wide), int(wide.size())));
    EXPECT_EQ(image.GetWidth(), 10);
    EXPECT_EQ(image.GetBytesPerRow(), 2);
    EXPECT_FALSE(image.LoadFromMemory(Data(std::string("junk")), 4));
    EXPECT_FALSE(image.IsValid());
}

TEST(KQTImage, PreparationSizes) {
    const std::string png = image_fixtures::Png(576, 10, [](int x, int) { return Grey(x % 2 ? 255 : 0); });
    struct Case {
        int target;
        int width, height;
    };
    const Case cases[] = {{288, 288, 5}, {-11, 576, 10}, {-2, 576, 10}, {576, 576, 10}, {1152, 1152, 20},
                          {1, 1, 0},     {0, 0, 0},      {-5, 0, 0}};
    for (const Case& c : cases) {
        CKQTImage image;
        ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
        EXPECT_TRUE(image.Dither(100, c.target, -1, 0, 0)) << c.target;
        EXPECT_EQ(image.GetWidth(), c.height == 0 ? 0 : c.width) << c.target;
        EXPECT_EQ(image.GetHeight(), c.height) << c.target;
        EXPECT_EQ(image.IsValid(), c.height > 0) << c.target;
    }
    CKQTImage empty;
    EXPECT_FALSE(empty.Dither(100, 10, 0, -1, 0));
    // Scaling beyond the pixel limits leaves nothing rather than a huge picture.
    CKQTImage image;
    ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
    image.Resize(100.0);
    EXPECT_FALSE(image.IsValid());
}

TEST(KQTImage, PreparationStepsInOrder) {
    // 2 x 1: grey 100 and 200.
    const std::string png = image_fixtures::Png(2, 1, [](int x, int) { return Grey(x ? 200 : 100); });
    struct Case {
        int brightness, method, greySwitch, rotation;
        int bpp, width;
        int first, second;  // red of the first two pixels afterwards
    };
    const Case cases[] = {
        {100, -1, 0, 0, 24, 2, 100, 200},   // nothing changes
        {0, -1, 0, 0, 24, 2, 100, 200},     // an unchanged lookup
        {50, -1, 0, 0, 24, 2, 150, 250},    // adds 50
        {-150, -1, 0, 0, 24, 2, 0, 50},     // clamped at 0
        {100, -1, 0, 2, 24, 2, 200, 100},   // half turn
        {100, -1, -1, 0, 8, 2, 100, 200},   // grey reduction to 8 bits
        {100, 0, -1, 0, 1, 2, 0, 255},      // Floyd-Steinberg
        {100, 1, 0, 1, 1, 1, 255, 0},       // rotated left: column of 200 over 100, ordered dither
    };
    for (const Case& c : cases) {
        CKQTImage image;
        ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
        ASSERT_TRUE(image.Dither(c.brightness, CKQTImage::kKeepWidth, c.method, c.greySwitch, c.rotation));
        const CKitImage* kit = image.GetKitImage();
        EXPECT_EQ(kit->GetBpp(), c.bpp) << c.brightness << "/" << c.method;
        EXPECT_EQ(image.GetWidth(), c.width);
        const bool column = c.width == 1;
        EXPECT_EQ(kit->GetPixelColor(0, 0).r, c.first) << c.brightness << "/" << c.method;
        EXPECT_EQ(kit->GetPixelColor(column ? 0 : 1, column ? 1 : 0).r, c.second) << c.brightness << "/" << c.method;
    }
}

TEST(KQTImage, PixelRuleWithAndWithoutAlpha) {
    // Alpha: transparent black, opaque black, white at alpha 128, white at 255,
    // grey 200 at alpha 255.
    const Rgba alphaRow[] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 128}, {255, 255, 255, 255},
                             {200, 200, 200, 255}};
    const std::string png = image_fixtures::Png(5, 1, [&](int x, int) { return alphaRow[x]; }, true);
    CKQTImage image;
    ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
    struct Case {
        int threshold;
        const char* dots;
    };
    for (const Case& c : {Case{129, "01100"}, Case{128, "01000"}, Case{201, "01101"}, Case{-1, "01101"},
                          Case{255, "01101"}, Case{0, "00000"}}) {
        std::string got;
        for (int x = 0; x < 5; ++x) got += image.IsDotPixel(x, 0, c.threshold) ? '1' : '0';
        EXPECT_EQ(got, c.dots) << "threshold " << c.threshold;
    }
    // Without alpha: any channel below the threshold prints.
    const std::string rgb = image_fixtures::Png(3, 1, [](int x, int) {
        return x == 0 ? Rgba{255, 255, 99, 255} : (x == 1 ? Rgba{100, 100, 100, 255} : Rgba{255, 255, 255, 255});
    });
    ASSERT_TRUE(image.LoadFromMemory(Data(rgb), int(rgb.size())));
    EXPECT_TRUE(image.IsDotPixel(0, 0, 100));
    EXPECT_FALSE(image.IsDotPixel(1, 0, 100));
    EXPECT_TRUE(image.IsDotPixel(1, 0, 101));
    EXPECT_FALSE(image.IsDotPixel(2, 0, 255));
    EXPECT_FALSE(image.IsDotPixel(3, 0, 255)) << "outside the image";
}

TEST(KQTImage, PackingRowsIntoBits) {
    // 9 wide: a row of dots and spaces "101100111", a second row all dots.
    const char* first = "101100111";
    const std::string png =
        image_fixtures::Png(9, 2, [&](int x, int y) { return Grey(y == 1 || first[x] == '1' ? 0 : 255); });
    CKQTImage image;
    ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
    // Each depth packs the same way.
    for (int step = 0; step < 3; ++step) {
        if (step == 1) ASSERT_TRUE(image.GetKitImage()->DecreaseBpp(8));
        if (step == 2) ASSERT_TRUE(image.GetKitImage()->DecreaseBpp(1));
        BYTE out[4] = {};
        image.GetMonoRows(0, 2, 128, out);
        EXPECT_EQ(out[0], 0xB3) << step;
        EXPECT_EQ(out[1], 0x80) << step;
        EXPECT_EQ(out[2], 0xFF) << step;
        EXPECT_EQ(out[3], 0x80) << step << ": padding bits stay 0";
        BYTE second[2] = {};
        image.GetMonoRows(1, 1, 128, second);
        EXPECT_EQ(second[0], 0xFF);
    }
}

TEST(KQTImage, ThresholdChoice) {
    // Without alpha the picture is binarised and the threshold is 1.
    const std::string grey = image_fixtures::Png(4, 1, [](int x, int) { return Grey(x < 2 ? 30 : 220); });
    CKQTImage image;
    ASSERT_TRUE(image.LoadFromMemory(Data(grey), int(grey.size())));
    EXPECT_EQ(image.ChooseThreshold(), 1);
    EXPECT_EQ(image.GetKitImage()->GetBpp(), 1);
    // With alpha, the optimal threshold of a picture that is not 8-bit grey is -1
    // (acts as 255).
    const std::string alpha = image_fixtures::Png(2, 1, [](int, int) { return Rgba{255, 255, 255, 255}; }, true);
    ASSERT_TRUE(image.LoadFromMemory(Data(alpha), int(alpha.size())));
    EXPECT_EQ(image.ChooseThreshold(), -1);
    CKQTImage none;
    EXPECT_EQ(none.ChooseThreshold(), 0);
}

TEST(TextImage, RendersBlackTextOnWhite) {
    CTextImage text("Hi", "Arial", 12, false, false, false);
    EXPECT_EQ(text.GetPixelHeight(), 16);
    auto untrimmed = text.CreateBitmap();
    ASSERT_TRUE(untrimmed);
    EXPECT_EQ(std::string(text.GetMatchedFamily().c_str()), "Liberation Sans");
    auto trimmed = CTextImage("Hi", "Arial", 12, false, false, false).CreateTrimmedBitmap();
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(untrimmed->GetHeight(), trimmed->GetHeight() + 16);
    EXPECT_LE(trimmed->GetWidth(), untrimmed->GetWidth() + 2);
    // The last inked column is two from the right edge.
    auto inked = [&](int x) {
        for (int y = 0; y < trimmed->GetHeight(); ++y)
            if (trimmed->GetPixelColor(x, y).r != 255) return true;
        return false;
    };
    EXPECT_TRUE(inked(trimmed->GetWidth() - 2));
    EXPECT_FALSE(inked(trimmed->GetWidth() - 1));
    int dark = 0;
    for (int y = 0; y < trimmed->GetHeight(); ++y)
        for (int x = 0; x < trimmed->GetWidth(); ++x) dark += trimmed->GetPixelColor(x, y).r < 128;
    EXPECT_GT(dark, 20);

    // Italic adds the height to the untrimmed width; bold inks more.
    auto italic = CTextImage("Hi", "Arial", 12, true, false, false).CreateBitmap();
    ASSERT_TRUE(italic);
    EXPECT_EQ(italic->GetWidth(), untrimmed->GetWidth() + untrimmed->GetHeight() - 16);
    auto bold = CTextImage("Hi", "Arial", 12, false, true, false).CreateTrimmedBitmap();
    ASSERT_TRUE(bold);
    int boldDark = 0;
    for (int y = 0; y < bold->GetHeight(); ++y)
        for (int x = 0; x < bold->GetWidth(); ++x) boldDark += bold->GetPixelColor(x, y).r < 128;
    EXPECT_GT(boldDark, dark);
}

TEST(TextImage, FallbackFaceAndRefusals) {
    CTextImage unknown("Hi", "No Such Face 123", 10, false, false, false);
    ASSERT_TRUE(unknown.CreateBitmap());
    EXPECT_EQ(std::string(unknown.GetMatchedFamily().c_str()), CTextImage::kFallbackFace);
    EXPECT_FALSE(CTextImage("", "Arial", 10, false, false, false).CreateBitmap());
    EXPECT_FALSE(CTextImage("Hi", "Arial", 0, false, false, false).CreateBitmap());
    EXPECT_FALSE(CTextImage("Hi", "Arial", 100000, false, false, false).CreateBitmap());
    CKQTImage image;
    EXPECT_TRUE(image.LoadFromText("Label", "Courier New", 20, false, false, true, false));
    EXPECT_GT(image.GetWidth(), 10);
    EXPECT_FALSE(image.LoadFromText("", "Arial", 20, false, false, false, true));
}

}  // namespace
