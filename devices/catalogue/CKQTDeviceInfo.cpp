#include "devices/catalogue/CKQTDeviceInfo.h"

#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The n bytes at part against the text of name, ignoring ASCII case.
bool EqualsIgnoreCase(const char* part, std::size_t n, const char* name, std::size_t nameLength) {
    if (n != nameLength) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (LowerAscii(part[i]) != LowerAscii(name[i])) return false;
    }
    return true;
}

}  // namespace

CKQTDeviceInfo::CKQTDeviceInfo() = default;

CKQTDeviceInfo::~CKQTDeviceInfo() = default;

void CKQTDeviceInfo::SetDefaults() {
    m_nDetailType = 0;
    m_nDpi = 0;
    m_nInch = 0;
    m_nWidthMax = 0;
    m_bUnicode = false;
    m_nLengthMax = -1;
    m_nSpeedMin = -1;
    m_nSpeedMax = -1;
    m_bAutoCutter = false;
    m_bRfid = false;
    m_nRfidWritingPowerDef = 15;
    m_nRfidWritingPowerMin = 0;
    m_nRfidWritingPowerMax = 30;
    m_nRfidTransPosDef = 0;
    m_nRfidTransPosMin = -300;
    m_nRfidTransPosMax = 8000;
    m_nRfidNumOfRetryDef = 3;
    m_nRfidNumOfRetryMin = 0;
    m_nRfidNumOfRetryMax = 10;
    m_nRfidNumOfLabelDef = 2;
    m_nRfidNumOfLabelMin = 0;
    m_nRfidNumOfLabelMax = 5;
    m_nMaxDensity = 20;
}

// Only a JSON integer that fits 32 bits is taken; anything else keeps the field.
void CKQTDeviceInfo::ReadInt(const char* key, int* field) {
    int value = 0;
    if (m_json.GetInt(key, &value)) *field = value;
}

// Flags are written 0 or 1; a JSON true is not an integer and leaves the flag off.
bool CKQTDeviceInfo::ReadFlag(const char* key) {
    int value = 0;
    ReadInt(key, &value);
    return value != 0;
}

bool CKQTDeviceInfo::Parse(const XStringA& name, const XStringA& jsonText) {
    // A record is an object; anything else that parses (a number, a string, an array)
    // would give a record made of defaults only.
    if (!m_json.Parse(jsonText.c_str()) || !m_json.GetDocument().IsObject()) return false;

    m_strModel = XStringA(name.c_str());
    m_strModel.Trim();
    SetDefaults();

    m_strVendor = m_json.GetString("vendor");
    m_strVendor.Trim();
    m_strVid = m_json.GetString("vid");
    m_strVid.Trim();
    m_strPid = m_json.GetString("pid");
    m_strPid.Trim();
    if (m_strPid == "0000") m_strPid.Empty();

    ReadInt("detail_type", &m_nDetailType);
    ReadInt("dpi", &m_nDpi);
    ReadInt("inch", &m_nInch);
    ReadInt("width_max", &m_nWidthMax);
    ReadInt("length_max", &m_nLengthMax);
    ReadInt("speed_min", &m_nSpeedMin);
    ReadInt("speed_max", &m_nSpeedMax);

    m_bUnicode = ReadFlag("unicode");
    m_bAutoCutter = ReadFlag("auto_cutter");
    m_bRfid = ReadFlag("rfid");

    if (m_bRfid) {
        ReadInt("rfid_writing_power_def", &m_nRfidWritingPowerDef);
        ReadInt("rfid_writing_power_min", &m_nRfidWritingPowerMin);
        ReadInt("rfid_writing_power_max", &m_nRfidWritingPowerMax);
        ReadInt("rfid_trans_pos_def", &m_nRfidTransPosDef);
        ReadInt("rfid_trans_pos_min", &m_nRfidTransPosMin);
        ReadInt("rfid_trans_pos_max", &m_nRfidTransPosMax);
        ReadInt("rfid_num_of_retry_def", &m_nRfidNumOfRetryDef);
        ReadInt("rfid_num_of_retry_min", &m_nRfidNumOfRetryMin);
        ReadInt("rfid_num_of_retry_max", &m_nRfidNumOfRetryMax);
        ReadInt("rfid_num_of_label_def", &m_nRfidNumOfLabelDef);
        ReadInt("rfid_num_of_label_min", &m_nRfidNumOfLabelMin);
        ReadInt("rfid_num_of_label_max", &m_nRfidNumOfLabelMax);
    }
    return true;
}

XStringA CKQTDeviceInfo::GetModelName() const {
    const int bar = m_strModel.Find("|", 0);
    if (bar < 0) return XStringA(m_strModel.c_str());
    return m_strModel.Left(bar);
}

// Walks the key's names in place: lookups run for every record on every printer
// thread, so no list or copy is built per comparison.
bool CKQTDeviceInfo::MatchName(const XStringA& name) const {
    const char* wanted = name.c_str();
    if (wanted == nullptr || wanted[0] == '\0') return false;
    const std::size_t wantedLength = std::strlen(wanted);
    const char* key = m_strModel.c_str();
    if (key == nullptr) return false;
    const char* part = key;
    for (;;) {
        const char* bar = std::strchr(part, '|');
        const std::size_t n = bar ? static_cast<std::size_t>(bar - part) : std::strlen(part);
        if (EqualsIgnoreCase(part, n, wanted, wantedLength)) return true;
        if (bar == nullptr) return false;
        part = bar + 1;
    }
}
