/*
 * Drives a label printer behind the controller. It opens and closes m_printer's port, prints two
 * sample pages, answers the settings query as JSON, and turns each API call of a job, from the old
 * or the new set, into CLabelPrinter calls. Every call is first checked against a table of names
 * and argument counts. New-set calls then read their numbers strictly, while old-set calls take
 * failed reads as zeros. m_nCodePage persists from call to call: setCharacterset and the font
 * choices set it, and Convert uses it for texts bound for device and vector fonts. Samples and the
 * settings query hold the device lock through SamplePrintScope and leave the port closed.
 */
#include "printing/controller/CLabelPrinterController.h"

#include <charconv>
#include <cstring>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "charsets/ConvertToCodepage.h"
#include "devices/catalogue/CKQTDeviceInfo.h"
#include "devices/ports/CPortInterface.h"
#include "foundation/TextConvert.h"
#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"
#include "printing/controller/CPrinterAlarm.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"

namespace {

// Function names for the log lines; the worker's calls and the sample code share them.
const char* const kOldFn = "CLabelPrinterController::CallOldAPI";
const char* const kNewFn = "CLabelPrinterController::CallNewAPI";
const char* const kConnectFn = "CLabelPrinterController::Connect";

// Written into the description by the constructor, so GetPrinterType reports a label printer from
// construction on.
constexpr int kPrinterTypeLabel = 1;

// One API name with its argument count: min..max, or -1 when the count is not tested.
struct LabelCall {
    const char* name;
    // A negative minArgs switches the count test off, and then maxArgs is never read.
    int minArgs;
    int maxArgs;
};

// The old set, in the order the names are tested.
constexpr LabelCall kOldCalls[] = {
    {"DirectPrintData", -1, -1},      {"checkStatus", -1, -1},          {"Connect", -1, -1},
    {"Disconnect", -1, -1},           {"PrintTrueFontLib", 10, 10},     {"Prints", 2, 2},
    {"ClearBuffer", 0, 0},            {"ReadStatus", 2, 2},             {"SetConfigOfPrinter", 6, 6},
    {"SetConfigOfPrinterII", 5, 5},   {"SetPaper", 7, 7},               {"SetPaperII", 5, 5},
    {"PrintDirect", 2, 2},            {"PrintDeviceFont", 8, 8},        {"PrintVectorFont", 13, 13},
    {"PrintTrueFont", 10, 10},        {"Print1DBarcode", 9, 9},         {"PrintPDF417", 12, 12},
    {"PrintQRCode", 7, 7},            {"PrintDataMatrix", 6, 6},        {"PrintMaxiCode", 4, 4},
    {"PrintImageLib", 5, 5},          {"PrintImageLibWithSize", 7, 7},  {"PrintBinaryFile", 1, 1},
    {"PrintBlock", 6, 6},             {"PrintCircle", 4, 4},            {"RFIDSetup", 4, 4},
    {"RFIDCalibration", -1, -1},      {"RFIDWrite", 4, 4},              {"RFIDPassword", 4, 4},
    {"RFIDLock", 0, 0},
};

// The new set, in the order the names are tested.
constexpr LabelCall kNewCalls[] = {
    {"checkLabelStatus", -1, -1}, {"checkLabelStatusV2", -1, -1}, {"clearBuffer", 0, 0},
    {"printBuffer", 0, 1},        {"directDrawText", 1, 1},       {"directDrawHex", 1, 1},
    {"setCharacterset", 2, 2},    {"drawDeviceFont", 10, 10},     {"drawVectorFont", 13, 13},
    {"drawTrueTypeFont", 10, 10}, {"draw1DBarcode", 9, 9},        {"drawMaxiCode", 4, 4},
    {"drawPDF417", 12, 12},       {"drawQRCode", 7, 7},           {"drawDataMatrix", 6, 6},
    {"drawAztec", 10, 10},        {"drawCode49", 9, 9},           {"drawCODABLOCK", 10, 10},
    {"drawMicroPDF", 7, 7},       {"drawIMB", 5, 5},              {"drawMSIBarcode", 10, 10},
    {"drawPlesseyBarcode", 9, 9}, {"drawTLC39Barcode", 9, 9},     {"drawRSSBarcode", 9, 9},
    {"drawBitmap", 5, 5},         {"drawBitmapFile", 5, 5},       {"setPrintingType", 1, 1},
    {"setMargin", 2, 2},          {"setBackFeedOption", 1, 2},    {"setLength", 4, 4},
    {"setWidth", 1, 1},           {"setSpeed", 1, 1},             {"setDensity", 1, 1},
    {"setOrientation", 1, 1},     {"setOffset", 1, 1},            {"setTearoffPosition", 1, 1},
    {"setAutoCutter", 2, 2},      {"drawCircle", 4, 4},           {"drawBlock", 6, 6},
    {"setupRFID", 4, 4},          {"calibrateRFID", 0, 0},        {"setRFIDPosition", 1, 1},
    {"writeRFID", 4, 4},          {"setRFIDPassword", 4, 4},      {"lockRFID", 0, 0},
    {"setEPCDataStructure", 2, 2},
    {"printINI", 21, 21},
};

// The entry of a known name whose count fits; null (with the log line) otherwise.
template <std::size_t N>
const LabelCall* FindCall(const LabelCall (&table)[N], const CPrintFunc& call, const char* function, int requestId,
                          const XStringA& responseId)
{
    // Walks the table in order and stops at the first row whose name matches. The reply is either
    // that row or null, with a log line in both failure cases, so callers only map null to
    // RESULT_ERROR_JSON_DATA.
    const XStringA name = call.GetName();
    for (const LabelCall& entry : table) {
        if (name != entry.name) continue;
        const int count = call.GetArgCount();
        // Example: printBuffer with 3 arguments fails 3 > 1 and logs "3/1". drawBlock with 5
        // arguments fails 5 < 6 and logs "5/6".
        if (entry.minArgs >= 0 && (count < entry.minArgs || count > entry.maxArgs)) {
            // Entries that take a range name the one-argument form as the expected count.
            const int expected = entry.minArgs == entry.maxArgs ? entry.maxArgs : 1;
            TraceError(function, __LINE__, "mismatch parameters count : %d/%d", count, expected);
            return nullptr;
        }
        return &entry;
    }
    // The name is request text.
    TraceError(function, __LINE__, "invalid function name in %@ of (RequestId=%d, ResponseId=%@)",
               CPelorinData::LogExcerpt(name), requestId, responseId);
    return nullptr;
}

// Old set: a failed read counts as 0 / false / empty.
struct OldArgs {
    const CPrintFunc& call;
    int Int(int i) const
    {
        int v = 0;
        // The GetInt result decides the value, so whatever the failed read left in v is never
        // used.
        return call.GetInt(i, &v) ? v : 0;
    }
    bool Bool(int i) const
    {
        bool v = false;
        return call.GetBool(i, &v) ? v : false;
    }
    XStringA Str(int i) const
    {
        // The success of the string read is not checked; the text it leaves behind is passed on.
        XStringA v;
        call.GetString(i, &v);
        return v;
    }
};

// New set: every int and bool read must succeed.
struct NewArgs {
    const CPrintFunc& call;
    XStringA Str(int i) const
    {
        XStringA v;
        call.GetString(i, &v);
        return v;
    }
    bool Int(int i, int& out) const { return call.GetInt(i, &out); }
    bool Bool(int i, bool& out) const { return call.GetBool(i, &out); }
    // A run of ints from index first into out.
    bool Ints(int first, int count, int* out) const
    {
        for (int k = 0; k < count; ++k)
            if (!call.GetInt(first + k, &out[k])) return false;
        return true;
    }
};

// A font name can move the job's code page. The result is kept in m_nCodePage for the following
// calls, and any other font keeps the current one.
int CodePageOfDeviceFont(const XStringA& font, int current)
{
    // A text comparison, not a letter test: any font name sorting from "a" through "f" takes this
    // code page.
    if (font.Compare("a") >= 0 && font.Compare("f") <= 0) return 949;
    if (font == "n") return 950;
    if (font == "m") return 936;
    if (font == "j") return 932;
    return current;
}

int CodePageOfVectorFont(const XStringA& font, int current)
{
    if (font == "K") return 949;
    if (font == "B") return 950;
    if (font == "G") return 936;
    if (font == "J") return 932;
    return current;
}

// Maps setCharacterset's table index to a code page for Convert. Only indexes 0..22 are listed,
// and any other index gives 0.
int CodePageOfTable(int table)
{
    static const int kPages[] = {437, 850,  852,  860,  863,  865, 1252, 1252, 857, 737, 1250, 1253,
                                 1254, 855, 862, 866, 1251, 1255, 928, 864, 775, 1257, 858};
    // The bound is the array's own length, so a table entry added or removed needs no other
    // change.
    return table >= 0 && table < int(sizeof(kPages) / sizeof(kPages[0])) ? kPages[table] : 0;
}

// CallNewRFID: the name is not one of the RFID calls.
constexpr int kNotRFID = -1;
// CallNew and CallNewRFID: an int or bool argument did not read.
constexpr int kBadArg = RESULT_ERROR + 100;

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when none.
int Utf8SequenceLength(const unsigned char* p, int n)
{
    // Applies the standard UTF-8 rules. C0, C1 and F5..FF never lead. E0 and F0 need a higher
    // second byte, so no overlong form passes. ED caps the second byte below the surrogates, and
    // F4 caps it at U+10FFFF.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c == 0xF4) length = 4, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else return 0;
    // A sequence cut off by the end of the reply is not well formed, and its lead byte falls to
    // the Latin-1 path. The check also keeps p[1] inside the n bytes.
    if (n < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (int k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return length;
}

// A printer's reply bytes as UTF-8 for the JSON writer: well-formed UTF-8 stays as
// it is, any other byte stands for the Latin-1 character of that value, so no reply
// can make the answer ill-formed.
std::string JsonText(const XStringA& reply)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(reply.c_str());
    const int n = reply.GetLength();
    for (int k = 0; k < n;) {
        const int length = Utf8SequenceLength(p + k, n - k);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(p + k), size_t(length));
            k += length;
            continue;
        }
        // Writes the byte as the two-byte UTF-8 form of the same Latin-1 value. Example: 0xE9
        // gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
        out += char(0xC0 | (p[k] >> 6));
        out += char(0x80 | (p[k] & 0x3F));
        ++k;
    }
    return out;
}

// A value with one decimal, as "%.1f" writes it but always with a decimal point.
std::string OneDecimal(double value)
{
    char text[64];
    // std::to_chars does not use the locale, so the separator is always '.'. Example: 12.34 gives
    // "12.3".
    const auto r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 1);
    // A value whose fixed form is longer than 64 characters fails to convert and is reported as
    // "-1.0".
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("-1.0");
}

// Every printer call's true or false ends here, so a failed call is logged once with its name and
// both ids.
int Result(bool ok, const XStringA& name, const char* function, int requestId, const XStringA& responseId)
{
    if (ok) return RESULT_SUCCESS;
    TraceError(function, __LINE__, "%@ functions result fail (RequestId=%d, ResponseId=%@)", name, requestId,
               responseId);
    return RESULT_ERROR;
}

}  // namespace

// Texts for CheckStatus, ReadStatus and connect codes. Codes 71 and 72 come from ConnectPrinter,
// and any code not listed reads "Unknown error".
XStringA CLabelPrinterController::LabelStatusText(int code)
{
    switch (code) {
    case 0: return "No Error";
    case 1: return "Paper Empty";
    case 2: return "Cover Open";
    case 3: return "Cutter jammed";
    case 4: return "Thermal Head(TPH) overheat";
    case 5: return "Gap detection Error (Auto-sensing failure)";
    case 6: return "Ribbon End";
    case 71: return "Port open error";
    case 72: return "Unknown (or Not supported) printer name";
    default: return "Unknown error";
    }
}

// Only the printer type changes. The description is copied, edited and set back because
// SetDeviceInfo takes it whole.
CLabelPrinterController::CLabelPrinterController()
{
    CDeviceInfo info = GetDeviceInfo();
    info.m_nPrinterType = kPrinterTypeLabel;
    SetDeviceInfo(info);
}

CLabelPrinterController::~CLabelPrinterController()
{
    // The worker uses m_printer; it must be gone before the member is.
    StopWorker();
}

// Empty text is returned without converting. Otherwise ConvertToCodepage allocates the converted
// bytes; they are copied out and freed here with delete[]. No output or a zero length gives an
// empty text.
XStringA CLabelPrinterController::Convert(const XStringA& text) const
{
    if (text.IsEmpty()) return text;
    char* out = nullptr;
    const int n = ConvertToCodepage(text.c_str(), m_nCodePage, &out);
    XStringA result = out != nullptr && n > 0 ? XStringA(out, n) : XStringA();
    delete[] out;
    return result;
}

// ---- connection -------------------------------------------------------------------------

bool CLabelPrinterController::Connect()
{
    // The device lock is recursive, so the worker, which already holds it for its run of jobs,
    // gets past this at once.
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) TraceError(kConnectFn, __LINE__, "device lock of %@ timed out", GetLogicalName());
    return ConnectLocked();
}

// Runs with the device lock held, by Connect or by a SamplePrintScope. A port that is already open
// is reused as it is, since the worker calls Connect before every job.
bool CLabelPrinterController::ConnectLocked()
{
    if (IsConnected()) {
        TraceInfo(kConnectFn, __LINE__, "already Connect");
        return true;
    }
    const CDeviceInfo info = GetDeviceInfo();
    const int code = m_printer.ConnectPrinter(info.m_nPortType, info.m_strPortName);
    // Any code other than kConnectOk fails, and its text is logged; for example 71 logs "Port open
    // error".
    if (code != CLabelPrinter::kConnectOk) {
        TraceError(kConnectFn, __LINE__, "Fail : %@", LabelStatusText(code));
        SetConnected(false);
        return false;
    }
    SetConnected(true);
    return true;
}

void CLabelPrinterController::Disconnect()
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked())
        TraceError("CLabelPrinterController::Disconnect", __LINE__, "device lock of %@ timed out", GetLogicalName());
    // While a sample print or settings query runs, the port belongs to it; that code closes the
    // port itself when it ends.
    if (IsSamplePrinting()) return;
    m_printer.DisconnectPrinter();
    SetConnected(false);
}

// ---- samples and settings ---------------------------------------------------------------

bool CLabelPrinterController::RunSample(bool second)
{
    // The whole sample holds the device lock: it never runs inside a job.
    SamplePrintScope scope(this);
    // A lock wait that timed out fails the sample without touching the port.
    if (!scope.IsLocked()) return false;
    // A failed open still runs DisconnectPrinter, so nothing half-open is left behind for the next
    // job.
    if (!ConnectLocked()) {
        m_printer.DisconnectPrinter();
        SetConnected(false);
        return false;
    }
    CLabelPrinter& p = m_printer;
    // Starts from an empty printer buffer, so nothing a job left behind ends up on the sample
    // page.
    p.ClearBuffer();
    // "돋움체" in code page 949.
    const XStringA face("\xB5\xB8\xBF\xF2\xC3\xBC", 6);
    const XStringA korean("\xEC\x83\x98\xED\x94\x8C \xEB\x9D\xBC\xEB\xB2\xA8");  // UTF-8 "샘플 라벨"
    if (!second) {
        p.drawBlock(50, 50, 500, 70, "O", 0);
        p.drawBlock(50, 230, 500, 250, "O", 0);
        p.drawBlock(50, 300, 500, 305, "O", 0);
        p.drawBlock(50, 350, 500, 500, "B", 5);
        p.drawTrueTypeFont("Printing", 100, 100, face, 50, 0, false, true, false, 1);
        p.drawTrueTypeFont("Test...", 100, 380, face, 50, 0, false, true, false, 2);
        p.PrintDeviceFont(100, 520, 4, 1, 1, 0, 0, "Font4");
        p.PrintDeviceFont(100, 560, 4, 1, 1, 0, 1, "Bold");
        p.PrintDeviceFont(100, 620, 100, 2, 2, 0, 1, "Fontd");
        const char* pdf = "B2100,680,P,8,8,0,0,0,1,2,14,0,'PDF417 Barocde Printing, This is for test.'";
        // A ready-made printer command line sent as raw bytes, not built through a draw call.
        p.Write(pdf, int(std::strlen(pdf)));
        p.PrintQRCode(200, 880, 2, 2, 4, 0, "QRCode sample test 123");
    } else {
        // The second sample sets its own printer and paper configuration before drawing.
        p.SetConfigOfPrinterII(3, 14, 0, true, 1);
        p.SetPaperII(0, 0, 73, 187, 159);
        p.drawBlock(50, 50, 500, 250, "O", 0);
        p.drawBlock(50, 300, 500, 305, "O", 0);
        p.drawBlock(50, 350, 500, 500, "B", 5);
        // The TrueType renderer takes the UTF-8 text as it is, but the device font below needs it
        // in a code page.
        p.drawTrueTypeFont(korean, 100, 380, face, 50, 0, false, true, false, 2);
        p.PrintDeviceFont(100, 100, 6, 1, 1, 0, 0, "QUENTAR");
        p.PrintDeviceFont(100, 520, 4, 1, 1, 0, 0, "QUENTAR");
        p.PrintDeviceFont(100, 560, 4, 1, 1, 0, 1, "QUENTAR");
        // The code page is swapped only for the one Convert and then restored, so the code page a
        // job set stays in force.
        const int saved = m_nCodePage;
        m_nCodePage = 949;
        p.PrintDeviceFont(100, 620, 100, 2, 2, 0, 1, Convert(korean));
        m_nCodePage = saved;
        const char* pdf = "B2100,680,P,8,8,0,0,0,1,2,14,0,'QUENTAR Label Printer, This is for test.'";
        p.Write(pdf, int(std::strlen(pdf)));
        // The QR line is the same as in the first sample's, moved.
        p.PrintQRCode(100, 780, 2, 2, 4, 0, "QRCode sample test 123");
    }
    // One copy is printed, then the port is closed and the flag cleared. The next job's Connect
    // therefore opens the port fresh.
    p.Print(1, 1);
    p.DisconnectPrinter();
    SetConnected(false);
    return true;
}

bool CLabelPrinterController::PrintSample() { return RunSample(false); }

bool CLabelPrinterController::PrintSample2() { return RunSample(true); }

// Gives JSON with every value as a string, or an empty text when the lock wait times out or the
// port does not open.
XStringA CLabelPrinterController::GetSettingValues()
{
    // The whole query holds the device lock: it never runs inside a job, and no job
    // starts on the port while it asks.
    SamplePrintScope scope(this);
    if (!scope.IsLocked()) return XStringA();
    if (!ConnectLocked()) {
        m_printer.DisconnectPrinter();
        SetConnected(false);
        return XStringA();
    }
    CLabelPrinter& p = m_printer;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Every value is a JSON string; the printer's reply texts are escaped by the writer.
    auto member = [&](const char* name, const std::string& value) {
        writer.Key(name);
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    // Reply texts go through JsonText first, so a reply that is not UTF-8 still gives well-formed
    // JSON.
    auto text = [&](const char* name, const XStringA& value) { member(name, JsonText(value)); };
    auto number = [&](const char* name, int value) { member(name, std::to_string(value)); };
    writer.StartObject();
    // The ten queries in the order of their numbers, each after the previous reply.
    number("paperWidth", p.getPaperWidth());
    number("paperHeight", p.getPaperHeight());
    text("orientation", p.getOrientation());
    text("margin", p.getMargin());
    number("speed", p.getSpeed());
    member("darkness", OneDecimal(p.getDarkness()));
    text("printMode", p.getPrintMode());
    text("mediaType", p.getMediaType());
    text("tearOffPosition", p.getTearOffPosition());
    text("offset", p.getOffset());
    // Limits come from the model record. Without one, every limit and cutterSupport is written as
    // 0 instead of leaving out the member.
    const CKQTDeviceInfo* model = p.GetModelRecord();
    number("cutterSupport", model ? (model->m_bAutoCutter ? 1 : 0) : 0);
    number("minSpeed", model ? model->m_nSpeedMin : 0);
    number("maxSpeed", model ? model->m_nSpeedMax : 0);
    number("maxDensity", model ? model->m_nMaxDensity : 0);
    number("maxWidth", model ? model->m_nWidthMax : 0);
    number("maxHeight", model ? model->m_nLengthMax : 0);
    writer.EndObject();
    XStringA result(buffer.GetString(), static_cast<int>(buffer.GetSize()));
    // As with the samples, the port is closed after the query, and the next job reopens it.
    p.DisconnectPrinter();
    SetConnected(false);
    return result;
}

// ---- API calls ----------------------------------------------------------------------------

int CLabelPrinterController::CallOldAPI(CPrintFunc* call, const XStringA& logicalName, int requestId,
                                        const XStringA& responseId, XStringA& readStatus)
{
    // The old set has no separate checks at this level; CallOld does all of them.
    return CallOld(call, logicalName, requestId, responseId, readStatus);
}

int CLabelPrinterController::CallNewAPI(CPrintFunc* call, const XStringA& /*logicalName*/, int requestId,
                                        const XStringA& responseId)
{
    // A missing call and a name or count the table refuses both give RESULT_ERROR_JSON_DATA, not
    // RESULT_ERROR, so the caller can tell a bad request from a printer failure.
    if (call == nullptr) return RESULT_ERROR_JSON_DATA;
    if (FindCall(kNewCalls, *call, kNewFn, requestId, responseId) == nullptr) return RESULT_ERROR_JSON_DATA;
    const XStringA name = call->GetName();
    if (name == "checkLabelStatus" || name == "checkLabelStatusV2") {
        // Both names share the table check. V2 reports codes 5 and 6 only as a plain error, but
        // gives the printing and paper-to-be-taken states their own results; the first form counts
        // those two states as success.
        const bool v2 = name == "checkLabelStatusV2";
        switch (m_printer.CheckStatus()) {
        case 0: return RESULT_SUCCESS;
        case 1: return RESULT_PAPER_EMPTY;
        case 2: return RESULT_COVER_OPEN;
        case 3: return RESULT_CUTTER_JAMMED;
        case 4: return RESULT_TPH_OVERHEAT;
        case 5: return v2 ? RESULT_ERROR : RESULT_GAP_ERROR;
        case 6: return v2 ? RESULT_ERROR : RESULT_RIBBON_END;
        case CLabelPrinter::kStatusPrinting: return v2 ? RESULT_PRINTING_LABEL : RESULT_SUCCESS;
        case CLabelPrinter::kStatusPaperToBeTaken: return v2 ? RESULT_PAPER_TO_BE_TAKEN : RESULT_SUCCESS;
        default: return RESULT_ERROR;
        }
    }
    // The only path that ends in CallNew, once the status checks have returned.
    const int r = CallNew(call);
    // kBadArg is turned back into RESULT_ERROR here, so it never leaves the controller.
    if (r == kBadArg) return RESULT_ERROR;  // an argument that did not read: no log line
    return Result(r == RESULT_SUCCESS, name, kNewFn, requestId, responseId);
}

int CLabelPrinterController::CallNew(CPrintFunc* call)
{
    // Scratch slots i and b start at zero. A handler fills them from the arguments in order, so
    // i[k] is not argument k; each branch maps its own indexes.
    const NewArgs a{*call};
    const XStringA fn = call->GetName();
    CLabelPrinter& p = m_printer;
    int i[10] = {};
    bool b[4] = {};
    bool ok = false;

    // RFID names are tried first, and kNotRFID lets the rest of the chain run.
    const int rfid = CallNewRFID(call);
    if (rfid != kNotRFID) return rfid;
    if (fn == "clearBuffer") {
        ok = p.ClearBuffer();
    } else if (fn == "printBuffer") {
        // With no argument one copy is printed. A given count must lie in 1..65535, so 0 or 70000
        // is refused without a printer call.
        int count = 1;
        if (call->GetArgCount() == 1) {
            if (!a.Int(0, count)) return kBadArg;
            if (count < 1 || count > 65535) return RESULT_ERROR;
        }
        ok = p.Print(count, 1);
    } else if (fn == "directDrawText") {
        ok = p.PrintDirect(a.Str(0), 1);
    } else if (fn == "directDrawHex") {
        XStringA hex = a.Str(0);
        // Spaces are removed before the hex check. Example: "1B 40" becomes "1B40", which gives
        // two bytes.
        hex.Replace(" ", "");
        hex.Trim();
        if (!hex.IsHexString()) return RESULT_ERROR;
        unsigned char* bytes = nullptr;
        const int n = HexToBytes(hex, &bytes);
        // The call only succeeds when every converted byte was written; a short write fails it.
        ok = n > 0 && bytes != nullptr && p.Write(bytes, n) == n;
        if (bytes) {
            // The bytes are zeroed before they are freed; the size is clamped at 0 so a negative
            // count never reaches memset.
            std::memset(bytes, 0, size_t(n > 0 ? n : 0));
            delete[] bytes;
        }
    } else if (fn == "setCharacterset") {
        // Argument 0 must lie in 0..10. Argument 1 goes unchecked to CodePageOfTable, which gives
        // 0 for an index outside its table.
        if (!a.Int(0, i[0]) || !a.Int(1, i[1])) return kBadArg;
        if (i[0] < 0 || i[0] > 10) return RESULT_ERROR;
        // The code page changes before the printer call, so it stays changed even when
        // setCharacterset fails.
        m_nCodePage = CodePageOfTable(i[1]);
        ok = p.setCharacterset(i[0], i[1]);
    } else if (fn == "drawDeviceFont") {
        // Argument 3 is the font name, read as text and left out of the int reads. Ints from
        // arguments 1, 2, 4, 5, 6 and 9 land in i[0..5], and the bools from 7 and 8 land in
        // b[0..1].
        if (!a.Int(1, i[0]) || !a.Int(2, i[1]) || !a.Int(4, i[2]) || !a.Int(5, i[3]) || !a.Int(6, i[4]) ||
            !a.Bool(7, b[0]) || !a.Bool(8, b[1]) || !a.Int(9, i[5]))
            return kBadArg;
        const XStringA font = a.Str(3);
        // The font picks the code page before the text is converted, so the text reaches the
        // printer in that font's code page.
        m_nCodePage = CodePageOfDeviceFont(font, m_nCodePage);
        ok = p.drawDeviceFont(Convert(a.Str(0)), i[0], i[1], font, i[2], i[3], i[4], b[0], b[1], i[5]);
    } else if (fn == "drawVectorFont") {
        if (!a.Int(1, i[0]) || !a.Int(2, i[1]) || !a.Int(4, i[2]) || !a.Int(5, i[3]) || !a.Int(6, i[4]) ||
            !a.Bool(7, b[0]) || !a.Bool(8, b[1]) || !a.Bool(9, b[2]) || !a.Int(10, i[5]) || !a.Int(11, i[6]) ||
            !a.Bool(12, b[3]))
            return kBadArg;
        const XStringA font = a.Str(3);
        m_nCodePage = CodePageOfVectorFont(font, m_nCodePage);
        static const char* const kAlign[3] = {"L", "R", "C"};
        // Argument 11 picks the alignment 0 = "L", 1 = "R", 2 = "C". This check comes after the
        // code page change, so a refused call still leaves the new code page.
        if (i[6] < 0 || i[6] > 2) return RESULT_ERROR;
        XStringA number;
        // Argument 6 is read as an int but passed to the printer as its decimal text.
        number.Format("%d", i[4]);
        ok = p.drawVectorFont(Convert(a.Str(0)), i[0], i[1], font, i[2], i[3], number, b[0], b[1], b[2], i[5],
                              kAlign[i[6]], b[3] ? 1 : 0);
    } else if (fn == "drawTrueTypeFont") {
        if (!a.Int(1, i[0]) || !a.Int(2, i[1]) || !a.Int(4, i[2]) || !a.Int(5, i[3]) || !a.Bool(6, b[0]) ||
            !a.Bool(7, b[1]) || !a.Bool(8, b[2]))
            return kBadArg;
        // Argument 9 is not used. The renderer takes the text and the face name as UTF-8.
        ok = p.drawTrueTypeFont(a.Str(0), i[0], i[1], a.Str(3), i[2], i[3], b[0], b[1], b[2], 1);
    } else if (fn == "draw1DBarcode") {
        if (!a.Ints(1, 8, i)) return kBadArg;
        ok = p.draw1DBarcode(a.Str(0), i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7]);
    } else if (fn == "drawMaxiCode") {
        if (!a.Ints(1, 3, i)) return kBadArg;
        ok = p.drawMaxiCode(a.Str(0), i[0], i[1], i[2]);
    } else if (fn == "drawPDF417") {
        // Arguments 1..6 go into i[0..5], the bool 7 into b[0] and arguments 8..11 into i[6..9]. v
        // then packs arguments 3..11 in request order, with the bool as 0 or 1, after the position
        // pair.
        if (!a.Ints(1, 6, i) || !a.Bool(7, b[0]) || !a.Ints(8, 4, i + 6)) return kBadArg;
        const int v[9] = {i[2], i[3], i[4], i[5], b[0] ? 1 : 0, i[6], i[7], i[8], i[9]};
        ok = p.drawPDF417(a.Str(0), i[0], i[1], v);
    } else if (fn == "drawQRCode") {
        // Argument 4 is text, so the int reads skip it: arguments 1..3 land in i[0..2], and 5 and
        // 6 in i[3..4].
        if (!a.Ints(1, 3, i) || !a.Ints(5, 2, i + 3)) return kBadArg;
        ok = p.drawQRCode(a.Str(0), i[0], i[1], i[2], a.Str(4), i[3], i[4]);
    } else if (fn == "drawDataMatrix") {
        if (!a.Ints(1, 3, i) || !a.Bool(4, b[0]) || !a.Int(5, i[3])) return kBadArg;
        ok = p.drawDataMatrix(a.Str(0), i[0], i[1], i[2], b[0], i[3]);
    } else if (fn == "drawAztec") {
        // Ints and bools alternate: arguments 1..3, bool 4, int 5, bool 6 and ints 7..9, which go
        // into i[4..6]. v rebuilds the request order from argument 3 on, with bools as 0 or 1.
        if (!a.Ints(1, 3, i) || !a.Bool(4, b[0]) || !a.Int(5, i[3]) || !a.Bool(6, b[1]) || !a.Ints(7, 3, i + 4))
            return kBadArg;
        const int v[7] = {i[2], b[0] ? 1 : 0, i[3], b[1] ? 1 : 0, i[4], i[5], i[6]};
        ok = p.drawAztec(a.Str(0), i[0], i[1], v);
    } else if (fn == "drawCode49") {
        if (!a.Ints(1, 8, i)) return kBadArg;
        // i + 2 passes arguments 3..8, the six values after the position pair.
        ok = p.drawCode49(a.Str(0), i[0], i[1], i + 2);
    } else if (fn == "drawCODABLOCK") {
        // Argument 8 is text between two int reads; argument 7 lands in i[5] and argument 9 in
        // i[6].
        if (!a.Ints(1, 5, i) || !a.Bool(6, b[0]) || !a.Int(7, i[5]) || !a.Int(9, i[6])) return kBadArg;
        const int v[5] = {i[2], i[3], i[4], b[0] ? 1 : 0, i[5]};
        ok = p.drawCODABLOCK(a.Str(0), i[0], i[1], v, a.Str(8), i[6]);
    } else if (fn == "drawMicroPDF") {
        if (!a.Ints(1, 6, i)) return kBadArg;
        // i + 2 passes arguments 3..6 after the position pair.
        ok = p.drawMicroPDF(a.Str(0), i[0], i[1], i + 2);
    } else if (fn == "drawIMB") {
        if (!a.Ints(1, 3, i) || !a.Bool(4, b[0])) return kBadArg;
        ok = p.drawIMB(a.Str(0), i[0], i[1], i[2], b[0]);
    } else if (fn == "drawMSIBarcode") {
        if (!a.Ints(1, 6, i) || !a.Bool(7, b[0]) || !a.Ints(8, 2, i + 6)) return kBadArg;
        const int v[7] = {i[2], i[3], i[4], i[5], b[0] ? 1 : 0, i[6], i[7]};
        ok = p.drawMSIBarcode(a.Str(0), i[0], i[1], v);
    } else if (fn == "drawPlesseyBarcode") {
        if (!a.Ints(1, 5, i) || !a.Bool(6, b[0]) || !a.Ints(7, 2, i + 5)) return kBadArg;
        const int v[6] = {i[2], i[3], i[4], b[0] ? 1 : 0, i[5], i[6]};
        ok = p.drawPlesseyBarcode(a.Str(0), i[0], i[1], v);
    } else if (fn == "drawTLC39Barcode" || fn == "drawRSSBarcode") {
        if (!a.Ints(1, 8, i)) return kBadArg;
        ok = fn == "drawTLC39Barcode" ? p.drawTLC39Barcode(a.Str(0), i[0], i[1], i + 2)
                                      : p.drawRSSBarcode(a.Str(0), i[0], i[1], i + 2);
    } else if (fn == "drawBitmap") {
        // Only the part after the first comma goes to the printer. Example: "x,ABC" passes "ABC",
        // and text without a comma is refused.
        const XStringA text = a.Str(0);
        if (!a.Ints(1, 3, i) || !a.Bool(4, b[0])) return kBadArg;
        const int comma = text.Find(",");
        if (comma < 0) return RESULT_ERROR;
        ok = p.drawBitmap(text.Mid(comma + 1), i[0], i[1], i[2], b[0]);
    } else if (fn == "drawBitmapFile") {
        if (!a.Ints(1, 3, i) || !a.Bool(4, b[0])) return kBadArg;
        ok = p.drawBitmapFile(a.Str(0), i[0], i[1], i[2], b[0], true);
    } else if (fn == "setPrintingType") {
        ok = p.setPrintingType(a.Str(0));
    } else if (fn == "setMargin") {
        if (!a.Ints(0, 2, i)) return kBadArg;
        ok = p.setMargin(i[0], i[1]);
    } else if (fn == "setBackFeedOption") {
        if (!a.Int(0, i[0])) return kBadArg;
        // The second argument is read only in the two-argument form; otherwise i[1] stays 0.
        if (call->GetArgCount() == 2 && !a.Int(1, i[1])) return kBadArg;
        ok = p.setBackFeedOption(i[0], i[1]);
    } else if (fn == "setLength") {
        // Argument 2 is text, so the ints come from arguments 0, 1 and 3.
        if (!a.Ints(0, 2, i) || !a.Int(3, i[2])) return kBadArg;
        ok = p.setLength(i[0], i[1], a.Str(2), i[2]);
    } else if (fn == "setWidth" || fn == "setSpeed" || fn == "setDensity" || fn == "setOffset" ||
               fn == "setTearoffPosition") {
        if (!a.Int(0, i[0])) return kBadArg;
        if (fn == "setWidth") ok = p.setWidth(i[0]);
        else if (fn == "setSpeed") ok = p.setSpeed(i[0]);
        else if (fn == "setDensity") ok = p.setDensity(i[0]);
        else if (fn == "setOffset") ok = p.setOffset(i[0]);
        else ok = p.setTearoffPosition(i[0]);
    } else if (fn == "setOrientation") {
        ok = p.setOrientation(a.Str(0));
    } else if (fn == "setAutoCutter") {
        if (!a.Bool(0, b[0]) || !a.Int(1, i[0])) return kBadArg;
        ok = p.setAutoCutter(b[0], i[0]);
    } else if (fn == "drawCircle") {
        if (!a.Ints(0, 4, i)) return kBadArg;
        ok = p.drawCircle(i[0], i[1], i[2], i[3]);
    } else if (fn == "drawBlock") {
        if (!a.Ints(0, 4, i) || !a.Int(5, i[4])) return kBadArg;
        ok = p.drawBlock(i[0], i[1], i[2], i[3], a.Str(4), i[4]);
    } else if (fn == "printINI") {
        // The layout file's name, then its twenty data texts, all as they came.
        CLabelPrinter::LayoutData data;
        // Texts are read unchecked, and one that does not read passes the text the string read
        // leaves.
        for (int k = 0; k < CLabelPrinter::kLayoutDataCount; ++k) data[size_t(k)] = a.Str(k + 1);
        ok = p.printINI(a.Str(0), data);
    }
    // Every handler that has not returned early ends here. ok stays false for a name no branch
    // handles, which gives RESULT_ERROR.
    return ok ? RESULT_SUCCESS : RESULT_ERROR;
}

int CLabelPrinterController::CallNewRFID(CPrintFunc* call)
{
    const NewArgs a{*call};
    const XStringA fn = call->GetName();
    CLabelPrinter& p = m_printer;
    int i[4] = {};
    bool ok = false;

    // Same kBadArg and success rules as CallNew, but kNotRFID tells CallNew that no RFID branch
    // took the name.
    if (fn == "setupRFID") {
        if (!a.Ints(0, 4, i)) return kBadArg;
        ok = p.setupRFID(i[0], i[1], i[2], i[3]);
    } else if (fn == "calibrateRFID") {
        ok = p.calibrateRFID();
    } else if (fn == "setRFIDPosition") {
        if (!a.Int(0, i[0])) return kBadArg;
        ok = p.setRFIDPosition(i[0]);
    } else if (fn == "writeRFID") {
        // The data type is a number or one of the letters A, H and E.
        if (!a.Int(0, i[0])) {
            const XStringA letter = a.Str(0);
            if (letter == "A") i[0] = 'A';
            else if (letter == "H") i[0] = 'H';
            else if (letter == "E") i[0] = 'E';
            else return kBadArg;
        }
        if (!a.Int(1, i[1]) || !a.Int(2, i[2])) return kBadArg;
        ok = p.writeRFID(i[0], i[1], i[2], a.Str(3));
    } else if (fn == "setRFIDPassword") {
        ok = p.setRFIDPassword(a.Str(0), a.Str(1), a.Str(2), a.Str(3));
    } else if (fn == "lockRFID") {
        ok = p.lockRFID();
    } else if (fn == "setEPCDataStructure") {
        if (!a.Int(0, i[0])) return kBadArg;
        ok = p.setEPCDataStructure(i[0], a.Str(1));
    } else {
        return kNotRFID;
    }
    return ok ? RESULT_SUCCESS : RESULT_ERROR;
}

int CLabelPrinterController::ReadStatus(int timeoutMs, int count, int requestId, const XStringA& responseId,
                                        XStringA& readStatus)
{
    // A zero time-out is logged and becomes 5000 ms. A negative one also becomes 5000 ms, without
    // a log line.
    if (timeoutMs == 0) {
        TraceInfo(kOldFn, __LINE__, "timeout change(%d => 5000) in %@ of (RequestId=%d, ResponseId=%@)", timeoutMs,
                  XStringA("ReadStatus"), requestId, responseId);
        timeoutMs = 5000;
    }
    // A request's values are bounded: a wrong count or time-out never writes beyond
    // the array nor waits without end.
    if (timeoutMs < 0) timeoutMs = 5000;
    if (timeoutMs > kMaxReadStatusTimeoutMs) timeoutMs = kMaxReadStatusTimeoutMs;
    if (count < 1) count = 1;
    if (count > kMaxReadStatusCodes) count = kMaxReadStatusCodes;
    int codes[kMaxReadStatusCodes];
    // Slots never filled keep kStatusNothingPending, so the text always lists count values.
    for (int k = 0; k < count; ++k) codes[k] = CLabelPrinter::kStatusNothingPending;
    const unsigned long long start = CPortInterface::Tick();
    int filled = 0;
    // The result follows the last code read, also when the time-out ends the loop
    // right after a 0.
    int last = CLabelPrinter::kStatusNothingPending;
    for (;;) {
        const unsigned long long elapsed = CPortInterface::Tick() - start;
        if (elapsed > static_cast<unsigned long long>(timeoutMs)) {
            TraceError(kOldFn, __LINE__, "timeout(%d) in %@ of (RequestId=%d, ResponseId=%@)", timeoutMs,
                       XStringA("ReadStatus"), requestId, responseId);
            break;
        }
        const int remaining = int(timeoutMs - elapsed);
        // Each read waits at most 1000 ms, so the loop checks the deadline at least once a second.
        // Near the end it waits only the rest plus 1 ms. Example: a 2500 ms time-out at 2000 ms
        // elapsed waits 501 ms.
        const int code = m_printer.ReadStatus(remaining < 1000 ? remaining + 1 : 1000);
        last = code;
        if (code != CLabelPrinter::kStatusNothingPending) {
            codes[filled++] = code;
            // A non-zero code is a printer error and ends the read at once. A 0 is stored and
            // reading goes on until count codes have come.
            if (code != 0 || filled == count) break;
        } else if (!m_printer.IsReady()) {
            // An off-line port gives nothing at once: wait no longer.
            break;
        }
    }
    XStringA text;
    // Every slot is joined with ", " and the last two characters are cut off. Example: count 3
    // with codes 0 and 1 read gives "0, 1, " plus the pending value.
    for (int k = 0; k < count; ++k) text.AppendFormat("%d, ", codes[k]);
    readStatus = text.Left(text.GetLength() - 2);
    TraceInfo(kOldFn, __LINE__, "nReadStatus=%@ of (RequestId=%d, ResponseId=%@)", readStatus, requestId, responseId);
    // Success needs the last code to be 0. A time-out after a pending read, an off-line port or an
    // error code all fail.
    if (last != 0) {
        TraceError(kOldFn, __LINE__, "%@ in %@ of (RequestId=%d, ResponseId=%@)", LabelStatusText(last),
                   XStringA("ReadStatus"), requestId, responseId);
        return Result(false, "ReadStatus", kOldFn, requestId, responseId);
    }
    return RESULT_SUCCESS;
}

int CLabelPrinterController::CallOld(CPrintFunc* call, const XStringA& logicalName, int requestId,
                                     const XStringA& responseId, XStringA& readStatus)
{
    if (call == nullptr) return RESULT_ERROR_JSON_DATA;
    if (FindCall(kOldCalls, *call, kOldFn, requestId, responseId) == nullptr) return RESULT_ERROR_JSON_DATA;
    const OldArgs a{*call};
    const XStringA fn = call->GetName();
    CLabelPrinter& p = m_printer;
    bool ok = false;

    // The worker opens and closes the port around the job, so these two old calls only succeed.
    if (fn == "Connect" || fn == "Disconnect") return RESULT_SUCCESS;
    if (fn == "checkStatus") {
        const int status = p.CheckStatus();
        if (status == 0) return RESULT_SUCCESS;
        // A non-zero status raises the printer alarm with its text before the call fails.
        CPrinterAlarm::ShowMessage(logicalName, LabelStatusText(status));
        return Result(false, fn, kOldFn, requestId, responseId);
    }
    // Argument 0 is the time-out and argument 1 the count; with OldArgs, a missing number becomes
    // 0, which ReadStatus raises to its defaults.
    if (fn == "ReadStatus") return ReadStatus(a.Int(0), a.Int(1), requestId, responseId, readStatus);

    if (fn == "DirectPrintData") {
        // DirectPrintData sends its text unconverted, while PrintDirect below converts it to the
        // code page first.
        ok = p.PrintDirect(a.Str(0), 1);
    } else if (fn == "PrintTrueFontLib" || fn == "PrintTrueFont") {
        const XStringA text = a.Str(8);
        // PrintTrueFontLib with empty text succeeds without touching the printer. Both names share
        // one printer call, and only its last argument tells them apart.
        if (fn == "PrintTrueFontLib" && text.IsEmpty()) return RESULT_SUCCESS;
        ok = p.PrintTrueFont(a.Int(0), a.Int(1), a.Str(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6), a.Int(7), text,
                             fn == "PrintTrueFont" ? 1 : 2);
    } else if (fn == "Prints") {
        ok = p.Print(a.Int(0), a.Int(1));
    } else if (fn == "ClearBuffer") {
        ok = p.ClearBuffer();
    } else if (fn == "SetConfigOfPrinter") {
        ok = p.SetConfigOfPrinter(a.Int(0), a.Int(1), a.Int(2), a.Bool(3), a.Int(4), a.Int(5));
    } else if (fn == "SetConfigOfPrinterII") {
        ok = p.SetConfigOfPrinterII(a.Int(0), a.Int(1), a.Int(2), a.Bool(3), a.Int(4));
    } else if (fn == "SetPaper") {
        ok = p.SetPaper(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6));
    } else if (fn == "SetPaperII") {
        ok = p.SetPaperII(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4));
    } else if (fn == "PrintDirect") {
        ok = p.PrintDirect(Convert(a.Str(0)), a.Int(1));
    } else if (fn == "PrintDeviceFont") {
        ok = p.PrintDeviceFont(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6),
                               Convert(a.Str(7)));
    } else if (fn == "PrintVectorFont") {
        const XStringA code = a.Str(5);
        // Argument 5 picks the code page and is passed on as the font code; the text is argument
        // 12, converted after the change.
        m_nCodePage = CodePageOfVectorFont(code, m_nCodePage);
        ok = p.drawVectorFont(Convert(a.Str(12)), a.Int(0), a.Int(1), a.Str(2), a.Int(3), a.Int(4), code,
                              a.Int(6) != 0, a.Int(7) != 0, a.Int(8) != 0, a.Int(9), a.Str(10), a.Int(11));
    } else if (fn == "Print1DBarcode") {
        ok = p.Print1DBarcode(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6), a.Int(7),
                              a.Str(8));
    } else if (fn == "PrintPDF417") {
        int v[9];
        // Arguments 2..10 pass as nine ints, and the text is argument 11.
        for (int k = 0; k < 9; ++k) v[k] = a.Int(2 + k);
        ok = p.PrintPDF417(a.Int(0), a.Int(1), v, a.Str(11));
    } else if (fn == "PrintQRCode") {
        ok = p.PrintQRCode(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Str(6));
    } else if (fn == "PrintDataMatrix") {
        int size = a.Int(2), direction = a.Int(4);
        // Out-of-range values are not refused but replaced: a size outside 1..4 becomes 4 and a
        // direction outside 0..3 becomes 0.
        if (size < 1 || size > 4) size = 4;
        if (direction < 0 || direction > 3) direction = 0;
        ok = p.drawDataMatrix(a.Str(5), a.Int(0), a.Int(1), size, a.Int(3) != 0, direction);
    } else if (fn == "PrintMaxiCode") {
        ok = p.drawMaxiCode(a.Str(3), a.Int(0), a.Int(1), a.Int(2));
    } else if (fn == "PrintImageLib") {
        ok = p.PrintImageLib(a.Int(0), a.Int(1), a.Str(2), a.Int(3), a.Int(4));
    } else if (fn == "PrintImageLibWithSize") {
        // The file name is argument 4. Arguments 5 and 6 count as true when non-zero.
        ok = p.drawBitmapFile(a.Str(4), a.Int(0), a.Int(1), a.Int(2), a.Int(5) != 0, a.Int(6) != 0);
    } else if (fn == "PrintBinaryFile") {
        ok = p.PrintBinaryFile(a.Str(0));
    } else if (fn == "PrintBlock") {
        ok = p.PrintBlock(a.Int(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5));
    } else if (fn == "PrintCircle") {
        ok = p.PrintCircle(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
    } else if (fn == "RFIDSetup") {
        ok = p.RFIDSetup(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
    } else if (fn == "RFIDCalibration") {
        ok = p.RFIDCalibration();
    } else if (fn == "RFIDWrite") {
        ok = p.RFIDWrite(a.Int(0), a.Int(1), a.Int(2), a.Str(3));
    } else if (fn == "RFIDPassword") {
        ok = p.RFIDPassword(a.Str(0), a.Str(1), a.Str(2), a.Str(3));
    } else if (fn == "RFIDLock") {
        ok = p.RFIDLock();
    }
    // A name in the old table that no branch above handles leaves ok false and ends as a logged
    // failure.
    return Result(ok, fn, kOldFn, requestId, responseId);
}
