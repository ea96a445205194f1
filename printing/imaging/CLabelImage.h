#pragma once
// Label images: the label emulator's buffer plus the image. The whole image goes out
// behind one image header, raw ("LD") or run-length encoded ("LCR"). Built on the
// stack for one image; the buffer and the image are wiped with it.

#include <vector>

#include "printing/imaging/CKQTImage.h"
#include "printing/languages/CLabelEmul.h"

class CLabelImage : public CLabelEmul, public CKQTImage {
public:
    CLabelImage() = default;
    ~CLabelImage() override = default;

    // All rows packed; returns the length (bytes per row times height).
    int GetMonoImage(int threshold, std::vector<BYTE>& out) const;
    // Header and body; the bytes appended (0 for an empty image or a header the
    // two-byte fields cannot carry). A raw body of one byte is followed by a 0x00.
    int AddImage(int x, int y, int threshold);
    int AddRLEImage(int x, int y, int threshold);
};

class CLabelImageFacade : public CLabelImage {
public:
    static constexpr int kTextThreshold = 255;

    CLabelImageFacade() = default;
    ~CLabelImageFacade() override = default;

    // Prepare (brightness 100), choose the threshold, append header and body. The
    // bytes appended, 0 when nothing could be written.
    int MakeImage(int width, int method, int x, int y);
    int MakeRLE(int width, int method, int x, int y);
    // A loaded text image: rotated, packed with threshold 255.
    int MakeTextImage(int x, int y, int rotation);

private:
    bool Prepare(int width, int method, int& threshold);
};
