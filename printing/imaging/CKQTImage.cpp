/*
 * Holds one image for printing and takes it from loading to packed bit rows. The three loaders all
 * start with Release, then hand the new image to TakeImage, which keeps it only if it is valid and
 * copies its size into m_nWidth and m_nHeight. Rotate and Resize refresh those copies after each
 * change, and GetBytesPerRow and GetMonoRows read them. The usual order is a load, then Dither
 * (brightness, rotation, scaling, then dithering or grey reduction), then ChooseThreshold, and
 * last GetMonoRows for the rows in bands. A failed load keeps its reason in m_strLoadError.
 */
#include "printing/imaging/CKQTImage.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "printing/imaging/CImageDecoder.h"
#include "printing/imaging/CTextImage.h"

CKQTImage::~CKQTImage() { Release(); }

void CKQTImage::Release() {
    // Destroys the pixels before the object itself is freed by reset.
    if (m_pImage) m_pImage->Destroy();
    m_pImage.reset();
    m_nWidth = m_nHeight = 0;
}

void CKQTImage::TakeImage(std::unique_ptr<CKitImage> image) {
    Release();
    // An invalid image is dropped, so m_pImage is either null or valid and the sizes stay 0 in the
    // first case.
    if (!image || !image->IsValid()) return;
    m_pImage = std::move(image);
    m_nWidth = m_pImage->GetWidth();
    m_nHeight = m_pImage->GetHeight();
}

bool CKQTImage::Load(const XStringA& name, bool absolute) {
    Release();
    m_strLoadError.clear();
    XStringA path = name;
    // A relative name is joined to the program folder with "/".
    if (!absolute) {
        path = GetModuleDir();
        path += "/";
        path += name;
    }
    if (!CFileHelper::IsExist(path, false)) {
        m_strLoadError = "file not found";
        return false;
    }
    std::vector<BYTE> bytes;
    // ReadRegularFile reads at most kMaxInputBytes, so an oversized file fails here instead of in
    // the decoder.
    if (!CFileHelper::ReadRegularFile(path, bytes, unsigned(CImageDecoder::kMaxInputBytes))) {
        m_strLoadError = "not a regular file within the size limit";
        return false;
    }
    auto image = std::make_unique<CKitImage>();
    const bool ok = CImageDecoder::Decode(bytes.data(), bytes.size(), *image, &m_strLoadError);
    // The file bytes are overwritten before the vector is freed, whether decoding worked or not.
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!ok) return false;
    TakeImage(std::move(image));
    // True only if TakeImage kept the image.
    return IsValid();
}

bool CKQTImage::LoadFromMemory(const BYTE* data, int length) {
    Release();
    m_strLoadError.clear();
    if (!data || length <= 0) {
        m_strLoadError = "no image data";
        return false;
    }
    auto image = std::make_unique<CKitImage>();
    // Decode writes its reason straight into m_strLoadError.
    if (!CImageDecoder::Decode(data, size_t(length), *image, &m_strLoadError)) return false;
    TakeImage(std::move(image));
    return IsValid();
}

bool CKQTImage::LoadFromText(const XStringA& text, const XStringA& faceName, int pointSize, bool italic, bool bold,
                             bool underline, bool untrimmed) {
    Release();
    m_strLoadError.clear();
    CTextImage renderer(text, faceName, pointSize, italic, bold, underline);
    // CreateTrimmedBitmap is used unless untrimmed is set.
    TakeImage(untrimmed ? renderer.CreateBitmap() : renderer.CreateTrimmedBitmap());
    // The renderer's own message is used when it has one, else a fixed one.
    if (!IsValid()) m_strLoadError = renderer.GetError().empty() ? "text not rendered" : renderer.GetError();
    return IsValid();
}

void CKQTImage::Rotate(int rotation) {
    if (!IsValid()) return;
    switch (rotation) {
        case 1: m_pImage->RotateLeft(); break;
        case 2: m_pImage->Rotate180(); break;
        case 3: m_pImage->RotateRight(); break;
        default: return;
    }
    // Quarter turns swap width and height, so the copies are refreshed from the image.
    m_nWidth = m_pImage->GetWidth();
    m_nHeight = m_pImage->GetHeight();
}

void CKQTImage::Resize(double scale) {
    if (!IsValid()) return;
    // Both sides truncated: 301 × 201 at 0.5 gives 150 × 100.
    const double w = std::trunc(m_nWidth * scale);
    const double h = std::trunc(m_nHeight * scale);
    // The first test is written negated so that a NaN scale also fails; then the result must fit
    // the decoder's limits before any resampling.
    if (!(w >= 1 && h >= 1) || w > CImageDecoder::kMaxSide || h > CImageDecoder::kMaxSide ||
        w * h > double(CImageDecoder::kMaxPixels) || !m_pImage->Resample(int(w), int(h), 1)) {
        Release();  // nothing left to print: the callers report an empty image
        return;
    }
    m_nWidth = m_pImage->GetWidth();
    m_nHeight = m_pImage->GetHeight();
}

bool CKQTImage::Dither(int brightness, int targetWidth, int method, int greySwitch, int rotation) {
    if (!IsValid()) return false;
    // 100 leaves the brightness as it is.
    if (brightness != 100) m_pImage->Light(brightness);
    Rotate(rotation);
    // The sentinels and a width already equal skip scaling; for a target of 384 on an 800-wide
    // image the scale is 0.48, giving 384 after truncation.
    if (targetWidth != kKeepWidth && targetWidth != kOwnWidth && targetWidth != m_nWidth)
        Resize(double(targetWidth) / double(m_nWidth));
    // Resize may have released the image; then there is nothing to dither and the call still
    // reports success.
    if (!IsValid()) return true;
    if (method >= 0) {
        // Methods above 7 are clamped to 7.
        m_pImage->Dither(method > 7 ? 7 : method);
    } else if (method == -1 && greySwitch == -1) {
        // Only with both method and greySwitch at -1: 1 bit per pixel when the image has alpha, 8
        // bits otherwise.
        m_pImage->DecreaseBpp(m_pImage->HasAlpha() ? 1 : 8);
    }
    return true;
}

int CKQTImage::ChooseThreshold() {
    if (!IsValid()) return 0;
    // Either way this returns an int: OptimalThreshold's value, or 1 or 0 from AdaptiveThreshold.
    if (m_pImage->GetColorType() == CKitImage::kColorTypeAlpha) return m_pImage->OptimalThreshold(0, nullptr, nullptr);
    return m_pImage->AdaptiveThreshold(0, 64, nullptr, 0, 0.5f) ? 1 : 0;
}

bool CKQTImage::IsDotPixel(int x, int y, int threshold) const {
    if (!m_pImage) return false;
    // Only the low byte of threshold counts, so 0x180 acts as 128.
    const int t = threshold & 0xFF;
    const KitColor c = m_pImage->GetPixelColor(x, y);
    if (m_pImage->HasAlpha()) {
        // Fully transparent pixels never print.
        if (c.a == 0) return false;
        const double f = c.a / 255.0;
        // Each component is scaled by the alpha: white (255) at alpha 102 becomes 102, which
        // prints at a threshold of 128.
        return int(c.r * f) < t || int(c.g * f) < t || int(c.b * f) < t;
    }
    // A pixel prints when any one component is below the threshold.
    return c.r < t || c.g < t || c.b < t;
}

void CKQTImage::GetMonoRows(int firstRow, int rowCount, int threshold, BYTE* out) const {
    if (!IsValid() || !out) return;
    // Bytes per row is (width + 7) / 8; a width of 10 needs 2 bytes.
    const int w = m_nWidth, bpr = GetBytesPerRow(), t = threshold & 0xFF;
    const CKitImage& img = *m_pImage;
    // Palette images without alpha: whether an index prints is decided once.
    bool table[256] = {};
    // Without alpha, images that are not 24-bit are read through their palette: each row byte is
    // taken as an index.
    const bool byIndex = img.GetBpp() != 24 && !img.HasAlpha();
    if (byIndex) {
        for (int i = 0; i < 256; ++i) {
            const KitColor c = img.GetPaletteColor(i);
            table[i] = c.r < t || c.g < t || c.b < t;
        }
    }
    for (int r = 0; r < rowCount; ++r) {
        const int y = firstRow + r;
        // Rows outside the image are skipped and stay as the caller's zeros.
        if (y < 0 || y >= m_nHeight) continue;
        // Row r of out starts r * bpr bytes in, matching the size the caller gives.
        BYTE* dst = out + size_t(r) * bpr;
        const std::uint8_t* row = img.GetRow(y);
        if (byIndex) {
            for (int x = 0; x < w; ++x)
                if (table[row[x]]) dst[x >> 3] |= BYTE(0x80 >> (x & 7));
        } else if (img.GetBpp() == 24 && !img.HasAlpha()) {
            for (int x = 0; x < w; ++x)
                if (row[x * 3] < t || row[x * 3 + 1] < t || row[x * 3 + 2] < t) dst[x >> 3] |= BYTE(0x80 >> (x & 7));
        } else {
            // The remaining images, those with alpha, go through IsDotPixel; pixel 10 sets the bit
            // 0x20 of byte 1.
            for (int x = 0; x < w; ++x)
                if (IsDotPixel(x, y, threshold)) dst[x >> 3] |= BYTE(0x80 >> (x & 7));
        }
    }
}
