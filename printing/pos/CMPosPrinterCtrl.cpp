/*
 * Prints through the port control of CMPosCtrl. For most operations, m_impl builds command bytes
 * into a CKQTQueue, which writeBytes then sends with mPosDataWrite to the current device id,
 * storing the outcome as the last error code. Opens are counted: open raises the count, and
 * closeService only turns ASB off, removes the ASB receiver and closes the port once the count
 * reaches zero. Status comes from the bytes the ASB receiver decoded when ASB is on, and otherwise
 * from one-byte queries through exchange. When isImpactModel reports true, page mode and barcode
 * calls report success without sending anything.
 */
#include "printing/pos/CMPosPrinterCtrl.h"

#include "devices/ports/CPortListMng.h"
#include "foundation/Trace.h"

namespace {

constexpr BYTE ESC = 0x1B;
constexpr BYTE GS = 0x1D;
constexpr BYTE DLE = 0x10;
constexpr BYTE EOT = 0x04;
constexpr BYTE DC4 = 0x14;
constexpr BYTE BEL = 0x07;

}  // namespace

// Limits the device ids to the printer range, starting at the first printer id; the model name
// stays empty until open reads it.
CMPosPrinterCtrl::CMPosPrinterCtrl()
{
    m_nOpenDeviceId = kFirstPrinterDevice;
    m_nDeviceId = kFirstPrinterDevice;
    m_nMaxDeviceId = kLastPrinterDevice;
    m_strModelName.Empty();
}

CMPosPrinterCtrl::~CMPosPrinterCtrl()
{
    // The receiver's context is this object; it must be gone from the port before the
    // decoded status it writes is destroyed.
    if (m_bAsbReceiver && m_Port.IsOpened() && CPortListMng::HasInstance())
        CPortListMng::GetInstance()->SetAsbMode(m_Port.GetPortId(), false, m_nDeviceId, nullptr, nullptr);
    m_bAsbReceiver = false;
    m_bAsb = false;
}

// Stores the code as the last error and returns it, so callers can end with one return.
int CMPosPrinterCtrl::result(int code)
{
    m_nLastError = code;
    return code;
}

int CMPosPrinterCtrl::writeBytes(const BYTE* bytes, int length)
{
    // A zero or negative length sends nothing and counts as success.
    if (length <= 0) return result(kSuccess);
    const int written = mPosDataWrite(length, bytes, m_nDeviceId);
    // Only a full write succeeds: 5000 bytes go in chunks of 2048, 2048 and 904, and if the third
    // fails, 4096 is not 5000, giving 1000.
    return result(written == length ? kSuccess : kErrWrite);
}

int CMPosPrinterCtrl::writeQueue(const CKQTQueue& bytes)
{
    return writeBytes(bytes.GetData(), bytes.GetLength());
}

int CMPosPrinterCtrl::writeBuilt(int built, const CKQTQueue& bytes)
{
    // A nonzero build code from m_impl is stored and returned as it is, and nothing is written.
    if (built != 0) return result(built);
    return writeQueue(bytes);
}

bool CMPosPrinterCtrl::impactGate()
{
    // Impact models clear the last error and make the caller return success unsent; other models
    // leave the last error untouched.
    if (!isImpactModel()) return false;
    m_nLastError = kSuccess;
    return true;
}

// ---- open and close --------------------------------------------------------------------

int CMPosPrinterCtrl::openService()
{
    // Uses m_nOpenDeviceId, which the constructor sets to the first printer id.
    return open(m_nOpenDeviceId);
}

int CMPosPrinterCtrl::open(int deviceId)
{
    m_nLastError = kSuccess;
    const int opened = CMPosCtrl::open(deviceId);
    // A failed base open is returned unchanged and is not counted.
    if (opened != kSuccess) return opened;
    // Only the call's effect on state is wanted here; its returned name is dropped.
    getDeviceName();
    const int model = m_impl.setModel(m_strModelName);
    // The count rises even when setModel returns nonzero, so every successful base open needs a
    // matching closeService.
    ++m_nOpenCount;
    return result(model);
}

int CMPosPrinterCtrl::closeService(int unused, int ignored)
{
    // A close without a matching open (the clean-up after a failed open) must not
    // drive the count below zero, or the next open would be closed too early.
    if (m_nOpenCount > 0) --m_nOpenCount;
    // Two opens and one close return 1 and leave the port open: the value is the remaining count,
    // not an error code.
    if (m_nOpenCount > 0) return m_nOpenCount;

    // ASB is switched off on the printer before the port closes; a failed write is stored as the
    // last error but does not stop the close.
    if (m_bAsb) {
        const BYTE off[] = {GS, 'a', 0x00};
        writeBytes(off, sizeof(off));
        m_bAsb = false;
    }
    if (m_bAsbReceiver) {
        if (m_Port.IsOpened())
            CPortListMng::GetInstance()->SetAsbMode(m_Port.GetPortId(), false, m_nDeviceId, nullptr, nullptr);
        m_bAsbReceiver = false;
    }
    TraceInfo("CMPosPrinterCtrl::closeService", __LINE__, "CMPosPrinterCtrl::closeService");
    return CMPosCtrl::closeService(unused, ignored);
}

int CMPosPrinterCtrl::restoreAsb(bool flag)
{
    // False sends nothing and returns 16, the value the base onPowerStatus uses for off-line.
    if (!flag) return 16;
    // Re-sends ASB on and registers the receiver again, but only when ASB was on before.
    if (m_bAsb) {
        const BYTE on[] = {GS, 'a', 0x01};
        writeBytes(on, sizeof(on));
        if (m_Port.IsOpened()) {
            CPortListMng::GetInstance()->SetAsbMode(m_Port.GetPortId(), true, m_nDeviceId, AsbReceiverCallback, this);
            m_bAsbReceiver = true;
        }
    }
    return 0;
}

// ---- text and code pages ---------------------------------------------------------------

int CMPosPrinterCtrl::printText(const PosTextAttributes* attributes, const XStringA& text)
{
    // The code page is set before the text is built, so conversion uses the attributes' character
    // set; without attributes the previous one stays and the flag passed is true.
    if (attributes) m_impl.SetConversionCodepage(attributes->characterSet);
    CKQTQueue out;
    // Any nonzero build result is reported as 1000, not as the build's own code.
    if (m_impl.printText(attributes, text.c_str(), attributes == nullptr, out) != 0) return result(kErrWrite);
    return writeQueue(out);
}

int CMPosPrinterCtrl::setCharacterset(int number)
{
    const int built = m_impl.setCharacterset(number);
    if (built != 0) return result(built);
    // Sends the code table that m_impl chose, low byte only, not the number the caller asked for.
    const BYTE command[] = {ESC, 't', static_cast<BYTE>(m_impl.GetCodeTable() & 0xFF)};
    return writeBytes(command, sizeof(command));
}

int CMPosPrinterCtrl::setInternationalCharacterset(int number)
{
    m_impl.SetInternationalCharacterset(number);
    m_nLastError = kSuccess;
    // Only the low byte is sent, so 258 becomes 2; m_impl records the number whether or not the
    // write succeeds.
    const BYTE command[] = {ESC, 'R', static_cast<BYTE>(number & 0xFF)};
    return writeBytes(command, sizeof(command));
}

int CMPosPrinterCtrl::cutPaper(int type)
{
    // Without a cutter, nothing is sent and the call gives 1003.
    if (!m_impl.HasCutter()) return result(kErrNotApplicable);
    // The cut goes through the text interpreter, which knows the printer's cut rules.
    const char* sequence = type == 1 ? "\x1b|100P" : "\x1b|100fP";
    CKQTQueue out;
    if (m_impl.printText(nullptr, sequence, true, out) != 0) return result(kErrWrite);
    return writeQueue(out);
}

// ---- page mode -------------------------------------------------------------------------

int CMPosPrinterCtrl::setPagemode(int mode)
{
    if (impactGate()) return kSuccess;
    // Only 0 and 1 are accepted; any other mode gives 1004.
    if (mode != 0 && mode != 1) return result(kErrInvalidParameter);
    const int current = m_impl.GetPagemode();
    // Asking for page mode while it is already on gives 1014 rather than success.
    if (current == 1 && mode == 1) return result(kErrPageModeBegun);
    // Any other request for the current mode sends nothing and returns the last error unchanged.
    if (mode == current) return m_nLastError;
    CKQTQueue out;
    const int built = m_impl.setPagemode(mode, out);
    if (built != 0) return result(built);
    // Only leaving page mode writes the built bytes; entering it just records the mode in m_impl
    // and succeeds.
    if (mode == 0) return writeQueue(out);
    return result(kSuccess);
}

int CMPosPrinterCtrl::setPagemodePrintArea(int x, int y, int width, int height)
{
    if (impactGate()) return kSuccess;
    // Area, direction and position all need page mode to be on, else 1004.
    if (!isPagemode()) return result(kErrInvalidParameter);
    return result(m_impl.setPagemodePrintArea(x, y, width, height));
}

int CMPosPrinterCtrl::setPagemodeDirection(int direction)
{
    if (impactGate()) return kSuccess;
    if (!isPagemode()) return result(kErrInvalidParameter);
    return result(m_impl.setPagemodeDirection(direction));
}

int CMPosPrinterCtrl::setPagemodePosition(int x, int y)
{
    if (impactGate()) return kSuccess;
    if (!isPagemode()) return result(kErrInvalidParameter);
    return result(m_impl.setPagemodePosition(x, y));
}

int CMPosPrinterCtrl::resetPagemode()
{
    // Resets only the state of m_impl: nothing is sent and the last error is not touched.
    m_impl.resetPagemode();
    return kSuccess;
}

// ---- images ----------------------------------------------------------------------------

int CMPosPrinterCtrl::printBitmap(const BYTE* image, int length, int width, int alignment, bool flag)
{
    CKQTQueue out;
    return writeBuilt(m_impl.printBitmap(width, image, length, alignment, flag, out), out);
}

int CMPosPrinterCtrl::printBitmapFile(const XStringA& path, int width, int alignment, int brightness,
                                      bool firstFlag, bool compress)
{
    CKQTQueue out;
    return writeBuilt(m_impl.printBitmapFile(width, path, alignment, brightness, firstFlag, compress, out), out);
}

// ---- barcodes --------------------------------------------------------------------------

int CMPosPrinterCtrl::print1DBarcode(const XStringA& data, int symbology, int height, int width, int alignment,
                                     int textPosition)
{
    // Each barcode method returns success for impact models without building or sending anything.
    if (impactGate()) return kSuccess;
    CKQTQueue out;
    return writeBuilt(m_impl.print1DBarcode(data, symbology, height, width, alignment, textPosition, out), out);
}

int CMPosPrinterCtrl::printQRCode(const XStringA& data, int symbology, int alignment, int moduleSize,
                                  int errorLevel)
{
    if (impactGate()) return kSuccess;
    CKQTQueue out;
    return writeBuilt(m_impl.printQRCode(data, symbology, alignment, moduleSize, errorLevel, out), out);
}

int CMPosPrinterCtrl::printPDF417(const XStringA& data, int symbology, int alignment, int columns, int rows,
                                  int moduleWidth, int rowHeight, int errorLevel)
{
    if (impactGate()) return kSuccess;
    CKQTQueue out;
    return writeBuilt(
        m_impl.printPDF417(data, symbology, alignment, columns, rows, moduleWidth, rowHeight, errorLevel, out), out);
}

int CMPosPrinterCtrl::printGS1Databar(const XStringA& data, int symbology, int alignment, int moduleSize)
{
    if (impactGate()) return kSuccess;
    CKQTQueue out;
    return writeBuilt(m_impl.printGS1Databar(data, symbology, alignment, moduleSize, out), out);
}

int CMPosPrinterCtrl::printCompositeBarcode(const XStringA& data, int symbology, const XStringA& twoDData,
                                            int twoDType, int alignment, int moduleSize)
{
    if (impactGate()) return kSuccess;
    CKQTQueue out;
    // The second data string goes to m_impl before symbology, unlike this method's own parameter
    // order.
    return writeBuilt(
        m_impl.printCompositeBarcode(data, twoDData, symbology, twoDType, alignment, moduleSize, out), out);
}

int CMPosPrinterCtrl::printDataMatrix(const XStringA& data, int alignment, int moduleSize)
{
    if (impactGate()) return kSuccess;
    CKQTQueue out;
    return writeBuilt(m_impl.printDataMatrix(data, alignment, moduleSize, out), out);
}

// ---- status, drawer, alarm, presenter --------------------------------------------------

int CMPosPrinterCtrl::asbEnable(bool flag)
{
    // Asking for the current state sends nothing and returns the last error as it is.
    if (flag == m_bAsb.load()) return m_nLastError;
    const BYTE command[] = {GS, 'a', static_cast<BYTE>(flag ? 1 : 0)};
    // m_bAsb changes only after GS a reaches the printer in full.
    if (writeBytes(command, sizeof(command)) != kSuccess) return m_nLastError;
    m_bAsb = flag;
    if (m_Port.IsOpened()) {
        // Turning ASB on registers the receiver with this object as context; turning it off passes
        // nulls to remove it.
        CPortListMng::GetInstance()->SetAsbMode(m_Port.GetPortId(), flag, m_nDeviceId,
                                                flag ? AsbReceiverCallback : nullptr, flag ? this : nullptr);
        m_bAsbReceiver = flag;
    }
    return m_nLastError;
}

void CMPosPrinterCtrl::AsbReceiverCallback(const unsigned char* status, void* context)
{
    // Context is the object that asbEnable or restoreAsb registered; a null context or null status
    // is ignored, and four status bytes are always decoded into m_impl.
    auto* self = static_cast<CMPosPrinterCtrl*>(context);
    if (!self || !status) return;
    self->m_impl.parseStatus(status, 4, true);
}

int CMPosPrinterCtrl::statusFromDecoded() const
{
    // Conditions are checked in priority order: with the cover open and paper near end both set,
    // the result is STATUS_COVER_OPEN.
    if (m_impl.GetCoverOpen()) return STATUS_COVER_OPEN;
    if (m_impl.GetPaperEnd()) return STATUS_PAPER_END;
    if (m_impl.GetOffline() || m_impl.GetCutterError()) return STATUS_ERROR;
    if (m_impl.GetPaperNearEnd()) return STATUS_PAPER_NEAR_END;
    if (m_impl.GetErrorByteFlag() == STATUS_PRESENTER) return STATUS_PRESENTER;
    return STATUS_NORMAL;
}

int CMPosPrinterCtrl::openDrawer(int drawer)
{
    // The drawer number is sent as its low byte between the fixed bytes 0x01 and 0x02.
    const BYTE command[] = {DLE, DC4, 0x01, static_cast<BYTE>(drawer & 0xFF), 0x02};
    return writeBytes(command, sizeof(command));
}

int CMPosPrinterCtrl::setAlarm(int count)
{
    // Counts above kMaxAlarmCount give 1004; zero or negative counts send nothing and succeed.
    if (count > kMaxAlarmCount) {
        TraceError("CMPosPrinterCtrl::setAlarm", __LINE__, "alarm count %d above %d", count, kMaxAlarmCount);
        return result(kErrInvalidParameter);
    }
    m_nLastError = kSuccess;
    const BYTE bell = BEL;
    for (int i = 0; i < count; ++i) {
        // Each BEL is its own write, and the first failure stops the loop, leaving 1000 as the
        // last error.
        if (writeBytes(&bell, 1) != kSuccess) break;
    }
    return m_nLastError;
}

int CMPosPrinterCtrl::ejectPaper(bool flag)
{
    CKQTQueue out;
    return writeBuilt(m_impl.ejectPaper(out, flag), out);
}

int CMPosPrinterCtrl::retractPaper()
{
    CKQTQueue out;
    return writeBuilt(m_impl.retractPaper(out), out);
}

int CMPosPrinterCtrl::ejectAndRetractPaper(int n)
{
    CKQTQueue out;
    return writeBuilt(m_impl.ejectAndRetractPaper(out, n), out);
}

int CMPosPrinterCtrl::queryByte(const char* function, const BYTE* request, int length, BYTE* reply)
{
    BYTE buffer[4] = {0, 0, 0, 0};
    int count = 0;
    // One byte is wanted; the four-byte buffer gives the reply room, and only its first byte is
    // used.
    const int exchanged = exchange(m_nDeviceId, request, length, 1, kStatusTimeoutMs, buffer, sizeof(buffer), &count);
    if (exchanged != kSuccess) {
        TraceError(function, __LINE__, "checkPrinterStatus read fail=%d", exchanged);
        return result(exchanged);
    }
    // An exchange that succeeds but reads nothing becomes 1011; success returns 0 without setting
    // the last error.
    if (count <= 0) {
        TraceError(function, __LINE__, "checkPrinterStatus read zero");
        return result(kErrNoReply);
    }
    *reply = buffer[0];
    return kSuccess;
}

int CMPosPrinterCtrl::checkPrinterStatus()
{
    static const char* const kFn = "CMPosPrinterCtrl::checkPrinterStatus";
    // With ASB on, the answer comes from the decoded status and no query is sent.
    if (m_bAsb) return result(statusFromDecoded());

    BYTE reply = 0;
    const BYTE printer[] = {DLE, EOT, 0x01};
    if (queryByte(kFn, printer, sizeof(printer), &reply) != kSuccess) return m_nLastError;
    // A clear 0x08 bit in the first reply means normal; otherwise two more queries narrow the
    // cause.
    if ((reply & 0x08) == 0) return result(STATUS_NORMAL);

    const BYTE offline[] = {DLE, EOT, 0x02};
    if (queryByte(kFn, offline, sizeof(offline), &reply) != kSuccess) return m_nLastError;
    if (reply & 0x04) return result(STATUS_COVER_OPEN);

    const BYTE paper[] = {DLE, EOT, 0x04};
    if (queryByte(kFn, paper, sizeof(paper), &reply) != kSuccess) return m_nLastError;
    // Both bits of 0x60 are needed for paper end, so a reply of 0x20 falls through to the 0x0C
    // test and then to STATUS_ERROR.
    if ((reply & 0x60) == 0x60) return result(STATUS_PAPER_END);
    if ((reply & 0x0C) == 0x0C) return result(STATUS_PAPER_NEAR_END);
    return result(STATUS_ERROR);
}

int CMPosPrinterCtrl::getPresenterStatus()
{
    static const char* const kFn = "CMPosPrinterCtrl::getPresenterStatus";
    CKQTQueue out;
    m_impl.requestPresenterStatus(out);
    // A zero byte is appended to the request that m_impl built before it is sent.
    out.AddByte(0x00);
    BYTE reply = 0;
    if (queryByte(kFn, out.GetData(), out.GetLength(), &reply) != kSuccess) return m_nLastError;
    // The first set bit wins, in this order: a reply of 0x81 gives PRESENTER_NEAR_END; with none
    // of these bits set, the result is 0.
    if (reply & 0x01) return result(PRESENTER_NEAR_END);
    if (reply & 0x04) return result(PRESENTER_PAPER_EMPTY);
    if (reply & 0x08) return result(PRESENTER_PAPER_IN);
    if (reply & 0x80) return result(PRESENTER_JAMMED);
    return result(kSuccess);
}

int CMPosPrinterCtrl::waitForPrinting(int timeoutMs)
{
    static const char* const kFn = "CMPosPrinterCtrl::waitForPrinting";
    // Any reply within timeoutMs counts as finished; the bytes read are not inspected, only their
    // count.
    const BYTE request[] = {GS, 'I', 66};
    BYTE reply[kPrintingReplyLength] = {};
    int count = 0;
    const int exchanged =
        exchange(m_nDeviceId, request, sizeof(request), kPrintingReplyLength, timeoutMs, reply, sizeof(reply), &count);
    if (exchanged != kSuccess) {
        TraceError(kFn, __LINE__, "waitForPrinting read fail=%d", exchanged);
        return result(exchanged);
    }
    if (count <= 0) {
        TraceError(kFn, __LINE__, "waitForPrinting read zero");
        return result(kErrNoReply);
    }
    return result(kSuccess);
}
