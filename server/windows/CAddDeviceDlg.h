#pragma once
// The dialog in which a user adds a logical printer or edits one: the logical name,
// the interface with its port settings and the device name (the printer model), taken
// from the USB product id or asked of the printer. "Test Print" prints a sample on the
// settings before they are saved; Save hands the description to the device manager
// and writes it into the settings file.
//
// Runs modally on the main thread. The device name query, the network search and the
// sample print run on a helper thread while the dialog keeps serving its events (its
// controls are disabled meanwhile), so the window never freezes.

#include <functional>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "server/windows/CKQTDialog.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class CIPAddressCtrl;

// Control ids of the add and edit printer dialog.
constexpr int IDC_ADD_TEST_PRINT = 1000;
constexpr int IDC_ADD_GET_INFO = 1001;
constexpr int IDC_ADD_RADIO_USB = 1005;
constexpr int IDC_ADD_RADIO_SERIAL = 1006;
constexpr int IDC_ADD_RADIO_NETWORK = 1007;
constexpr int IDC_ADD_RADIO_BLUETOOTH = 1008;
constexpr int IDC_ADD_RADIO_LPT = 1009;
constexpr int IDC_ADD_PORT = 1010;
constexpr int IDC_ADD_BAUD = 1011;
constexpr int IDC_ADD_DATABITS = 1012;
constexpr int IDC_ADD_PARITY = 1013;
constexpr int IDC_ADD_STOPBITS = 1014;
constexpr int IDC_ADD_FLOW = 1015;
constexpr int IDC_ADD_PRINTER_TYPE = 1016;
constexpr int IDC_ADD_IP = 1017;
constexpr int IDC_ADD_TCP_PORT = 1018;
constexpr int IDC_ADD_LOGICAL_NAME = 1022;
constexpr int IDC_ADD_BAUD_LABEL = 1023;
constexpr int IDC_ADD_PORT_LABEL = 1024;
constexpr int IDC_ADD_IP_LABEL = 1025;
constexpr int IDC_ADD_SEARCH = 1026;
constexpr int IDC_ADD_DEVICE_NAME = 1027;

class CAddDeviceDlg : public CKQTDialog {
public:
    explicit CAddDeviceDlg(QWidget* parent = nullptr);
    ~CAddDeviceDlg() override;

    // Edit mode for the named printer; set before the dialog runs.
    void SetEditMode(const XStringA& logicalName);

    void SelectInterface(int type);
    bool FillUsbList();
    void ShowDeviceName(XStringA text);
    void LoadDevice(const XStringA& description);
    XStringA MakePortName();
    XStringA MakeDeviceDescription();
    bool AcceptDeviceName(const XStringA& name);
    XStringA GetDeviceName();

    // Button and selection handlers (public so that tests can drive them).
    void OnBnClickedUsb();
    void OnBnClickedSerial();
    void OnBnClickedNetwork();
    void OnBnClickedBluetooth();
    void OnBnClickedLpt();
    void OnBnClickedSave();
    void OnBnClickedTestPrint();
    void OnBnClickedSearch();
    void OnBnClickedGetInformation() { GetDeviceName(); }
    void OnSelChangePort();

    int GetPortType() const { return m_nPortType; }
    bool IsEditMode() const { return m_bEditMode; }
    QComboBox* GetCombo(int id) const;
    CIPAddressCtrl* GetIpControl() const { return m_pIp; }
    QRadioButton* GetRadio(int id) const;
    // True while a query, search or sample print runs on the helper thread.
    bool IsBusy() const { return m_bBusy; }

    // Where "Search" looks for network printers (their IPv4 addresses); by default the
    // UDP discovery on the machine's interfaces. Tests replace it.
    using NetworkSearch = std::function<XStringAList()>;
    static void SetNetworkSearch(NetworkSearch search);

protected:
    void OnInitDialog() override;
    void OnOK() override { OnBnClickedSave(); }

private:
    void InitAddMode();
    // What the user typed, checked before anything is opened or applied; false (after
    // a message) when a field is refused.
    bool CheckLogicalName();
    bool CheckNetworkFields();
    // Runs work on a helper thread while the dialog serves its events, disabled.
    void RunBusy(const std::function<void()>& work);
    void Save();

    bool m_bInitialized = false;
    int m_nPortType = 16;
    bool m_bEditMode = false;
    XStringA m_strLogicalName;
    XStringAList m_usbPaths;
    bool m_bBusy = false;

    QComboBox* m_pCombos[6] = {};
    CIPAddressCtrl* m_pIp = nullptr;
};
