/*
 * Builds label-printer commands in the printer object's own byte queue and exchanges bytes with
 * the printer through a port facade and the port registry. ConnectPrinter opens the port, probes
 * it with ^cu and keeps the connection only when CheckModel finds the reported model in the device
 * list with a detail type of 1x or 7x. That model then bounds setWidth and chooses the CheckStatus
 * texts and the dots per millimetre, and the stored model name chooses the RFID position range.
 * The draw*, set* and RFID builders check their arguments and append one command each. The old-set
 * methods clamp or default their inputs and feed the same queue, and Print writes the whole queue
 * and wipes it. Status polls, setting queries, ClearBuffer, PrintDirect and PrintBinaryFile write
 * to the port at once, and printINI turns a fixed-name layout file and the request's data texts
 * into commands.
 */
#include "printing/label/CLabelPrinter.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "devices/catalogue/CKQTDeviceInfo.h"
#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/CFileHelper.h"
#include "foundation/CKQTTokenizer.h"
#include "foundation/Codecs.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "foundation/XThread.h"
#include "printing/controller/CInfoCollector.h"
#include "printing/imaging/CLabelImage.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/languages/CLabelEmul.h"

namespace {

// Traced by Write, Read, the status probes and QuerySetting when IsReady fails; each of them then
// returns 0, false or an empty text.
const char* const kNotConnected =
    "PRINTER IS NO CONNECTED YET. \r\nPLEASE CONNECT PRINTER USING CONNECTPRINTER FUNCTION.";

// Inclusive at both ends: In(0, 0, 3) and In(3, 0, 3) are true, In(4, 0, 3) is false. Clamp(9, 0,
// 3) gives 3 and Clamp(-2, 0, 3) gives 0.
bool In(int v, int low, int high) { return v >= low && v <= high; }
int Clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }
int Bit(bool b) { return b ? 1 : 0; }

// Byte-wise comparison of a whole text against a range of one-letter texts.
bool Between(const XStringA& s, const char* low, const char* high)
{
    // The whole text is compared, so longer texts can pass too: "10" lies between "0" and "9"
    // byte-wise, while "9x" sorts after "9" and fails. An empty text sorts before "0" and fails.
    return s.Compare(low) >= 0 && s.Compare(high) <= 0;
}

bool IsDeviceFont(const XStringA& font)
{
    // Accepts a digit, a lower-case letter a to n or any upper-case letter, plus longer texts that
    // sort inside one of these ranges, such as "10".
    return Between(font, "0", "9") || Between(font, "a", "n") || Between(font, "A", "Z");
}

// Waits for at least minimum bytes of device 0, then takes up to count of them.
int WaitAndRead(CPortFacade& port, BYTE* buffer, int count, int minimum, int timeoutMs)
{
    // The wait's outcome is not checked; whatever is buffered afterwards is read. A timeout
    // therefore gives fewer than minimum bytes, or 0. Example: minimum 2, count 2 and one byte by
    // the deadline gives 1.
    port.WaitReadAvailable(timeoutMs, minimum, 0);
    CPortListMng* registry = CPortListMng::GetInstance();
    const int available = registry->ReadAvailable(port.GetPortId(), 0);
    // Nothing buffered returns 0 without calling Read, so callers treat 0 as no answer.
    if (available <= 0) return 0;
    return registry->Read(port.GetPortId(), reinterpret_cast<char*>(buffer), std::min(available, count), 0, 0);
}

}  // namespace

// Ping and keep-alive are switched on before any port is opened, so every later OpenPort uses
// them.
CLabelPrinter::CLabelPrinter()
{
    m_Port.SetUsePing(true);
    m_Port.SetUseKeepAlive(true);
}

CLabelPrinter::~CLabelPrinter()
{
    // Closing first also clears the model, model name and status text, so a destroyed printer
    // leaves no queued command bytes behind.
    DisconnectPrinter();
    WipeBuffer();
}

void CLabelPrinter::WipeBuffer()
{
    // The whole capacity is zeroed, not only the used length, so bytes of longer earlier commands
    // are cleared as well; Reset(64) then starts the queue over.
    if (GetData() && GetCapacity() > 0) std::memset(GetData(), 0, size_t(GetCapacity()));
    Reset(64);
}

bool CLabelPrinter::AddCommand(const XStringA& command)
{
    // An empty command is refused without touching the queue; otherwise true only when Add reports
    // a positive result.
    if (command.GetLength() <= 0) return false;
    return Add(command) > 0;
}

// ---- connection ---------------------------------------------------------------------------

bool CLabelPrinter::IsReady()
{
    // Both sides must agree: the facade has the port open and the registry still reports it
    // connected. A dropped link with the facade still open counts as not ready.
    return m_Port.IsOpened() && CPortListMng::GetInstance()->IsConnected(m_Port.GetPortId());
}

int CLabelPrinter::ConnectPrinter(int portType, const XStringA& portName)
{
    // Parallel ports are opened with the last two flags off; every other type with them on.
    const bool parallel = portType == PORTTYPE_LPT;
    if (!m_Port.OpenPort(portName, portType, 0, 0, !parallel, !parallel)) return kPortOpenError;
    // A serial port is closed again through DisconnectPrinter, which also clears model, name and
    // queue, then reopened with both flags set.
    if (portType == PORTTYPE_SERIAL) {
        DisconnectPrinter();
        if (!m_Port.OpenPort(portName, portType, 0, 0, true, true)) return kPortOpenError;
    }
    BYTE answer[128] = {};
    int count = 0;
    // The ^cu probe only feeds the trace; a printer that does not answer it can still connect when
    // CheckModel succeeds. SendAndWaitCU reads one byte, so answer[count - 1] is that byte.
    if (CheckStatusCU(count, answer) && count > 0)
        TraceInfo("CLabelPrinter::ConnectPrinter", __LINE__, "ConnectPrinter : checkStatusCU : x%02x",
                  int(answer[count - 1]));
    // Any port-open failure returns before this point without closing; a failed model check closes
    // the port and clears the model.
    if (CheckModel()) return kConnectOk;
    DisconnectPrinter();
    return kUnknownPrinter;
}

// The name is stored even when the lookup fails, so m_strModelName reflects the last reply. Only
// detail types 10-19 and 70-79 are accepted: 17 gives 1 and passes, 25 gives 2 and fails.
bool CLabelPrinter::CheckModel()
{
    CInfoCollector collector(m_Port.GetPortId());
    XStringA name = collector.GetLabelPrinterName(m_nConnectionTimeout);
    name.Trim();
    m_strModelName = name;
    m_pModel = name.IsEmpty() ? nullptr : XSingleton<CKQTDeviceList>::GetInstance()->Find(name, 0);
    // An empty name skips the lookup and fails the check.
    if (m_pModel == nullptr) return false;
    const int type = m_pModel->m_nDetailType / 10;
    return type == 1 || type == 7;
}

bool CLabelPrinter::DisconnectPrinter()
{
    // The port is closed only when open, but model, status text, queue and name are cleared in
    // every case, so queued commands are lost on every call. Always true.
    if (m_Port.IsOpened()) m_Port.ClosePort(0);
    m_pModel = nullptr;
    m_strStatusText.Empty();
    WipeBuffer();
    m_strModelName.Empty();
    return true;
}

// Returns the number of bytes the registry wrote, or 0 for a printer that is not ready, for no
// data and for a negative registry result. Callers compare the result with the length to detect a
// partial write.
int CLabelPrinter::Write(const void* data, int length)
{
    static const char* const kFn = "CLabelPrinter::Write";
    if (!IsReady()) {
        TraceError(kFn, __LINE__, kNotConnected);
        return 0;
    }
    if (data == nullptr || length <= 0) {
        TraceError(kFn, __LINE__, "LENGTH IS ZERO");
        return 0;
    }
    const int n = CPortListMng::GetInstance()->Write(m_Port.GetPortId(), static_cast<const char*>(data), length);
    // A negative registry result is folded into 0, so callers see only counts.
    return n > 0 ? n : 0;
}

// Sends the queue's used bytes as one write; an empty queue gives 0 and the "LENGTH IS ZERO"
// trace.
int CLabelPrinter::Write(CKQTQueue& buffer) { return Write(buffer.GetData(), buffer.GetLength()); }

int CLabelPrinter::Read(BYTE* buffer, int count, int timeoutMs)
{
    if (!IsReady()) {
        TraceError("CLabelPrinter::Read", __LINE__, kNotConnected);
        // Returns at most count bytes; 0 means not ready or no byte by the deadline.
        return 0;
    }
    // Waits for the first byte (event-driven in the facade), then takes what came.
    return WaitAndRead(m_Port, buffer, count, 1, timeoutMs);
}

bool CLabelPrinter::SendAndWaitCU(BYTE* buffer, int& count, int timeoutMs)
{
    // Only the facade is checked here; the readiness check inside Write then decides whether the
    // probe can be sent.
    if (!m_Port.IsOpened()) return false;
    // Earlier unread bytes are dropped so that a stale byte is not taken as the answer to this
    // probe.
    CPortListMng::GetInstance()->Clear(m_Port.GetPortId(), 0);
    if (Write("^cu\r\n", 5) <= 0) {
        TraceError("CLabelPrinter::SendAndWaitCU", __LINE__, "Can't write port!");
        return false;
    }
    // One answer byte is taken and 300 ms are added to the caller's timeout, so a 1000 ms try
    // waits up to 1300 ms.
    count = WaitAndRead(m_Port, buffer, 1, 1, 300 + timeoutMs);
    return count != 0;
}

bool CLabelPrinter::CheckStatusCU(int& count, BYTE* buffer)
{
    static const char* const kFn = "CLabelPrinter::CheckStatusCU";
    if (!IsReady()) {
        TraceError(kFn, __LINE__, kNotConnected);
        return false;
    }
    // Worst case, three silent tries wait 1300, 1800 and 2300 ms with pauses of 400 and 600 ms
    // between them, about 6.4 seconds in all.
    static const int kTimeouts[3] = {1000, 1500, 2000};
    static const char* const kRetry[2] = {"No response, retry once", "No response, retry twice"};
    // A printer that is still busy gets a pause before it is asked again.
    static const int kPauses[2] = {400, 600};
    for (int i = 0; i < 3; ++i) {
        count = 0;
        if (SendAndWaitCU(buffer, count, kTimeouts[i])) return true;
        // Off-line, every further try would fail at its write: give up at once.
        if (!m_Port.IsOpened() || !IsReady()) break;
        if (i < 2) {
            TraceInfo(kFn, __LINE__, kRetry[i]);
            // A pause that returns false ends the retries at once.
            if (!XThread::PauseCurrent(kPauses[i])) break;
        }
    }
    TraceInfo(kFn, __LINE__, "return false");
    return false;
}

bool CLabelPrinter::CheckStatusCP(BYTE* buffer, int& count)
{
    static const char* const kFn = "CLabelPrinter::CheckStatusCP";
    if (!IsReady()) {
        TraceError(kFn, __LINE__, kNotConnected);
        return false;
    }
    CPortListMng* registry = CPortListMng::GetInstance();
    // Two tries at most, each starting from a cleared input so that a late byte of the first try
    // cannot count for the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        registry->Clear(m_Port.GetPortId(), 0);
        // A failed write ends both tries at once, because the port itself is not taking data.
        if (Write("^cp\r\n", 5) <= 0) {
            TraceError(kFn, __LINE__, "Can't write port!");
            return false;
        }
        // Both status bytes must arrive within 1300 ms; a single byte by the deadline counts as a
        // failed try.
        count = WaitAndRead(m_Port, buffer, 2, 2, 1300);
        if (count == 2) return true;
        if (attempt == 0) TraceInfo(kFn, __LINE__, "dwRead < 0");
    }
    TraceInfo(kFn, __LINE__, "return false");
    return false;
}

int CLabelPrinter::CheckStatus()
{
    BYTE answer[2] = {};
    int count = 0;
    // No two-byte answer leaves m_strStatusText as it was and returns kStatusNoAnswer.
    if (!CheckStatusCP(answer, count)) return kStatusNoAnswer;
    TraceInfo("CLabelPrinter::CheckStatus", __LINE__, "CheckStatusCP : %02X %02X", int(answer[0]), int(answer[1]));
    static const char* const kLabel[8] = {"Unknown error", "Unknown error", "Ribbon end",
                                          "Gap detection Error (Auto-sensing failure)", "Thermal Head(TPH) overheat",
                                          "Cutter jam", "Cover Open", "Paper Empty"};
    static const char* const kMobile[8] = {"Unknown error", "Wait for paper to be taken", "Board overheat",
                                           "Gap detection Error (Auto-sensing failure)", "Thermal Head(TPH) overheat",
                                           "Motor overheat", "Cover Open", "Paper Empty"};
    // The text table follows the model: detail type 1x reads the label texts, anything else,
    // including no model, reads the mobile texts.
    const bool label = m_pModel != nullptr && m_pModel->m_nDetailType / 10 == 1;
    if (answer[0] == 0) {
        m_strStatusText = "No Error";
    } else {
        // The text comes from the highest set bit of the first byte. Example: 0x42 has bits 6 and
        // 1 set and gives "Cover Open".
        for (int bit = 7; bit >= 0; --bit)
            if (answer[0] & (1 << bit)) {
                m_strStatusText = label ? kLabel[bit] : kMobile[bit];
                break;
            }
    }
    // Codes 1 to 6 stand for bits 7 down to 2 (0x80 gives 1, 0x04 gives 6), the same codes
    // ReadStatus uses. Bits 1 and 0 only set the text and fall through to the second byte.
    for (int bit = 7; bit >= 2; --bit)
        if (answer[0] & (1 << bit)) return 8 - bit;
    // Second byte: either of its top two bits means printing and outranks 0x20. Example: {0x02,
    // 0x20} gives kStatusPaperToBeTaken with the text of bit 1.
    if (answer[1] & 0xC0) return kStatusPrinting;
    if (answer[1] & 0x20) return kStatusPaperToBeTaken;
    return 0;
}

int CLabelPrinter::ReadStatus(int readTimeoutMs)
{
    static const char* const kFn = "CLabelPrinter::ReadStatus";
    BYTE local[kStatusFifoSize];
    // Only as many bytes as the FIFO has room for are taken; the rest stay queued.
    const int room = kStatusFifoSize - m_nStatusCount;
    // A FIFO that already holds bytes is topped up without waiting (timeout 0); only an empty one
    // waits readTimeoutMs. A full FIFO reads nothing.
    const int n = room > 0 ? Read(local, room, m_nStatusCount > 0 ? 0 : readTimeoutMs) : 0;
    if (n > 0) {
        TraceInfo(kFn, __LINE__, "nReaded=%d in ReadStatus", n);
        std::memcpy(m_statusFifo + m_nStatusCount, local, size_t(n));
        m_nStatusCount += n;
    }
    int code = kStatusNothingPending;
    if (m_nStatusCount > 0) {
        // Only the exact one-bit bytes and 0 map to codes; any mixed byte such as 0x84 gives
        // kStatusNoAnswer yet is still consumed.
        switch (m_statusFifo[0]) {
        case 0x80: code = 1; break;
        case 0x40: code = 2; break;
        case 0x20: code = 3; break;
        case 0x10: code = 4; break;
        case 0x08: code = 5; break;
        case 0x04: code = 6; break;
        case 0x00: code = 0; break;
        default: code = kStatusNoAnswer; break;
        }
        // Removes the oldest byte and keeps the order of the rest, so each call reports one queued
        // status.
        std::memmove(m_statusFifo, m_statusFifo + 1, size_t(m_nStatusCount - 1));
        --m_nStatusCount;
        // The slot freed at the end is refilled with kStatusNothingPending, so bytes past
        // m_nStatusCount never keep an old status.
        m_statusFifo[m_nStatusCount] = kStatusNothingPending;
    }
    TraceInfo(kFn, __LINE__, "ReadStatus=%d", code);
    return code;
}

bool CLabelPrinter::Print(int first, int second)
{
    XStringA command;
    // Set only by SetConfigOfPrinterII; Print leaves these fields as they are, so each later Print
    // repeats the cut command while the letter is 'y' and the interval positive.
    if (m_bCutSet && m_cCutLetter == 'y' && m_nCutInterval > 0) {
        command.Format("CUTy,%d\r\n", m_nCutInterval);
        Add(command);
    }
    // Example: Print(1, 1) appends "P1,1\r\n" after every queued command.
    command.Format("P%d,%d\r\n", first, second);
    Add(command);
    const int length = GetLength();
    const int written = Write(*this);
    // The queue is wiped whether or not the write succeeded, so a failed print must be rebuilt
    // from the start.
    WipeBuffer();
    return written == length;
}

bool CLabelPrinter::ClearBuffer()
{
    // The local queue is wiped before "CB" goes to the printer, so it empties even when the write
    // fails; true only when all 4 bytes were written.
    WipeBuffer();
    return Write("CB\r\n", 4) == 4;
}

// ---- RFID of the new set ------------------------------------------------------------------

namespace {

// The transponder positions a model's RFID encoder accepts (first match decides).
struct RFIDPositionRange {
    const char* model;
    int lowest;
    int highest;
};

// Each model has one range, both ends inclusive.
constexpr RFIDPositionRange kRFIDPositionRanges[] = {
    {"DWK-PA731F", -300, 8000},  {"PG7-26uF", -300, 8000}, {"DWK-PA736F", -450, 12000},
    {"PG7-29uF", -450, 12000},   {"JF2-81SF", -300, 32000}, {"JF2-85SF", -450, 30000},
    {"JF2-89SF", -900, 24000},
};

// Builds one command with a short-lived emulator and appends its bytes to the label.
template <class Build>
bool AddEmulated(CKQTQueue& label, Build build)
{
    // A fresh emulator per command, so no state passes from one RFID command to the next; an
    // emulator that produced no bytes leaves the queue untouched and gives false.
    CLabelEmul emul;
    build(emul);
    if (emul.GetLength() <= 0) return false;
    return label.Add(emul.GetData(), emul.GetLength()) > 0;
}

}  // namespace

int CLabelPrinter::RFIDPositionFor(const XStringA& model, int position)
{
    // Models are compared with the XStringA inequality operator against each full name in table
    // order; a model not listed passes the position through unchanged.
    for (const RFIDPositionRange& range : kRFIDPositionRanges) {
        if (model != range.model) continue;
        // Out of range falls back to the lowest position, whichever side it left.
        return position < range.lowest || position > range.highest ? range.lowest : position;
    }
    return position;
}

// Example: "48,48" gives 96, "+7,-3" gives 4, "12abc" gives 12 and "x" gives 0. The loop ends at
// the first empty token or when the tokens run out.
long long CLabelPrinter::EPCLayoutSum(const XStringA& layout)
{
    CKQTTokenizer tokens(layout, ",");
    long long sum = 0;
    XStringA piece;
    while (tokens.NextToken(piece) && !piece.IsEmpty()) {
        // The value of the leading digits, an optional sign first; none gives 0. A
        // piece too long for an int counts as the largest one (the sum cannot wrap).
        const char* p = piece.c_str();
        const char* end = p + piece.GetLength();
        const bool minus = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        long long v = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            v = v * 10 + (*p - '0');
            // Capping each piece at INT_MAX keeps a long run of digits from overflowing v itself.
            if (v > INT_MAX) v = INT_MAX;
        }
        sum += minus ? -v : v;
    }
    return sum;
}

// Each RFID builder only appends to the queue; nothing reaches the printer until Print writes it.
bool CLabelPrinter::setupRFID(int a0, int a1, int a2, int a3)
{
    return AddEmulated(*this, [&](CLabelEmul& e) { e.AddRFS_SetupRFID(a0, a1, a2, a3); });
}

bool CLabelPrinter::calibrateRFID()
{
    return AddEmulated(*this, [](CLabelEmul& e) { e.AddRFCP_CalibrateRFID(); });
}

bool CLabelPrinter::setRFIDPosition(int position)
{
    // Uses the model name CheckModel stored; after a disconnect the name is empty and no range
    // applies. Example: "DWK-PA731F" with 9000 sends -300 and with 100 sends 100.
    const int sent = RFIDPositionFor(m_strModelName, position);
    return AddEmulated(*this, [&](CLabelEmul& e) { e.AddRFTP_SetRFIDPosition(sent); });
}

bool CLabelPrinter::writeRFID(int type, int start, int count, const XStringA& data)
{
    return AddEmulated(*this, [&](CLabelEmul& e) { e.AddRFW_WriteRFID(type, start, count, data); });
}

bool CLabelPrinter::setRFIDPassword(const XStringA& p1, const XStringA& p2, const XStringA& p3, const XStringA& p4)
{
    return AddEmulated(*this, [&](CLabelEmul& e) { e.AddRFZ_SetRFIDPassword(p1, p2, p3, p4); });
}

bool CLabelPrinter::lockRFID()
{
    return AddEmulated(*this, [](CLabelEmul& e) { e.AddRFLK_LockRFID(); });
}

bool CLabelPrinter::setEPCDataStructure(int total, const XStringA& layout)
{
    // The fields must fill the EPC exactly: a layout that adds up to more or less
    // than the total would split the tag's bits wrongly.
    if (EPCLayoutSum(layout) != total) return false;
    // Example: total 96 with layout "8,3,3,20,24,38" adds up to 96 and is appended; with total 100
    // the same layout is refused and nothing is queued.
    return AddEmulated(*this, [&](CLabelEmul& e) { e.AddRFES_SetEPCDataStructure(total, layout); });
}

// ---- setting queries ----------------------------------------------------------------------

XStringA CLabelPrinter::QuerySetting(int n, int length)
{
    // The last of the 16 reply bytes is never read into, so the reply stays zero-terminated. The
    // query carries the setting number n in its fourth byte.
    BYTE reply[16] = {};
    const BYTE query[6] = {0x1B, 0x1C, 0x3F, BYTE(n), 0x0D, 0x0A};
    if (!IsReady()) {
        TraceError("CLabelPrinter::Read", __LINE__, kNotConnected);
        return XStringA();
    }
    // Bytes that came after an earlier reply (or were never asked for) are not this
    // query's answer.
    CPortListMng::GetInstance()->Clear(m_Port.GetPortId(), 0);
    if (Write(query, int(sizeof(query))) != int(sizeof(query))) return XStringA();
    // The whole reply or, by the deadline, what has come of it.
    const int got = WaitAndRead(m_Port, reply, std::min(length, int(sizeof(reply)) - 1), length, kSettingReplyMs);
    int textLength = 0;
    while (textLength < got && reply[textLength] != 0) ++textLength;
    return XStringA(reinterpret_cast<const char*>(reply), textLength);
}

int CLabelPrinter::SettingInt(const XStringA& reply)
{
    // An empty reply or a lone "-" gives -1 before IsNumeric is asked.
    const int first = reply.GetLength() > 0 && reply.c_str()[0] == '-' ? 1 : 0;
    if (reply.GetLength() <= first || !reply.IsNumeric(true, false)) return -1;
    return reply.ToInt();
}

double CLabelPrinter::SettingDouble(const XStringA& reply)
{
    if (reply.IsEmpty() || !reply.IsNumeric(true, true)) return -1.0;
    const char* p = reply.c_str();
    const char* end = p + reply.GetLength();
    // A text with no digit at all, such as "." or "-", gives -1.
    if (std::find_if(p, end, [](char c) { return c >= '0' && c <= '9'; }) == end) return -1.0;
    // Read without the process locale (a decimal comma would cut "12.5" to 12).
    double value = -1.0;
    const auto r = std::from_chars(p, end, value, std::chars_format::fixed);
    // The whole text must parse: "12.5" gives 12.5 while "12.5x" gives -1.
    return r.ec == std::errc() && r.ptr == end ? value : -1.0;
}

// The second argument is the reply length awaited, here 4 bytes for width and height; replies that
// are not a plain number read as -1 through SettingInt.
int CLabelPrinter::getPaperWidth() { return SettingInt(QuerySetting(1, 4)); }
int CLabelPrinter::getPaperHeight() { return SettingInt(QuerySetting(2, 4)); }
XStringA CLabelPrinter::getOrientation() { return QuerySetting(3, 1); }
XStringA CLabelPrinter::getMargin() { return QuerySetting(4, 11); }
int CLabelPrinter::getSpeed() { return SettingInt(QuerySetting(5, 1)); }
double CLabelPrinter::getDarkness() { return SettingDouble(QuerySetting(6, 4)); }
XStringA CLabelPrinter::getPrintMode() { return QuerySetting(7, 1); }
XStringA CLabelPrinter::getMediaType() { return QuerySetting(8, 1); }
XStringA CLabelPrinter::getTearOffPosition() { return QuerySetting(9, 4); }
XStringA CLabelPrinter::getOffset() { return QuerySetting(10, 4); }

// ---- new set builders ---------------------------------------------------------------------

bool CLabelPrinter::setCharacterset(int first, int table)
{
    XStringA c;
    // Neither value is checked; any integers are sent.
    c.Format("CS%d,%d\r\n", first, table);
    return AddCommand(c);
}

bool CLabelPrinter::drawDeviceFont(const XStringA& text, int x, int y, const XStringA& font, int f1, int f2,
                                   int direction, bool reverse, bool bold, int alignment)
{
    // Font size factors 1-9, direction 0-3 and alignment 0-2 are required; anything else queues
    // nothing.
    if (!In(f1, 1, 9) || !In(f2, 1, 9) || !In(direction, 0, 3) || !In(alignment, 0, 2) || !IsDeviceFont(font))
        return false;
    static const char* const kAlign[3] = {"F,", "L,", "R,"};
    XStringA c;
    c.Format("T%d,%d,%@,%d,%d,0,%d,", x, y, font, f1, f2, direction);
    c.Append(reverse ? "R," : "N,");
    c.Append(bold ? "B," : "N,");
    c.Append(kAlign[alignment]);
    // Example: "AB" at 10,20 in font "3", factors 1 and 2, direction 0, plain and left-aligned
    // gives "T10,20,3,1,2,0,0,N,N,F,'AB'\r\n".
    c.AppendFormat("'%@'\r\n", text);
    // The command holds the print text: debug level only, as an excerpt.
    TraceDebug("CLabelPrinter::drawDeviceFont", __LINE__, "%@", CPelorinData::LogExcerpt(c));
    return AddCommand(c);
}

bool CLabelPrinter::drawVectorFont(const XStringA& text, int x, int y, const XStringA& font, int width, int height,
                                   const XStringA& sixth, bool bold, bool reverse, bool italic, int direction,
                                   const XStringA& alignmentLetter, int last)
{
    static const char* const kFonts[] = {"U", "K", "B", "G", "J", "a", "b"};
    bool known = false;
    // Only one of the seven listed font letters is accepted; width, height, the sixth text and
    // last go out unchecked.
    for (const char* f : kFonts) known = known || font == f;
    if (!known || !In(direction, 0, 3)) return false;
    if (alignmentLetter != "L" && alignmentLetter != "R" && alignmentLetter != "C") return false;
    XStringA c;
    c.Format("V%d,%d,%@,%d,%d,%@,", x, y, font, width, height, sixth);
    c.Append(bold ? "B," : "N,");
    c.Append(reverse ? "R," : "N,");
    c.Append(italic ? "I," : "N,");
    c.AppendFormat("%d,%@,%d,'%@'\r\n", direction, alignmentLetter, last, text);
    TraceDebug("CLabelPrinter::drawVectorFont", __LINE__, "%@", CPelorinData::LogExcerpt(c));
    return AddCommand(c);
}

bool CLabelPrinter::drawTrueTypeFont(const XStringA& text, int x, int y, const XStringA& face, int size,
                                     int rotation, bool italic, bool bold, bool underline, int method)
{
    if (!In(rotation, 0, 3)) return false;
    // The text is rendered into an image rather than sent as text; method 1 alone sets the last
    // LoadFromText flag.
    CLabelImageFacade image;
    if (!image.LoadFromText(text, face, size, italic, bold, underline, method == 1)) return false;
    if (image.MakeTextImage(x, y, rotation) <= 0) return false;
    // Queues the image's bytes; a rotation outside 0-3 or a failed render or load queues nothing.
    return Add(image.GetData(), image.GetLength()) > 0;
}

bool CLabelPrinter::draw1DBarcode(const XStringA& data, int x, int y, int type, int v1, int v2, int v3,
                                  int direction, int readable)
{
    if (!In(type, 0, 16) || !In(direction, 0, 3) || !In(readable, 0, 8)) return false;
    // The 1024-byte limit counts every byte of the data.
    if (data.GetLength() > 1024) {
        TraceInfo("CLabelPrinter::draw1DBarcode", __LINE__, "THE SIZE OF DATA TO PRINT IS BIGGER THAN 1024.");
        return false;
    }
    XStringA c;
    c.Format("B1%d,%d,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, type, v1, v2, v3, direction, readable, data);
    return AddCommand(c);
}

bool CLabelPrinter::drawMaxiCode(const XStringA& data, int x, int y, int mode)
{
    // Mode 0-4 only; above 4096 bytes the data is refused with a trace.
    if (!In(mode, 0, 4)) return false;
    if (data.GetLength() > 4096) {
        TraceInfo("CLabelPrinter::drawMaxiCode", __LINE__, "THE SIZE OF DATA TO PRINT IS BIGGER THAN 4096.");
        return false;
    }
    XStringA c;
    c.Format("B2%d,%d,M,%d,'%@'\r\n", x, y, mode, data);
    return AddCommand(c);
}

bool CLabelPrinter::drawPDF417(const XStringA& data, int x, int y, const int v[9])
{
    // v[4] is the one value not range-checked; it is sent as 1 only when exactly 1, otherwise as
    // 0.
    if (!In(v[0], 3, 90) || !In(v[1], 1, 30) || !In(v[2], 0, 8) || !In(v[3], 0, 2) || !In(v[5], 0, 1) ||
        !In(v[6], 2, 9) || !In(v[7], 4, 99) || !In(v[8], 0, 3))
        return false;
    if (data.GetLength() > 4096) {
        TraceInfo("CLabelPrinter::drawPDF417", __LINE__, "THE SIZE OF DATA TO PRINT IS BIGGER THAN 4096.");
        return false;
    }
    XStringA c;
    c.Format("B2%d,%d,P,%d,%d,%d,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], v[3], v[4] == 1 ? 1 : 0, v[5],
             v[6], v[7], v[8], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawQRCode(const XStringA& data, int x, int y, int model, const XStringA& level, int size,
                               int direction)
{
    // Model 0 or 1 is sent as 1 or 2.
    if (!In(model, 0, 1) || !In(size, 0, 9) || !In(direction, 0, 3)) return false;
    if (level != "L" && level != "M" && level != "Q" && level != "H") return false;
    // The limit counts the bytes before the zero-byte cut below.
    if (data.GetLength() > 4096) {
        TraceInfo("CLabelPrinter::drawQRCode", __LINE__, "THE SIZE OF DATA TO PRINT IS BIGGER THAN 4096.");
        return false;
    }
    // The data goes in up to its first zero byte.
    const XStringA text(data.GetBuffer() ? data.GetBuffer() : "");
    XStringA c;
    c.Format("B2%d,%d,Q,%d,%@,%d,%d,'%@'\r\n", x, y, model + 1, level, size, direction, text);
    return AddCommand(c);
}

bool CLabelPrinter::drawDataMatrix(const XStringA& data, int x, int y, int size, bool reverse, int direction)
{
    // Size 1-4 and direction 0-3; this code does not limit the data length.
    if (!In(size, 1, 4) || !In(direction, 0, 3)) return false;
    XStringA c;
    c.Format("B2%d,%d,D,%d,%c,%d,'%@'\r\n", x, y, size, reverse ? 'R' : 'N', direction, data);
    return AddCommand(c);
}

bool CLabelPrinter::drawAztec(const XStringA& data, int x, int y, const int v[7])
{
    // v[1] and v[3] go out as 0/1 flags; v[0], v[2], v[4], v[5] and v[6] must lie in their ranges.
    if (!In(v[0], 1, 10) || !In(v[2], 0, 300) || !In(v[4], 1, 26) || !In(v[5], 0, 24) || !In(v[6], 0, 3))
        return false;
    XStringA c;
    c.Format("B2%d,%d,A,%d,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], Bit(v[1] != 0), v[2], Bit(v[3] != 0), v[4], v[5],
             v[6], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawCode49(const XStringA& data, int x, int y, const int v[6])
{
    // Only v[3], v[4] and v[5] are checked; v[0] to v[2] pass unchecked.
    if (!In(v[3], 0, 3) || !In(v[4], 0, 7) || !In(v[5], 0, 3)) return false;
    XStringA c;
    c.Format("B2%d,%d,F,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], v[3], v[4], v[5], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawCODABLOCK(const XStringA& data, int x, int y, const int v[5], const XStringA& mode, int last)
{
    if (!In(v[4], 2, 62)) return false;
    // Mode A takes a last value of 1-18, modes E and F 2-4; any other mode is refused.
    if (mode == "A") {
        if (!In(last, 1, 18)) return false;
    } else if (mode == "E" || mode == "F") {
        if (!In(last, 2, 4)) return false;
    } else {
        return false;
    }
    XStringA c;
    // v[3] is sent as a 0/1 flag, and a fixed 0 field follows the last value.
    c.Format("B2%d,%d,C,%d,%d,%d,%d,%d,%@,%d,0,'%@'\r\n", x, y, v[0], v[1], v[2], Bit(v[3] != 0), v[4], mode, last,
             data);
    return AddCommand(c);
}

bool CLabelPrinter::drawMicroPDF(const XStringA& data, int x, int y, const int v[4])
{
    // All four values are range-checked before the command is built.
    if (!In(v[0], 2, 8) || !In(v[1], 1, 99) || !In(v[2], 0, 33) || !In(v[3], 0, 3)) return false;
    XStringA c;
    c.Format("B2%d,%d,B,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], v[3], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawIMB(const XStringA& data, int x, int y, int direction, bool flag)
{
    // Only direction is checked; flag is sent as 0 or 1.
    if (!In(direction, 0, 3)) return false;
    XStringA c;
    c.Format("B3%d,%d,I,%d,%d,'%@'\r\n", x, y, direction, Bit(flag), data);
    return AddCommand(c);
}

bool CLabelPrinter::drawMSIBarcode(const XStringA& data, int x, int y, const int v[7])
{
    // A v[6] outside 0-1 is sent as 0 instead of refusing the call.
    if (!In(v[3], 0, 3) || !In(v[5], 0, 3)) return false;
    XStringA c;
    c.Format("B3%d,%d,M,%d,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], v[3], Bit(v[4] != 0), v[5],
             In(v[6], 0, 1) ? v[6] : 0, data);
    return AddCommand(c);
}

bool CLabelPrinter::drawPlesseyBarcode(const XStringA& data, int x, int y, const int v[6])
{
    // v[3] counts as on only when exactly 1.
    if (!In(v[4], 0, 3) || !In(v[5], 0, 2)) return false;
    XStringA c;
    c.Format("B3%d,%d,P,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], Bit(v[3] == 1), v[4], v[5], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawTLC39Barcode(const XStringA& data, int x, int y, const int v[6])
{
    // v[0] to v[2] pass unchecked; v[3] 1-255, v[4] 1-10 and v[5] 0-3 are required.
    if (!In(v[3], 1, 255) || !In(v[4], 1, 10) || !In(v[5], 0, 3)) return false;
    XStringA c;
    c.Format("B3%d,%d,T,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], v[3], v[4], v[5], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawRSSBarcode(const XStringA& data, int x, int y, const int v[6])
{
    // v[3] is the one value not checked.
    if (!In(v[0], 0, 11) || !In(v[1], 1, 10) || !In(v[2], 1, 2) || !In(v[4], 0, 22) || !In(v[5], 0, 3)) return false;
    XStringA c;
    c.Format("B3%d,%d,R,%d,%d,%d,%d,%d,%d,'%@'\r\n", x, y, v[0], v[1], v[2], v[3], v[4], v[5], data);
    return AddCommand(c);
}

bool CLabelPrinter::drawBitmap(const XStringA& base64, int x, int y, int width, bool dither)
{
    unsigned char* bytes = nullptr;
    // The decoded bytes belong to this method and are zeroed and deleted right after loading,
    // before the result is checked.
    const int length = Base64Decode(base64, &bytes);
    CLabelImageFacade image;
    const bool loaded = length > 0 && bytes != nullptr && image.LoadFromMemory(bytes, length);
    if (bytes) {
        std::memset(bytes, 0, size_t(length > 0 ? length : 0));
        delete[] bytes;
    }
    if (!loaded) return false;
    // kOwnWidth is replaced by the image's own width; dithering selects method 0, otherwise -1.
    if (width == CKQTImage::kOwnWidth) width = image.GetWidth();
    // A memory bitmap is always sent run-length encoded.
    if (image.MakeRLE(width, dither ? 0 : -1, x, y) <= 0) return false;
    return Add(image.GetData(), image.GetLength()) > 0;
}

bool CLabelPrinter::drawBitmapFile(const XStringA& fileName, int x, int y, int width, bool dither, bool compress)
{
    CLabelImageFacade image;
    if (!image.Load(fileName, false)) {
        TraceError("CLabelPrinter::drawBitmapFile", __LINE__, "cannot load the image: %s", image.GetLoadError());
        return false;
    }
    // Only kOwnWidth is replaced; any other width, kKeepWidth included, goes to the image maker as
    // given.
    if (width == CKQTImage::kOwnWidth) width = image.GetWidth();
    const int method = dither ? 0 : -1;
    // compress chooses the run-length form; otherwise the plain image bytes are made.
    const int n = compress ? image.MakeRLE(width, method, x, y) : image.MakeImage(width, method, x, y);
    if (n <= 0) return false;
    return Add(image.GetData(), image.GetLength()) > 0;
}

bool CLabelPrinter::drawCircle(int x, int y, int size, int factor)
{
    // Size 1-6 and factor 1-4 or nothing is queued.
    if (!In(size, 1, 6) || !In(factor, 1, 4)) return false;
    XStringA c;
    c.Format("CD%d,%d,%d,%d\r\n", x, y, size, factor);
    return AddCommand(c);
}

bool CLabelPrinter::drawBlock(int x1, int y1, int x2, int y2, const XStringA& kind, int thickness)
{
    XStringA c;
    // Kinds S and B carry the thickness; O, E and D are sent without it; other kinds are refused.
    if (kind == "S" || kind == "B")
        c.Format("BD%d,%d,%d,%d,%@,%d\r\n", x1, y1, x2, y2, kind, thickness);
    else if (kind == "O" || kind == "E" || kind == "D")
        c.Format("BD%d,%d,%d,%d,%@\r\n", x1, y1, x2, y2, kind);
    else
        return false;
    return AddCommand(c);
}

bool CLabelPrinter::setPrintingType(const XStringA& type)
{
    // Exact lower-case "t" or "d" only.
    if (type != "t" && type != "d") return false;
    XStringA c;
    c.Format("ST%@\r\n", type);
    return AddCommand(c);
}

bool CLabelPrinter::setMargin(int x, int y)
{
    XStringA c;
    // Negative margins are sent as 0 instead of being refused.
    c.Format("SM%d,%d\r\n", std::max(x, 0), std::max(y, 0));
    return AddCommand(c);
}

bool CLabelPrinter::setBackFeedOption(int onOff, int value)
{
    XStringA c;
    // onOff is clamped to 0 or 1 and a negative value becomes 0.
    c.Format("SF%d,%d\r\n", Clamp(onOff, 0, 1), std::max(value, 0));
    return AddCommand(c);
}

bool CLabelPrinter::setLength(int length, int second, const XStringA& media, int fourth)
{
    // Length 1 to 320000 and media letter G, C or B; the second and fourth values are raised to 0
    // when negative.
    if (!In(length, 1, 320000)) return false;
    if (media != "G" && media != "C" && media != "B") return false;
    XStringA c;
    c.Format("SL%d,%d,%@,%d\r\n", length, std::max(second, 0), media, std::max(fourth, 0));
    return AddCommand(c);
}

bool CLabelPrinter::setWidth(int width)
{
    // Without a connected model every width is refused; the upper bound is the model's
    // m_nWidthMax.
    if (m_pModel == nullptr || !In(width, 1, m_pModel->m_nWidthMax)) return false;
    XStringA c;
    c.Format("SW%d\r\n", width);
    return AddCommand(c);
}

bool CLabelPrinter::setSpeed(int speed)
{
    // Speed 0-30 or nothing is queued.
    if (!In(speed, 0, 30)) return false;
    XStringA c;
    c.Format("SS%d\r\n", speed);
    return AddCommand(c);
}

bool CLabelPrinter::setDensity(int density)
{
    // Density 0-20 or nothing is queued.
    if (!In(density, 0, 20)) return false;
    XStringA c;
    c.Format("SD%d\r\n", density);
    return AddCommand(c);
}

bool CLabelPrinter::setOrientation(const XStringA& letter)
{
    if (letter != "B" && letter != "T") return false;
    XStringA c;
    c.Format("SO%@\r\n", letter);
    return AddCommand(c);
}

bool CLabelPrinter::setOffset(int offset)
{
    // Offset and tear-off position both allow -100 to 100.
    if (!In(offset, -100, 100)) return false;
    XStringA c;
    c.Format("SA%d\r\n", offset);
    return AddCommand(c);
}

bool CLabelPrinter::setTearoffPosition(int position)
{
    if (!In(position, -100, 100)) return false;
    XStringA c;
    c.Format("TA%d\r\n", position);
    return AddCommand(c);
}

bool CLabelPrinter::setAutoCutter(bool on, int interval)
{
    XStringA c;
    // The interval is not checked, and it goes out with "CUTn" as well.
    c.Format(on ? "CUTy,%d\r\n" : "CUTn,%d\r\n", interval);
    return AddCommand(c);
}

// ---- old set ------------------------------------------------------------------------------

bool CLabelPrinter::SetConfigOfPrinter(int speed, int density, int orientation, bool autoCut, int interval,
                                       int backFeed)
{
    // Density below 0 becomes 1 rather than 0; above 20 it becomes 20. Example: -3 gives 1 and 25
    // gives 20.
    speed = Clamp(speed, 0, 30);
    density = density < 0 ? 1 : std::min(density, 20);
    XStringA c;
    // Example: speed 5, density 10, orientation 0, autoCut with interval 3, backFeed 0 gives
    // "SS5\r\nSD10\r\nSF0\r\nCUTy,3\r\nSOT\r\n". Without an interval the cut letter is sent alone.
    if (autoCut && interval != 0)
        c.Format("SS%d\r\nSD%d\r\nSF%d\r\nCUTy,%d\r\n", speed, density, Bit(backFeed != 0), interval);
    else
        c.Format("SS%d\r\nSD%d\r\nSF%d\r\nCUT%c\r\n", speed, density, Bit(backFeed != 0), autoCut ? 'y' : 'n');
    // Only orientation 1 turns the label; every other value sends SOT.
    c.Append(orientation == 1 ? "SOB\r\n" : "SOT\r\n");
    return AddCommand(c);
}

bool CLabelPrinter::SetConfigOfPrinterII(int speed, int density, int orientation, bool autoCut, int interval)
{
    speed = Clamp(speed, 0, 30);
    density = density < 0 ? 1 : std::min(density, 20);
    // The cut choice is kept for Print instead of being sent here when an interval is given; Print
    // adds "CUTy" only for a positive interval.
    m_bCutSet = true;
    m_cCutLetter = autoCut ? 'y' : 'n';
    m_nCutInterval = interval;
    XStringA c;
    if (autoCut && interval != 0)
        c.Format("SS%d\r\nSD%d\r\n", speed, density);
    else
        c.Format("SS%d\r\nSD%d\r\nCUT%c\r\n", speed, density, autoCut ? 'y' : 'n');
    c.Append(orientation == 1 ? "SOB\r\n" : "SOT\r\n");
    return AddCommand(c);
}

bool CLabelPrinter::SetPaper(int mx, int my, int width, int length, int media, int slFourth, int slSecond)
{
    // Media 1 gives C, 2 gives B and any other value G; no value here is checked.
    const char letter = media == 1 ? 'C' : (media == 2 ? 'B' : 'G');
    XStringA c;
    // The SL fields go out as length, slSecond, letter, slFourth, in that order.
    c.Format("SM%d,%d\r\nSL%d,%d,%c,%d\r\nSW%d\r\n", mx, my, length, slSecond, letter, slFourth, width);
    return AddCommand(c);
}

bool CLabelPrinter::SetPaperII(int mx, int my, int width, int third, int fourth)
{
    XStringA c;
    // The KA command takes fourth before third.
    c.Format("SM%d,%d\r\nSW%d\r\nKA%d,%d\r\n", mx, my, width, fourth, third);
    return AddCommand(c);
}

bool CLabelPrinter::PrintDirect(const XStringA& text, int lineEnd)
{
    // Written to the port at once, not queued; an empty text is refused.
    if (text.GetLength() <= 0) return false;
    XStringA out = text;
    // A nonzero lineEnd makes the text end in CR LF: "abc" and "abc\r" both become "abc\r\n", and
    // "abc\r\n" is left as it is.
    if (lineEnd != 0) {
        if (out.Right(2) == "\r\n") {
        } else if (out.Right(1) == "\r") {
            out.Append("\n");
        } else {
            out.Append("\r\n");
        }
    }
    return Write(out.GetBuffer(), out.GetLength()) == out.GetLength();
}

bool CLabelPrinter::PrintDeviceFont(int x, int y, int font, int f1, int f2, int direction, int bold,
                                    const XStringA& text)
{
    XStringA fontText;
    // Fonts 0-9 become their digit; any other value is taken as a character code, so 65 becomes
    // "A", and drawDeviceFont then decides whether that letter is a device font.
    if (In(font, 0, 9))
        fontText.Format("%d", font);
    else
        fontText = XStringA(std::string(1, char(font)).c_str(), 1);
    return drawDeviceFont(text, x, y, fontText, f1, f2, direction, false, bold != 0, 0);
}

bool CLabelPrinter::PrintTrueFont(int x, int y, const XStringA& face, int size, int rotation, int italic, int bold,
                                  int underline, const XStringA& text, int method)
{
    // An out-of-range rotation is clamped here where drawTrueTypeFont would refuse it.
    return drawTrueTypeFont(text, x, y, face, size, Clamp(rotation, 0, 3), italic != 0, bold != 0, underline != 0,
                            method);
}

bool CLabelPrinter::Print1DBarcode(int x, int y, int type, int v1, int v2, int v3, int direction, int readable,
                                   const XStringA& data)
{
    // A wrong type is refused, but direction and readable are clamped into range.
    if (!In(type, 0, 16)) return false;
    return draw1DBarcode(data, x, y, type, v1, v2, v3, Clamp(direction, 0, 3), Clamp(readable, 0, 8));
}

bool CLabelPrinter::PrintPDF417(int x, int y, const int in[9], const XStringA& data)
{
    int v[9];
    // Each out-of-range value is replaced by a default instead of refusing the call, so only the
    // data length can still make drawPDF417 fail.
    v[0] = In(in[0], 3, 90) ? in[0] : 30;
    v[1] = In(in[1], 1, 30) ? in[1] : 5;
    v[2] = In(in[2], 0, 8) ? in[2] : 0;
    v[3] = In(in[3], 0, 2) ? in[3] : 0;
    v[4] = in[4] == 1 ? 1 : 0;
    v[5] = in[5] != 0 ? 1 : 0;
    v[6] = In(in[6], 2, 9) ? in[6] : 3;
    v[7] = In(in[7], 4, 99) ? in[7] : 10;
    v[8] = In(in[8], 0, 3) ? in[8] : 0;
    return drawPDF417(data, x, y, v);
}

bool CLabelPrinter::PrintQRCode(int x, int y, int model, int level, int size, int direction, const XStringA& data)
{
    // Levels 2, 3 and 4 give M, Q and H; any other level gives L.
    const char letter = level == 2 ? 'M' : (level == 3 ? 'Q' : (level == 4 ? 'H' : 'L'));
    // Unlike drawQRCode, the model number is sent as it is: 1 stays 1 and anything else becomes 2.
    if (model != 1) model = 2;
    // A size of 0 or less becomes 4, and the size has no upper limit here.
    if (size <= 0) size = 4;
    if (!In(direction, 0, 3)) direction = 0;
    if (data.GetLength() > 4096) {
        TraceInfo("CLabelPrinter::PrintQRCode", __LINE__, "THE SIZE OF DATA TO PRINT IS BIGGER THAN 4096.");
        return false;
    }
    XStringA c;
    // The whole data goes into the command, zero bytes included, unlike drawQRCode which cuts at
    // the first zero.
    c.Format("B2%d,%d,Q,%d,%c,%d,%d,'%@'\r\n", x, y, model, letter, size, direction, data);
    return AddCommand(c);
}

bool CLabelPrinter::PrintImageLib(int x, int y, const XStringA& fileName, int dither, int compress)
{
    // kKeepWidth is passed, so the image's width is not substituted by drawBitmapFile.
    return drawBitmapFile(fileName, x, y, CKQTImage::kKeepWidth, dither != 0, compress != 0);
}

bool CLabelPrinter::PrintBinaryFile(const XStringA& fileName)
{
    // A name from a request: only a regular file of bounded size, below the program
    // folder when relative.
    XStringA path = fileName;
    // A relative name is joined to the program folder; a name starting with "/" is used as it is.
    if (path.Left(1) != "/") path = GetModuleDir() + "/" + fileName;
    std::vector<BYTE> bytes;
    if (!CFileHelper::ReadRegularFile(path, bytes) || bytes.empty()) {
        TraceError("CLabelPrinter::PrintBinaryFile", __LINE__, "cannot read the file %@",
                   CPelorinData::LogExcerpt(fileName));
        return false;
    }
    const int length = int(bytes.size());
    // The file bytes go to the port at once, not through the queue, and the copy is zeroed
    // afterwards.
    const bool ok = Write(bytes.data(), length) == length;
    std::fill(bytes.begin(), bytes.end(), 0);
    return ok;
}

bool CLabelPrinter::PrintBlock(int x1, int y1, int x2, int y2, int kind, int thickness)
{
    static const char* const kKinds[5] = {"O", "E", "D", "S", "B"};
    // Kinds 1-4 give E, D, S and B; 0 and every other value give O. Example: 3 gives "S", which
    // carries the thickness.
    return drawBlock(x1, y1, x2, y2, In(kind, 1, 4) ? kKinds[kind] : "O", thickness);
}

bool CLabelPrinter::PrintCircle(int x, int y, int size, int factor)
{
    return drawCircle(x, y, Clamp(size, 1, 6), Clamp(factor, 1, 4));
}

// The old set's RFID commands are the new set's bytes, except the write (no count
// taken from the data).
bool CLabelPrinter::RFIDSetup(int a, int b, int c, int d) { return setupRFID(a, b, c, d); }

bool CLabelPrinter::RFIDCalibration() { return calibrateRFID(); }

bool CLabelPrinter::RFIDWrite(int type, int first, int second, const XStringA& data)
{
    // Type 1 gives A, 2 gives H and 3 gives U; any other type is refused before anything is
    // queued.
    const char* letter = type == 1 ? "A" : (type == 2 ? "H" : (type == 3 ? "U" : nullptr));
    if (letter == nullptr) return false;
    XStringA s;
    s.Format(">RFW,%s,%d,%d,'%@'\r\n", letter, first, second, data);
    return AddCommand(s);
}

bool CLabelPrinter::RFIDPassword(const XStringA& a, const XStringA& b, const XStringA& c, const XStringA& d)
{
    return setRFIDPassword(a, b, c, d);
}

bool CLabelPrinter::RFIDLock() { return lockRFID(); }

// ---- layout files -------------------------------------------------------------------------

namespace {

// Indexed by layout variant: LayoutVariantOf returns the index of the matching name, and the trace
// text at the same index is logged when that file prints.
const char* const kLayoutNames[3] = {"Kestrum_KqtConfig.ini", "Kestrum_KqtConfig_S.ini", "Kestrum_KqtConfig_B.ini"};
const char* const kLayoutTraces[3] = {"Print KqtConfig", "Print KqtConfig_S", "Print KqtConfig_B"};

// Texts from a request or a file go to the log cut to this many bytes.
constexpr int kShownBytes = 64;

std::string_view View(const XStringA& s)
{
    // A null buffer or a negative length gives an empty view instead of reading past the text.
    return std::string_view(s.GetBuffer() ? s.GetBuffer() : "", size_t(s.GetLength() > 0 ? s.GetLength() : 0));
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A-Z are folded; every other byte, UTF-8 included, must match exactly.
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Through the common excerpt, so control bytes are masked as everywhere else.
XStringA Shown(const XStringA& s)
{
    // At most 64 bytes are passed to LogExcerpt; "..." marks a text that was longer.
    XStringA text = CPelorinData::LogExcerpt(s.GetBuffer(), std::min(s.GetLength(), kShownBytes));
    if (s.GetLength() > kShownBytes) text += "...";
    return text;
}

// The variant's file in the program folder: its own name, else an entry whose name
// differs only in letter case (names are compared without case, as users write them).
// Empty when there is none.
XStringA FindLayoutFile(int variant)
{
    // The exact name is tried first; the folder is scanned only when it is missing.
    const char* own = kLayoutNames[variant];
    if (CFileHelper::IsExist(own, true)) return own;
    DIR* dir = opendir(GetModuleDir().c_str());
    if (dir == nullptr) return XStringA();
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        // Of several names that match without case, the byte-wise smallest wins, so the result
        // does not depend on readdir's order: "KESTRUM_KQTCONFIG.INI" wins over
        // "kestrum_kqtconfig.ini".
        if (EqualNoCase(name, own) && (found.empty() || name < found)) found = std::string(name);
    }
    closedir(dir);
    return XStringA(found.c_str());
}

// A number key: missing gives the default; anything but an optional minus sign and
// digits gives -1.
int LayoutInt(IniFile& ini, const char* section, const char* key, int defaultValue)
{
    XStringA value;
    // A key that GetValue reports missing gives the default; a present value goes through ToInt.
    if (!ini.GetValue(section, key, "", value)) return defaultValue;
    return value.ToInt();
}

// Millimetres to dots without overflowing on absurd values from the file.
int MmToDots(int mm, int dotsPerMm)
{
    // Example: 100 mm at 8 dots per millimetre gives 800 dots; a product beyond int's range is
    // clamped to INT_MAX or INT_MIN.
    const long long dots = static_cast<long long>(mm) * dotsPerMm;
    return int(std::clamp<long long>(dots, INT_MIN, INT_MAX));
}

// Data text n (1 to 20) paired with numbered item n.
const XStringA& PairedData(int variant, int n, const CLabelPrinter::LayoutData& data)
{
    // In the main layout item n takes data[n - 1]; the others take data[n], one text later, and
    // from n = kLayoutDataCount on fall back to data[n - 1] to stay inside the array.
    if (variant == CLabelPrinter::kLayoutMain || n >= CLabelPrinter::kLayoutDataCount) return data[size_t(n - 1)];
    return data[size_t(n)];
}

// The comma-separated fields of an item after its tag; runs of commas count as one.
struct LayoutFields {
    // Fields past the fourteenth are ignored; a missing field reads as 0 for Int, false for Flag
    // and an empty text for Text, and Flag is true only for exactly 1.
    static constexpr int kMaxFields = 14;
    std::vector<XStringA> fields;

    explicit LayoutFields(const XStringA& rest)
    {
        CKQTTokenizer tokens(rest, ",");
        XStringA token;
        while (int(fields.size()) < kMaxFields && tokens.NextToken(token)) fields.push_back(token);
    }
    int Int(int i, int defaultValue = 0) const { return i < int(fields.size()) ? fields[size_t(i)].ToInt() : defaultValue; }
    bool Flag(int i) const { return Int(i) == 1; }
    XStringA Text(int i) const { return i < int(fields.size()) ? fields[size_t(i)] : XStringA(); }
};

}  // namespace

int CLabelPrinter::LayoutVariantOf(const XStringA& fileName)
{
    // Only a bare name matches; any text with a folder in it is kLayoutNone.
    for (int v = 0; v < 3; ++v)
        if (EqualNoCase(View(fileName), kLayoutNames[v])) return v;
    return kLayoutNone;
}

int CLabelPrinter::DotsPerMillimetre() const
{
    // No model gives 8. Example: 203 dpi gives 8, 300 dpi gives 12 and 600 dpi gives 16.
    if (m_pModel == nullptr) return 8;
    if (m_pModel->m_nDpi > 300) return 16;
    if (m_pModel->m_nDpi > 203) return 12;
    return 8;
}

bool CLabelPrinter::printINI(const XStringA& fileName, const LayoutData& data)
{
    static const char* const kFn = "CLabelPrinter::printINI";
    // The name is one of three fixed names before anything is opened.
    const int variant = LayoutVariantOf(fileName);
    if (variant == kLayoutNone) {
        TraceError(kFn, __LINE__, "not a layout file name: %@", Shown(fileName));
        return false;
    }
    const XStringA name = FindLayoutFile(variant);
    if (name.IsEmpty()) {
        TraceError(kFn, __LINE__, "the layout file %s is not in the program folder", kLayoutNames[variant]);
        return false;
    }
    _FILE_INFO_ file;
    // The file is opened only to test it, then closed at once; the ini loader opens it again by
    // the found name.
    if (!CFileHelper::OpenRegularFile(GetModuleDir() + "/" + name, file)) {
        TraceError(kFn, __LINE__, "the layout file %@ is not a regular file of at most 64 MiB", name);
        return false;
    }
    CFileHelper::Close(file.handle);
    // A file that does not load reads as one without keys: the defaults.
    if (!m_iniFile.Open(name)) TraceError(kFn, __LINE__, "the layout file %@ did not load", name);
    TraceInfo(kFn, __LINE__, kLayoutTraces[variant]);

    // Sizes and margins are millimetres in the file and are converted to dots for the connected
    // model.
    const int dots = DotsPerMillimetre();
    const int width = LayoutInt(m_iniFile, "CONFIG", "PAPER_WIDTH", 0);
    const int height = LayoutInt(m_iniFile, "CONFIG", "PAPER_HEIGHT", 0);
    const int left = LayoutInt(m_iniFile, "CONFIG", "MARGIN_LEFT", 0);
    const int top = LayoutInt(m_iniFile, "CONFIG", "MARGIN_TOP", 0);
    const int speed = LayoutInt(m_iniFile, "CONFIG", "SPEED", 3);
    const int dark = LayoutInt(m_iniFile, "CONFIG", "DARK", 8);
    const int direction = LayoutInt(m_iniFile, "CONFIG", "DIRECTION", 0);
    const int tearOff = LayoutInt(m_iniFile, "CONFIG", "TA", 0);
    const int cut = LayoutInt(m_iniFile, "CONFIG", "CUT", 0);
    const int sensing = LayoutInt(m_iniFile, "CONFIG", "PAPER_SENSING", 0);

    {
        CLabelEmul setup;
        setup.AddSW_SetWidth(MmToDots(width, dots));
        setup.AddSL_SetLengthByType(MmToDots(height, dots), sensing);
        setup.AddSD_SetDensity(dark);
        setup.AddSM_SetMargin(MmToDots(left, dots), MmToDots(top, dots));
        setup.AddSS_SetSpeed(speed);
        // Only 1 turns the label over; every other value keeps the normal direction.
        setup.AddSO_SetOrientation(direction == 1 ? 'B' : 'T');
        setup.AddTA_SetTearoffPosition(tearOff);
        // A positive cut value also queues the setup's own cut command; a second "CUTy" follows
        // the items below.
        if (cut > 0) setup.AddCUT_SetAutoCutter(cut);
        // The setup bytes join the queue ahead of every item; nothing is sent until Print.
        Add(setup.GetData(), setup.GetLength());
    }

    const int barcode = LayoutInt(m_iniFile, "PRINT", "BARCODE", 1);
    // Keys "1" up to kLayoutDataCount are read in order; a missing key reads as an empty item,
    // which MakeAndSendparam refuses when its data text is shorter than 4 bytes.
    for (int k = 0; k < kLayoutDataCount; ++k) {
        XStringA key;
        key.Format("%d", k + 1);
        const XStringA item = m_iniFile.GetString("PRINT", key, "");
        TraceInfo(kFn, __LINE__, "%d Param  : %@", k + 1, Shown(item));
        // k is passed by reference, so each next() taken by a TTF item advances the loop: item 3
        // consuming one next text skips item 4.
        MakeAndSendparam(item, PairedData(variant, k + 1, data), k, data, variant);
    }
    // Key "0" is printed with the first data text only when BARCODE is 1 to kLayoutDataCount; its
    // counter starts at BARCODE - 1, so any next() it takes reads the texts after that point.
    if (barcode >= 1 && barcode <= kLayoutDataCount) {
        int counter = barcode - 1;
        const XStringA item = m_iniFile.GetString("PRINT", "0", "");
        MakeAndSendparam(item, PairedData(variant, 1, data), counter, data, variant);
    }
    if (cut > 0) {
        XStringA c;
        c.Format("CUTy,%d\r\n", cut);
        AddCommand(c);
    }
    // True once the file is found, whatever each item did.
    return true;
}

bool CLabelPrinter::MakeAndSendparam(const XStringA& item, const XStringA& text, int& counter,
                                     const LayoutData& data, int variant)
{
    static const char* const kFn = "CLabelPrinter::MakeAndSendparam";
    const int n = counter + 1;
    // Computed in long long so that two long texts cannot overflow. Below 5 the item is skipped:
    // an empty item with a 3-byte text gives 4.
    const long long length = static_cast<long long>(item.GetLength()) + text.GetLength() + 1;
    TraceInfo(kFn, __LINE__, "%d ParamLength : %d", n, int(std::min<long long>(length, INT_MAX)));
    TraceInfo(kFn, __LINE__, "%d Params : %@", n, Shown(item));
    TraceDebug(kFn, __LINE__, "%d Text   : %@", n, Shown(text));
    if (length < 5) return false;

    // The data text of the item that comes next, which is then skipped.
    auto next = [&]() -> XStringA {
        // The counter advances even when the index falls outside 1 to kLayoutDataCount, in which
        // case the next text is empty.
        ++counter;
        // Same one-text shift as PairedData: in the main layout counter 3 reads data[3], in the
        // others data[4].
        const int index = variant == kLayoutMain ? counter + 1 : counter + 2;
        return index >= 1 && index <= kLayoutDataCount ? data[size_t(index - 1)] : XStringA();
    };

    const std::string_view kind = View(item);
    if (kind.substr(0, 3) == "TTF") {
        const LayoutFields f(item.Mid(3));
        const int x = f.Int(0), y = f.Int(1), size = f.Int(3);
        const XStringA face = f.Text(2);
        const int rotation = std::clamp(f.Int(4), 0, 3);
        const bool italic = f.Flag(5), bold = f.Flag(6), underline = f.Flag(7);
        // The ten fields after the position are face, size, rotation, three style flags and three
        // text/next pairs; rotation is clamped to 0-3 instead of refused.
        const XStringA prefix = f.Text(8), separator = f.Text(10), suffix = f.Text(12);
        const bool next1 = f.Flag(9), next2 = f.Flag(11), next3 = f.Flag(13);
        TraceInfo(kFn, __LINE__, "%d nX   : %d", n, x);
        TraceInfo(kFn, __LINE__, "%d nY   : %d", n, y);
        TraceInfo(kFn, __LINE__, "%d szFontName   : %@", n, Shown(face));
        TraceInfo(kFn, __LINE__, "%d nFontSize   : %d", n, size);
        TraceInfo(kFn, __LINE__, "%d nRotate   : %d", n, rotation);
        TraceInfo(kFn, __LINE__, "%d bItalic   : %d", n, Bit(italic));
        TraceInfo(kFn, __LINE__, "%d bBold   : %d", n, Bit(bold));
        TraceInfo(kFn, __LINE__, "%d bUnderline   : %d", n, Bit(underline));
        TraceInfo(kFn, __LINE__, "%d szPrefix   : %@", n, Shown(prefix));
        TraceInfo(kFn, __LINE__, "%d bAddNext1   : %d", n, Bit(next1));
        TraceInfo(kFn, __LINE__, "%d szSeparator   : %@", n, Shown(separator));
        TraceInfo(kFn, __LINE__, "%d bAddNext2   : %d", n, Bit(next2));
        TraceInfo(kFn, __LINE__, "%d szSuffix   : %@", n, Shown(suffix));
        TraceInfo(kFn, __LINE__, "%d bAddNext3   : %d", n, Bit(next3));
        // The prefix goes after the data text, not before it. Example: text "A", prefix "-", next
        // "B", separator "/", suffix "!" gives "A-B/!".
        XStringA printed = text;
        if (!prefix.IsEmpty()) printed += prefix;
        if (next1) printed += next();
        if (!separator.IsEmpty()) printed += separator;
        if (next2) printed += next();
        if (!suffix.IsEmpty()) printed += suffix;
        if (next3) printed += next();
        // Text and face as they came: the renderer takes UTF-8.
        return drawTrueTypeFont(printed, x, y, face, size, rotation, italic, bold, underline, 2);
    }
    // BMP is tested before B1, so a BMP item never reaches the barcode branch.
    if (kind.substr(0, 3) == "BMP") {
        const LayoutFields f(item.Mid(3));
        // The data text names the image, found as any image file name of a request.
        return drawBitmapFile(text, f.Int(0), f.Int(1), CKQTImage::kKeepWidth, false, false);
    }
    // Fields 0-7 are x, y, type, three barcode values, direction and readable; field 8 is the
    // minimum length.
    if (kind.substr(0, 2) == "B1") {
        const LayoutFields f(item.Mid(2));
        const int minimum = f.Int(8);
        XStringA barcode = text;
        if (minimum > 0 && text.GetLength() < minimum) {
            // Longer data is refused by the barcode command anyway: no padding then.
            if (minimum > 1024) {
                TraceError(kFn, __LINE__, "%d minimum barcode length %d is above 1024", n, minimum);
                return false;
            }
            // Zeros are added on the left: text "42" with minimum 5 becomes "00042".
            barcode = XStringA(std::string(size_t(minimum - text.GetLength()), '0').c_str()) + text;
        }
        TraceDebug(kFn, __LINE__, "Barcode Text : %@", Shown(barcode));
        // Only a readable field of exactly 1 turns it on; Print1DBarcode clamps direction and
        // refuses a bad type.
        return Print1DBarcode(f.Int(0), f.Int(1), f.Int(2), f.Int(3), f.Int(4), f.Int(5), f.Int(6),
                              f.Int(7) == 1 ? 1 : 0, barcode);
    }
    // A command line of the printer's own; the data goes after it in single quotes,
    // as the printer reads quoted texts.
    XStringA line = item;
    if (!text.IsEmpty()) {
        line += "'";
        line += text;
        line += "'";
    }
    // PrintDirect writes this line to the port at once, while the other items only join the queue,
    // so it reaches the printer before anything queued that a later Print sends.
    return PrintDirect(line, 1);
}
