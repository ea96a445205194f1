// Receipt bitmap operations: an image from the request's bytes or from a file, made
// into GS v 0 or run-length raster bands, or into the two-colour bit image on the
// models of detail types 22, 24 and 25, framed by the alignment commands.

#include "printing/pos/CPosPrinterImpl.h"

#include "foundation/Trace.h"
#include "printing/imaging/CPosImage.h"
#include "printing/languages/CKQTPosEmul.h"

namespace {

// Widest bit image in dots. Wider requests on bit-image models are clamped to this width, not
// refused.
constexpr int kBitImageMaxWidth = 200;
// printBitmap passes this value both as the threshold and as the grey level. printBitmapFile uses
// m_nBitImageThreshold for both instead.
constexpr int kBitmapThreshold = 240;  // bit image threshold of "printBitmap"

// Covers detail type 25 as well as 22 and 24, so the bit-image path reaches one more model than
// IsEscBangSizeModel does.
bool IsBitImageModel(int detailType) { return detailType == 22 || detailType == 24 || detailType == 25; }

}  // namespace

// Width must be 0 or more, or exactly kOwnWidth; for example -1 gets 1004. Alignment must lie in
// 0..2.
int CPosPrinterImpl::checkImageParameters(int width, int alignment) {
    static const char* kName = "CPosPrinterImpl::checkImageParameters";
    if (width < 0 && width != CKQTImage::kOwnWidth) {
        TraceError(kName, __LINE__, "Invalid Width<%d> in CheckImageParameters", width);
        return kErrInvalidParameter;
    }
    if (alignment < 0 || alignment > 2) {
        TraceError(kName, __LINE__, "Invalid Alignment<%d> in CheckImageParameters", alignment);
        return kErrInvalidParameter;
    }
    return kSuccess;
}

// Puts alignment, and line spacing 16 on bit-image models, before the image. Behind it, alignment
// 0 is restored, plus line spacing 24 and print colour 0 on those models, so later text prints
// normally. In page mode the result is then moved into the page buffer.
int CPosPrinterImpl::frameImage(CPosImage& image, int alignment, CKQTQueue& output) {
    const bool bitImage = IsBitImageModel(m_nDetailType);
    CKQTPosEmul emul;
    emul.AddAlignment(alignment);
    if (bitImage) emul.AddLineSpacing(16);
    emul.MoveBytesTo(output);
    image.MoveBytesTo(output);
    emul.AddAlignment(0);
    if (bitImage) {
        emul.AddLineSpacing(24);
        emul.AddPrintColor(0);
    }
    emul.MoveBytesTo(output);
    if (m_nPageMode == 1) MoveOutputToPage(output);
    return kSuccess;
}

int CPosPrinterImpl::printImage(CPosImageFacade& image, const char* name, const char* zeroText, int width, int alignment,
                                int brightness, int bitImageThreshold, int bitImageGrey, bool dither, bool compress,
                                CKQTQueue& output) {
    // kOwnWidth becomes the image's own width before any clamp. Example: a 300-dot image on detail
    // type 24 is first 300, then clamped to 200.
    if (width == CKQTImage::kOwnWidth) width = image.GetWidth();
    const int method = dither ? 1 : 0;
    if (IsBitImageModel(m_nDetailType)) {
        if (width > kBitImageMaxWidth) width = kBitImageMaxWidth;
        // If Dither fails, no bit image is added; the empty result is caught by the length check
        // below and returns 1000.
        if (image.Dither(brightness, width, method, bitImageGrey, 0)) image.AddBitImage(bitImageThreshold);
    } else {
        // compress selects run-length bands instead of GS v 0. false means the width does not fit
        // the raster header, giving 1004. printBitmap always passes compress false and brightness
        // 0.
        const bool fits = compress ? image.MakeRLE(width, method, brightness) : image.MakeRaster(width, method, brightness);
        if (!fits) {
            TraceError(name, __LINE__, "Image width<%d> too large for a raster", image.GetWidth());
            return kErrInvalidParameter;
        }
    }
    // No bytes came out, so 1000 is returned and traced with the caller's own message.
    if (image.GetLength() == 0) {
        TraceError(name, __LINE__, "%s", zeroText);
        return kErrBuild;
    }
    return frameImage(image, alignment, output);
}

int CPosPrinterImpl::printBitmap(int width, const BYTE* image, int length, int alignment, bool dither,
                                 CKQTQueue& output) {
    static const char* kName = "CPosPrinterImpl::printBitmap";
    const int check = checkImageParameters(width, alignment);
    if (check != kSuccess) return check;
    CPosImageFacade facade;
    // An unreadable image returns 1003. The loader's message is traced only when it is non-empty.
    if (!facade.LoadFromMemory(image, length)) {
        TraceError(kName, __LINE__, "Invalid image file in PrintBitmap");
        if (!facade.GetLoadError().empty()) TraceDebug(kName, __LINE__, "%s", facade.GetLoadError());
        return kErrNotSupported;
    }
    return printImage(facade, kName, "-PrintBitmap : Image data length is zero.", width, alignment, 0,
                      kBitmapThreshold, kBitmapThreshold, dither, false, output);
}

int CPosPrinterImpl::printBitmapFile(int width, const XStringA& path, int alignment, int brightness, bool dither,
                                     bool compress, CKQTQueue& output) {
    static const char* kName = "CPosPrinterImpl::printBitmapFile";
    const int check = checkImageParameters(width, alignment);
    if (check != kSuccess) return check;
    CPosImageFacade facade;
    // Same path as printBitmap, except the image comes from a file, and the brightness and
    // compress values come from the caller.
    if (!facade.Load(path, true)) {
        TraceError(kName, __LINE__, "Invalid image file in printBitmapFile");
        if (!facade.GetLoadError().empty()) TraceDebug(kName, __LINE__, "%s", facade.GetLoadError());
        return kErrNotSupported;
    }
    return printImage(facade, kName, "-printBitmapFile : Image data length is zero.", width, alignment, brightness,
                      m_nBitImageThreshold, m_nBitImageThreshold, dither, compress, output);
}
