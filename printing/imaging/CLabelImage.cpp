/*
 * Packs the whole picture with GetMonoRows into rows of GetBytesPerRow bytes and appends it to the
 * emulator's buffer behind a raw or run-length image header; the facade first runs Dither and
 * ChooseThreshold. Each Add method returns the bytes it appended and fills its packed body with
 * zeros before returning.
 */
#include "printing/imaging/CLabelImage.h"

#include "foundation/Codecs.h"

int CLabelImage::GetMonoImage(int threshold, std::vector<BYTE>& out) const {
    out.clear();
    if (!IsValid()) return 0;
    out.assign(size_t(GetBytesPerRow()) * GetHeight(), 0);
    GetMonoRows(0, GetHeight(), threshold, out.data());
    return int(out.size());
}

int CLabelImage::AddImage(int x, int y, int threshold) {
    std::vector<BYTE> body;
    const int length = GetMonoImage(threshold, body);
    if (length == 0) return 0;
    int n = AddLD_PrintImage(x, y, GetBytesPerRow(), GetHeight());
    // The body is written only when the header appended bytes; otherwise the header's result is
    // returned and nothing follows it.
    if (n > 0) {
        n += AddBytes(body.data(), length);
        if (length == 1) n += AddByte(0x00);  // a body of one byte is followed by a 0x00
    }
    std::fill(body.begin(), body.end(), 0);
    return n;
}

int CLabelImage::AddRLEImage(int x, int y, int threshold) {
    std::vector<BYTE> body;
    const int length = GetMonoImage(threshold, body);
    if (length == 0) return 0;
    int n = AddLCRLE_PrintImage(x, y, GetBytesPerRow(), GetHeight());
    if (n > 0) {
        CKQTQueue encoded(length / 4 + 16);
        RleEncode(encoded, body.data(), unsigned(length));
        n += AddBytes(encoded.GetData(), encoded.GetLength());
    }
    std::fill(body.begin(), body.end(), 0);
    return n;
}

bool CLabelImageFacade::Prepare(int width, int method, int& threshold) {
    if (!Dither(100, width, method, -1, 0)) return false;
    threshold = ChooseThreshold();
    return true;
}

int CLabelImageFacade::MakeImage(int width, int method, int x, int y) {
    int threshold = 0;
    return Prepare(width, method, threshold) ? AddImage(x, y, threshold) : 0;
}

int CLabelImageFacade::MakeRLE(int width, int method, int x, int y) {
    int threshold = 0;
    return Prepare(width, method, threshold) ? AddRLEImage(x, y, threshold) : 0;
}

int CLabelImageFacade::MakeTextImage(int x, int y, int rotation) {
    if (!IsValid()) return 0;
    // Text images skip Dither and ChooseThreshold and are packed with kTextThreshold.
    Rotate(rotation);
    return AddImage(x, y, kTextThreshold);
}
