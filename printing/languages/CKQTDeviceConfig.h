#pragma once
// Device identification and setting queries. Each builder appends one query command
// per call to its command buffer; the caller sends the bytes (XConfigHelper) and
// parses the reply with the builder's reply parsers. Builders are made on the stack
// for one question and never touch a port.
//
//   CKQTDeviceLanguage <- CKQTDeviceConfig <- CKqtPosConfig (receipt) <- CMobileConfig
//                         CKQTDeviceConfig <- CLabelConfig (label)
//
// Of the queries only the printer-name question (AddReadPrinterName) is sent by this
// system; the others are kept so the builder family stays complete.
//
// Every Add method returns the number of bytes it appended (0 when the query does
// not exist for that kind of device).

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"
#include "printing/languages/CKQTDeviceLanguage.h"

class CKQTDeviceConfig : public CKQTDeviceLanguage {
public:
    CKQTDeviceConfig() = default;
    ~CKQTDeviceConfig() override = default;

    // Virtual operations, in slot order (slot 0 is the destructor).
    virtual int AddReadPrinterName() = 0;                                   // 1
    virtual int AddReadFirmwareVersion() = 0;                               // 2
    virtual int AddReadManufacturer() = 0;                                  // 3
    virtual int AddReadFontType() = 0;                                      // 4
    virtual XStringA GetConfigText();                                       // 5: empty
    virtual int AddReadSetting1() = 0;                                      // 6
    virtual int AddReadSetting2() = 0;                                      // 7
    virtual int AddReadSetting3() = 0;                                      // 8
    virtual int AddWriteSetting1(const XStringA& text, bool flag) = 0;      // 9
    virtual int AddWriteSetting2(const XStringA& text, bool flag) = 0;      // 10
    virtual int AddWriteSetting3(const XStringA& text, bool flag) = 0;      // 11
    virtual int AddEnableSetting1(bool flag) = 0;                           // 12
    virtual int AddEnableSetting2(bool flag) = 0;                           // 13
    virtual int AddEnableSetting3(bool flag) = 0;                           // 14
    // 1F 1F 69 and 'd', 'm', 'k', 's', 'c'.
    virtual int AddInquiryD();                                              // 15
    virtual int AddInquiryM();                                              // 16
    virtual int AddInquiryK();                                              // 17
    virtual int AddInquiryS();                                              // 18
    virtual int AddInquiryC();                                              // 19
    // 1F 1F 70, '0' + a, '0' + b, text2, 0D, text1, 0D.
    virtual int AddWriteInquiry(const XStringA& text1, const XStringA& text2, int a, int b);  // 20
    // Reply parsers: CR and LF removed, then the prefix "7Bd", "7Bm", "7Bk" dropped
    // when present.
    virtual XStringA ParseInquiryD(const XStringA& reply);                  // 21
    virtual XStringA ParseInquiryM(const XStringA& reply);                  // 22
    virtual XStringA ParseInquiryK(const XStringA& reply);                  // 23
    // The same with "7Bs", "7Bc", then the decimal value of the rest (-1 when it is
    // not a number).
    virtual int ParseInquiryS(const XStringA& reply);                       // 24
    virtual int ParseInquiryC(const XStringA& reply);                       // 25

protected:
    // The shared reply parser: CR and LF removed, prefix dropped when present.
    static XStringA StripReply(const XStringA& reply, const char* prefix);
};

// Receipt printers (ESC/POS transmit-information requests and the maker's settings).
class CKqtPosConfig : public CKQTDeviceConfig {
public:
    CKqtPosConfig() = default;
    ~CKqtPosConfig() override = default;

    int AddReadPrinterName() override;       // GS I 'C'  1D 49 43
    int AddReadFirmwareVersion() override;   // GS I 'A'  1D 49 41
    int AddReadManufacturer() override;      // GS I 'B'  1D 49 42
    int AddReadFontType() override;          // GS I 'E'  1D 49 45
    int AddReadSetting1() override;          // 08 5E 53 01 01 52 01
    int AddReadSetting2() override;          // 08 5E 53 02 01 52 01
    int AddReadSetting3() override;          // 08 5E 53 03 01 52 01
    // 08 5E 53 n, length byte, 57, flag, text. A text longer than 255 bytes does not
    // fit the length byte: nothing is appended and 0 is returned.
    int AddWriteSetting1(const XStringA& text, bool flag) override;
    int AddWriteSetting2(const XStringA& text, bool flag) override;
    int AddWriteSetting3(const XStringA& text, bool flag) override;
    int AddEnableSetting1(bool flag) override;  // 08 5E 53 01 00 45 flag
    int AddEnableSetting2(bool flag) override;
    int AddEnableSetting3(bool flag) override;
    // Slots 26-28: 08 0E 53 23 1E 01 and 63, 66, 68.
    virtual int AddReadExtended1();
    virtual int AddReadExtended2();
    virtual int AddReadExtended3();

protected:
    int AddReadSetting(int n);
    int AddWriteSetting(int n, const XStringA& text, bool flag);
    int AddEnableSetting(int n, bool flag);
};

// Mobile receipt printers and their card readers.
class CMobileConfig : public CKqtPosConfig {
public:
    CMobileConfig() = default;
    ~CMobileConfig() override = default;

    int AddReadSetting1() override;  // 1F 1F 06 05
    int AddReadSetting2() override;  // nothing
    int AddReadSetting3() override;  // nothing
    // A text of exactly 15 characters: 1F 1F 05 05 and the text; any other length as
    // for receipt printers.
    int AddWriteSetting1(const XStringA& text, bool flag) override;
    int AddWriteSetting2(const XStringA& text, bool flag) override;  // nothing
    int AddWriteSetting3(const XStringA& text, bool flag) override;  // nothing
    int AddEnableSetting1(bool flag) override;                       // nothing
    int AddEnableSetting2(bool flag) override;                       // nothing
    int AddEnableSetting3(bool flag) override;                       // nothing

    // Card-reader and memory-switch queries.
    // GS ( E 02 00 04 m: the setting of memory switch m.
    int AddReadMemorySwitch(int m);
    // 08 4D 53 02 00 34 ('0' + t): the sentinels of track t (1-3).
    int AddReadMsrSentinel(int t);
    // A reply 37 81 ('0' + t), start sentinels, 1F, end sentinels, 00. True when the
    // reply has that form and both parts are non-empty. The parts are copied into the
    // caller's buffers of startCapacity and endCapacity bytes (cut to fit, not
    // zero-terminated); *startCount and *endCount get the counts copied.
    static bool ParseMsrSentinel(const BYTE* reply, int length, int t, BYTE* start, int startCapacity,
                                 int* startCount, BYTE* end, int endCapacity, int* endCount);
};

// Label printers (text commands ending in CR LF).
class CLabelConfig : public CKQTDeviceConfig {
public:
    CLabelConfig() = default;
    ~CLabelConfig() override = default;

    int AddReadPrinterName() override;       // "^PI0\r\n"
    int AddReadFirmwareVersion() override;   // "^PI2\r\n"
    int AddReadManufacturer() override;      // nothing
    int AddReadFontType() override;          // nothing
    int AddReadSetting1() override;          // "^PI5\r\n"
    int AddReadSetting2() override;          // "^PI4\r\n"
    int AddReadSetting3() override;          // nothing
    int AddWriteSetting1(const XStringA& text, bool flag) override;  // 1B 1C 2D text 0D 0A
    int AddWriteSetting2(const XStringA& text, bool flag) override;  // 1B 1C 1D text 0D 0A
    int AddWriteSetting3(const XStringA& text, bool flag) override;  // nothing
    int AddEnableSetting1(bool flag) override;                       // nothing
    int AddEnableSetting2(bool flag) override;                       // nothing
    int AddEnableSetting3(bool flag) override;                       // nothing
};
