#pragma once
// The command generator of one label printer: the command buffer the builders append
// their command texts to, the port it opens through the port registry, the model
// check at connect, the writes and reads, the print and clear commands, the status
// queries "^cu" and "^cp", the unsolicited status bytes of the old "ReadStatus", and
// the layout files of "printINI".
//
// Commands are short texts ending in CR LF. The builders append to the buffer; Print
// sends the whole buffer with the print command at its end. A few operations (status
// and setting queries, "CB", direct text, hex data, binary files) write straight to
// the port.
//
// The new set's builders refuse values outside their ranges (nothing appended); the
// old set's wrappers clamp first and then call them.
//
// Threads: every operation runs on its caller's thread; the controller's device lock
// keeps a job, a sample label and a setting query apart. No lock of its own. The
// status FIFO and the print-time cut belong to this printer.

#include <array>
#include <vector>

#include "devices/ports/CPortFacade.h"
#include "foundation/CKQTQueue.h"
#include "foundation/IniFile.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CKQTDeviceInfo;

class CLabelPrinter : public CKQTQueue {
public:
    // Connect results.
    static constexpr int kConnectOk = 0;
    static constexpr int kPortOpenError = 71;
    static constexpr int kUnknownPrinter = 72;
    // Status codes of CheckStatus / ReadStatus.
    static constexpr int kStatusPrinting = 9;
    static constexpr int kStatusPaperToBeTaken = 13;
    static constexpr int kStatusNoAnswer = 99;
    static constexpr int kStatusNothingPending = 100;
    static constexpr int kStatusFifoSize = 1024;

    CLabelPrinter();
    ~CLabelPrinter() override;
    CLabelPrinter(const CLabelPrinter&) = delete;
    CLabelPrinter& operator=(const CLabelPrinter&) = delete;

    // ---- connection and status ----
    int ConnectPrinter(int portType, const XStringA& portName);
    bool CheckModel();
    bool DisconnectPrinter();
    int Write(const void* data, int length);
    int Write(CKQTQueue& buffer);
    int Read(BYTE* buffer, int count, int timeoutMs);
    bool SendAndWaitCU(BYTE* buffer, int& count, int timeoutMs);
    bool CheckStatusCU(int& count, BYTE* buffer);
    bool CheckStatusCP(BYTE* buffer, int& count);
    int CheckStatus();
    // Waits up to readTimeoutMs for new bytes when none are pending.
    int ReadStatus(int readTimeoutMs = 1000);
    bool Print(int first, int second);
    bool ClearBuffer();
    bool IsReady();

    // The model name query's time-out (the ConnectionTimeout setting).
    void SetConnectionTimeout(int ms) { m_nConnectionTimeout = ms > 0 ? ms : 5000; }
    const CKQTDeviceInfo* GetModelRecord() const { return m_pModel; }
    const XStringA& GetModelName() const { return m_strModelName; }
    const XStringA& GetLastStatusText() const { return m_strStatusText; }
    int GetPortId() const { return m_Port.GetPortId(); }
    bool IsPortOpened() const { return m_Port.IsOpened(); }
    // Empties the command buffer (wiped).
    void WipeBuffer();

    // ---- RFID of the new set: each adds one command to the buffer, never to the port ----
    bool setupRFID(int a0, int a1, int a2, int a3);
    bool calibrateRFID();
    // Positions outside the range of a model with a known encoder become that range's
    // lowest position; other models take any position.
    bool setRFIDPosition(int position);
    // Type 1/65 A, 2/72 H, 3/85 U, 4/69 E; any other type adds nothing (false).
    bool writeRFID(int type, int start, int count, const XStringA& data);
    bool setRFIDPassword(const XStringA& p1, const XStringA& p2, const XStringA& p3, const XStringA& p4);
    bool lockRFID();
    // The layout's comma-separated field sizes must add up to the total.
    bool setEPCDataStructure(int total, const XStringA& layout);
    // The position setRFIDPosition sends for that model.
    static int RFIDPositionFor(const XStringA& model, int position);
    // The sum of a layout's fields as setEPCDataStructure counts it.
    static long long EPCLayoutSum(const XStringA& layout);

    // ---- setting queries (ESC FS ? n CR LF; at most 200 ms for each reply) ----
    // Each empties the receive queue first, so an answer left over from an earlier
    // query is never taken for this one. Not connected or no answer: -1, -1.0, "".
    static constexpr int kSettingReplyMs = 200;
    int getPaperWidth();
    int getPaperHeight();
    XStringA getOrientation();
    XStringA getMargin();
    int getSpeed();
    double getDarkness();
    XStringA getPrintMode();
    XStringA getMediaType();
    XStringA getTearOffPosition();
    XStringA getOffset();
    // Reply conversions of the queries: an optional minus and digits only (else -1),
    // and the same with at most one decimal point (else -1.0).
    static int SettingInt(const XStringA& reply);
    static double SettingDouble(const XStringA& reply);

    // ---- new set builders (false: value out of range, nothing appended) ----
    bool setCharacterset(int first, int table);
    bool drawDeviceFont(const XStringA& text, int x, int y, const XStringA& font, int f1, int f2, int direction,
                        bool reverse, bool bold, int alignment);
    bool drawVectorFont(const XStringA& text, int x, int y, const XStringA& font, int width, int height,
                        const XStringA& sixth, bool bold, bool reverse, bool italic, int direction,
                        const XStringA& alignmentLetter, int last);
    bool drawTrueTypeFont(const XStringA& text, int x, int y, const XStringA& face, int size, int rotation,
                          bool italic, bool bold, bool underline, int method);
    bool draw1DBarcode(const XStringA& data, int x, int y, int type, int v1, int v2, int v3, int direction,
                       int readable);
    bool drawMaxiCode(const XStringA& data, int x, int y, int mode);
    bool drawPDF417(const XStringA& data, int x, int y, const int v[9]);
    bool drawQRCode(const XStringA& data, int x, int y, int model, const XStringA& level, int size, int direction);
    bool drawDataMatrix(const XStringA& data, int x, int y, int size, bool reverse, int direction);
    bool drawAztec(const XStringA& data, int x, int y, const int v[7]);
    bool drawCode49(const XStringA& data, int x, int y, const int v[6]);
    bool drawCODABLOCK(const XStringA& data, int x, int y, const int v[5], const XStringA& mode, int last);
    bool drawMicroPDF(const XStringA& data, int x, int y, const int v[4]);
    bool drawIMB(const XStringA& data, int x, int y, int direction, bool flag);
    bool drawMSIBarcode(const XStringA& data, int x, int y, const int v[7]);
    bool drawPlesseyBarcode(const XStringA& data, int x, int y, const int v[6]);
    bool drawTLC39Barcode(const XStringA& data, int x, int y, const int v[6]);
    bool drawRSSBarcode(const XStringA& data, int x, int y, const int v[6]);
    bool drawBitmap(const XStringA& base64, int x, int y, int width, bool dither);
    bool drawBitmapFile(const XStringA& fileName, int x, int y, int width, bool dither, bool compress);
    bool drawCircle(int x, int y, int size, int factor);
    bool drawBlock(int x1, int y1, int x2, int y2, const XStringA& kind, int thickness);
    bool setPrintingType(const XStringA& type);
    bool setMargin(int x, int y);
    bool setBackFeedOption(int onOff, int value);
    bool setLength(int length, int second, const XStringA& media, int fourth);
    bool setWidth(int width);
    bool setSpeed(int speed);
    bool setDensity(int density);
    bool setOrientation(const XStringA& letter);
    bool setOffset(int offset);
    bool setTearoffPosition(int position);
    bool setAutoCutter(bool on, int interval);

    // ---- old set ----
    bool SetConfigOfPrinter(int speed, int density, int orientation, bool autoCut, int interval, int backFeed);
    bool SetConfigOfPrinterII(int speed, int density, int orientation, bool autoCut, int interval);
    bool SetPaper(int mx, int my, int width, int length, int media, int slFourth, int slSecond);
    bool SetPaperII(int mx, int my, int width, int third, int fourth);
    bool PrintDirect(const XStringA& text, int lineEnd);
    bool PrintDeviceFont(int x, int y, int font, int f1, int f2, int direction, int bold, const XStringA& text);
    bool PrintTrueFont(int x, int y, const XStringA& face, int size, int rotation, int italic, int bold,
                       int underline, const XStringA& text, int method);
    bool Print1DBarcode(int x, int y, int type, int v1, int v2, int v3, int direction, int readable,
                        const XStringA& data);
    bool PrintPDF417(int x, int y, const int v[9], const XStringA& data);
    bool PrintQRCode(int x, int y, int model, int level, int size, int direction, const XStringA& data);
    bool PrintImageLib(int x, int y, const XStringA& fileName, int dither, int compress);
    bool PrintBinaryFile(const XStringA& fileName);
    bool PrintBlock(int x1, int y1, int x2, int y2, int kind, int thickness);
    bool PrintCircle(int x, int y, int size, int factor);
    bool RFIDSetup(int a, int b, int c, int d);
    bool RFIDCalibration();
    bool RFIDWrite(int type, int first, int second, const XStringA& data);
    bool RFIDPassword(const XStringA& a, const XStringA& b, const XStringA& c, const XStringA& d);
    bool RFIDLock();

    // ---- layout files ("printINI") ----
    // The three layout files; they differ only in how items and data texts pair up.
    enum LayoutVariant { kLayoutNone = -1, kLayoutMain = 0, kLayoutS = 1, kLayoutB = 2 };
    static constexpr int kLayoutDataCount = 20;
    using LayoutData = std::array<XStringA, kLayoutDataCount>;
    // The variant of a layout file name (letter case ignored), kLayoutNone for any
    // other name: nothing else is ever opened, so a name cannot lead out of the folder.
    static int LayoutVariantOf(const XStringA& fileName);
    // Adds the file's set-up and items to the command buffer (raw items go to the
    // port at once); false for another name or a file missing from the program folder.
    bool printINI(const XStringA& fileName, const LayoutData& data);
    // One item with its data text; counter is the caller's item counter, which items
    // that take further data texts advance.
    bool MakeAndSendparam(const XStringA& item, const XStringA& text, int& counter, const LayoutData& data,
                          int variant);
    // 8, 12 or 16 from the model's resolution (8 without a model).
    int DotsPerMillimetre() const;

private:
    bool AddCommand(const XStringA& command);
    // Sends setting query n and gives back what came of its reply (up to length bytes).
    XStringA QuerySetting(int n, int length);

    CPortFacade m_Port;
    const CKQTDeviceInfo* m_pModel = nullptr;
    XStringA m_strStatusText;
    XStringA m_strModelName;
    int m_nConnectionTimeout = 5000;

    // Unsolicited status bytes not handed out yet.
    BYTE m_statusFifo[kStatusFifoSize] = {};
    int m_nStatusCount = 0;

    // Print-time cut of "SetConfigOfPrinterII".
    bool m_bCutSet = false;
    char m_cCutLetter = 'n';
    int m_nCutInterval = 0;

    // The layout file of the last "printINI", reopened by the next one.
    IniFile m_iniFile;
};
