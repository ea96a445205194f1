#pragma once
// The ESC/POS-style commands of the receipt printers, one append method per command.
// Every method returns the number of bytes appended. One-byte values n are sent as
// their low byte; two-byte values low byte first. A two-byte value (or length) outside
// 0..65535 is refused: nothing is appended and 0 is returned.

#include "foundation/XStringA.h"
#include "printing/languages/CKQTDeviceLanguage.h"

class CKQTPosEmul : public CKQTDeviceLanguage {
public:
    CKQTPosEmul() = default;
    ~CKQTPosEmul() override = default;

    int AddThirdFont();                     // 0x08 0x4D 0x00 0x43
    int AddAlignment(int n);                // ESC a n
    int AddLineSpacing(int n);              // ESC 3 n
    int AddPartialCut();                    // GS V 1
    int AddFeedAndCut();                    // GS V 66 0
    int AddCarriageReturn();                // CR
    int AddFeedDots(int n);                 // ESC J n
    int AddFeedLines(int n);                // ESC d n
    int AddUnderline(int n);                // ESC - n
    int AddBold(int n);                     // ESC E n
    int AddPrintColor(int n);               // ESC r n
    int AddPrintMode(int n);                // ESC ! n
    int AddHorizontalPosition(int x);       // ESC $ xL xH
    int AddReverse(int n);                  // GS B n
    int AddTransmitInfo(int n);             // GS I n
    int AddFormFeed();                      // FF
    int AddPageMode();                      // ESC L
    int AddPrintArea(int xL, int xH, int yL, int yH, int dxL, int dxH, int dyL, int dyH);  // ESC W + 8
    int AddPrintDirection(int n);           // ESC T n
    int AddCharacterSize(int n);            // GS ! n
    int AddVerticalPosition(int y);         // GS $ yL yH
    int AddBarcodeHeight(int n);            // GS h n
    int AddBarcodeWidth(int n);             // GS w n
    int AddHriPosition(int n);              // GS H n
    int AddHriFont(int n);                  // GS f n
    int AddBarcodeSymbology(int m);         // GS k m (data part from the caller)

    // GS ( k pL pH cn 80 48 data (p = length + 3), then GS ( k 3 0 cn 81 48.
    int Add2DSymbol(int cn, const void* data, int length);
    int Add2DSymbol(int cn, const XStringA& data);
    int AddPdf417Columns(int n);            // GS ( k 3 0 48 65 n
    int AddPdf417Rows(int n);               // GS ( k 3 0 48 66 n
    int AddPdf417ModuleWidth(int n);        // GS ( k 3 0 48 67 n
    int AddPdf417RowHeight(int n);          // GS ( k 3 0 48 68 n
    int AddPdf417ErrorLevel(int n);         // GS ( k 4 0 48 69 48 n
    int AddPdf417Truncated();               // GS ( k 3 0 48 70 1
    int AddQrModel(int n);                  // GS ( k 4 0 49 65 n 0
    int AddQrModuleSize(int n);             // GS ( k 3 0 49 67 n
    int AddQrErrorLevel(int n);             // GS ( k 3 0 49 69 n
    int AddDataMatrixModuleSize(int n);     // GS ( k 3 0 61 67 n
    int AddGs1ModuleWidth(int n);           // GS ( k 3 0 51 67 n
    // GS ( k pL pH 51 80 48 type data (p = length + 4), then GS ( k 3 0 51 81 48.
    int AddGs1Symbol(int type, const void* data, int length);
    int AddGs1Symbol(int type, const XStringA& data);
    int AddCompositeModuleWidth(int n);     // GS ( k 3 0 52 67 n
    // GS ( k p 52 80 48 48 type1 data1, GS ( k p 52 80 48 49 type2 data2 (each p =
    // its length + 5), then GS ( k 3 0 52 81 48.
    int AddCompositeSymbol(int type1, const void* data1, int length1,
                           int type2, const void* data2, int length2);
    int AddCompositeSymbol(int type1, const XStringA& data1, int type2, const XStringA& data2);

    int AddBitImageLine(int n);                      // ESC * 0 n 0
    int AddRasterImage(int widthBytes, int rows);    // GS v 0 0 xL xH yL yH
    // GS ( L pL pH 48 112 48 1 1 colour xL xH yL yH, x = widthBytes * 8 dots, y = rows.
    // p counts the ten parameter bytes after pH plus the raster bytes, as the printers
    // parse the command.
    int AddGraphicsHeader(int rows, int widthBytes, int colour);
    int AddGraphicsPrint();                          // GS ( L 2 0 48 50
    // 0x08 'C' 'R' mode 0 0 0 0 xL xH yL yH, x = widthBytes * 8 dots, y = rows.
    int AddRleRasterHeader(int rows, int widthBytes, int mode);
    int AddRleRasterEnd();                           // 0x08 'C' 'R' 0xFF 0x00

    int AddPresenterEject(bool flag);                // GS e 3 0 / GS e 5 0
    int AddPresenterRetract();                       // GS e 2
    int AddPresenterEjectAndRetract(int n);          // GS e 32 0 n
    int AddPresenterStatus();                        // GS e 6

protected:
    int AddTwoBytes(int v);  // low byte, high byte (the caller checked the range)
};
