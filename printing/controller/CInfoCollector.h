#pragma once
// Asks a device on an open port for its printer name. Each question makes an
// XConfigHelper on the collector's port id; the caller opened the port and keeps it
// open while the question runs (up to its time-out).

#include "foundation/XStringA.h"

class CInfoCollector {
public:
    explicit CInfoCollector(int portId) : m_nPortId(portId) {}
    virtual ~CInfoCollector() = default;

    // Each gives an empty text when nothing came.
    XStringA GetLabelPrinterName(int timeoutMs);
    XStringA GetPosPrinterName();
    XStringA GetHalvoPrinterName();

    int GetPortId() const { return m_nPortId; }

private:
    int m_nPortId = 0;
};
