/*
 * Converts a logical printer between its device description text and its fields, and gives display
 * names for printer types. Parse splits the text into pieces, checks their count, names and types,
 * and only then fills a new object. ToString writes the five fields back in Parse's order with the
 * same separators.
 */
#include "printing/jobs/CDeviceInfo.h"

#include <vector>

CDeviceInfo* CDeviceInfo::Parse(const XStringA& description) {
    // Split at every "|", keeping empty pieces (k separators give k + 1 pieces).
    std::vector<XStringA> pieces;
    const char* p = description.GetBuffer();
    const int n = description.GetLength();
    int start = 0;
    // The i == n step closes the last piece, so "a||b" gives three pieces, and empty text gives
    // one empty piece that the count check refuses.
    for (int i = 0; i <= n; ++i) {
        if (i == n || p[i] == '|') {
            pieces.emplace_back(p + start, i - start);
            start = i + 1;
        }
    }
    if (pieces.size() != 5) return nullptr;
    if (pieces[0].IsEmpty() || pieces[2].IsEmpty() || pieces[4].IsEmpty()) return nullptr;
    const int printerType = pieces[1].ToInt();
    const int portType = pieces[3].ToInt();
    if (printerType == -1 || portType == -1) return nullptr;

    auto* info = new CDeviceInfo();
    info->m_strLogicalName = pieces[0];
    info->m_nPrinterType = printerType;
    info->m_strModelName = pieces[2];
    info->m_nPortType = portType;
    info->m_strPortName = pieces[4];
    return info;
}

XStringA CDeviceInfo::ToString() const {
    XStringA text;
    text.Format("%@|%d|%@|%d|%@", m_strLogicalName, m_nPrinterType, m_strModelName, m_nPortType, m_strPortName);
    return text;
}

XStringA CDeviceInfo::GetTypeName(int printerType) {
    switch (printerType) {
        case 1: return "Label Printer";
        case 2: return "POSPrinter";
        case 3: return "Mobile Receipt Printer";
        case 4: return "Halvo";
        case 6: return "Kiosk Printer";
        case 7: return "Mobile Label Printer";
        default: return "Unknown Device";
    }
}
