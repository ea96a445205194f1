/*
 * Drives one POS receipt printer through a CMPosPrinterCtrl. Connect opens the service on the
 * configured port, the worker passes each call of a job to CallOldAPI or CallNewAPI, and
 * Disconnect closes the service again. Both entry points look the call up in a static table of
 * names and argument counts (FindCall), read the arguments through OldArgs or NewArgs, forward
 * them to the printer and map its code to a result with OperationResult. A failed call while page
 * mode is on sets m_bPageFailed, and EndOfJob then resets page mode on Disconnect or on a Connect
 * of an already-connected device. PrintSample connects, prints a fixed receipt and closes again
 * under the sample lock.
 */
#include "printing/controller/CPOSPrinterController.h"

#include <cstring>

#include "foundation/Codecs.h"
#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/TextConvert.h"
#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"
#include "printing/controller/CPrinterAlarm.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"

namespace {

// Printer-type values checked against the device info. The constructor stores kPrinterTypePos,
// Connect skips selectCommandMode for Halvo, the new set skips cutting and drawers for Mobile, and
// the sample cuts without opening a drawer for Kiosk.
constexpr int kPrinterTypePos = 2;
constexpr int kPrinterTypeMobile = 3;
constexpr int kPrinterTypeHalvo = 4;
constexpr int kPrinterTypeKiosk = 6;

// Arguments of the old API set: read without checking, a missing or non-numeric
// argument reads as 0 (false, empty text).
struct OldArgs {
    const CPrintFunc& call;
    // Example: when argument 1 is absent, Int(1) returns 0, so the old printText gets font 0
    // instead of failing.
    int Int(int i) const
    {
        int v = 0;
        return call.GetInt(i, &v) ? v : 0;
    }
    bool Bool(int i) const
    {
        bool v = false;
        return call.GetBool(i, &v) ? v : false;
    }
    XStringA Str(int i) const
    {
        XStringA v;
        return call.GetString(i, &v) ? v : XStringA();
    }
};

// Arguments of the new API set: each getter must succeed and the value must lie in
// its range, else the call gives 3.
struct NewArgs {
    const CPrintFunc& call;
    bool Str(int i, XStringA& out) const { return call.GetString(i, &out); }
    bool Bool(int i, bool& out) const { return call.GetBool(i, &out); }
    bool Int(int i, int& out) const { return call.GetInt(i, &out); }
    // Both ends of the range are inclusive, so 0 and 7 pass for printText's size arguments and 8
    // fails. When GetInt succeeds with an out-of-range value, false is returned.
    bool Int(int i, int& out, int low, int high) const { return call.GetInt(i, &out) && out >= low && out <= high; }
};

// Used only by the new set's setCharacterset. A value passes when it is one of the listed numbers
// or lies in 1250..1258, so 850 and 1252 pass while 0 and 1259 fail. A rejected value gives
// RESULT_ERROR without reaching the printer.
bool IsAcceptedCharacterset(int n)
{
    static const int kSets[] = {1,   27,  32,  34,  35,  39,  42,  48,  49,  50,  437, 737, 775, 850, 852, 855, 857,
                                858, 860, 862, 863, 864, 865, 866, 928, 932, 936, 949, 950, 997};
    for (int set : kSets)
        if (set == n) return true;
    return n >= 1250 && n <= 1258;
}

// Closes the printer's service when it is open on a connected device.
void CloseIfOpen(CMPosPrinterCtrl& printer, const char* function, const XStringA& logicalName)
{
    // Requiring both an open service and a connected current device id keeps closeService off a
    // printer that was never opened or has lost its device.
    if (!printer.isOpen() || !printer.isConnected(printer.getDeviceId())) return;
    printer.closeService();
    TraceInfo(function, __LINE__, "%@ is disconnect", logicalName);
}

// Index 0-8 of the new set to the UnifiedPOS symbology numbers.
constexpr int k1DSymbologies[] = {101, 102, 103, 104, 108, 106, 107, 109, 110};
// Symbology 0-10 of a composite symbol's linear part.
constexpr int kCompositeSymbologies[] = {140, 139, 137, 138, 131, 135, 134, 133, 136, 132, 143};

}  // namespace

// Copies the device info, sets its printer type to kPrinterTypePos and stores the copy back.
CPOSPrinterController::CPOSPrinterController()
{
    CDeviceInfo info = GetDeviceInfo();
    info.m_nPrinterType = kPrinterTypePos;
    SetDeviceInfo(info);
}

CPOSPrinterController::~CPOSPrinterController()
{
    // The worker uses m_printer; it must be gone before the member is.
    StopWorker();
    // Same test as CloseIfOpen, plus IsConnected, so the service is closed only while the
    // controller still counts as connected.
    if (IsConnected() && m_printer.isOpen() && m_printer.isConnected(m_printer.getDeviceId()))
        m_printer.closeService();
}

// ---- connection --------------------------------------------------------------------------

bool CPOSPrinterController::Connect()
{
    static const char* const kFn = "CPOSPrinterController::Connect";
    // Connect and Disconnect are serialized on m_hMutex. When the lock times out, nothing is
    // opened and false is returned.
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) {
        TraceError(kFn, __LINE__, "device lock of %@ timed out", GetLogicalName());
        return false;
    }
    // A second Connect does not reopen the service. It only runs EndOfJob, so page mode left by a
    // failed call of the previous job is reset before the next job.
    if (IsConnected()) {
        TraceInfo(kFn, __LINE__, "Already connected.");
        EndOfJob();
        return true;
    }
    const CDeviceInfo info = GetDeviceInfo();
    m_printer.selectInterface(info.m_nPortType, info.m_strPortName);
    // Command mode is selected before openService for every type except Halvo.
    if (info.m_nPrinterType != kPrinterTypeHalvo) m_printer.selectCommandMode();

    const int opened = m_printer.openService();
    // openService returns 0 on success. Any other value is a failure, after which closeService is
    // still called and the connected flag is cleared.
    if (opened != 0) {
        TraceError(kFn, __LINE__, "Cannot connect to %@", info.m_strLogicalName);
        m_printer.closeService();
    } else {
        TraceInfo(kFn, __LINE__, "%@ is connect success", info.m_strLogicalName);
    }
    // The page-failure flag starts clear for each fresh connection, whether or not the open
    // worked.
    m_bPageFailed = false;
    SetConnected(opened == 0);
    return opened == 0;
}

void CPOSPrinterController::Disconnect()
{
    static const char* const kFn = "CPOSPrinterController::Disconnect";
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) {
        TraceError(kFn, __LINE__, "device lock of %@ timed out", GetLogicalName());
        return;
    }
    // While a sample prints, Disconnect leaves the connection alone, because PrintSample closes it
    // itself at its end.
    if (IsSamplePrinting()) return;
    // EndOfJob runs before the service closes, so resetPagemode still reaches an open printer.
    EndOfJob();
    CloseIfOpen(m_printer, kFn, GetLogicalName());
    SetConnected(false);
}

void CPOSPrinterController::EndOfJob()
{
    // Page mode is reset only when a call failed during page mode and the printer is still in page
    // mode. Either way the flag is cleared.
    if (m_bPageFailed && m_printer.isPagemode()) m_printer.resetPagemode();
    m_bPageFailed = false;
}

void CPOSPrinterController::NoteCallResult(int result)
{
    // Example: a printText answered with RESULT_ERROR between pagemodeBegin and pagemodeEnd marks
    // the job. CallOldAPI and CallNewAPI call this after every call.
    if (result != RESULT_SUCCESS && m_printer.isPagemode()) m_bPageFailed = true;
}

int CPOSPrinterController::WaitForPrinting(int timeoutMs)
{
    return m_printer.waitForPrinting(timeoutMs);
}

// ---- sample receipt ----------------------------------------------------------------------

XStringA CPOSPrinterController::SampleLogoPath()
{
    // A logo.bmp in the working directory wins. Otherwise the path is GetModuleDir() +
    // "/logo.bmp", whether or not that file exists.
    static const char* const kLogo = "logo.bmp";
    if (CFileHelper::IsExist(kLogo, false)) return kLogo;
    XStringA path = GetModuleDir();
    path += "/";
    path += kLogo;
    return path;
}

int CPOSPrinterController::PrintBase64Bitmap(const XStringA& text, int width, int alignment, bool flag)
{
    // Everything up to and including the first comma is dropped, so a prefix such as
    // "data:image/bmp;base64," is stripped. Text without a comma is decoded whole.
    const int comma = text.Find(",");
    const XStringA encoded = comma >= 0 ? text.Mid(comma + 1) : text;
    unsigned char* bytes = nullptr;
    // The buffer from Base64Decode is zeroed and released with delete[] after printBitmap. When it
    // comes back null, nothing is freed.
    const int length = Base64Decode(encoded, &bytes);
    const int code = m_printer.printBitmap(bytes, length, width, alignment, flag);
    if (bytes) {
        std::memset(bytes, 0, size_t(length));
        delete[] bytes;
    }
    return code;
}

const char* CPOSPrinterController::SampleAddress()
{
    return "QUENTAR Printing Systems\n"
           "7 Harbour Lane, Dock Quarter\n"
           "Northgate 4410\n"
           "Tel. +1 555 0100\n"
           "\n\n\n";
}

XStringA CPOSPrinterController::SampleItems()
{
    static const char* const kDashes = "------------------------------------------";
    XStringA text;
    text.Append(kDashes);
    text.Append("\n");
    // Ten identical item lines; the totals below are fixed text, not computed from them.
    for (int i = 0; i < 10; ++i) text.Append("Items 1                             100.00\n");
    text.Append(kDashes);
    text.Append("\n");
    text.Append("                          Sub-Total 895.00\n");
    text.Append("                          Discount    5.00\n");
    text.Append("                          ----------------\n");
    text.Append("                          Tax Total 100.00\n");
    text.Append("                          ----------------\n");
    text.Append("                          Total   1,000.00\n");
    text.Append("                          ----------------\n");
    return text;
}

const char* CPOSPrinterController::SampleWebAddresses()
{
    return "\n\n\n"
           "www.quentar.example\n"
           "support.quentar.example\n"
           "shop.quentar.example\n"
           "\n\n\n\n\n\n";
}

bool CPOSPrinterController::PrintSample()
{
    static const char* const kFn = "CPOSPrinterController::PrintSample";
    SamplePrintScope scope(this);
    // Without the sample lock nothing is printed and false is returned.
    if (!scope.IsLocked()) return false;
    const XStringA logicalName = GetLogicalName();

    // On a failed Connect the service is closed if open, the device is marked disconnected and
    // Resume is called before returning false.
    if (!Connect()) {
        CloseIfOpen(m_printer, kFn, logicalName);
        SetConnected(false);
        Resume();
        return false;
    }

    PosTextAttributes centred;
    centred.alignment = 1;
    // The results of the single steps are not checked: the sample shows what the
    // printer makes of each.
    m_printer.printBitmapFile(SampleLogoPath(), -2, 1, 0, false, true);
    m_printer.printText(&centred, SampleAddress());
    m_printer.printText(nullptr, SampleItems());
    m_printer.printText(&centred, SampleWebAddresses());
    m_printer.print1DBarcode("1234567890123456", 110, 100, 3, 1, 2);
    // Only the POS type cuts and opens drawer 0. Kiosk only cuts, and the other types neither cut
    // nor open a drawer.
    const int type = GetPrinterType();
    if (type == kPrinterTypePos) {
        m_printer.cutPaper(65);
        m_printer.openDrawer(0);
    } else if (type == kPrinterTypeKiosk) {
        m_printer.cutPaper(65);
    }
    // The sample always ends disconnected, so a later job must Connect again. True is returned
    // even when single steps failed.
    CloseIfOpen(m_printer, kFn, logicalName);
    SetConnected(false);
    return true;
}

// ---- API dispatch ------------------------------------------------------------------------

int CPOSPrinterController::OperationResult(int code, const XStringA& name)
{
    // Printer code 0 becomes RESULT_SUCCESS. Every other code is logged with the call name and
    // becomes RESULT_ERROR, so the printer's own code never reaches the caller.
    if (code == 0) return RESULT_SUCCESS;
    TraceError("CPOSPrinterController::OperationResult", __LINE__, "error result(%d) in %@", code, name);
    return RESULT_ERROR;
}

int CPOSPrinterController::OldStatus(const XStringA& logicalName)
{
    int status = m_printer.checkPrinterStatus();
    // A write or no-reply error on the first read is retried once. If the retry gives such an
    // error again, it falls to the default branch and counts as success.
    if (status == CMPosCtrl::kErrWrite || status == CMPosCtrl::kErrNoReply) status = m_printer.checkPrinterStatus();
    const char* text = nullptr;
    switch (status) {
    case CMPosPrinterCtrl::STATUS_COVER_OPEN: text = "Cover open!!"; break;
    case CMPosPrinterCtrl::STATUS_PAPER_END: text = "Paper empty!!"; break;
    case CMPosPrinterCtrl::STATUS_ERROR: text = "Printer error!!"; break;
    default: return RESULT_SUCCESS;
    }
    // Only cover open, paper end and printer error show the alarm message and give RESULT_ERROR.
    // Every other status, STATUS_NORMAL included, gives RESULT_SUCCESS.
    CPrinterAlarm::ShowMessage(logicalName, text);
    return RESULT_ERROR;
}

namespace {

// One dispatch-table entry: the call name and the inclusive range of argument counts it accepts.
struct Dispatch {
    const char* name;
    int minArgs;  // -1: not checked
    int maxArgs;
};

// Logs and answers a wrong argument count; true when the count is acceptable.
bool CountMatches(const Dispatch& entry, int count)
{
    // With minArgs -1 any count passes, as for the old set's DirectPrintData. Otherwise the range
    // applies: the new set's cutPaper (0..1) accepts 0 or 1 arguments and rejects 2.
    if (entry.minArgs < 0) return true;
    if (count >= entry.minArgs && count <= entry.maxArgs) return true;
    TraceError("CPOSPrinterController::CallAPI", __LINE__, "mismatch parameters count : %d/%d", count, entry.maxArgs);
    return false;
}

// The table entry of a call whose name is known and whose argument count fits; null
// (with the error line) otherwise, which both API sets answer with 6.
template <std::size_t N>
const Dispatch* FindCall(const Dispatch (&table)[N], const CPrintFunc& call, const char* function)
{
    const XStringA name = call.GetName();
    for (const Dispatch& d : table) {
        // The first entry with the same name decides. A known name with a wrong count returns null
        // at once instead of searching further.
        if (name == d.name) return CountMatches(d, call.GetArgCount()) ? &d : nullptr;
    }
    // The name is request text.
    TraceError(function, __LINE__, "invalid function name=%@", CPelorinData::LogExcerpt(name));
    return nullptr;
}

}  // namespace

// requestId, responseId and readStatus are unused here. Each result is passed to NoteCallResult
// before it is returned.
int CPOSPrinterController::CallOldAPI(CPrintFunc* call, const XStringA& logicalName, int /*requestId*/,
                                      const XStringA& /*responseId*/, XStringA& /*readStatus*/)
{
    const int r = CallOld(call, logicalName);
    NoteCallResult(r);
    return r;
}

int CPOSPrinterController::CallNewAPI(CPrintFunc* call, const XStringA& /*logicalName*/, int /*requestId*/,
                                      const XStringA& /*responseId*/)
{
    const int r = CallNew(call);
    NoteCallResult(r);
    return r;
}

int CPOSPrinterController::CallOld(CPrintFunc* call, const XStringA& logicalName)
{
    static const char* const kFn = "CPOSPrinterController::CallOldAPI";
    // A null call gives RESULT_ERROR_JSON_DATA, the same answer as an unknown name or a wrong
    // count.
    if (call == nullptr) return RESULT_ERROR_JSON_DATA;
    static const Dispatch kTable[] = {
        {"DirectPrintData", -1, -1},
        {"printText", 8, 8},
        {"setTextEncoding", 1, 1},
        {"setCharacterset", 1, 1},
        {"setInternationalCharacterset", 1, 1},
        {"cutPaper", 1, 1},
        {"setPagemode", 1, 1},
        {"setPagemodePrintArea", 4, 4},
        {"setPagemodeDirection", 1, 1},
        {"setPagemodePosition", 2, 2},
        {"printBitmapFile", 6, 6},
        {"print1DBarcode", 6, 6},
        {"printQRCode", 5, 5},
        {"printPDF417", 8, 8},
        {"printGS1Databar", 4, 4},
        {"printCompositeBarcode", 4, 4},
        {"printDataMatrix", 3, 3},
        {"checkPrinterStatus", 0, 0},
        {"checkStatus", 0, 0},
        {"asbEnable", 1, 1},
        {"openDrawer", 1, 1},
    };
    // The name as the request sent it is kept for the error log in OperationResult; dispatch below
    // compares against the table's copy.
    const XStringA name = call->GetName();
    const Dispatch* entry = FindCall(kTable, *call, kFn);
    if (entry == nullptr) return RESULT_ERROR_JSON_DATA;

    const OldArgs a{*call};
    const XStringA fn(entry->name);
    CMPosPrinterCtrl& p = m_printer;
    int code = 0;
    if (fn == "DirectPrintData") {
        const XStringA data = a.Str(0);
        int length = a.Int(1);
        // The length never reaches beyond the bytes the request carried.
        if (length > data.GetLength()) length = data.GetLength();
        // A negative length becomes 0. Example: data "ABC" with length 10 sends 3 bytes, and
        // length -1 sends none.
        if (length < 0) length = 0;
        code = p.directOutput(length, reinterpret_cast<const BYTE*>(data.GetBuffer()));
    } else if (fn == "printText") {
        PosTextAttributes t;
        // The old set passes each attribute unchecked, with the text in argument 0 and the
        // character set in argument 7.
        t.font = a.Int(1);
        t.size = a.Int(2);
        t.bold = a.Bool(3) ? 1 : 0;
        t.reverse = a.Bool(4) ? 1 : 0;
        t.underline = a.Bool(5) ? 1 : 0;
        t.alignment = a.Int(6);
        t.characterSet = a.Int(7);
        code = p.printText(&t, a.Str(0));
    } else if (fn == "setTextEncoding") {
        // The encoding is only stored; the new set's printText later uses it as its character set.
        // The printer's last error is cleared and nothing is sent.
        m_nTextEncoding = a.Int(0);
        p.setLastError(0);
        return RESULT_SUCCESS;
    } else if (fn == "setCharacterset") {
        code = p.setCharacterset(a.Int(0));
    } else if (fn == "setInternationalCharacterset") {
        code = p.setInternationalCharacterset(a.Int(0));
    } else if (fn == "cutPaper") {
        code = p.cutPaper(a.Int(0));
    } else if (fn == "setPagemode") {
        code = p.setPagemode(a.Int(0));
    } else if (fn == "setPagemodePrintArea") {
        code = p.setPagemodePrintArea(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
    } else if (fn == "setPagemodeDirection") {
        code = p.setPagemodeDirection(a.Int(0));
    } else if (fn == "setPagemodePosition") {
        code = p.setPagemodePosition(a.Int(0), a.Int(1));
    } else if (fn == "printBitmapFile") {
        code = p.printBitmapFile(a.Str(0), a.Int(1), a.Int(2), a.Int(3), a.Bool(4), a.Bool(5));
    } else if (fn == "print1DBarcode") {
        code = p.print1DBarcode(a.Str(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5));
    } else if (fn == "printQRCode") {
        code = p.printQRCode(a.Str(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4));
    } else if (fn == "printPDF417") {
        code = p.printPDF417(a.Str(0), a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6), a.Int(7));
    } else if (fn == "printGS1Databar") {
        code = p.printGS1Databar(a.Str(0), a.Int(1), a.Int(2), a.Int(3));
    } else if (fn == "printCompositeBarcode") {
        // Read and not printed: the old set has no composite symbols.
        (void)a.Str(0);
        (void)a.Int(1);
        (void)a.Int(2);
        (void)a.Int(3);
        return RESULT_SUCCESS;
    } else if (fn == "printDataMatrix") {
        code = p.printDataMatrix(a.Str(0), a.Int(1), a.Int(2));
    } else if (fn == "checkPrinterStatus" || fn == "checkStatus") {
        // Status calls bypass OperationResult because OldStatus gives its own result and shows the
        // alarm itself.
        return OldStatus(logicalName);
    } else if (fn == "asbEnable") {
        code = p.asbEnable(a.Bool(0));
    } else if (fn == "openDrawer") {
        code = p.openDrawer(a.Int(0));
    }
    // Every printer call above ends here, so a nonzero printer code is logged under the request's
    // name.
    return OperationResult(code, name);
}

int CPOSPrinterController::CallNew(CPrintFunc* call)
{
    static const char* const kFn = "CPOSPrinterController::CallNewAPI";
    if (call == nullptr) return RESULT_ERROR_JSON_DATA;
    static const Dispatch kTable[] = {
        {"checkPrinterStatus", 0, 0},
        {"directPrintText", 1, 1},
        {"directPrintHex", 1, 1},
        {"cutPaper", 0, 1},
        {"setInternationalCharset", 1, 1},
        {"setCharacterset", 1, 1},
        {"printText", 8, 8},
        {"print1DBarcode", 6, 6},
        {"printPDF417", 8, 8},
        {"printQRCode", 5, 5},
        {"printGS1Databar", 4, 4},
        {"printDataMatrix", 3, 3},
        {"printCompositeBarcode", 6, 6},
        {"printBitmap", 4, 4},
        {"printBitmapFile", 4, 4},
        {"pagemodeBegin", 0, 0},
        {"pagemodeEnd", 0, 0},
        {"pagemodePrintArea", 2, 2},
        {"pagemodePrintPosition", 2, 2},
        {"pagemodePrintDirection", 1, 1},
        {"openDrawer", 1, 1},
        {"setAlarm", 1, 1},
        {"ejectPaper", 1, 1},
        {"retractPaper", 0, 0},
        {"ejectAndRetractPaper", 1, 1},
        {"getPresenterStatus", 0, 0},
    };
    const XStringA name = call->GetName();
    const Dispatch* entry = FindCall(kTable, *call, kFn);
    if (entry == nullptr) return RESULT_ERROR_JSON_DATA;

    const NewArgs a{*call};
    const XStringA fn(entry->name);
    CMPosPrinterCtrl& p = m_printer;
    // On mobile printers, cutPaper and openDrawer succeed without touching the printer; openDrawer
    // still checks its argument first.
    const bool mobile = GetPrinterType() == kPrinterTypeMobile;
    XStringA s, s2;
    int i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0, i6 = 0, i7 = 0;
    bool b1 = false, b2 = false, b3 = false;

    // The status calls return printer-state results directly instead of going through
    // OperationResult. Any status not listed becomes RESULT_ERROR.
    if (fn == "checkPrinterStatus") {
        const int status = p.checkPrinterStatus();
        int r = RESULT_ERROR;
        if (status == CMPosPrinterCtrl::STATUS_NORMAL) r = RESULT_SUCCESS;
        else if (status == CMPosPrinterCtrl::STATUS_COVER_OPEN) r = RESULT_COVER_OPEN;
        else if (status == CMPosPrinterCtrl::STATUS_PAPER_END) r = RESULT_PAPER_EMPTY;
        if (r != RESULT_SUCCESS) TraceError(kFn, __LINE__, "error result(%d) in %@", r, name);
        return r;
    }
    if (fn == "getPresenterStatus") {
        const int status = p.getPresenterStatus();
        int r = RESULT_ERROR;
        // Presenter status 0 is success and each listed presenter state has its own result. An
        // unknown value gives RESULT_ERROR.
        if (status == 0) r = RESULT_SUCCESS;
        else if (status == CMPosPrinterCtrl::PRESENTER_PAPER_EMPTY) r = RESULT_PAPER_EMPTY;
        else if (status == CMPosPrinterCtrl::PRESENTER_NEAR_END) r = RESULT_PAPER_NEAR_END;
        else if (status == CMPosPrinterCtrl::PRESENTER_PAPER_IN) r = RESULT_PRESENTER_PAPER_IN;
        else if (status == CMPosPrinterCtrl::PRESENTER_JAMMED) r = RESULT_PRESENTER_JAMMED;
        if (r != RESULT_SUCCESS) TraceError(kFn, __LINE__, "error result(%d) in %@", r, name);
        return r;
    }

    int code = 0;
    if (fn == "directPrintText") {
        // In the new set, a missing or wrong-typed argument gives RESULT_ERROR before anything is
        // sent, unlike the old set, which reads it as 0.
        if (!a.Str(0, s)) return RESULT_ERROR;
        code = p.directOutput(s.GetLength(), reinterpret_cast<const BYTE*>(s.GetBuffer()));
    } else if (fn == "directPrintHex") {
        if (!a.Str(0, s)) return RESULT_ERROR;
        // Spaces are removed and the ends trimmed before HexToBytes, so "1B 40" and "1B40" give it
        // the same input. A conversion yielding no bytes gives RESULT_ERROR.
        s.Replace(" ", "");
        s.Trim();
        unsigned char* bytes = nullptr;
        const int n = HexToBytes(s, &bytes);
        if (n <= 0 || bytes == nullptr) return RESULT_ERROR;
        code = p.directOutput(n, bytes);
        std::memset(bytes, 0, static_cast<size_t>(n));
        delete[] bytes;
    } else if (fn == "cutPaper") {
        if (mobile) return RESULT_SUCCESS;
        i1 = 0;
        // Without an argument the mode is 0. Argument 0 sends cutPaper(1), argument 1 sends
        // cutPaper(65), and any other value gives RESULT_ERROR.
        if (call->GetArgCount() == 1 && !a.Int(0, i1, 0, 1)) return RESULT_ERROR;
        code = p.cutPaper(i1 == 0 ? 1 : 65);
    } else if (fn == "setInternationalCharset") {
        if (!a.Int(0, i1)) return RESULT_ERROR;
        code = p.setInternationalCharacterset(i1);
    } else if (fn == "setCharacterset") {
        if (!a.Int(0, i1) || !IsAcceptedCharacterset(i1)) return RESULT_ERROR;
        code = p.setCharacterset(i1);
    } else if (fn == "printText") {
        // Arguments 1 and 2 (0..7 each) are packed as i1*16+i2, so 2 and 1 give 33. Argument 6
        // becomes the font, argument 7 the alignment, and the character set comes from
        // setTextEncoding, not from the request.
        if (!a.Str(0, s) || !a.Int(1, i1, 0, 7) || !a.Int(2, i2, 0, 7) || !a.Bool(3, b1) || !a.Bool(4, b2) ||
            !a.Bool(5, b3) || !a.Int(6, i3, 0, 2) || !a.Int(7, i4, 0, 2))
            return RESULT_ERROR;
        PosTextAttributes t;
        t.font = i3;
        t.size = i1 * 16 + i2;
        t.bold = b1 ? 1 : 0;
        t.reverse = b2 ? 1 : 0;
        t.underline = b3 ? 1 : 0;
        t.alignment = i4;
        t.characterSet = m_nTextEncoding;
        code = p.printText(&t, s);
    } else if (fn == "print1DBarcode") {
        // data, symbology index, width, height, text position, alignment
        if (!a.Str(0, s) || !a.Int(1, i1, 0, 8) || !a.Int(2, i2, 2, 6) || !a.Int(3, i3, 1, 255) ||
            !a.Int(4, i4, 0, 2) || !a.Int(5, i5, 0, 2))
            return RESULT_ERROR;
        // The index selects from k1DSymbologies, so index 0 gives 101. Argument 3 is passed before
        // argument 2, and argument 5 before argument 4.
        code = p.print1DBarcode(s, k1DSymbologies[i1], i3, i2, i5, i4);
    } else if (fn == "printPDF417") {
        if (!a.Str(0, s) || !a.Int(1, i1, 0, 1) || !a.Int(2, i2, 0, 2) || !a.Int(3, i3, 0, 30) ||
            !a.Int(4, i4, 3, 90) || !a.Int(5, i5, 1, 4) || !a.Int(6, i6, 2, 8) || !a.Int(7, i7, 0, 8))
            return RESULT_ERROR;
        // Argument 1 selects 201 or 202. Argument 7 (0..8) is sent as the character '0'+n, so 3
        // becomes '3'.
        code = p.printPDF417(s, i1 == 0 ? 201 : 202, i2, i3, i4, i5, i6, '0' + i7);
    } else if (fn == "printQRCode") {
        if (!a.Str(0, s) || !a.Int(1, i1, 0, 1) || !a.Int(2, i2, 0, 2) || !a.Int(3, i3, 1, 7) ||
            !a.Int(4, i4, 0, 3))
            return RESULT_ERROR;
        // Argument 1 selects 204 or 205, and argument 4 (0..3) is sent as '0'..'3'.
        code = p.printQRCode(s, i1 == 0 ? 204 : 205, i2, i3, '0' + i4);
    } else if (fn == "printGS1Databar") {
        if (!a.Str(0, s) || !a.Int(1, i1, 0, 1) || !a.Int(2, i2, 0, 2) || !a.Int(3, i3, 1, 8)) return RESULT_ERROR;
        code = p.printGS1Databar(s, i1 == 0 ? 134 : 133, i2, i3);
    } else if (fn == "printDataMatrix") {
        if (!a.Str(0, s) || !a.Int(1, i1, 0, 2) || !a.Int(2, i2, 2, 3)) return RESULT_ERROR;
        code = p.printDataMatrix(s, i1, i2);
    } else if (fn == "printCompositeBarcode") {
        if (!a.Str(0, s) || !a.Str(1, s2) || !a.Int(2, i1, 0, 10) || !a.Int(3, i2, 0, 1) || !a.Int(4, i3, 0, 2) ||
            !a.Int(5, i4, 1, 8))
            return RESULT_ERROR;
        // Argument 2 selects the linear symbology from kCompositeSymbologies, so 10 gives 143.
        // Argument 3 selects 141 or 142.
        code = p.printCompositeBarcode(s, kCompositeSymbologies[i1], s2, i2 == 0 ? 141 : 142, i3, i4);
    } else if (fn == "printBitmap") {
        if (!a.Str(0, s) || !a.Int(1, i1) || !a.Int(2, i2, 0, 2) || !a.Bool(3, b1)) return RESULT_ERROR;
        // Argument 1 is passed without a range check. The text is base64, optionally prefixed up
        // to a comma.
        code = PrintBase64Bitmap(s, i1, i2, b1);
    } else if (fn == "printBitmapFile") {
        if (!a.Str(0, s) || !a.Int(1, i1) || !a.Int(2, i2, 0, 2) || !a.Bool(3, b1)) return RESULT_ERROR;
        // The path goes to the printer as given, with 100 and false supplied for the two values
        // the new set does not take.
        code = p.printBitmapFile(s, i1, i2, 100, b1, false);
    } else if (fn == "pagemodeBegin") {
        // While page mode is on, a failed call marks the job, and EndOfJob resets page mode at the
        // next Connect or Disconnect.
        code = p.setPagemode(1);
    } else if (fn == "pagemodeEnd") {
        code = p.setPagemode(0);
    } else if (fn == "pagemodePrintArea") {
        if (!a.Int(0, i1) || !a.Int(1, i2)) return RESULT_ERROR;
        // The print area always starts at 0,0; the two arguments give its remaining values.
        code = p.setPagemodePrintArea(0, 0, i1, i2);
    } else if (fn == "pagemodePrintPosition") {
        if (!a.Int(0, i1) || !a.Int(1, i2)) return RESULT_ERROR;
        code = p.setPagemodePosition(i1, i2);
    } else if (fn == "pagemodePrintDirection") {
        if (!a.Int(0, i1, 0, 4)) return RESULT_ERROR;
        code = p.setPagemodeDirection(i1);
    } else if (fn == "openDrawer") {
        // Only drawer values 0, 1, 2 and 5 pass. The check runs before the mobile shortcut, so a
        // mobile printer still rejects 3.
        if (!a.Int(0, i1) || (i1 != 0 && i1 != 1 && i1 != 2 && i1 != 5)) return RESULT_ERROR;
        if (mobile) return RESULT_SUCCESS;
        code = p.openDrawer(i1);
    } else if (fn == "setAlarm") {
        if (!a.Int(0, i1)) return RESULT_ERROR;
        code = p.setAlarm(i1);
    } else if (fn == "ejectPaper") {
        if (!a.Int(0, i1)) return RESULT_ERROR;
        // Any nonzero argument is passed as true.
        code = p.ejectPaper(i1 != 0);
    } else if (fn == "retractPaper") {
        code = p.retractPaper();
    } else if (fn == "ejectAndRetractPaper") {
        if (!a.Int(0, i1)) return RESULT_ERROR;
        code = p.ejectAndRetractPaper(i1);
    }
    // All printer calls of the new set end here, so a nonzero code is logged and becomes
    // RESULT_ERROR.
    return OperationResult(code, name);
}
