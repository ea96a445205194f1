#pragma once
// Receipt images: the ESC/POS builder's buffer plus the image. CPosImage writes the
// raster formats (GS v 0 bands or run-length bands of 246 rows) and the two-colour
// 8-dot bit image; CPosImageFacade prepares the image and picks the threshold first.
// Built on the stack for one image; the buffer and the image are wiped with it.

#include "printing/imaging/CKQTImage.h"
#include "printing/languages/CKQTPosEmul.h"

class CPosImage : public CKQTPosEmul, public CKQTImage {
public:
    static constexpr int kBandRows = 246;
    // Pixel classes of the two-colour bit image.
    static constexpr int kDarkLimit = 40;

    CPosImage() = default;
    ~CPosImage() override = default;

    // Bands of the whole image: run-length with rle, else GS v 0 with standard. False
    // (nothing appended) when the width does not fit the header's two-byte field.
    bool CreateRasterImageData(bool rle, int threshold, bool standard);
    // One block per 8 rows: ESC r 0 / ESC * columns, CR, ESC r 1 / ESC * columns,
    // ESC J 16.
    void AddBitImage(int threshold);
    // 0 no dot, 1 first colour, 2 second colour.
    int ColourClass(int x, int y, int threshold) const;
};

class CPosImageFacade : public CPosImage {
public:
    CPosImageFacade() = default;
    ~CPosImageFacade() override = default;
    // Prepare, choose the threshold, append the bands. False only when the prepared
    // image is too wide for the band header.
    bool MakeRaster(int width, int method, int brightness);
    bool MakeRLE(int width, int method, int brightness);

private:
    bool Make(int width, int method, int brightness, bool rle);
};
