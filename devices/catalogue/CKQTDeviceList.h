#pragma once
// The built-in device catalogue: eight JSON group texts parsed once into
// CKQTDeviceInfo records, and the lookups the rest of the system uses to find a
// model by name or alias, by USB product id or by USB device path.
//
// The process-wide instance is built by the first XSingleton<CKQTDeviceList>::
// GetInstance on the main thread, before other threads start; the start routine then
// adds kMakerVendorName to the vendor filter. From then on the records never change
// and lookups read them without locks; only the three filter lists are locked (each
// by its own mutex). Record pointers stay valid until the catalogue is deleted.

#include <memory>
#include <vector>

#include "devices/catalogue/CKQTDeviceInfo.h"
#include "foundation/XSingleton.h"
#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

// The maker's USB vendor id (four lower-case hex digits). The catalogue rows of the
// maker's own models carry it, and the USB device filter admits every product of it.
// A build may set another one with -DVOREL_MAKER_USB_VID="\"xxxx\"".
#ifndef VOREL_MAKER_USB_VID
#define VOREL_MAKER_USB_VID "1d90"
#endif

class CKQTDeviceList : public XSingleton<CKQTDeviceList> {
public:
    static constexpr const char* kMakerUsbVendorId = VOREL_MAKER_USB_VID;
    // The vendor name of the maker's own rows, which the start routine puts into the
    // vendor filter.
    static constexpr const char* kMakerVendorName = "QUENTAR";

    // The eight group texts, each one JSON object mapping model keys to records.
    struct GroupTexts {
        XStringA label;
        XStringA labelMobile;
        XStringA pos;
        XStringA mobile;
        XStringA kiosk;
        XStringA mecha;
        XStringA halvo;
        XStringA kdy;
    };

    // The delivered catalogue, with kMakerUsbVendorId in the maker's rows.
    static GroupTexts DefaultGroupTexts();

    // Builds the delivered catalogue.
    CKQTDeviceList();
    // Builds a catalogue from other group texts (tests, tools).
    explicit CKQTDeviceList(const GroupTexts& texts);
    ~CKQTDeviceList() override;
    CKQTDeviceList(const CKQTDeviceList&) = delete;
    CKQTDeviceList& operator=(const CKQTDeviceList&) = delete;

    // Parses the groups in catalogue order (Label, LabelMobile, KDY, Halvo, Kiosk,
    // Mecha, Mobile, Pos) and fills the type-name list. Called once by the constructor.
    void Initialize();

    void AddLabelJson();
    void AddLabelMobileJson();
    void AddKDYJson();
    void AddHalvoJson();
    void AddKioskJson();
    void AddMechaJson();
    void AddMobileJson();
    void AddPosJson();
    void AddDeviceInfo(const XStringA& name, const XStringA& jsonText);

    // Lookups. A device text is a model name or alias, "pid_" and a product id, four
    // hex digits, or a USB device path "\\?\usb...pid_xxxx...". Only records that
    // IsSupported admits are returned; printerType 0 means any type.
    CKQTDeviceInfo* Find(const XStringA& text, int printerType) const;
    CKQTDeviceInfo* FindByPid(const XStringA& pid, int printerType) const;
    CKQTDeviceInfo* FindByName(const XStringA& name, int printerType) const;
    XStringA GetModelNameByPid(const XStringA& pid) const;
    XStringA GetPidByModelName(const XStringA& name) const;
    int GetPrinterType(const XStringA& text) const;
    XStringA GetPrinterTypeName(const XStringA& text) const;
    bool IsPosPrinter(const XStringA& text) const;
    bool IsMobilePrinter(const XStringA& text) const;
    bool IsHalvoDevice(const XStringA& text) const;
    bool IsKioskPrinter(const XStringA& text) const;
    // With all three filters empty every record is supported; otherwise a record is
    // supported when a filter names its model name, its printer type or its vendor.
    bool IsSupported(const CKQTDeviceInfo* info) const;

    // The records in catalogue order.
    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }
    CKQTDeviceInfo* GetDeviceAt(int i) const;

    // The group texts as assembled (before parsing).
    const GroupTexts& GetGroupTexts() const { return m_texts; }

    // Filters of the supported models (the application adds to them with
    // XStringAList::Add at start-up): vendor names, printer types as decimal text, and
    // model names (first names of keys).
    XStringAList m_vendorFilter;
    XStringAList m_printerTypeFilter;
    XStringAList m_modelFilter;
    // Display names indexed by printer type 0 to 7.
    XStringAList m_typeNames;

private:
    void AddGroupJson(const XStringA& groupText, const char* parserName);
    CKQTDeviceInfo* FindSupported(const XStringA& text) const;

    GroupTexts m_texts;
    std::vector<std::unique_ptr<CKQTDeviceInfo>> m_devices;
};
