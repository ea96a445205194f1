#pragma once
// The image kit's picture: a width x height grid of pixels at one of three depths
// (1 bit, 8 bits with a palette, 24 bits RGB), optionally with an alpha plane. Rows
// are kept top row first, so the coordinates that callers use are those of the
// printed picture (y = 0 is the first row that is printed).
//
// The pixel operations the printing side needs are written here (decoding is
// CImageDecoder's): brightness, rotation, nearest and bilinear resampling, the
// eight dither methods, bit-depth reduction, grey-scale conversion, cropping,
// thresholding against a map, OptimalThreshold and AdaptiveThreshold. One object per
// operation; nothing here is shared between threads.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct KitRect {  // columns left..right-1, rows bottom..top-1
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
};

struct KitColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
};

class CKitImage {
public:
    static constexpr int kColorTypeAlpha = 4;

    CKitImage() = default;

    // A fresh image of that size and depth (1, 8 or 24), pixels 0 (black for 24 bits,
    // index 0 otherwise); 1 bit gets the palette black, white; 8 bits a grey ramp.
    // False (and an empty image) for a zero or negative size or another depth.
    bool Create(int width, int height, int bpp);
    // Takes over an RGBA or RGB buffer of width * height pixels (rows top first).
    bool CreateFromRgba(int width, int height, const std::uint8_t* rgba, bool withAlpha);
    bool CreateFromRgb(int width, int height, const std::uint8_t* rgb);
    void Destroy();

    bool IsValid() const { return m_width > 0 && m_height > 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBpp() const { return m_bpp; }
    bool HasAlpha() const { return !m_alpha.empty(); }
    // 4 when the image has an alpha channel; 1 for palette images, 2 for RGB.
    int GetColorType() const;
    const std::string& GetLastError() const { return m_lastError; }

    // Colour of a pixel, alpha included (255 without an alpha plane). Outside the
    // image: white and fully transparent, so nothing outside ever prints.
    KitColor GetPixelColor(long x, long y) const;
    // Palette index (1 and 8 bits); 0 outside the image or for 24 bits.
    std::uint8_t GetPixelIndex(long x, long y) const;
    void SetPixelIndex(long x, long y, std::uint8_t index);
    void SetPaletteColor(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    KitColor GetPaletteColor(int index) const;
    // Raw row access: one byte per pixel (index) for 1 and 8 bits, three (R, G, B)
    // for 24 bits.
    std::uint8_t* GetRow(int y);
    const std::uint8_t* GetRow(int y) const;
    const std::uint8_t* GetAlphaRow(int y) const { return m_alpha.empty() ? nullptr : &m_alpha[size_t(y) * m_width]; }

    // Every channel value c becomes c + brightness clamped to 0-255 (the palette for
    // palette images); alpha is kept.
    void Light(int brightness);
    void RotateLeft();    // 90 degrees counter-clockwise as printed
    void RotateRight();   // 90 degrees clockwise
    void Rotate180();
    // New size with mode 1 (nearest pixel) or 0 (bilinear; palette images are
    // resampled on their grey values and become 8-bit grey). False on a bad size.
    bool Resample(int newWidth, int newHeight, int mode);
    // Dithers to one bit per pixel (palette black, white) by method 0-7 on the pixels'
    // luminance; the alpha plane is kept.
    bool Dither(int method);
    // Bit-depth reduction without error diffusion: 1 bit (luminance of 128 or more is
    // white) or 8 bits (grey palette). Alpha is kept.
    bool DecreaseBpp(int bpp);
    // 8-bit grey image of the luminance (306 R + 601 G + 117 B) / 1024; alpha dropped.
    bool GrayScale();
    bool IsGrayScale() const;
    // Keeps columns 0..width-1 and rows 0..height-1.
    bool Crop(int width, int height);
    // Every pixel above the map's value at the same place becomes white (index 1),
    // every other black (index 0); the image becomes 1 bit. The map is an 8-bit grey
    // image of the same size.
    bool Threshold2(const CKitImage& map);

    // Threshold of an 8-bit grey image: 0-255, -1 on failure (the last error says why).
    int OptimalThreshold(long method, const KitRect* box, const CKitImage* contrastMask);
    // Binarises the image with a map of local thresholds; false when it cannot.
    bool AdaptiveThreshold(long method, long boxSize, const CKitImage* contrastMask, long offset, float balance);

    static std::uint8_t Luminance(int r, int g, int b) {
        return std::uint8_t((306 * r + 601 * g + 117 * b) >> 10);
    }

private:
    std::uint8_t GreyAt(size_t i) const;  // luminance of pixel i
    void GreyPlane(std::uint8_t* out) const;  // luminance of every pixel
    void SetGreyPalette();

    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    std::vector<std::uint8_t> m_pixels;  // indexes (1, 8 bits) or RGB triples (24 bits)
    std::vector<std::uint8_t> m_alpha;   // empty when the image has no alpha channel
    std::array<KitColor, 256> m_palette{};
    std::string m_lastError;
};
