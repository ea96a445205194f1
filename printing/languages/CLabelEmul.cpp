/*
 * Formats label printer commands and appends them through the base class's AddBytes. Set-up and
 * RFID commands are built as text lines with XStringA::Format and sent through AddText. The two
 * image commands share AddImageHeader, which writes a magic prefix followed by four 16-bit
 * little-endian fields. Each method passes back AddBytes' count, so callers can add up the
 * returned sizes. Refused input appends nothing and returns 0.
 */
#include "printing/languages/CLabelEmul.h"

#include "foundation/Trace.h"

// Appends exactly GetLength() bytes, so the terminating NUL of c_str is not sent.
int CLabelEmul::AddText(const XStringA& text) { return AddBytes(text.c_str(), text.GetLength()); }

int CLabelEmul::AddSM_SetMargin(int x, int y) {
    XStringA s;
    s.Format("SM%d,%d\r\n", x, y);
    return AddText(s);
}

int CLabelEmul::AddSL_SetLength(int length, char media) {
    XStringA s;
    // The 24 and the trailing 0 are fixed in every SL line; e.g. length 400 with media 'C' gives
    // "SL400,24,C,0\r\n".
    s.Format("SL%d,%d,%c,%d\r\n", length, 24, media, 0);
    return AddText(s);
}

int CLabelEmul::AddSL_SetLengthByType(int length, int type) {
    // Type 1 gives 'C' and 2 gives 'B'; any other value, 0 and negatives included, gives 'G'.
    return AddSL_SetLength(length, type == 1 ? 'C' : (type == 2 ? 'B' : 'G'));
}

int CLabelEmul::AddSW_SetWidth(int width) {
    XStringA s;
    s.Format("SW%d\r\n", width);
    return AddText(s);
}

int CLabelEmul::AddSS_SetSpeed(int speed) {
    XStringA s;
    s.Format("SS%d\r\n", speed);
    return AddText(s);
}

int CLabelEmul::AddSD_SetDensity(int density) {
    XStringA s;
    s.Format("SD%d\r\n", density);
    return AddText(s);
}

int CLabelEmul::AddSO_SetOrientation(char letter) {
    XStringA s;
    s.Format("SO%c\r\n", letter);
    return AddText(s);
}

int CLabelEmul::AddTA_SetTearoffPosition(int value) {
    XStringA s;
    s.Format("TA%d\r\n", value);
    return AddText(s);
}

int CLabelEmul::AddCUT_SetAutoCutter(int interval) {
    // A negative interval appends nothing and returns 0; 0 sends the bare "CUTy\r\n", and e.g. 3
    // sends "CUTy,3\r\n".
    if (interval < 0) return 0;
    XStringA s;
    if (interval == 0)
        s = "CUTy\r\n";
    else
        s.Format("CUTy,%d\r\n", interval);
    return AddText(s);
}

int CLabelEmul::AddRFS_SetupRFID(int a, int b, int c, int d) {
    XStringA s;
    s.Format(">RFS,%d,%d,%d,%d\r\n", a, b, c, d);
    return AddText(s);
}

int CLabelEmul::AddRFCP_CalibrateRFID() { return AddText(">RFCP\r\n"); }

int CLabelEmul::AddRFTP_SetRFIDPosition(int position) {
    XStringA s;
    s.Format(">RFTP,%d\r\n", position);
    return AddText(s);
}

int CLabelEmul::AddRFES_SetEPCDataStructure(int total, const XStringA& layout) {
    XStringA s;
    s.Format(">RFES%d,'%@'\r\n", total, layout);
    return AddText(s);
}

int CLabelEmul::AddRFW_WriteRFID(int type, int start, int count, const XStringA& data) {
    char letter;
    switch (type) {
        // The numeric code and the letter itself both select a case, so 1 and 'A' (65) give the
        // same command; the codes 1..4 never collide with the letters.
        case 1: case 'A': letter = 'A'; break;
        case 2: case 'H': letter = 'H'; break;
        case 3: case 'U': letter = 'U'; break;
        case 4: case 'E': letter = 'E'; break;
        default: return 0;
    }
    // For H and U the caller's count is replaced by half the data length, rounded down; e.g. 8 or
    // 9 characters both give count 4.
    if (letter == 'H' || letter == 'U') count = data.GetLength() / 2;
    XStringA s;
    s.Format(">RFW,%c,%d,%d,'%@'\r\n", letter, start, count, data);
    return AddText(s);
}

int CLabelEmul::AddRFZ_SetRFIDPassword(const XStringA& p1, const XStringA& p2, const XStringA& p3,
                                       const XStringA& p4) {
    XStringA s;
    s.Format(">RFZ,'%@,%@,%@,%@'\r\n", p1, p2, p3, p4);
    return AddText(s);
}

int CLabelEmul::AddRFLK_LockRFID() { return AddText(">RFLK\r\n"); }

int CLabelEmul::AddImageHeader(const char* function, const BYTE* magic, int magicLength, int x, int y,
                               int widthBytes, int height) {
    // Negative coordinates are clamped to 0 with a debug trace instead of refusing the image.
    if (x < 0) {
        TraceDebug(function, __LINE__, "change x %d -> 0", x);
        x = 0;
    }
    if (y < 0) {
        TraceDebug(function, __LINE__, "change y %d -> 0", y);
        y = 0;
    }
    // Checked after the clamping; a refused header appends nothing and returns 0.
    if (!FitsTwoBytes(x) || !FitsTwoBytes(y) || !FitsTwoBytes(widthBytes) || !FitsTwoBytes(height)) {
        TraceError(function, __LINE__, "image header value above 65535 (x %d, y %d, width %d, height %d)", x, y,
                   widthBytes, height);
        return 0;
    }
    // Twelve bytes hold the longest prefix ("LCR\0", 4 bytes) plus the 8 bytes of the four fields,
    // so magicLength must stay at most 4.
    BYTE header[12];
    int n = 0;
    for (int i = 0; i < magicLength; ++i) header[n++] = magic[i];
    // Each field is written low byte first; e.g. width 300 becomes 0x2C 0x01 (300 = 1 * 256 + 44).
    for (int v : {x, y, widthBytes, height}) {
        header[n++] = BYTE(v % 256);
        header[n++] = BYTE(v / 256);
    }
    return AddBytes(header, n);
}

int CLabelEmul::AddLD_PrintImage(int x, int y, int widthBytes, int height) {
    static const BYTE magic[] = {'L', 'D'};
    return AddImageHeader("CLabelEmul::AddLD_PrintImage", magic, 2, x, y, widthBytes, height);
}

int CLabelEmul::AddLCRLE_PrintImage(int x, int y, int widthBytes, int height) {
    // The trailing zero byte belongs to the prefix, so its length is 4, not 3.
    static const BYTE magic[] = {'L', 'C', 'R', 0};
    return AddImageHeader("CLabelEmul::AddLCRLE_PrintImage", magic, 4, x, y, widthBytes, height);
}
