/*
 * Builds the JSON printer list for web pages. GetPrinterList parses each printer section of the
 * settings file into a device description and passes them to MakePrinterList. That function
 * filters by printer type, looks up the model's maximum width and length in the device catalogue,
 * and writes one entry per printer with JsonQuoted text.
 */
#include "server/CPrinterList.h"

#include <memory>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "devices/catalogue/CKQTDeviceInfo.h"
#include "devices/catalogue/CKQTDeviceList.h"
#include "foundation/XSingleton.h"
#include "printing/jobs/CDeviceInfo.h"
#include "server/CPelorinSDKConfig.h"

std::string JsonQuoted(const XStringA& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // A null buffer is written as an empty string; passing the length makes the writer escape
    // every byte up to it.
    const char* s = text.c_str() ? text.c_str() : "";
    writer.String(s, static_cast<rapidjson::SizeType>(text.GetLength()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

XStringA MakePrinterList(const std::vector<const CDeviceInfo*>& printers, int filter)
{
    std::string out = "{\"printers\":[";
    bool first = true;
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    for (const CDeviceInfo* printer : printers) {
        if (!printer) continue;
        if (filter != -1 && printer->m_nPrinterType != filter) continue;
        int width = 0;
        int length = 0;
        if (catalogue) {
            if (CKQTDeviceInfo* info = catalogue->Find(printer->m_strModelName, 0)) {
                width = info->m_nWidthMax;
                length = info->m_nLengthMax;
            }
        }
        if (!first) out += ",";
        first = false;
        // The spacing of an entry is part of the reply's fixed form.
        out += "{ \"logicalName\" : " + JsonQuoted(printer->m_strLogicalName) + " ,\"deviceName\": " +
               JsonQuoted(printer->m_strModelName) + " , \"maxWidth\" : \"" + std::to_string(width) +
               "\", \"maxLength\" : \"" + std::to_string(length) + "\"}";
    }
    out += "]}";
    return XStringA(out.c_str());
}

XStringA GetPrinterList(CPelorinSDKConfig& config, int filter)
{
    // owned keeps each parsed description alive until MakePrinterList returns, while printers
    // holds the non-owning view it reads; a section that does not parse is left out.
    std::vector<std::unique_ptr<CDeviceInfo>> owned;
    std::vector<const CDeviceInfo*> printers;
    XStringAList names = config.GetDeviceNames();
    for (int i = 0; i < names.GetCount(); ++i) {
        std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(config.GetDevice(names.GetAt(i))));
        if (!info) continue;
        printers.push_back(info.get());
        owned.push_back(std::move(info));
    }
    return MakePrinterList(printers, filter);
}
