// Loading and preparing images: the kit's formats from real file bytes, the
// refusals (other formats, oversized pictures and inputs, files that are not
// regular), file names relative to the program folder, the preparation steps, the
// pixel rule with transparency and the packing of rows into bits.

#include "printing/imaging/CKQTImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <bitset>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

// PackBits: runs of a repeated byte as 1 - n and the byte, other bytes as n - 1 and
// up to 128 literals.
std::string PackBits(const std::string& row) {
    std::string out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out += char(1 - int(run));
            out += row[i];
            i += run;
            continue;
        }
        size_t n = 1;
        while (i + n < row.size() && n < 128 && !(i + n + 1 < row.size() && row[i + n] == row[i + n + 1])) ++n;
        out += char(n - 1);
        out += row.substr(i, n);
        i += n;
    }
    return out;
}

void PutBig(std::string& s, unsigned v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}

// A Photoshop file (the library has no Photoshop writer): the header, the palette of
// an indexed picture, one image resource, a layer section the reader must skip, then
// the merged picture's planes (each h rows of rowBytes), raw or PackBits.
std::string Psd(int mode, int depth, int w, int h, const std::vector<std::string>& planes, bool rle,
                const std::string& palette = "") {
    std::string f = "8BPS";
    PutBig(f, 1, 2);
    f += std::string(6, '\0');
    PutBig(f, unsigned(planes.size()), 2);
    PutBig(f, unsigned(h), 4);
    PutBig(f, unsigned(w), 4);
    PutBig(f, unsigned(depth), 2);
    PutBig(f, unsigned(mode), 2);
    PutBig(f, unsigned(palette.size()), 4);
    f += palette;
    const std::string resource = std::string("8BIM\x04\x0C\0\0\0\0\0\x04", 12) + "abcd";
    PutBig(f, unsigned(resource.size()), 4);
    f += resource;
    PutBig(f, 8, 4);
    f += std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    PutBig(f, rle ? 1 : 0, 2);
    const size_t rowBytes = planes.empty() ? 0 : planes[0].size() / size_t(h);
    std::string counts, data;
    for (const std::string& plane : planes) {
        for (int y = 0; y < h; ++y) {
            const std::string row = plane.substr(size_t(y) * rowBytes, rowBytes);
            const std::string packed = rle ? PackBits(row) : row;
            PutBig(counts, unsigned(packed.size()), 2);
            data += packed;
        }
    }
    return f + (rle ? counts : "") + data;
}

// One plane of 8 or 16-bit samples from a function of (x, y).
std::string Plane(int w, int h, int depth, const std::function<int(int, int)>& f) {
    std::string p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) PutBig(p, unsigned(f(x, y)) * (depth == 16 ? 257 : 1), depth / 8);
    return p;
}

std::string PsdOf(Rgba (*f)(int, int)) {
    std::vector<std::string> planes;
    for (int c = 0; c < 3; ++c)
        planes.push_back(Plane(6, 4, 8, [&](int x, int y) {
            const Rgba p = f(x, y);
            return c == 0 ? p.r : (c == 1 ? p.g : p.b);
        }));
    return Psd(3, 8, 6, 4, planes, false);
}

// The checksum of a placeable metafile's header: its first ten words xor-ed.
void SealPlaceable(std::string& file) {
    unsigned sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= unsigned(BYTE(file[i])) | unsigned(BYTE(file[i + 1])) << 8;
    file[20] = char(sum & 0xFF);
    file[21] = char(sum >> 8);
}

// A placeable Windows metafile (the library has no metafile writer) of w x h pixels
// at the library's 72 dots per inch, 100 units to a pixel: a white rectangle over
// the whole picture, then a rectangle in each pixel that is not white. The library
// takes a shape's corners as pixel centres and fills every pixel they span, edges
// included, so a pixel's rectangle reaches one unit past its top left corner only.
std::string Wmf(int w, int h, Rgba (*f)(int, int)) {
    constexpr int kUnits = 100;
    std::string body;
    auto record = [&](unsigned function, std::initializer_list<int> params) {
        Put32(body, unsigned(3 + params.size()));
        Put16(body, function);
        for (int p : params) Put16(body, unsigned(p) & 0xFFFF);
    };
    int objects = 0;
    auto fill = [&](Rgba p, int left, int top, int right, int bottom) {
        record(0x02FC, {0, p.r | (p.g << 8), p.b, 0});  // CreateBrushIndirect, solid
        record(0x012D, {objects++});                     // SelectObject
        record(0x041B, {bottom, right, top, left});      // Rectangle
    };
    record(0x0103, {8});                       // SetMapMode anisotropic
    record(0x020B, {0, 0});                    // SetWindowOrg
    record(0x020C, {h * kUnits, w * kUnits});  // SetWindowExt
    record(0x02FA, {5, 0, 0, 0, 0});           // CreatePenIndirect: no outline
    record(0x012D, {objects++});
    fill(Grey(255), 0, 0, w * kUnits, h * kUnits);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba p = f(x, y);
            if (p.r != 255 || p.g != 255 || p.b != 255) fill(p, x * kUnits, y * kUnits, x * kUnits + 1, y * kUnits + 1);
        }
    }
    record(0x0000, {});  // end of file
    std::string header;
    Put16(header, 1);
    Put16(header, 9);
    Put16(header, 0x0300);
    Put32(header, unsigned(18 + body.size()) / 2);
    Put16(header, unsigned(objects));
    Put32(header, 8);
    Put16(header, 0);
    std::string placeable;
    Put32(placeable, 0x9AC6CDD7);
    Put16(placeable, 0);
    for (int v : {0, 0, w * kUnits, h * kUnits}) Put16(placeable, unsigned(v));
    Put16(placeable, 72 * kUnits);  // units per inch
    Put32(placeable, 0);
    Put16(placeable, 0);
    std::string file = placeable + header + body;
    SealPlaceable(file);
    return file;
}

TEST(ImageDecoder, EveryKitFormatGivesThePixels) {
    struct Case {
        const char* format;
        const char* detected;
        bool lossy;  // also a rendering, whose edges are smoothed
    };
    const Case cases[] = {
        {"PNG", "PNG", false},  {"BMP", "BMP", false}, {"GIF", "GIF", false}, {"TIFF", "TIFF", false},
        {"TGA", "", false},  // no signature: found by trying
        {"PCX", "PCX", false},  {"PSD", "PSD", false}, {"JPEG", "JPEG", true},
        {"ICO", "ICO", false},  {"MNG", "MNG", false}, {"JNG", "JNG", true},
        {"WMF", "WMF", true},
    };
    for (const Case& c : cases) {
        const std::string format = c.format;
        const std::string file =
            format == "ICO"   ? Icon(6, 4, Pattern)
            : format == "PSD" ? PsdOf(Pattern)
            : format == "WMF" ? Wmf(6, 4, Pattern)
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

// Photoshop's merged picture in each colour mode and depth the reader takes, raw and
// PackBits, with the channels after the colour ones as transparency or skipped.
TEST(ImageDecoder, PhotoshopMergedPicture) {
    auto grey = [](int x, int y) { return int(Pattern(x, y).g); };
    auto noInk = [](int, int) { return 255; };  // stored as 255 - ink
    auto clearLeft = [](int x, int) { return x == 0 ? 0 : 255; };
    auto selection = [](int x, int y) { return (x + y) % 2 ? 0 : 255; };  // a saved selection, not shown
    // Indexed: entry 7 black, 8 the grey, 9 white.
    std::string palette(768, '\0');
    for (int c = 0; c < 3; ++c) {
        palette[size_t(c) * 256 + 8] = char(128);
        palette[size_t(c) * 256 + 9] = char(255);
    }
    const std::string index =
        Plane(6, 4, 8, [&](int x, int y) { return grey(x, y) == 0 ? 7 : (grey(x, y) == 128 ? 8 : 9); });
    // Bitmap: a set bit is black; the grey pixel is left white.
    std::string bits;
    for (int y = 0; y < 4; ++y) bits += char(0xE0);
    struct Case {
        const char* what;
        int mode, depth;
        std::vector<std::string> planes;
        std::string palette;
        bool alpha;
        int greyAt53;
    };
    const Case cases[] = {
        {"RGB", 3, 8, {Plane(6, 4, 8, grey), Plane(6, 4, 8, grey), Plane(6, 4, 8, grey)}, "", false, 128},
        {"RGB with alpha and a selection",
         3,
         8,
         {Plane(6, 4, 8, grey), Plane(6, 4, 8, grey), Plane(6, 4, 8, grey), Plane(6, 4, 8, clearLeft),
          Plane(6, 4, 8, selection)},
         "",
         true,
         128},
        {"grey 16 bits", 1, 16, {Plane(6, 4, 16, grey)}, "", false, 128},
        {"duotone as grey with alpha", 8, 8, {Plane(6, 4, 8, grey), Plane(6, 4, 8, clearLeft)}, "", true, 128},
        {"CMYK, no ink but black",
         4,
         8,
         {Plane(6, 4, 8, noInk), Plane(6, 4, 8, noInk), Plane(6, 4, 8, noInk), Plane(6, 4, 8, grey)},
         "",
         false,
         128},
        {"indexed", 2, 8, {index}, palette, false, 128},
        {"bitmap", 0, 1, {bits}, "", false, 255},
    };
    for (const Case& c : cases) {
        for (bool rle : {false, true}) {
            const std::string file = Psd(c.mode, c.depth, 6, 4, c.planes, rle, c.palette);
            EXPECT_EQ(CImageDecoder::DetectFormat(file.data(), file.size()), "PSD") << c.what;
            CKitImage img;
            std::string error;
            ASSERT_TRUE(CImageDecoder::Decode(file.data(), file.size(), img, &error)) << c.what << ": " << error;
            ASSERT_EQ(img.GetWidth(), 6) << c.what;
            ASSERT_EQ(img.GetHeight(), 4) << c.what;
            EXPECT_EQ(img.HasAlpha(), c.alpha) << c.what;
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 6; ++x) {
                    const KitColor p = img.GetPixelColor(x, y);
                    const int want = x == 5 && y == 3 ? c.greyAt53 : Pattern(x, y).g;
                    EXPECT_EQ(p.r, want) << c.what << (rle ? " PackBits " : " raw ") << x << "," << y;
                    EXPECT_EQ(p.b, want) << c.what << (rle ? " PackBits " : " raw ") << x << "," << y;
                    if (c.alpha) {
                        EXPECT_EQ(p.a, x == 0 ? 0 : 255) << c.what << " " << x << "," << y;
                    }
                }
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
        {"Photoshop above 32 megapixels",
         [] {
             // 6000 x 6000 grey, every row the same PackBits of zeros: within the input
             // limit, so only the pixel limit refuses it.
             const std::string row = PackBits(std::string(6000, '\0'));
             std::string f = Psd(1, 8, 6000, 1, {std::string(6000, '\0')}, true);
             f.resize(f.size() - 2 - row.size());
             f.replace(14, 4, std::string("\x00\x00\x17\x70", 4));
             for (int y = 0; y < 6000; ++y) PutBig(f, unsigned(row.size()), 2);
             for (int y = 0; y < 6000; ++y) f += row;
             return f;
         }()},
        {"Photoshop cut off", PsdOf(Pattern).substr(0, PsdOf(Pattern).size() - 1)},
        {"Photoshop PackBits past the end",
         [] {
             const std::string f = Psd(1, 8, 6, 4, {Plane(6, 4, 8, [](int, int) { return 0; })}, true);
             return f.substr(0, f.size() - 1);
         }()},
        {"Photoshop PackBits row overrun",
         [] {
             std::string f = Psd(1, 8, 2, 1, {std::string(2, '\0')}, true);
             f.replace(f.size() - 2, 2, std::string("\xFD\x00", 2));  // 4 zeros into a row of 2
             return f;
         }()},
        {"Photoshop Lab colour", Psd(9, 8, 6, 4, std::vector<std::string>(3, std::string(24, '\0')), false)},
        {"Photoshop indexed without palette", Psd(2, 8, 6, 4, {std::string(24, '\0')}, false)},
        {"metafile above 32 megapixels", [] {
             std::string f = Wmf(1, 1, [](int, int) { return Grey(0); });
             // Bounds of 8000 x 8000 pixels at 72 units per inch.
             f.replace(10, 4, std::string("\x40\x1F\x40\x1F", 4));
             f.replace(14, 2, std::string("\x48\x00", 2));
             SealPlaceable(f);
             return f;
         }()},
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

// The JPEG decoder gives a full picture, grey where data is missing, for a file that
// ends early or whose scan is damaged, and says so only as a warning.
TEST(ImageDecoder, DamagedJpegIsRefused) {
    const std::string photo = image_fixtures::Photo(445, 570);
    const size_t scan = photo.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    ASSERT_LT(scan + 100, size_t(700));
    CKitImage whole;
    std::string error;
    ASSERT_TRUE(CImageDecoder::Decode(photo.data(), photo.size(), whole, &error)) << error;
    EXPECT_EQ(whole.GetWidth(), 445);
    EXPECT_EQ(whole.GetHeight(), 570);
    // A restart marker where the file has none: the scan data before it ends early.
    std::string marked = photo;
    marked.insert(photo.size() / 2, "\xFF\xD0");
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"cut after its header", photo.substr(0, 700), "Premature end of JPEG file"},
        {"cut in the middle of the scan", photo.substr(0, photo.size() / 2), "Premature end of JPEG file"},
        {"without its end marker", photo.substr(0, photo.size() - 2), "Premature end of JPEG file"},
        {"stray marker in the scan", marked, "Corrupt JPEG data"},
    };
    for (const Case& c : cases) {
        CKitImage img;
        std::string why;
        EXPECT_FALSE(CImageDecoder::Decode(c.bytes.data(), c.bytes.size(), img, &why)) << c.what;
        EXPECT_FALSE(img.IsValid()) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        CKQTImage loaded;
        EXPECT_FALSE(loaded.LoadFromMemory(Data(c.bytes), int(c.bytes.size()))) << c.what;
        EXPECT_EQ(loaded.GetWidth(), 0) << c.what;
    }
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

// The sample receipt prints the logo shipped beside the program.
TEST(KQTImage, ShippedLogoDecodesAndBinarises) {
    CKQTImage image;
    ASSERT_TRUE(image.Load(VOREL_SHIPPED_LOGO, true)) << image.GetLoadError();
    EXPECT_EQ(image.GetWidth(), 288);
    EXPECT_EQ(image.GetHeight(), 72);
    ASSERT_TRUE(image.Dither(100, CKQTImage::kKeepWidth, -1, -1, 0));
    const int threshold = image.ChooseThreshold();
    std::vector<BYTE> raster(size_t(image.GetBytesPerRow()) * size_t(image.GetHeight()), 0);
    image.GetMonoRows(0, image.GetHeight(), threshold, raster.data());
    size_t dots = 0;
    for (BYTE b : raster) dots += std::bitset<8>(b).count();
    EXPECT_GT(dots, 0u) << "an empty raster";
    EXPECT_LT(dots, raster.size() * 8) << "an all-black raster";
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

// A long text makes a wide picture: it is held to the decoder's side and pixel limits
// before any picture is made, and the load then fails as a failed image does.
TEST(TextImage, LongTextHeldToTheImageLimits) {
    auto zeros = [](int n) { return XStringA(std::string(size_t(n), '0').c_str()); };
    auto hundred = CTextImage(zeros(100), "Arial", 12, false, false, false).CreateBitmap();
    ASSERT_TRUE(hundred);
    // Digits have one advance: this many are a little under the side limit.
    const int inside = int(CImageDecoder::kMaxSide - 300) / hundred->GetWidth() * 100;
    struct Case {
        const char* what;
        int count, points;
        bool made;
    };
    const Case cases[] = {
        {"just inside the side limit", inside, 12, true},
        {"far over the side limit", 20 * inside, 12, false},
        {"over the pixel limit, inside the side limit", 20, 1500, false},
    };
    for (const Case& c : cases) {
        for (bool untrimmed : {true, false}) {
            CKQTImage image;
            EXPECT_EQ(image.LoadFromText(zeros(c.count), "Arial", c.points, false, false, false, untrimmed), c.made)
                << c.what << (untrimmed ? ", untrimmed" : ", trimmed");
            if (c.made) {
                EXPECT_GT(image.GetWidth(), int(CImageDecoder::kMaxSide) * 9 / 10) << c.what;
                EXPECT_LE(image.GetWidth(), int(CImageDecoder::kMaxSide)) << c.what;
                EXPECT_TRUE(image.GetLoadError().empty()) << c.what;
            } else {
                EXPECT_FALSE(image.IsValid()) << c.what;
                EXPECT_NE(image.GetLoadError().find("outside the image limits"), std::string::npos)
                    << c.what << ": " << image.GetLoadError();
            }
        }
    }
}

}  // namespace
