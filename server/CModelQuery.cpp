/*
 * Turns a web page's interface type and port text into a port name, and identifies a connected
 * printer's model by asking the device itself. QueryModelName tries the label name, then the POS
 * name, accepting either only when IsPrinterModel finds it in the catalogue, and last the hub
 * name, which RemapHubModelName maps to a full model name.
 */
#include "server/CModelQuery.h"

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortHelper.h"
#include "foundation/XSingleton.h"
#include "printing/controller/CInfoCollector.h"

XStringA CModelQuery::MakePortName(int interfaceType, const XStringA& portText, int baudRate)
{
    switch (interfaceType) {
    case 4:
        // The baud rate goes into the COM port name along with fixed values for the remaining
        // parameters.
        return CPortHelper::MakeComPortName(portText, baudRate, 8, 0, 0, 0);
    case 1:
    case 2:
        return CPortHelper::MakeNetPortName(portText, CPortHelper::kDefaultNetPort);
    case 16: {
        XStringA text(portText);
        // When the fifth character is "&", the first five characters are dropped: "ABCD&xyz"
        // becomes "xyz".
        if (text.GetLength() >= 5 && text.Mid(4, 1) == XStringA("&")) text = text.Mid(5);
        return CPortHelper::ResolveUsbPortName(text);
    }
    default:
        return portText;
    }
}

bool CModelQuery::IsPrinterModel(const XStringA& modelName)
{
    if (modelName.IsEmpty()) return false;
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    if (!catalogue) return false;
    CKQTDeviceInfo* info = catalogue->Find(modelName, 0);
    // A name the catalogue does not find, or finds but does not support, is not a printer model.
    if (!info || !catalogue->IsSupported(info)) return false;
    const int type = info->GetPrinterType();
    return type != 0 && type != 5;
}

XStringA CModelQuery::RemapHubModelName(const XStringA& name)
{
    static const struct {
        const char* token;
        const char* model;
    } kTable[] = {
        {"G581", "VKM-G581X"}, {"G587", "VKM-G587X"},     {"V419", "VKM-V419X"},
        {"V463", "VKM-V463X"}, {"N726EV", "VKM-N726EVX"}, {"N751EV", "VKM-N751EVX"},
    };
    // An exact "VKM" is returned before the table is searched. Otherwise the tokens match as
    // substrings in table order and the first hit wins, so "HUB-N726EV" becomes "VKM-N726EVX".
    if (name == XStringA("VKM")) return name;
    for (const auto& row : kTable) {
        if (name.Find(row.token) >= 0) return XStringA(row.model);
    }
    return name;
}

XStringA CModelQuery::QueryModelName(const XStringA& portName, int portType, int connectionTimeoutMs)
{
    CPortFacade port;
    port.SetUsePing(true);
    port.SetUseKeepAlive(true);
    if (!port.OpenPort(portName, portType, 0, 0, false, true)) return XStringA();

    CInfoCollector collector(port.GetPortId());
    XStringA result = collector.GetLabelPrinterName(connectionTimeoutMs);
    // The hub name is not checked against the catalogue, only remapped. The result is empty when
    // every query returns nothing.
    if (result.IsEmpty() || !IsPrinterModel(result)) {
        result = collector.GetPosPrinterName();
        if (result.IsEmpty() || !IsPrinterModel(result)) {
            result = collector.GetHalvoPrinterName();
            if (!result.IsEmpty()) result = RemapHubModelName(result);
        }
    }
    // Reached on every path once the port has opened; it closes with the same id 0 used to open
    // it.
    port.ClosePort(0);
    return result;
}
