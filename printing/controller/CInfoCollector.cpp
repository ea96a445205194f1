/*
 * Each name question builds a fresh XConfigHelper on the collector's port id and returns that
 * helper's answer; only the label printer question passes a time-out.
 */
#include "printing/controller/CInfoCollector.h"

#include "printing/controller/XConfigHelper.h"

XStringA CInfoCollector::GetLabelPrinterName(int timeoutMs)
{
    XConfigHelper helper(m_nPortId);
    return helper.GetLabelPrinterName(timeoutMs);
}

XStringA CInfoCollector::GetPosPrinterName()
{
    XConfigHelper helper(m_nPortId);
    return helper.GetPosPrinterName();
}

XStringA CInfoCollector::GetHalvoPrinterName()
{
    XConfigHelper helper(m_nPortId);
    return helper.GetHalvoPrinterName();
}
