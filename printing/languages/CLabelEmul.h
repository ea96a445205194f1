#pragma once
// The label printers' command emulator: each operation formats one command of the
// label command language (a text line ending in CR LF, or the binary header of an
// image command) and appends it to the command buffer. Every operation returns the
// number of bytes it appended (0 when it appends nothing). Text arguments are put in
// unchanged, as the printer reads them.
//
// The image headers carry four two-byte fields: a value above 65535 cannot be
// expressed, so such a header is refused (nothing appended, 0) instead of wrapping
// into another position or size.

#include "foundation/XStringA.h"
#include "printing/languages/CKQTDeviceLanguage.h"

class CLabelEmul : public CKQTDeviceLanguage {
public:
    CLabelEmul() = default;
    ~CLabelEmul() override = default;

    // Set-up commands.
    int AddSM_SetMargin(int x, int y);                   // SM x,y
    int AddSL_SetLength(int length, char media);         // SL length,24,media,0
    int AddSL_SetLengthByType(int length, int type);     // media C (1), B (2), G (others)
    int AddSW_SetWidth(int width);                       // SW width
    int AddSS_SetSpeed(int speed);                       // SS speed
    int AddSD_SetDensity(int density);                   // SD density
    int AddSO_SetOrientation(char letter);               // SO letter
    int AddTA_SetTearoffPosition(int value);             // TA value
    int AddCUT_SetAutoCutter(int interval);              // CUTy / CUTy,n / nothing below 0

    // RFID commands.
    int AddRFS_SetupRFID(int a, int b, int c, int d);    // >RFS,a,b,c,d
    int AddRFCP_CalibrateRFID();                         // >RFCP
    int AddRFTP_SetRFIDPosition(int position);           // >RFTP,position
    int AddRFES_SetEPCDataStructure(int total, const XStringA& layout);  // >RFES total,'layout'
    // Type 1/'A', 2/'H', 3/'U', 4/'E'; for H and U the count is the data length / 2.
    // Any other type appends nothing.
    int AddRFW_WriteRFID(int type, int start, int count, const XStringA& data);
    int AddRFZ_SetRFIDPassword(const XStringA& p1, const XStringA& p2, const XStringA& p3, const XStringA& p4);
    int AddRFLK_LockRFID();                              // >RFLK

    // Image headers: "LD" and "LCR\0", then x, y, width in bytes, height in rows as
    // 16-bit little-endian numbers. Negative x or y become 0 (debug trace line).
    int AddLD_PrintImage(int x, int y, int widthBytes, int height);
    int AddLCRLE_PrintImage(int x, int y, int widthBytes, int height);

private:
    int AddText(const XStringA& text);
    int AddImageHeader(const char* function, const BYTE* magic, int magicLength, int x, int y, int widthBytes,
                       int height);
};
