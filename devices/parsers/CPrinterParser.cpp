/*
 * Gives every in-use device, in id order, its own pass over each chunk: through ParseAsbData when
 * its ASB flag is on, otherwise straight to EnqueueData.
 */
#include "devices/parsers/CPrinterParser.h"

CPrinterParser::CPrinterParser() {
    m_deviceCount = kDeviceCount;
    InitDevices();
}

void CPrinterParser::Parse(const unsigned char* data, int length) {
    if (!data || length <= 0) return;
    for (int id = 0; id < m_deviceCount; ++id) {
        if (!GetUseDevice(id)) continue;
        if (GetASB(id))
            ParseAsbData(data, length, id);
        else
            EnqueueData(id, data, length);
    }
}
