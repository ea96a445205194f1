// Page mode of the receipt command building: while a page is composed every printing
// operation appends to the page buffer, and ending page mode sends the whole page.

#include "printing/pos/CPosPrinterImpl.h"

#include "foundation/Trace.h"
#include "printing/languages/CKQTDeviceLanguage.h"
#include "printing/languages/CKQTPosEmul.h"

namespace {

constexpr int kPageBufferRoom = 64;

bool FitsTwoBytes(int v) { return CKQTDeviceLanguage::FitsTwoBytes(v); }

}  // namespace

int CPosPrinterImpl::setPagemode(int mode, CKQTQueue& output) {
    if (IsEscBangSizeModel()) return kSuccess;
    // Only 1 composes a page; every other value means standard mode, so the stored
    // state is always 0 or 1.
    const int next = mode == 1 ? 1 : 0;
    if (next == m_nPageMode) return kSuccess;
    m_nPageMode = next;
    if (next == 1) {
        m_pageBuffer.Reset(kPageBufferRoom);
        return kSuccess;
    }
    if (m_pageBuffer.IsEmpty()) return kSuccess;

    CKQTPosEmul emul;
    emul.AddPageMode();
    emul.AddPrintArea(m_nAreaX % 256, m_nAreaX / 256, m_nAreaY % 256, m_nAreaY / 256,
                      m_nAreaWidth % 256, m_nAreaWidth / 256, m_nAreaHeight % 256,
                      m_nAreaHeight / 256);
    emul.AddBytes(m_pageBuffer.GetData(), m_pageBuffer.GetLength());
    emul.AddFormFeed();
    emul.MoveBytesTo(output);
    // The page stays in the buffer until the next begin.
    return kSuccess;
}

int CPosPrinterImpl::setPagemodePrintArea(int x, int y, int width, int height) {
    if (IsEscBangSizeModel()) return kSuccess;
    // ESC W carries each value in two bytes: larger values are refused, not wrapped.
    if (!FitsTwoBytes(x) || !FitsTwoBytes(y) || !FitsTwoBytes(width) || !FitsTwoBytes(height))
        return kErrInvalidParameter;
    m_nAreaX = x;
    m_nAreaY = y;
    m_nAreaWidth = width;
    m_nAreaHeight = height;
    return kSuccess;
}

int CPosPrinterImpl::setPagemodeDirection(int direction) {
    if (IsEscBangSizeModel()) return kSuccess;
    if (direction < 0 || direction > 3) return kErrInvalidParameter;
    m_nDirection = direction;
    m_bDirectionPending = true;
    return kSuccess;
}

int CPosPrinterImpl::setPagemodePosition(int x, int y) {
    if (IsEscBangSizeModel()) return kSuccess;
    // The bounds are the area's origin and its width and height (not origin + size).
    if (x < m_nAreaX || x > m_nAreaWidth || y < m_nAreaY || y > m_nAreaHeight)
        return kErrInvalidParameter;
    m_nPositionX = x;
    m_nPositionY = y;
    m_bPositionPending = true;
    return kSuccess;
}

int CPosPrinterImpl::applyPagemodeSettings(CKQTQueue& buffer) {
    if (IsEscBangSizeModel()) return kSuccess;
    CKQTPosEmul emul;
    if (m_bDirectionPending) {
        emul.AddPrintDirection(m_nDirection);
        m_bDirectionPending = false;
    }
    if (m_bPositionPending) {
        emul.AddHorizontalPosition(m_nPositionX);
        emul.AddVerticalPosition(m_nPositionY);
        m_bPositionPending = false;
    }
    emul.MoveBytesTo(buffer);
    return kSuccess;
}

bool CPosPrinterImpl::resetPagemode() {
    if (m_nPageMode != 1) return false;
    TraceInfo("CPosPrinterImpl::resetPagemode", __LINE__, "page mode left on at job end; page dropped");
    m_nPageMode = 0;
    m_bDirectionPending = false;
    m_bPositionPending = false;
    m_pageBuffer.Reset(kPageBufferRoom);
    return true;
}
