#pragma once
// One model of the device catalogue, parsed from one member of a group text: the
// member name is the model key ("name" or "name|alias|alias"), the member's object
// holds the USB ids, the detail type and the print capabilities. Records are built
// once at start-up and read without locks afterwards, so nothing here changes after
// Parse.

#include "foundation/CKQTJson.h"
#include "foundation/XStringA.h"

class CKQTDeviceInfo {
public:
    CKQTDeviceInfo();
    virtual ~CKQTDeviceInfo();
    CKQTDeviceInfo(const CKQTDeviceInfo&) = delete;
    CKQTDeviceInfo& operator=(const CKQTDeviceInfo&) = delete;

    // Fills the record from a member name and the member's JSON object text; false
    // when the text is not a JSON object (no record is made of it then).
    bool Parse(const XStringA& name, const XStringA& jsonText);

    // The first name of the model key (the text before its first "|"), untrimmed.
    XStringA GetModelName() const;
    // True when name equals the key, or one of its "|"-separated names, ignoring
    // ASCII case. An empty name matches nothing.
    bool MatchName(const XStringA& name) const;
    // The shared printer type: the detail type divided by ten.
    int GetPrinterType() const { return m_nDetailType / 10; }

    // The record's own parsed object, kept for the life of the record.
    CKQTJson& GetJson() { return m_json; }

    // Fields, read directly by the printing code and the application.
    XStringA m_strVendor;     // "vendor": the firm that sells the model
    XStringA m_strVid;        // "vid": USB vendor id, 4 hex digits
    XStringA m_strModel;      // the model key, trimmed
    XStringA m_strPid;        // "pid": USB product id; empty for "0000" or none
    int m_nDetailType = 0;    // "detail_type": two-digit kind code
    int m_nDpi = 0;           // "dpi"
    int m_nInch = 0;          // "inch": nominal paper width
    int m_nWidthMax = 0;      // "width_max": printable width in dots
    bool m_bUnicode = false;  // "unicode"
    int m_nLengthMax = -1;    // "length_max"
    int m_nSpeedMin = -1;     // "speed_min"
    int m_nSpeedMax = -1;     // "speed_max"
    bool m_bAutoCutter = false;  // "auto_cutter"
    bool m_bRfid = false;        // "rfid": the model has an RFID encoder
    int m_nRfidWritingPowerDef = 15;
    int m_nRfidWritingPowerMin = 0;
    int m_nRfidWritingPowerMax = 30;
    int m_nRfidTransPosDef = 0;
    int m_nRfidTransPosMin = -300;
    int m_nRfidTransPosMax = 8000;
    int m_nRfidNumOfRetryDef = 3;
    int m_nRfidNumOfRetryMin = 0;
    int m_nRfidNumOfRetryMax = 10;
    int m_nRfidNumOfLabelDef = 2;
    int m_nRfidNumOfLabelMin = 0;
    int m_nRfidNumOfLabelMax = 5;
    int m_nMaxDensity = 20;  // no key sets it: every model takes densities up to 20

private:
    void SetDefaults();
    void ReadInt(const char* key, int* field);
    bool ReadFlag(const char* key);

    CKQTJson m_json;
};
