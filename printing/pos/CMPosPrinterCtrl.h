#pragma once
// The receipt printer's operation layer: one method per printer operation of the API
// dispatch. Each operation either sends fixed command bytes itself or has
// CPosPrinterImpl build them (text, code pages, page mode, barcodes, images), then
// writes them in one mPosDataWrite to the current device id. It also reads the
// printer's status (real-time queries or automatic status back), waits for the
// printer to finish a job and drives a paper presenter.
//
// Every operation stores its code as the last error code of the port control and
// returns it: 0 success, else one of the receipt layer's internal codes (CMPosCtrl's
// kErr* constants). The controller turns those into job results; they never leave it.
//
// Threads: all operations run on the controller's thread (its worker, or the caller of
// a sample print; the controller keeps the two apart). The automatic status receiver
// runs on the port's read thread and only writes the decoded status fields of
// CPosPrinterImpl, which are atomic.

#include <atomic>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"
#include "printing/pos/CMPosCtrl.h"
#include "printing/pos/CPosPrinterImpl.h"

class CMPosPrinterCtrl : public CMPosCtrl {
public:
    // The impact receipt printer: page-mode and barcode operations succeed on it
    // without sending anything.
    static constexpr const char* kImpactModel = "VKM-548Q";
    // Receipt printer ids behind a hub.
    static constexpr int kFirstPrinterDevice = 10;
    static constexpr int kLastPrinterDevice = 19;
    // Each BEL is its own write on the worker thread; a larger count is refused
    // (kErrInvalidParameter) rather than holding the printer for an unbounded time.
    static constexpr int kMaxAlarmCount = 20;
    // Time-out of one status or presenter query.
    static constexpr int kStatusTimeoutMs = 2000;
    // Reply bytes read for the printing-finished query.
    static constexpr int kPrintingReplyLength = 9;

    // Printer status codes (checkPrinterStatus), besides the internal error codes.
    static constexpr int STATUS_NORMAL = 0;
    static constexpr int STATUS_COVER_OPEN = 1;
    static constexpr int STATUS_PAPER_END = 2;
    static constexpr int STATUS_PAPER_NEAR_END = 4;
    static constexpr int STATUS_ERROR = 8;        // off-line or cutter error
    static constexpr int STATUS_PRESENTER = 64;   // automatic status only
    // Presenter status codes (getPresenterStatus).
    static constexpr int PRESENTER_NEAR_END = 4;
    static constexpr int PRESENTER_PAPER_EMPTY = 2;
    static constexpr int PRESENTER_PAPER_IN = 16;
    static constexpr int PRESENTER_JAMMED = 32;

    CMPosPrinterCtrl();
    // Removes the automatic status receiver first (it points at this object), then the
    // port control closes a port still open.
    ~CMPosPrinterCtrl();

    // Virtual operations, in slot order after CMPosCtrl's.
    int openService() override;  // open(device id to open)
    int open(int deviceId) override;
    int closeService(int unused = 0, int ignored = 0) override;
    // With true while automatic status back is on: GS a 1 again and the receiver
    // registered again. 0 for true, 16 for false.
    virtual int restoreAsb(bool flag);

    // Text and code pages. attributes may be null (the text's escape sequences are
    // then interpreted); the attributes' character set becomes the conversion code
    // page for this text and later ones.
    int printText(const PosTextAttributes* attributes, const XStringA& text);
    int setCharacterset(int number);
    int setInternationalCharacterset(int number);
    int cutPaper(int type);

    // Page mode.
    int setPagemode(int mode);
    int setPagemodePrintArea(int x, int y, int width, int height);
    int setPagemodeDirection(int direction);
    int setPagemodePosition(int x, int y);
    // Drops a page that was begun and not ended: standard mode again, nothing sent.
    // The controller calls it when a job ends with page mode still on.
    int resetPagemode();
    bool isPagemode() const { return m_impl.GetPagemode() == 1; }

    // Images (the bytes of an image file, or the name of one used as given); the
    // first flag dithers with the ordered pattern instead of error diffusion, compress
    // sends run-length raster bands.
    int printBitmap(const BYTE* image, int length, int width, int alignment, bool flag);
    int printBitmapFile(const XStringA& path, int width, int alignment, int brightness, bool firstFlag,
                        bool compress);

    // Barcodes and 2D symbols.
    int print1DBarcode(const XStringA& data, int symbology, int height, int width, int alignment,
                       int textPosition);
    int printQRCode(const XStringA& data, int symbology, int alignment, int moduleSize, int errorLevel);
    int printPDF417(const XStringA& data, int symbology, int alignment, int columns, int rows, int moduleWidth,
                    int rowHeight, int errorLevel);
    int printGS1Databar(const XStringA& data, int symbology, int alignment, int moduleSize);
    int printCompositeBarcode(const XStringA& data, int symbology, const XStringA& twoDData, int twoDType,
                              int alignment, int moduleSize);
    int printDataMatrix(const XStringA& data, int alignment, int moduleSize);

    // Status, drawer, alarm, presenter.
    int asbEnable(bool flag);
    int openDrawer(int drawer);
    int setAlarm(int count);
    int ejectPaper(bool flag);
    int retractPaper();
    int ejectAndRetractPaper(int n);
    int getPresenterStatus();
    int checkPrinterStatus();
    int waitForPrinting(int timeoutMs);

    bool isAsbEnabled() const { return m_bAsb.load(); }
    bool isImpactModel() const { return m_strModelName == kImpactModel; }
    CPosPrinterImpl& getImpl() { return m_impl; }
    const CPosPrinterImpl& getImpl() const { return m_impl; }

    // The automatic status receiver (port read thread); context is the object.
    static void AsbReceiverCallback(const unsigned char* status, void* context);
    // The printer status code from the last decoded status.
    int statusFromDecoded() const;

private:
    // Stores and returns code as the last error.
    int result(int code);
    // Writes the queue in one mPosDataWrite: 0, or 1000 when fewer bytes went out.
    int writeQueue(const CKQTQueue& bytes);
    // A building step's result: its error code when it failed, else the write of
    // what it built.
    int writeBuilt(int built, const CKQTQueue& bytes);
    int writeBytes(const BYTE* bytes, int length);
    // The impact model gate: true (last error 0) when the operation is to be skipped.
    bool impactGate();
    // One query and its reply byte through the exchange; 0 and the byte, or the
    // failure code (logged under the caller's name).
    int queryByte(const char* function, const BYTE* request, int length, BYTE* reply);

    CPosPrinterImpl m_impl;
    std::atomic<bool> m_bAsb{false};
    bool m_bAsbReceiver = false;  // the receiver is registered with the port
};
