#pragma once
// Receipt command building: turns the receipt-printer operations into ESC/POS byte
// streams. One instance per receipt-type logical printer, owned by its controller.
// Nothing here writes to a port: every operation appends to the CKQTQueue the caller
// hands in (or, in page mode, to the page buffer), and the caller sends the bytes.
//
// The class is defined over several sources:
//   CPosPrinterImpl.cpp          settings, model, character set, status, text, the
//                                inline escape interpreter, presenter commands
//   page mode and barcodes live in their own sources beside this one.

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

#include <atomic>

class CPosImage;
class CPosImageFacade;

// The text attributes a "printText" call hands over, in this order.
struct PosTextAttributes {
    int font = 0;          // 0, 1 or 2
    int size = 0;          // the n of GS ! n (bits 4-6 width - 1, bits 0-2 height - 1)
    int bold = 0;
    int reverse = 0;
    int underline = 0;
    int alignment = 0;     // 0 left, 1 centre, 2 right
    int characterSet = 0;  // made the conversion code page by the caller before printText
};

class CPosPrinterImpl {
public:
    // Codes of the receipt layer that the building steps return.
    static constexpr int kSuccess = 0;
    static constexpr int kErrBuild = 1000;            // also: model unknown to the catalogue
    static constexpr int kErrNotSupported = 1003;
    static constexpr int kErrInvalidParameter = 1004;
    static constexpr int kErrSequenceRefused = 1017;  // ParsePrintData only

    static constexpr int kUtf8Characterset = 997;
    static constexpr int kDefaultAreaHeight = 1662;

    CPosPrinterImpl();
    virtual ~CPosPrinterImpl();
    CPosPrinterImpl(const CPosPrinterImpl&) = delete;
    CPosPrinterImpl& operator=(const CPosPrinterImpl&) = delete;

    // ---- settings, model, character set, status -------------------------------------
    // Initial values of every field except model name, detail type, print width and
    // page buffer.
    void resetSettings();
    // 0, or 1000 when the catalogue does not know the model (nothing else changes then).
    int setModel(const XStringA& modelName);
    // Conversion code page = character-set number = number; code table from the map.
    int setCharacterset(int number);
    // status: up to four bytes (null or fewer than four: nothing changes). form: the
    // automatic status back layout, else the replies to real-time requests 1, 2, 3, 4.
    int parseStatus(const BYTE* status, int length, bool form);

    // ---- text ---------------------------------------------------------------------------
    // attributes may be null. text is UTF-8 and NUL-terminated (null counts as empty).
    int printText(const PosTextAttributes* attributes, const char* text, bool interpret,
                  CKQTQueue& output);
    int encodeText(const char* text, CKQTQueue& output);
    // The length form takes exactly length bytes (a NUL among them ends nothing).
    int encodeText(const char* text, int length, CKQTQueue& output);
    // 0, or 1017 when at least one escape sequence was refused.
    int ParsePrintData(const char* text, bool interpret, CKQTQueue& output);

    // ---- presenter ----------------------------------------------------------------------
    int ejectPaper(CKQTQueue& output, bool flag);
    int retractPaper(CKQTQueue& output);
    int ejectAndRetractPaper(CKQTQueue& output, int n);
    int requestPresenterStatus(CKQTQueue& output);

    // API symbology (101..110) to the GS k type byte; anything else 0.
    static int toBarcodeType(int symbology);

    // ---- page mode (own source) ---------------------------------------------------------
    int setPagemode(int mode, CKQTQueue& output);
    int setPagemodePrintArea(int x, int y, int width, int height);
    int setPagemodeDirection(int direction);
    int setPagemodePosition(int x, int y);
    int applyPagemodeSettings(CKQTQueue& buffer);
    // Job end: a job that failed (or ended) inside page mode must not leave later
    // jobs composing into a page that is never sent. Leaves page mode without sending,
    // wipes the page buffer and drops pending settings; true when a page was open.
    bool resetPagemode();

    // ---- barcodes and 2D symbols (own source) ------------------------------------------
    int print1DBarcode(const XStringA& data, int symbology, int height, int moduleWidth,
                       int alignment, int textPosition, CKQTQueue& output);
    int printQRCode(const XStringA& data, int symbology, int alignment, int moduleSize,
                    int errorLevel, CKQTQueue& output);
    int printPDF417(const XStringA& data, int symbology, int alignment, int columns, int rows,
                    int moduleWidth, int rowHeight, int errorLevel, CKQTQueue& output);
    int printGS1Databar(const XStringA& data, int symbology, int alignment, int moduleWidth,
                        CKQTQueue& output);
    int printCompositeBarcode(const XStringA& linearData, const XStringA& twoDData,
                              int linearSymbology, int twoDSymbology, int alignment,
                              int moduleWidth, CKQTQueue& output);
    int printDataMatrix(const XStringA& data, int alignment, int moduleSize, CKQTQueue& output);
    int checkBarcodeParameters(const XStringA& data, int alignment);
    int processBarcodeData(int alignment, CKQTQueue& output);

    // ---- images (own source) ------------------------------------------------------------
    // width: 0 or more, or -2 for the image's own width; alignment 0-2. 0, or 1003 for
    // an unreadable image, 1004 for a bad parameter or an image too wide for the
    // raster header, 1000 when no image bytes came out.
    int checkImageParameters(int width, int alignment);
    int printBitmap(int width, const BYTE* image, int length, int alignment, bool dither, CKQTQueue& output);
    int printBitmapFile(int width, const XStringA& path, int alignment, int brightness, bool dither, bool compress,
                        CKQTQueue& output);

    // ---- accessors for the receipt operations -------------------------------------------
    const XStringA& GetModelName() const { return m_strModelName; }
    int GetDetailType() const { return m_nDetailType; }
    int GetPrintWidth() const { return m_nPrintWidth; }
    bool HasCutter() const { return m_bHasCutter; }
    bool BarcodesAllowed() const { return m_bBarcodesAllowed; }
    // Detail types 22 and 24: no page mode, no barcodes, sizes through ESC !.
    bool IsEscBangSizeModel() const { return m_nDetailType == 22 || m_nDetailType == 24; }
    int GetConversionCodepage() const { return m_nConversionCodepage; }
    void SetConversionCodepage(int codepage) { m_nConversionCodepage = codepage; }
    int GetCharacterset() const { return m_nCharacterset; }
    int GetCodeTable() const { return m_nCodeTable; }
    int GetInternationalCharacterset() const { return m_nInternationalCharacterset; }
    void SetInternationalCharacterset(int n) { m_nInternationalCharacterset = n; }
    int GetBitImageThreshold() const { return m_nBitImageThreshold; }
    void SetBitImageThreshold(int t) { m_nBitImageThreshold = t; }

    // Decoded status (written by the port's read thread, read by the worker).
    int GetCoverOpen() const { return m_nCoverOpen.load(); }
    int GetPaperEnd() const { return m_nPaperEnd.load(); }
    int GetPaperNearEnd() const { return m_nPaperNearEnd.load(); }
    int GetCutterError() const { return m_nCutterError.load(); }
    int GetOffline() const { return m_nOffline.load(); }
    int GetErrorByteFlag() const { return m_nErrorByteFlag.load(); }
    int GetDrawer() const { return m_nDrawer.load(); }

    // Text attributes last sent.
    int GetFont() const { return m_nFont; }
    int GetSize() const { return m_nSize; }
    int GetBold() const { return m_nBold; }
    int GetReverse() const { return m_nReverse; }
    int GetUnderline() const { return m_nUnderline; }
    int GetAlignment() const { return m_nAlignment; }

    // Page mode.
    int GetPagemode() const { return m_nPageMode; }
    CKQTQueue& GetPageBuffer() { return m_pageBuffer; }
    const CKQTQueue& GetPageBuffer() const { return m_pageBuffer; }
    int GetAreaX() const { return m_nAreaX; }
    int GetAreaY() const { return m_nAreaY; }
    int GetAreaWidth() const { return m_nAreaWidth; }
    int GetAreaHeight() const { return m_nAreaHeight; }
    int GetDirection() const { return m_nDirection; }
    int GetPositionX() const { return m_nPositionX; }
    int GetPositionY() const { return m_nPositionY; }

    // Character-set number to the n of ESC t n (0 for numbers without an entry).
    static int CodeTableFor(int number);

    // In page mode: the pending page settings go into the page buffer, then what
    // output holds is moved behind them and output is wiped and emptied.
    void MoveOutputToPage(CKQTQueue& output);

private:
    int printImage(CPosImageFacade& image, const char* name, const char* zeroText, int width, int alignment,
                   int brightness, int bitImageThreshold, int bitImageGrey, bool dither, bool compress,
                   CKQTQueue& output);
    int frameImage(CPosImage& image, int alignment, CKQTQueue& output);
    // The inline escape interpreter (ParsePrintData with the interpret flag).
    int InterpretText(const char* text, int length, CKQTQueue& output);

public:
    // Fields, in their documented order. Page mode, barcode and bitmap sources use
    // them directly.
    XStringA m_strModelName;
    int m_nDetailType = 0;
    int m_nPrintWidth = 0;
    bool m_bHasCutter = true;
    bool m_bBarcodesAllowed = true;
    int m_nConversionCodepage = 0;
    int m_nCharacterset = 437;
    int m_nCodeTable = 0;
    int m_nInternationalCharacterset = 0;
    int m_nBitImageThreshold = 127;
    std::atomic<int> m_nCoverOpen{0};
    std::atomic<int> m_nPaperEnd{0};
    std::atomic<int> m_nPaperNearEnd{0};
    std::atomic<int> m_nCutterError{0};
    std::atomic<int> m_nOffline{0};
    std::atomic<int> m_nErrorByteFlag{16};
    std::atomic<int> m_nDrawer{128};
    int m_nFont = 0;
    int m_nSize = 0;
    int m_nBold = 0;
    int m_nReverse = 0;
    int m_nUnderline = 0;
    int m_nAlignment = 0;
    int m_nPageMode = 0;
    CKQTQueue m_pageBuffer;
    bool m_bPositionPending = false;
    bool m_bDirectionPending = false;
    int m_nDirection = 0;
    int m_nPositionY = 0;   // vertical print position
    int m_nPositionX = 0;   // horizontal print position
    int m_nAreaX = 0;
    int m_nAreaY = 0;
    int m_nAreaWidth = 0;
    int m_nAreaHeight = kDefaultAreaHeight;
};
