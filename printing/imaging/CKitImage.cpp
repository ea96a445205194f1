// Pixel operations of the image kit. Everything works on whole rows of one image
// object; integer arithmetic where the printed result depends on it (dithering,
// brightness), doubles where the thresholds are defined on real numbers.

#include "printing/imaging/CKitImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Clamps to the byte range so that, in Light, 250 + 10 gives 255 and 5 - 10 gives 0 instead of
// wrapping round.
std::uint8_t Clamp255(int v) { return std::uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// 4x4 Bayer matrix, shared read-only by both ordered methods.
constexpr int kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// One neighbour of an error kernel: dx columns to the right (negative is left), dy rows down from
// the current pixel, and its share of the error in units of the kernel's divisor.
struct DiffusionTap {
    int dx;
    int dy;
    int weight;
};

// Each table's weights add up to its Kernel divisor (7 + 3 + 5 + 1 = 16 here), so only truncation
// keeps any error back. Taps with dy = 0 all have dx > 0, so no error reaches a pixel that has
// already been decided.
constexpr DiffusionTap kFloyd[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
constexpr DiffusionTap kBurkes[] = {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}};
constexpr DiffusionTap kStucki[] = {{1, 0, 8},  {2, 0, 4},  {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4},
                                    {2, 1, 2},  {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4},  {1, 2, 2}, {2, 2, 1}};
constexpr DiffusionTap kJarvis[] = {{1, 0, 7},  {2, 0, 5},  {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5},
                                    {2, 1, 3},  {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5},  {1, 2, 3}, {2, 2, 1}};
constexpr DiffusionTap kSierra[] = {{1, 0, 5},  {2, 0, 3},  {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5},
                                    {1, 1, 4},  {2, 1, 2},  {-1, 2, 2}, {0, 2, 3},  {1, 2, 2}};
// Stevenson's taps reach three columns to either side and three rows down, which is what fixes the
// three guard columns and the four-row ring in Diffuse.
constexpr DiffusionTap kStevenson[] = {{2, 0, 32},  {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30}, {3, 1, 16}, {-2, 2, 12},
                                       {0, 2, 26},  {2, 2, 12},  {-3, 3, 5},  {-1, 3, 12}, {1, 3, 12}, {3, 3, 5}};

// Maps a Dither method number to its tap table and divisor at compile time. There is no Kernel<1>
// or Kernel<7> because those two methods are ordered dithering.
template <int Method>
struct Kernel;
template <> struct Kernel<0> { static constexpr const auto& taps = kFloyd; static constexpr int divisor = 16; };
template <> struct Kernel<2> { static constexpr const auto& taps = kBurkes; static constexpr int divisor = 32; };
template <> struct Kernel<3> { static constexpr const auto& taps = kStucki; static constexpr int divisor = 42; };
template <> struct Kernel<4> { static constexpr const auto& taps = kJarvis; static constexpr int divisor = 48; };
template <> struct Kernel<5> { static constexpr const auto& taps = kSierra; static constexpr int divisor = 32; };
template <> struct Kernel<6> { static constexpr const auto& taps = kStevenson; static constexpr int divisor = 200; };

// Error diffusion of a grey plane into 0 (black) / 1 (white): level 255 when the value
// plus the error carried to it is 128 or more; the error (value - level) goes to
// the kernel's neighbours times weight / divisor, truncated toward zero. Three rows
// of error ahead of the current one cover every kernel: a ring of four rows with
// three guard columns on each side, so no tap needs a bounds test.
template <int Method>
void Diffuse(const std::uint8_t* grey, std::uint8_t* out, int w, int h) {
    using K = Kernel<Method>;
    constexpr int kGuard = 3;
    const int stride = w + 2 * kGuard;
    // Four error rows of stride ints, all zero at the start; the row for image line y lives in
    // slot y & 3.
    std::vector<int> err(size_t(stride) * 4, 0);
    for (int y = 0; y < h; ++y) {
        int* rows[4];
        // rows[r] points at column 0 of the error row r lines below y, so rows[t.dy] finds a tap's
        // row directly; at y = 5 the slots are 1, 2, 3 and 0.
        for (int r = 0; r < 4; ++r) rows[r] = &err[size_t((y + r) & 3) * stride + kGuard];
        int* cur = rows[0];
        const std::uint8_t* g = grey + size_t(y) * w;
        std::uint8_t* o = out + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            // Carried error can push v outside 0-255; both the comparison and the error use the
            // unclamped value.
            const int v = g[x] + cur[x];
            const int level = v >= 128 ? 255 : 0;
            o[x] = level ? 1 : 0;
            // Example: grey 100 with no carried error prints black and e = 100; kFloyd then adds
            // 100 * 7 / 16 = 43 to the right neighbour and 100 * 1 / 16 = 6 down-right.
            const int e = v - level;
            // A zero error adds nothing to any tap, so skipping it only saves time, for example on
            // runs of pure black or white.
            if (e == 0) continue;
            // Multiplying before dividing truncates each share toward zero on its own: e = -37
            // with weight 7 over 16 gives -16, so the shares together can add up to less than e.
            for (const DiffusionTap& t : K::taps) rows[t.dy][x + t.dx] += e * t.weight / K::divisor;
        }
        // This row's slot becomes the one three rows ahead; guard columns are
        // never read as pixels.
        std::fill(cur - kGuard, cur - kGuard + stride, 0);
    }
}

}  // namespace

// Destroy runs first, so a failed call leaves an empty image rather than the old one. For 24 bits
// the palette is left as it was.
bool CKitImage::Create(int width, int height, int bpp) {
    Destroy();
    if (width <= 0 || height <= 0 || (bpp != 1 && bpp != 8 && bpp != 24)) return false;
    const size_t n = size_t(width) * size_t(height);
    // One byte per pixel for 1 and 8 bits (a 1-bit pixel is not packed), three bytes for 24 bits.
    m_pixels.assign(bpp == 24 ? n * 3 : n, 0);
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    if (bpp == 1) {
        m_palette[0] = {0, 0, 0, 255};
        m_palette[1] = {255, 255, 255, 255};
    } else if (bpp == 8) {
        SetGreyPalette();
    }
    return true;
}

// Always reads four bytes per pixel; the fourth goes into the alpha plane only when withAlpha is
// set, otherwise it is dropped and the image has no alpha.
bool CKitImage::CreateFromRgba(int width, int height, const std::uint8_t* rgba, bool withAlpha) {
    if (!Create(width, height, 24)) return false;
    const size_t n = size_t(width) * size_t(height);
    // Create's Destroy has already emptied m_alpha, so this gives a new plane that the loop fills.
    if (withAlpha) m_alpha.resize(n);
    for (size_t i = 0; i < n; ++i) {
        m_pixels[i * 3] = rgba[i * 4];
        m_pixels[i * 3 + 1] = rgba[i * 4 + 1];
        m_pixels[i * 3 + 2] = rgba[i * 4 + 2];
        if (withAlpha) m_alpha[i] = rgba[i * 4 + 3];
    }
    return true;
}

bool CKitImage::CreateFromRgb(int width, int height, const std::uint8_t* rgb) {
    if (!Create(width, height, 24)) return false;
    // Copies exactly width * height * 3 bytes, the size Create gave m_pixels; rgb must hold at
    // least that many.
    std::memcpy(m_pixels.data(), rgb, m_pixels.size());
    return true;
}

// Width, height and depth become 0, so IsValid is false afterwards; the palette and the last error
// message are kept.
void CKitImage::Destroy() {
    std::fill(m_pixels.begin(), m_pixels.end(), 0);  // the pixels are print data
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_width = m_height = m_bpp = 0;
}

void CKitImage::SetGreyPalette() {
    for (int i = 0; i < 256; ++i) m_palette[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255};
}

// Alpha takes precedence, so an RGB image with an alpha plane reports 4, not 2.
int CKitImage::GetColorType() const {
    if (HasAlpha()) return kColorTypeAlpha;
    return m_bpp == 24 ? 2 : 1;
}

// i counts pixels, so for 24 bits the bytes are at 3i to 3i + 2. For palette images the palette
// entry's own alpha is replaced by the alpha plane, or by 255 when there is none.
KitColor CKitImage::GetPixelColor(long x, long y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return {255, 255, 255, 0};
    const size_t i = size_t(y) * m_width + size_t(x);
    KitColor c;
    if (m_bpp == 24) {
        c.r = m_pixels[i * 3];
        c.g = m_pixels[i * 3 + 1];
        c.b = m_pixels[i * 3 + 2];
    } else {
        c = m_palette[m_pixels[i]];
    }
    c.a = m_alpha.empty() ? 255 : m_alpha[i];
    return c;
}

std::uint8_t CKitImage::GetPixelIndex(long x, long y) const {
    // A 24-bit image has no indexes, so it answers 0, the same as a position outside the image.
    if (m_bpp == 24 || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    return m_pixels[size_t(y) * m_width + size_t(x)];
}

void CKitImage::SetPixelIndex(long x, long y, std::uint8_t index) {
    if (m_bpp == 24 || x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    // Only the lowest bit is stored for 1 bit: index 2 becomes 0 and 3 becomes 1. An 8-bit image
    // takes any index, since the palette has 256 entries.
    if (m_bpp == 1) index &= 1;
    m_pixels[size_t(y) * m_width + size_t(x)] = index;
}

void CKitImage::SetPaletteColor(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // An index outside 0-255 is ignored; the entry's alpha is always set to 255.
    if (index >= 0 && index < 256) m_palette[index] = {r, g, b, 255};
}

KitColor CKitImage::GetPaletteColor(int index) const {
    // An index out of range gives KitColor{}, which is opaque black.
    return index >= 0 && index < 256 ? m_palette[index] : KitColor{};
}

// y is not checked; row y starts y * width * bytes-per-pixel bytes in, so row 2 of a 10-pixel-wide
// 24-bit image starts at byte 60.
std::uint8_t* CKitImage::GetRow(int y) {
    return &m_pixels[size_t(y) * m_width * (m_bpp == 24 ? 3 : 1)];
}

const std::uint8_t* CKitImage::GetRow(int y) const {
    return &m_pixels[size_t(y) * m_width * (m_bpp == 24 ? 3 : 1)];
}

// i is a pixel number, not a byte offset.
std::uint8_t CKitImage::GreyAt(size_t i) const {
    if (m_bpp == 24) return Luminance(m_pixels[i * 3], m_pixels[i * 3 + 1], m_pixels[i * 3 + 2]);
    const KitColor& c = m_palette[m_pixels[i]];
    return Luminance(c.r, c.g, c.b);
}

// out must hold width * height bytes. For palette images each of the 256 entries' luminance is
// worked out once and then looked up per pixel. On a grey ramp entry v gives v back, because 306 +
// 601 + 117 = 1024.
void CKitImage::GreyPlane(std::uint8_t* out) const {
    const size_t n = size_t(m_width) * m_height;
    if (m_bpp == 24) {
        const std::uint8_t* p = m_pixels.data();
        for (size_t i = 0; i < n; ++i, p += 3) out[i] = Luminance(p[0], p[1], p[2]);
        return;
    }
    std::uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = Luminance(m_palette[i].r, m_palette[i].g, m_palette[i].b);
    for (size_t i = 0; i < n; ++i) out[i] = table[m_pixels[i]];
}

// A 24-bit image maps every byte of m_pixels. Palette images change only their 256 palette entries
// and keep their indexes, so with brightness 40 a 1-bit image's black becomes (40, 40, 40) and its
// white stays 255.
void CKitImage::Light(int brightness) {
    if (!IsValid()) return;
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = Clamp255(v + brightness);
    if (m_bpp == 24) {
        for (auto& v : m_pixels) v = table[v];
    } else {
        for (auto& c : m_palette) c = {table[c.r], table[c.g], table[c.b], c.a};
    }
}

namespace {

// Moves every pixel of a width x height grid to its place in the rotated grid; src
// maps a target position to its source position.
template <typename Source>
std::vector<std::uint8_t> Remap(const std::vector<std::uint8_t>& plane, int srcWidth, int channels, int newWidth,
                                int newHeight, Source src) {
    // out has the plane's size because a rotation keeps the pixel count; each pixel copies
    // channels bytes.
    std::vector<std::uint8_t> out(plane.size());
    for (int ny = 0; ny < newHeight; ++ny) {
        for (int nx = 0; nx < newWidth; ++nx) {
            long sx, sy;
            // src must return a position inside the old grid; it is not checked here.
            src(nx, ny, sx, sy);
            const std::uint8_t* s = &plane[(size_t(sy) * srcWidth + size_t(sx)) * channels];
            std::uint8_t* d = &out[(size_t(ny) * newWidth + size_t(nx)) * channels];
            for (int c = 0; c < channels; ++c) d[c] = s[c];
        }
    }
    return out;
}

}  // namespace

void CKitImage::RotateLeft() {
    if (!IsValid()) return;
    const int w = m_width, h = m_height, ch = m_bpp == 24 ? 3 : 1;
    // Target column nx comes from source row nx and target row ny from source column w - 1 - ny:
    // in a 4 x 2 image the new top-left pixel is the old top-right (3, 0).
    auto src = [w](long nx, long ny, long& sx, long& sy) { sx = w - 1 - ny; sy = nx; };
    // The new grid is h wide and w high while srcWidth stays w for reading the old layout; the
    // stored sizes are swapped only after both planes are remapped.
    m_pixels = Remap(m_pixels, w, ch, h, w, src);
    if (!m_alpha.empty()) m_alpha = Remap(m_alpha, w, 1, h, w, src);
    std::swap(m_width, m_height);
}

void CKitImage::RotateRight() {
    if (!IsValid()) return;
    const int w = m_width, h = m_height, ch = m_bpp == 24 ? 3 : 1;
    // Target (0, 0) takes the old bottom-left (0, h - 1); in a 4 x 2 image target (1, 3) takes the
    // old top-right (3, 0).
    auto src = [h](long nx, long ny, long& sx, long& sy) { sx = ny; sy = h - 1 - nx; };
    m_pixels = Remap(m_pixels, w, ch, h, w, src);
    if (!m_alpha.empty()) m_alpha = Remap(m_alpha, w, 1, h, w, src);
    std::swap(m_width, m_height);
}

void CKitImage::Rotate180() {
    if (!IsValid()) return;
    const int w = m_width, h = m_height, ch = m_bpp == 24 ? 3 : 1;
    // Mirrors both coordinates, so the width and height stay the same.
    auto src = [w, h](long nx, long ny, long& sx, long& sy) { sx = w - 1 - nx; sy = h - 1 - ny; };
    m_pixels = Remap(m_pixels, w, ch, w, h, src);
    if (!m_alpha.empty()) m_alpha = Remap(m_alpha, w, 1, w, h, src);
}

bool CKitImage::Resample(int newWidth, int newHeight, int mode) {
    if (!IsValid() || newWidth <= 0 || newHeight <= 0) return false;
    // The same size returns true at once, so a palette image is not turned grey in that case.
    if (newWidth == m_width && newHeight == m_height) return true;
    // Scales are source pixels per target pixel: shrinking 100 to 40 gives 2.5, so target column 3
    // reads source column 7 (7.5 truncated).
    const double xScale = double(m_width) / newWidth;
    const double yScale = double(m_height) / newHeight;
    const int w = m_width, h = m_height;
    if (mode == 1) {
        const int ch = m_bpp == 24 ? 3 : 1;
        std::vector<long> sxs(newWidth);
        // The min keeps rounding from reaching column w; the source columns are worked out once
        // for all rows.
        for (int x = 0; x < newWidth; ++x) sxs[x] = std::min<long>(long(x * xScale), w - 1);
        std::vector<std::uint8_t> out(size_t(newWidth) * newHeight * ch);
        // Stays empty when the image has no alpha, so the swap below keeps it without alpha.
        std::vector<std::uint8_t> alpha(m_alpha.empty() ? 0 : size_t(newWidth) * newHeight);
        for (int y = 0; y < newHeight; ++y) {
            const long sy = std::min<long>(long(y * yScale), h - 1);
            const std::uint8_t* srow = &m_pixels[size_t(sy) * w * ch];
            std::uint8_t* drow = &out[size_t(y) * newWidth * ch];
            for (int x = 0; x < newWidth; ++x)
                for (int c = 0; c < ch; ++c) drow[x * ch + c] = srow[sxs[x] * ch + c];
            if (!alpha.empty())
                for (int x = 0; x < newWidth; ++x) alpha[size_t(y) * newWidth + x] = m_alpha[size_t(sy) * w + sxs[x]];
        }
        m_pixels.swap(out);
        m_alpha.swap(alpha);
        m_width = newWidth;
        m_height = newHeight;
        return true;
    }
    // Bilinear: palette images are resampled on their grey values.
    if (m_bpp != 24 && !IsGrayScale()) {
        std::vector<std::uint8_t> grey(size_t(w) * h);
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = GreyAt(i);
        m_pixels.swap(grey);
        m_bpp = 8;
        SetGreyPalette();
    } else if (m_bpp == 1) {
        for (auto& v : m_pixels) v = m_palette[v].r;
        m_bpp = 8;
        SetGreyPalette();
    }
    const int ch = m_bpp == 24 ? 3 : 1;
    // Source columns and weights are the same for every row.
    std::vector<int> ixs(newWidth), ix1s(newWidth);
    std::vector<double> dxs(newWidth);
    for (int x = 0; x < newWidth; ++x) {
        const double fx = x * xScale;
        // ix and ix1 are the two source columns around fx, and dx is the fraction toward ix1. At
        // the last column ix1 equals ix, so the edge repeats; 3 columns to 5 gives fx = 1.8 for x
        // = 3, so ix = 1, ix1 = 2 and dx = 0.8.
        ixs[x] = std::min(int(fx), w - 1);
        ix1s[x] = std::min(ixs[x] + 1, w - 1);
        dxs[x] = fx - ixs[x];
    }
    auto bilinear = [&](const std::vector<std::uint8_t>& plane, int channels) {
        std::vector<std::uint8_t> out(size_t(newWidth) * newHeight * channels);
        for (int y = 0; y < newHeight; ++y) {
            const double fy = y * yScale;
            const int iy = std::min(int(fy), h - 1);
            const int iy1 = std::min(iy + 1, h - 1);
            const double dy = fy - iy;
            for (int x = 0; x < newWidth; ++x) {
                const int ix = ixs[x], ix1 = ix1s[x];
                const double dx = dxs[x];
                for (int c = 0; c < channels; ++c) {
                    const double p00 = plane[(size_t(iy) * w + ix) * channels + c];
                    const double p10 = plane[(size_t(iy) * w + ix1) * channels + c];
                    const double p01 = plane[(size_t(iy1) * w + ix) * channels + c];
                    const double p11 = plane[(size_t(iy1) * w + ix1) * channels + c];
                    // Weighted mean of the four neighbours: p00 = 100, p10 = 200, dx = 0.25 and dy
                    // = 0 give 125.
                    const double v = (1 - dy) * ((1 - dx) * p00 + dx * p10) + dy * ((1 - dx) * p01 + dx * p11);
                    // The cast truncates, so 125.9 becomes 125; the weights are never negative, so
                    // v cannot fall below 0.
                    out[(size_t(y) * newWidth + x) * channels + c] = std::uint8_t(std::min(v, 255.0));
                }
            }
        }
        return out;
    };
    m_pixels = bilinear(m_pixels, ch);
    // The alpha plane is interpolated as a single channel with the same columns and weights.
    if (!m_alpha.empty()) m_alpha = bilinear(m_alpha, 1);
    m_width = newWidth;
    m_height = newHeight;
    return true;
}

bool CKitImage::Dither(int method) {
    if (!IsValid()) return false;
    // Methods out of range are clamped, so -3 acts as 0 and 9 as 7.
    if (method < 0) method = 0;
    if (method > 7) method = 7;
    const int w = m_width, h = m_height;
    std::vector<std::uint8_t> out(size_t(w) * h);
    // Both paths work on the luminance plane. m_alpha is not touched, so the 1-bit result keeps
    // it.
    if (method == 1 || method == 7) {
        std::vector<std::uint8_t> grey(size_t(w) * h);
        GreyPlane(grey.data());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const int v = grey[i];
                // x & 3 and y & 3 tile the matrix over the image. For grey 128, method 1 gives
                // (2048 + 127) / 255 = 8, white where m < 8; method 7 needs 128 >= 16m + 8, so m
                // <= 7. Both make half of the cells white.
                const int m = kBayer4[y & 3][x & 3];
                // Method 1 compares 17 levels (0-16, rounded) with the matrix, method 7
                // spreads the matrix over the 256 grey levels; both keep pure black
                // and pure white.
                out[i] = method == 1 ? ((v * 16 + 127) / 255 > m) : (v >= 16 * m + 8);
            }
        }
    } else {
        std::vector<std::uint8_t> grey(size_t(w) * h);
        GreyPlane(grey.data());
        switch (method) {
            case 2: Diffuse<2>(grey.data(), out.data(), w, h); break;
            case 3: Diffuse<3>(grey.data(), out.data(), w, h); break;
            case 4: Diffuse<4>(grey.data(), out.data(), w, h); break;
            case 5: Diffuse<5>(grey.data(), out.data(), w, h); break;
            case 6: Diffuse<6>(grey.data(), out.data(), w, h); break;
            // After the clamp the only value that reaches this branch is 0, which uses kFloyd.
            default: Diffuse<0>(grey.data(), out.data(), w, h); break;
        }
    }
    // The pixels become indexes 0 and 1. Only the first two palette entries are set; the other 254
    // keep whatever they held.
    m_pixels.swap(out);
    m_bpp = 1;
    m_palette[0] = {0, 0, 0, 255};
    m_palette[1] = {255, 255, 255, 255};
    return true;
}

// Turns any valid depth into 1 or 8 bits, including 1 into 8. Asking for the current depth returns
// true and changes nothing, even for a coloured 8-bit palette.
bool CKitImage::DecreaseBpp(int bpp) {
    if (!IsValid() || (bpp != 1 && bpp != 8)) return false;
    if (bpp == m_bpp) return true;
    std::vector<std::uint8_t> out(size_t(m_width) * m_height);
    GreyPlane(out.data());
    if (bpp == 1)
        for (auto& g : out) g = g >= 128 ? 1 : 0;
    m_pixels.swap(out);
    m_bpp = bpp;
    if (bpp == 1) {
        m_palette[0] = {0, 0, 0, 255};
        m_palette[1] = {255, 255, 255, 255};
    } else {
        SetGreyPalette();
    }
    return true;
}

// An 8-bit image whose palette is already the identity ramp keeps its pixels; every other image is
// replaced by its luminance. Alpha is dropped in both cases.
bool CKitImage::GrayScale() {
    if (!IsValid()) return false;
    if (!(m_bpp == 8 && IsGrayScale())) {
        std::vector<std::uint8_t> out(size_t(m_width) * m_height);
        GreyPlane(out.data());
        m_pixels.swap(out);
        m_bpp = 8;
        SetGreyPalette();
    }
    m_alpha.clear();
    return true;
}

// For 1 bit only entries 0 and 1 are checked, and only for r == g == b, so white-on-black passes
// too. For 8 bits each entry i must be exactly (i, i, i), so an inverted ramp fails.
bool CKitImage::IsGrayScale() const {
    if (!IsValid() || m_bpp == 24) return false;
    const int n = m_bpp == 1 ? 2 : 256;
    for (int i = 0; i < n; ++i) {
        if (m_palette[i].r != m_palette[i].g || m_palette[i].g != m_palette[i].b) return false;
        if (m_bpp == 8 && m_palette[i].r != i) return false;
    }
    return true;
}

// Can only shrink the image, and the kept area is anchored at the top-left. Each row is one memcpy
// from the start of the old row.
bool CKitImage::Crop(int width, int height) {
    if (!IsValid() || width <= 0 || height <= 0 || width > m_width || height > m_height) return false;
    if (width == m_width && height == m_height) return true;
    const int ch = m_bpp == 24 ? 3 : 1;
    std::vector<std::uint8_t> out(size_t(width) * height * ch);
    std::vector<std::uint8_t> alpha(m_alpha.empty() ? 0 : size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(&out[size_t(y) * width * ch], &m_pixels[size_t(y) * m_width * ch], size_t(width) * ch);
        if (!alpha.empty()) std::memcpy(&alpha[size_t(y) * width], &m_alpha[size_t(y) * m_width], width);
    }
    m_pixels.swap(out);
    m_alpha.swap(alpha);
    m_width = width;
    m_height = height;
    return true;
}

// Both images are read as luminance, so the size check is the only check on the map's format. With
// an 8-bit grey ramp the map's index is the limit: grey 120 against 120 is black, 121 is white.
bool CKitImage::Threshold2(const CKitImage& map) {
    if (!IsValid() || !map.IsValid() || map.m_width != m_width || map.m_height != m_height) return false;
    std::vector<std::uint8_t> out(size_t(m_width) * m_height), grey(out.size()), limit(out.size());
    GreyPlane(grey.data());
    map.GreyPlane(limit.data());
    for (size_t i = 0; i < out.size(); ++i) out[i] = grey[i] > limit[i] ? 1 : 0;
    m_pixels.swap(out);
    m_bpp = 1;
    m_palette[0] = {0, 0, 0, 255};
    m_palette[1] = {255, 255, 255, 255};
    return true;
}
