#pragma once
// Builds the ESC/POS commands of one barcode or two-dimensional symbol. A fresh
// builder is made for every symbol and dropped once its bytes were copied out; the
// buffer is wiped when it goes (it carries print data).
//
// Every Make* returns true and leaves the symbol's commands in the buffer, or false
// and leaves the buffer empty. Lengths that the two-byte pL pH fields of GS ( k cannot
// carry (above 65535) are refused the same way instead of being wrapped.

#include "foundation/XStringA.h"
#include "printing/languages/CKQTPosEmul.h"

class CPosBarcode : public CKQTPosEmul {
public:
    // GS k type bytes of the one-dimensional symbologies.
    static constexpr int kUpcA = 65;
    static constexpr int kUpcE = 66;
    static constexpr int kEan13 = 67;
    static constexpr int kEan8 = 68;
    static constexpr int kCode39 = 69;
    static constexpr int kItf = 70;
    static constexpr int kCodabar = 71;
    static constexpr int kCode93 = 72;
    static constexpr int kCode128 = 73;
    static constexpr int kCode128Numeric = 7;

    // The largest data a GS ( k symbol can take: pL pH counts the data and the
    // function bytes in front of it.
    static constexpr int kMax2DDataLength = 65535 - 3;
    static constexpr int kMaxGs1DataLength = 65535 - 4;
    static constexpr int kMaxCompositeDataLength = 65535 - 5;

    CPosBarcode() = default;
    ~CPosBarcode() override;

    // GS h, GS w, GS H, GS f, GS k type and the data part. moduleWidth 1-8, height
    // 1-255, hriPosition 0-3 or 48-51, hriFont 0-1 or 48-49; data must pass CheckData.
    bool Make1DBarcode(int type, const XStringA& data, int moduleWidth, int height,
                       int hriPosition, int hriFont);
    // truncated: the truncated form (GS ( k 48 70 1). columns 0-30, rows 0 or 3-90,
    // moduleWidth 1-4, rowHeight 2-8, errorLevel 48-56.
    bool MakePDF417(bool truncated, int columns, int rows, int errorLevel, int moduleWidth,
                    int rowHeight, const XStringA& data);
    // model 0x31 or 0x32, moduleSize 0-8, errorLevel 48-51.
    bool MakeQRCode(int model, int moduleSize, int errorLevel, const XStringA& data);
    // moduleSize at least 2 (its low byte is sent).
    bool MakeDataMatrix(int moduleSize, const XStringA& data);
    // type 72 or 73 (the caller maps the symbology), moduleWidth 1-8.
    bool MakeGS1Databar(int type, int moduleWidth, const XStringA& data);
    // moduleWidth 1-8; the type bytes come mapped from the caller.
    bool MakeCompositeBarcode(int moduleWidth, int linearType, const XStringA& linearData,
                              int twoDType, const XStringA& twoDData);

    // Whether data is acceptable for the GS k type (counts in characters).
    static bool CheckData(int type, const XStringA& data);
    // Appends the data part that follows GS k type; false for a type without one
    // (the buffer is then wiped and emptied).
    bool AddData(int type, const XStringA& data);
    // Appends the count byte and the code-set-switched Code 128 data of data.
    // False when the switched data would not fit the one-byte count (above 255).
    bool MakeCode128Data(const XStringA& data);
    // The code-set-switched form of data ("{A", "{B", "{C" switches, digit pairs packed
    // into one byte in set C), without the count byte.
    static XStringA Code128Data(const XStringA& data);

    // Fields of the last one-dimensional symbol built.
    int m_nType = 0;
    XStringA m_strData;
    int m_nModuleWidth = 0;
    int m_nHeight = 0;
    int m_nHriPosition = 0;
    int m_nHriFont = 0;
};
