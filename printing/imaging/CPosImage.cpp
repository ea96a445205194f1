/*
 * Turns the prepared image into ESC/POS print data appended to the builder's buffer.
 * CreateRasterImageData cuts the image into bands of up to kBandRows rows and thresholds each band
 * to one bit per dot with GetMonoRows. It then appends each band either run-length encoded between
 * a header and an end command, or as a plain raster block. AddBitImage instead sorts every pixel
 * through ColourClass into two colours and writes 8-row strips. CPosImageFacade::Make dithers
 * first, then picks the threshold and the raster format.
 */
#include "printing/imaging/CPosImage.h"

#include <vector>

#include "foundation/Codecs.h"

bool CPosImage::CreateRasterImageData(bool rle, int threshold, bool standard) {
    // An invalid image, or a call with neither format set, appends nothing and still reports
    // success.
    if (!IsValid() || (!rle && !standard)) return true;
    const int x = GetBytesPerRow();
    // With rle the limit applies to the width in dots (bytes per row × 8), otherwise to the byte
    // count; 72 bytes per row is checked as 576 with rle and as 72 without.
    if (rle ? !FitsTwoBytes(static_cast<long long>(x) * 8) : !FitsTwoBytes(x)) return false;
    const int height = GetHeight();
    std::vector<BYTE> band;
    for (int y0 = 0; y0 < height; y0 += kBandRows) {
        // A height of 500 gives bands of 246, 246 and 8 rows.
        const int rows = height - y0 < kBandRows ? height - y0 : kBandRows;
        band.assign(size_t(x) * rows, 0);
        GetMonoRows(y0, rows, threshold, band.data());
        if (rle) {
            AddRleRasterHeader(rows, x, 0);
            CKQTQueue encoded(int(band.size() / 4 + 16));
            RleEncode(encoded, band.data(), unsigned(band.size()));
            AddBytes(encoded.GetData(), encoded.GetLength());
            AddRleRasterEnd();
        } else {
            AddRasterImage(x, rows);
            AddBytes(band.data(), int(band.size()));
        }
    }
    // The last band's bytes are zeroed before the vector is freed.
    std::fill(band.begin(), band.end(), 0);
    return true;
}

int CPosImage::ColourClass(int x, int y, int threshold) const {
    const CKitImage* img = GetKitImage();
    if (!img) return 0;
    const KitColor c = img->GetPixelColor(x, y);
    const int t = threshold & 0xFF;
    if (c.r >= t && c.g >= t && c.b >= t) return 0;
    if (img->HasAlpha() && c.a == 0) return 0;
    return (c.r <= kDarkLimit && c.g <= kDarkLimit && c.b <= kDarkLimit) ? 1 : 2;
}

void CPosImage::AddBitImage(int threshold) {
    if (!IsValid()) return;
    const int w = GetWidth(), height = GetHeight();
    std::vector<BYTE> first(w), second(w);
    // Each strip covers 8 rows; bit 0x80 >> i of column x holds row y0 + i, so there is one byte
    // per column and colour.
    for (int y0 = 0; y0 < height; y0 += 8) {
        std::fill(first.begin(), first.end(), 0);
        std::fill(second.begin(), second.end(), 0);
        for (int x = 0; x < w; ++x) {
            for (int i = 0; i < 8; ++i) {
                const int cls = ColourClass(x, y0 + i, threshold);
                if (cls == 1) first[x] |= BYTE(0x80 >> i);
                if (cls == 2) second[x] |= BYTE(0x80 >> i);
            }
        }
        AddPrintColor(0);
        AddBitImageLine(w);
        AddBytes(first.data(), w);
        AddCarriageReturn();
        if (w > 0) {
            AddPrintColor(1);
            AddBitImageLine(w);
            AddBytes(second.data(), w);
        }
        AddFeedDots(16);
    }
}

bool CPosImageFacade::Make(int width, int method, int brightness, bool rle) {
    // A failed Dither appends nothing yet returns true; otherwise exactly one of the two raster
    // formats is requested.
    if (!Dither(brightness, width, method, -1, 0)) return true;
    const int threshold = ChooseThreshold();
    return CreateRasterImageData(rle, threshold, !rle);
}

bool CPosImageFacade::MakeRaster(int width, int method, int brightness) { return Make(width, method, brightness, false); }

bool CPosImageFacade::MakeRLE(int width, int method, int brightness) { return Make(width, method, brightness, true); }
