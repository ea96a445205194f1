/*
 * Implements the query builders for receipt, mobile and label printers on top of the shared byte
 * buffer. Each Add method appends one fixed command, sometimes followed by caller text, and
 * returns the byte count; 0 marks a query that kind of device lacks. The base class supplies the
 * 1F 1F inquiry commands and their reply parsers, which all go through StripReply. CMobileConfig
 * falls back to the receipt writer for lengths it does not handle, and ParseMsrSentinel splits a
 * card-reader reply into caller buffers.
 */
#include "printing/languages/CKQTDeviceConfig.h"

#include <algorithm>

namespace {

constexpr BYTE GS = 0x1D;

// Appends the string's bytes without a terminator. An empty string counts 0, because AddBytes
// rejects a length of 0.
int AppendText(CKQTDeviceLanguage& b, const XStringA& text) { return b.AddBytes(text.GetBuffer(), text.GetLength()); }

}  // namespace

// ---- CKQTDeviceConfig -------------------------------------------------------------

XStringA CKQTDeviceConfig::GetConfigText() { return XStringA(); }

int CKQTDeviceConfig::AddInquiryD() { return AddBytes({0x1F, 0x1F, 0x69, 'd'}); }
int CKQTDeviceConfig::AddInquiryM() { return AddBytes({0x1F, 0x1F, 0x69, 'm'}); }
int CKQTDeviceConfig::AddInquiryK() { return AddBytes({0x1F, 0x1F, 0x69, 'k'}); }
int CKQTDeviceConfig::AddInquiryS() { return AddBytes({0x1F, 0x1F, 0x69, 's'}); }
int CKQTDeviceConfig::AddInquiryC() { return AddBytes({0x1F, 0x1F, 0x69, 'c'}); }

int CKQTDeviceConfig::AddWriteInquiry(const XStringA& text1, const XStringA& text2, int a, int b)
{
    // The digits are built as '0' + a, so a = 1 and b = 2 give 0x31 0x32. text2 is written before
    // text1, each closed by CR, and the return sums the five header bytes, both texts and both
    // CRs.
    int n = AddBytes({0x1F, 0x1F, 0x70, static_cast<BYTE>('0' + a), static_cast<BYTE>('0' + b)});
    n += AppendText(*this, text2);
    n += AddByte(0x0D);
    n += AppendText(*this, text1);
    n += AddByte(0x0D);
    return n;
}

XStringA CKQTDeviceConfig::StripReply(const XStringA& reply, const char* prefix)
{
    XStringA text = reply;
    text.Replace("\r", "");
    text.Replace("\n", "");
    // Mid(3) drops exactly three characters, which is the length of every prefix passed here. CR
    // and LF are removed anywhere first, so "\r\n7Bd123\r\n" becomes "123". A reply without the
    // prefix comes back whole, minus CR and LF.
    if (text.StartsWith(prefix)) text = text.Mid(3);
    return text;
}

XStringA CKQTDeviceConfig::ParseInquiryD(const XStringA& reply) { return StripReply(reply, "7Bd"); }
XStringA CKQTDeviceConfig::ParseInquiryM(const XStringA& reply) { return StripReply(reply, "7Bm"); }
XStringA CKQTDeviceConfig::ParseInquiryK(const XStringA& reply) { return StripReply(reply, "7Bk"); }
// The rest is converted by ToInt after stripping, so "7Bs42\r\n" gives 42.
int CKQTDeviceConfig::ParseInquiryS(const XStringA& reply) { return StripReply(reply, "7Bs").ToInt(); }
int CKQTDeviceConfig::ParseInquiryC(const XStringA& reply) { return StripReply(reply, "7Bc").ToInt(); }

// ---- CKqtPosConfig ----------------------------------------------------------------

int CKqtPosConfig::AddReadPrinterName() { return AddBytes({GS, 0x49, 0x43}); }
int CKqtPosConfig::AddReadFirmwareVersion() { return AddBytes({GS, 0x49, 0x41}); }
int CKqtPosConfig::AddReadManufacturer() { return AddBytes({GS, 0x49, 0x42}); }
int CKqtPosConfig::AddReadFontType() { return AddBytes({GS, 0x49, 0x45}); }

// The setting number goes in the fourth byte; the wrappers pass 1 to 3, so AddReadSetting2 appends
// 08 5E 53 02 01 52 01.
int CKqtPosConfig::AddReadSetting(int n) { return AddBytes({0x08, 0x5E, 0x53, static_cast<BYTE>(n), 0x01, 0x52, 0x01}); }
int CKqtPosConfig::AddReadSetting1() { return AddReadSetting(1); }
int CKqtPosConfig::AddReadSetting2() { return AddReadSetting(2); }
int CKqtPosConfig::AddReadSetting3() { return AddReadSetting(3); }

int CKqtPosConfig::AddWriteSetting(int n, const XStringA& text, bool flag)
{
    // The length travels in one byte.
    if (text.GetLength() > 255) return 0;
    // The fifth byte carries the text length, so a 4-character text yields 08 5E 53 n 04 57 flag
    // plus the text, and a return of 11. An empty text appends only the seven header bytes.
    int count = AddBytes({0x08, 0x5E, 0x53, static_cast<BYTE>(n), static_cast<BYTE>(text.GetLength()), 0x57,
                          static_cast<BYTE>(flag ? 1 : 0)});
    return count + AppendText(*this, text);
}
int CKqtPosConfig::AddWriteSetting1(const XStringA& text, bool flag) { return AddWriteSetting(1, text, flag); }
int CKqtPosConfig::AddWriteSetting2(const XStringA& text, bool flag) { return AddWriteSetting(2, text, flag); }
int CKqtPosConfig::AddWriteSetting3(const XStringA& text, bool flag) { return AddWriteSetting(3, text, flag); }

int CKqtPosConfig::AddEnableSetting(int n, bool flag)
{
    // This uses the same frame as a write, but with a zero length byte and 0x45 where a write has
    // 0x57, so no text follows.
    return AddBytes({0x08, 0x5E, 0x53, static_cast<BYTE>(n), 0x00, 0x45, static_cast<BYTE>(flag ? 1 : 0)});
}
int CKqtPosConfig::AddEnableSetting1(bool flag) { return AddEnableSetting(1, flag); }
int CKqtPosConfig::AddEnableSetting2(bool flag) { return AddEnableSetting(2, flag); }
int CKqtPosConfig::AddEnableSetting3(bool flag) { return AddEnableSetting(3, flag); }

int CKqtPosConfig::AddReadExtended1() { return AddBytes({0x08, 0x0E, 0x53, 0x23, 0x1E, 0x01, 0x63}); }
int CKqtPosConfig::AddReadExtended2() { return AddBytes({0x08, 0x0E, 0x53, 0x23, 0x1E, 0x01, 0x66}); }
int CKqtPosConfig::AddReadExtended3() { return AddBytes({0x08, 0x0E, 0x53, 0x23, 0x1E, 0x01, 0x68}); }

// ---- CMobileConfig ----------------------------------------------------------------

int CMobileConfig::AddReadSetting1() { return AddBytes({0x1F, 0x1F, 0x06, 0x05}); }
int CMobileConfig::AddReadSetting2() { return 0; }
int CMobileConfig::AddReadSetting3() { return 0; }

int CMobileConfig::AddWriteSetting1(const XStringA& text, bool flag)
{
    // Only a text of exactly 15 characters takes the mobile frame. Any other length falls back to
    // the receipt write for setting 1, including its 255-byte limit.
    if (text.GetLength() != 15) return CKqtPosConfig::AddWriteSetting1(text, flag);
    const int n = AddBytes({0x1F, 0x1F, 0x05, 0x05});
    return n + AppendText(*this, text);
}
// These slots append nothing and return 0, replacing the receipt-printer commands inherited from
// CKqtPosConfig.
int CMobileConfig::AddWriteSetting2(const XStringA&, bool) { return 0; }
int CMobileConfig::AddWriteSetting3(const XStringA&, bool) { return 0; }
int CMobileConfig::AddEnableSetting1(bool) { return 0; }
int CMobileConfig::AddEnableSetting2(bool) { return 0; }
int CMobileConfig::AddEnableSetting3(bool) { return 0; }

// GS ( E with a little-endian parameter count of 2, covering the bytes 04 and m.
int CMobileConfig::AddReadMemorySwitch(int m) { return AddBytes({GS, 0x28, 0x45, 0x02, 0x00, 0x04, static_cast<BYTE>(m)}); }

int CMobileConfig::AddReadMsrSentinel(int t)
{
    // The track goes out as the digit '0' + t, the same digit ParseMsrSentinel expects as the
    // third reply byte.
    return AddBytes({0x08, 0x4D, 0x53, 0x02, 0x00, 0x34, static_cast<BYTE>('0' + t)});
}

bool CMobileConfig::ParseMsrSentinel(const BYTE* reply, int length, int t, BYTE* start, int startCapacity,
                                     int* startCount, BYTE* end, int endCapacity, int* endCount)
{
    // The counts are cleared first, so every false return leaves them at 0.
    if (startCount) *startCount = 0;
    if (endCount) *endCount = 0;
    if (!reply || length < 3) return false;
    if (reply[0] != 0x37 || reply[1] != 0x81 || reply[2] != static_cast<BYTE>('0' + t)) return false;
    int separator = -1;
    // The first 0x1F after the three-byte prefix splits the start sentinels from the end
    // sentinels; any later 0x1F stays in the end part.
    for (int i = 3; i < length; ++i) {
        if (reply[i] == 0x1F) {
            separator = i;
            break;
        }
    }
    if (separator < 0) return false;
    // Without a 00 terminator, the end part runs to the end of the reply.
    int stop = length;
    for (int i = separator + 1; i < length; ++i) {
        if (reply[i] == 0x00) {
            stop = i;
            break;
        }
    }
    // Example: 37 81 31 25 1F 3F 00 (length 7) gives separator 4 and stop 6, so one start byte
    // 0x25 and one end byte 0x3F. A 1F right after the prefix makes startLength 0, and the parse
    // fails.
    const int startLength = separator - 3;
    const int endLength = stop - (separator + 1);
    if (startLength <= 0 || endLength <= 0) return false;
    auto copy = [](const BYTE* from, int n, BYTE* to, int capacity, int* count) {
        // At most capacity bytes are copied. A null buffer or a negative capacity copies nothing
        // and reports 0, yet the parse still returns true.
        const int k = to ? std::min(n, std::max(0, capacity)) : 0;
        for (int i = 0; i < k; ++i) to[i] = from[i];
        if (count) *count = k;
    };
    copy(reply + 3, startLength, start, startCapacity, startCount);
    copy(reply + separator + 1, endLength, end, endCapacity, endCount);
    return true;
}

// ---- CLabelConfig -----------------------------------------------------------------

int CLabelConfig::AddReadPrinterName() { return AddBytes("^PI0\r\n", 6); }
int CLabelConfig::AddReadFirmwareVersion() { return AddBytes("^PI2\r\n", 6); }
int CLabelConfig::AddReadManufacturer() { return 0; }
int CLabelConfig::AddReadFontType() { return 0; }
int CLabelConfig::AddReadSetting1() { return AddBytes("^PI5\r\n", 6); }
int CLabelConfig::AddReadSetting2() { return AddBytes("^PI4\r\n", 6); }
int CLabelConfig::AddReadSetting3() { return 0; }

int CLabelConfig::AddWriteSetting1(const XStringA& text, bool)
{
    // ESC 1C 2D, the text, then CR LF. The flag is ignored, so the return is 5 plus the text
    // length.
    int n = AddBytes({0x1B, 0x1C, 0x2D});
    n += AppendText(*this, text);
    return n + AddBytes({0x0D, 0x0A});
}

int CLabelConfig::AddWriteSetting2(const XStringA& text, bool)
{
    int n = AddBytes({0x1B, 0x1C, 0x1D});
    n += AppendText(*this, text);
    return n + AddBytes({0x0D, 0x0A});
}

int CLabelConfig::AddWriteSetting3(const XStringA&, bool) { return 0; }
int CLabelConfig::AddEnableSetting1(bool) { return 0; }
int CLabelConfig::AddEnableSetting2(bool) { return 0; }
int CLabelConfig::AddEnableSetting3(bool) { return 0; }
