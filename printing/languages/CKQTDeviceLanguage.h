#pragma once
// Base of the small command builders: a byte buffer that the builder's methods append
// command bytes to, so a caller collects a whole sequence and writes or moves it at
// once. Builders never touch a port. The buffer is wiped when it is released (it
// carries print data).

#include "foundation/CKQTQueue.h"
#include "platform/WinTypes.h"

#include <initializer_list>

class CKQTDeviceInfo;

class CKQTDeviceLanguage {
public:
    // The largest value a two-byte little- or big-endian field can carry. A builder
    // asked for more appends nothing and returns 0 (it never wraps the value).
    static constexpr int kMaxTwoByteValue = 65535;

    CKQTDeviceLanguage();
    virtual ~CKQTDeviceLanguage();
    CKQTDeviceLanguage(const CKQTDeviceLanguage&) = delete;
    CKQTDeviceLanguage& operator=(const CKQTDeviceLanguage&) = delete;

    // Appends the collected bytes to queue, wipes them here and empties the buffer;
    // returns the count moved.
    int MoveBytesTo(CKQTQueue& queue);

    // Raw appends for the parts that follow a command header from the caller (barcode
    // data, raster bytes, payloads). Each returns the count appended.
    int AddBytes(const void* p, int n);
    int AddByte(BYTE b);
    int AddBytes(std::initializer_list<BYTE> bytes);

    CKQTData& GetCommandData() { return m_data; }
    const CKQTData& GetCommandData() const { return m_data; }
    const BYTE* GetData() const { return m_data.GetData(); }
    int GetLength() const { return m_data.GetLength(); }
    // Wipes and empties the buffer (64 bytes of room again).
    void ResetData();

    // The catalogue record a builder may consult (only the label builder does);
    // empty after construction, not owned.
    CKQTDeviceInfo* GetDeviceInfo() const { return m_pDeviceInfo; }
    void SetDeviceInfo(CKQTDeviceInfo* info) { m_pDeviceInfo = info; }

    // True when v fits a two-byte field (0..65535).
    static bool FitsTwoBytes(long long v) { return v >= 0 && v <= kMaxTwoByteValue; }

protected:
    // Makes room for n more bytes, growing by at least the current length.
    void Reserve(int n);

    CKQTData m_data;
    CKQTDeviceInfo* m_pDeviceInfo = nullptr;
};
