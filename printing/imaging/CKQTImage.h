#pragma once
// One image on its way to a printer: loaded from a file, from bytes or from a line
// of text, prepared (brightness, rotation, scaling, dithering or grey reduction) and
// packed into rows of bits, most significant bit = leftmost pixel, a set bit prints
// a dot. The image it owns is released with it. One object per operation.

#include <memory>

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"
#include "printing/imaging/CKitImage.h"

class CKQTImage {
public:
    // Target width that leaves the size unchanged.
    static constexpr int kKeepWidth = -11;
    // Target width that stands for the image's own width (replaced by the callers).
    static constexpr int kOwnWidth = -2;

    CKQTImage() = default;
    virtual ~CKQTImage();
    CKQTImage(const CKQTImage&) = delete;
    CKQTImage& operator=(const CKQTImage&) = delete;

    // Without absolute the name is taken below the program folder. Only regular files
    // within the decoder's input limit are read.
    bool Load(const XStringA& name, bool absolute);
    bool LoadFromMemory(const BYTE* data, int length);
    bool LoadFromText(const XStringA& text, const XStringA& faceName, int pointSize, bool italic, bool bold,
                      bool underline, bool untrimmed);

    void Rotate(int rotation);  // 1 left, 2 half turn, 3 right, others nothing
    // Both sides scaled and truncated, nearest pixel. A size of 0 pixels, or beyond
    // the decoder's pixel limits, leaves no image.
    void Resize(double scale);
    bool Dither(int brightness, int targetWidth, int method, int greySwitch, int rotation);

    // Packs rowCount rows from firstRow into out (zero-filled by the caller,
    // GetBytesPerRow() * rowCount bytes).
    void GetMonoRows(int firstRow, int rowCount, int threshold, BYTE* out) const;
    bool IsDotPixel(int x, int y, int threshold) const;

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetBytesPerRow() const { return (m_nWidth + 7) / 8; }
    bool IsValid() const { return m_pImage && m_pImage->IsValid(); }
    CKitImage* GetKitImage() { return m_pImage.get(); }
    const CKitImage* GetKitImage() const { return m_pImage.get(); }
    // Why the last load failed (for the trace line of the caller).
    const std::string& GetLoadError() const { return m_strLoadError; }

    // Threshold choice of the printing facades: OptimalThreshold of an image with an
    // alpha channel, else the result of AdaptiveThreshold (1 or 0) after it
    // binarised the image.
    int ChooseThreshold();

protected:
    void Release();
    void TakeImage(std::unique_ptr<CKitImage> image);

    int m_nWidth = 0;
    int m_nHeight = 0;
    std::unique_ptr<CKitImage> m_pImage;
    std::string m_strLoadError;
};
