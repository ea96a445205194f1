/*
 * Builds the add and edit printer dialog in code, registering each control under its id so the
 * rest of the file reaches it through GetDlgItem, GetItemText and the combo helpers. OnInitDialog
 * loads the settings and then either fills the fields from a stored description or proposes a free
 * logical name on the USB interface. SelectInterface decides which controls show and what the port
 * combo lists. MakePortName and MakeDeviceDescription turn the fields back into a description
 * string. Printer queries, the network search and test prints go through RunBusy, which runs them
 * on a helper thread inside a nested event loop, and Save hands the result to the device manager
 * and the settings file.
 */
#include "server/windows/CAddDeviceDlg.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/CPortInterface.h"
#include "foundation/XSingleton.h"
#include "platform/MessageBox.h"
#include "printing/controller/CInfoCollector.h"
#include "printing/jobs/CDeviceInfo.h"
#include "server/CModelQuery.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CIPAddressCtrl.h"

namespace {

// Title of every message box that Box shows.
constexpr const char* kCaption = "Pelorin SDK";
// Timeout in milliseconds for the label printer name question in GetDeviceName.
constexpr int kLabelNameTimeoutMs = 2000;

// Scales dialog units to pixels: x and width are doubled, and y and height are multiplied by 9/4
// with integer division, so Dlu(0, 0, 151, 228) gives a size of 302 by 513 pixels.
QRect Dlu(int x, int y, int w, int h) { return QRect(x * 2, y * 9 / 4, w * 2, h * 9 / 4); }

// Adds MB_TOPMOST to the given icon flag so each message stays above other windows, with kCaption
// as its title.
void Box(const char* text, UINT icon) { MessageBoxA(text, kCaption, icon | MB_TOPMOST); }

// Guards g_search, which SetNetworkSearch writes and SearchNetwork reads; SearchNetwork runs on
// RunBusy's helper thread.
std::mutex g_searchLock;
CAddDeviceDlg::NetworkSearch g_search;  // empty: UDP discovery

// Copies the search function under the lock and calls it after the lock is released, so a long
// search holds no lock. With no function set, it asks CPortHelper for the Wi-Fi and Ethernet port
// names.
XStringAList SearchNetwork() {
    CAddDeviceDlg::NetworkSearch search;
    {
        std::lock_guard<std::mutex> guard(g_searchLock);
        search = g_search;
    }
    return search ? search() : CPortHelper::GetPortNameList(PORTTYPE_WIFI | PORTTYPE_ETHERNET);
}

// What the name query found, decided on the helper thread and shown on the main one.
enum class QueryOutcome { NotOpened, NoName, Named };

}  // namespace

// g_search is shared by every dialog, so this changes the search for all of them; an empty
// function brings back the CPortHelper lookup.
void CAddDeviceDlg::SetNetworkSearch(NetworkSearch search) {
    std::lock_guard<std::mutex> guard(g_searchLock);
    g_search = std::move(search);
}

// Places every control at a fixed Dlu position. The label and button helpers parent each widget to
// the dialog, which deletes it along with itself, and buttons and radios call their handler
// through a member pointer.
CAddDeviceDlg::CAddDeviceDlg(QWidget* parent) : CKQTDialog(parent) {
    setWindowTitle(QStringLiteral("Printer setting"));
    setFont(QFont(QStringLiteral("Microsoft Sans Serif"), 10));
    setFixedSize(Dlu(0, 0, 151, 228).size());

    auto label = [this](const char* text, QRect rect, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* widget = new QLabel(QString::fromUtf8(text), this);
        widget->setGeometry(rect);
        widget->setAlignment(align);
        return widget;
    };
    auto button = [this](int id, const char* text, QRect rect, void (CAddDeviceDlg::*handler)()) {
        auto* widget = new QPushButton(QString::fromUtf8(text), this);
        widget->setGeometry(rect);
        // With auto-default off, a focused button does not take over the Enter key, which goes to
        // the Save button made default below.
        widget->setAutoDefault(false);
        // Registering the id lets GetDlgItem, GetItemText and the tests find the widget.
        SetDlgItem(id, widget);
        QObject::connect(widget, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        return widget;
    };
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;

    auto* groupInterface = new QGroupBox(QStringLiteral("Interface type"), this);
    groupInterface->setGeometry(Dlu(7, 55, 137, 40));
    auto* groupComm = new QGroupBox(QStringLiteral("Communication setting"), this);
    groupComm->setGeometry(Dlu(7, 95, 137, 105));

    auto* deviceName = new QLineEdit(this);
    deviceName->setGeometry(Dlu(56, 9, 87, 12));
    deviceName->setReadOnly(true);
    SetDlgItem(IDC_ADD_DEVICE_NAME, deviceName);
    label("Device name :", Dlu(9, 10, 46, 10));

    auto* printerType = new QComboBox(this);  // kept from the design; no role
    printerType->setGeometry(Dlu(56, 0, 87, 12));
    printerType->hide();
    SetDlgItem(IDC_ADD_PRINTER_TYPE, printerType);
    label("Printer Type :", Dlu(9, 2, 46, 10))->hide();

    auto* logicalName = new QLineEdit(this);
    logicalName->setGeometry(Dlu(56, 24, 87, 12));
    SetDlgItem(IDC_ADD_LOGICAL_NAME, logicalName);
    label("Logical name :", Dlu(9, 25, 46, 10));

    button(IDC_ADD_GET_INFO, "Get Information", Dlu(56, 40, 66, 17), &CAddDeviceDlg::OnBnClickedGetInformation);

    const struct {
        int id;
        const char* text;
        int x, y;
        void (CAddDeviceDlg::*handler)();
    } radios[] = {
        {IDC_ADD_RADIO_USB, "USB", 14, 65, &CAddDeviceDlg::OnBnClickedUsb},
        {IDC_ADD_RADIO_SERIAL, "Serial", 58, 65, &CAddDeviceDlg::OnBnClickedSerial},
        {IDC_ADD_RADIO_NETWORK, "Network", 14, 78, &CAddDeviceDlg::OnBnClickedNetwork},
        {IDC_ADD_RADIO_BLUETOOTH, "Bluetooth", 58, 79, &CAddDeviceDlg::OnBnClickedBluetooth},
        {IDC_ADD_RADIO_LPT, "LPT", 99, 65, &CAddDeviceDlg::OnBnClickedLpt},
    };
    // The radios share the dialog as parent, so Qt's auto-exclusivity keeps only one of them
    // checked when the user clicks; SelectInterface sets them directly.
    for (const auto& spec : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(spec.text), this);
        radio->setGeometry(Dlu(spec.x, spec.y, 42, 10));
        SetDlgItem(spec.id, radio);
        QObject::connect(radio, &QRadioButton::clicked, this, [this, handler = spec.handler] { (this->*handler)(); });
    }

    SetDlgItem(IDC_ADD_PORT_LABEL, label("Port :", Dlu(13, 110, 48, 10), right));
    SetDlgItem(IDC_ADD_IP_LABEL, label("IP :", Dlu(48, 110, 14, 10), right));
    button(IDC_ADD_SEARCH, "Search", Dlu(11, 106, 36, 16), &CAddDeviceDlg::OnBnClickedSearch);
    SetDlgItem(IDC_ADD_BAUD_LABEL, label("BaudRate :", Dlu(13, 125, 48, 10), right));
    label("Databits :", Dlu(13, 139, 48, 10), right);
    label("Parity :", Dlu(13, 154, 48, 10), right);
    label("Stopbit(s) :", Dlu(13, 169, 48, 10), right);
    label("Flow Control :", Dlu(13, 184, 48, 10), right);

    const struct {
        int id;
        int y;
        QStringList items;
    } combos[] = {
        {IDC_ADD_PORT, 108, {}},
        {IDC_ADD_BAUD, 123, {"9600", "19200", "38400", "57600", "115200"}},
        {IDC_ADD_DATABITS, 138, {"5", "6", "7", "8"}},
        {IDC_ADD_PARITY, 153, {"NONE", "ODD", "EVEN"}},
        {IDC_ADD_STOPBITS, 168, {"1", "1.5", "2"}},
        {IDC_ADD_FLOW, 183, {"DTR/DSR", "Xon/Xoff", "None"}},
    };
    // The six entries fill m_pCombos in array order: 0 port, 1 baud, 2 data bits, 3 parity, 4 stop
    // bits, 5 flow control. Later code reaches them by these indices.
    for (int i = 0; i < 6; ++i) {
        auto* combo = new QComboBox(this);
        combo->setGeometry(Dlu(64, combos[i].y, 72, 12));
        combo->addItems(combos[i].items);
        SetDlgItem(combos[i].id, combo);
        m_pCombos[i] = combo;
    }
    // activated fires on a user's choice and not on setCurrentIndex, so programmatic selections do
    // not pass through OnSelChangePort.
    QObject::connect(m_pCombos[0], QOverload<int>::of(&QComboBox::activated), this, [this] { OnSelChangePort(); });

    // The IP control sits where the port combo is, and the TCP port edit sits where the baud combo
    // is; SelectInterface shows one of each pair.
    m_pIp = new CIPAddressCtrl(this);
    m_pIp->setGeometry(Dlu(64, 108, 72, 12));
    SetDlgItem(IDC_ADD_IP, m_pIp);
    auto* tcpPort = new QLineEdit(this);
    tcpPort->setGeometry(Dlu(64, 123, 72, 12));
    SetDlgItem(IDC_ADD_TCP_PORT, tcpPort);

    button(IDC_ADD_TEST_PRINT, "Test Print", Dlu(7, 203, 41, 17), &CAddDeviceDlg::OnBnClickedTestPrint);
    // Save is the default button, so Enter in a field triggers it.
    button(IDC_DIALOG_OK, "Save", Dlu(55, 203, 41, 17), &CAddDeviceDlg::OnBnClickedSave)->setDefault(true);
    button(IDC_DIALOG_CANCEL, "Close", Dlu(103, 203, 41, 17), &CAddDeviceDlg::OnCancel);
}

CAddDeviceDlg::~CAddDeviceDlg() = default;

// Only records the name. OnInitDialog reads it, so this must be called before the dialog runs.
void CAddDeviceDlg::SetEditMode(const XStringA& logicalName) {
    m_bEditMode = true;
    m_strLogicalName = logicalName;
}

QComboBox* CAddDeviceDlg::GetCombo(int id) const { return qobject_cast<QComboBox*>(GetDlgItem(id)); }
QRadioButton* CAddDeviceDlg::GetRadio(int id) const { return qobject_cast<QRadioButton*>(GetDlgItem(id)); }

// m_bInitialized stays false while the fields are filled, so SelectInterface does not report
// missing USB printers during setup, only when the user picks USB later.
void CAddDeviceDlg::OnInitDialog() {
    m_bInitialized = false;
    if (!GetSDKConfig().Load()) EndDialog(IDC_DIALOG_CANCEL);
    if (m_bEditMode)
        LoadDevice(GetSDKConfig().GetDevice(m_strLogicalName));
    else
        InitAddMode();
    m_bInitialized = true;
}

// Proposes the first logical name not in the settings, selects USB, and sets each non-empty combo
// to its first item.
void CAddDeviceDlg::InitAddMode() {
    setWindowTitle(QStringLiteral("Add Printer"));
    const XStringAList names = GetSDKConfig().GetDeviceNames();
    XStringA candidate("Printer1");
    // If Printer1 and Printer2 are taken, the loop tries Printer2 and stops at Printer3.
    for (int n = 2; names.Find(candidate, false) >= 0; ++n) candidate.Format("Printer%d", n);
    SetItemText(IDC_ADD_LOGICAL_NAME, candidate);
    SelectInterface(PORTTYPE_USB);
    for (QComboBox* combo : m_pCombos)
        if (combo->count() > 0) combo->setCurrentIndex(0);
    // SelectInterface may have fallen back to serial when no USB printer is listed, so the device
    // name is shown only if USB is still the type.
    if (m_nPortType == PORTTYPE_USB) ShowDeviceName(GetComboText(m_pCombos[0]));
}

// Records the type, checks its radio, shows either the network controls or the port controls,
// enables the serial settings and refills the port combo. Choosing USB with no listed USB printer
// switches to serial through a nested call.
void CAddDeviceDlg::SelectInterface(int type) {
    m_nPortType = type;
    const std::pair<int, bool> radios[] = {
        {IDC_ADD_RADIO_USB, type == PORTTYPE_USB},
        {IDC_ADD_RADIO_SERIAL, type == PORTTYPE_SERIAL},
        {IDC_ADD_RADIO_LPT, type == PORTTYPE_LPT},
        {IDC_ADD_RADIO_NETWORK, type == PORTTYPE_ETHERNET || type == PORTTYPE_WIFI},
        {IDC_ADD_RADIO_BLUETOOTH, type == PORTTYPE_BLUETOOTH},
    };
    // A checked auto-exclusive radio ignores setChecked(false), so exclusivity is lifted around
    // each update. The network radio stands for both Ethernet and Wi-Fi.
    for (const auto& [id, on] : radios) {
        GetRadio(id)->setAutoExclusive(false);
        GetRadio(id)->setChecked(on);
        GetRadio(id)->setAutoExclusive(true);
    }
    // A model name is kept only for USB, where it comes from the port list. Other interfaces get
    // theirs from GetDeviceName when Save or Test Print finds the field empty.
    if (type != PORTTYPE_USB) SetItemText(IDC_ADD_DEVICE_NAME, XStringA());
    SetItemText(IDC_ADD_PORT_LABEL, "Port :");
    SetItemText(IDC_ADD_BAUD_LABEL, type == PORTTYPE_ETHERNET ? "TCP port :" : "BaudRate :");
    const bool network = type == PORTTYPE_ETHERNET;
    // Only Ethernet shows the IP, search and TCP port controls, in place of the port and baud
    // combos; Wi-Fi keeps the port combo.
    for (int id : {IDC_ADD_IP_LABEL, IDC_ADD_SEARCH, IDC_ADD_IP, IDC_ADD_TCP_PORT}) GetDlgItem(id)->setVisible(network);
    for (int id : {IDC_ADD_PORT_LABEL, IDC_ADD_PORT, IDC_ADD_BAUD}) GetDlgItem(id)->setVisible(!network);
    const bool serial = type == PORTTYPE_SERIAL;
    // Bluetooth takes a baud rate only; the data bits, parity, stop bits and flow combos are for
    // serial alone.
    m_pCombos[1]->setEnabled(serial || type == PORTTYPE_BLUETOOTH);
    for (int i = 2; i < 6; ++i) m_pCombos[i]->setEnabled(serial);

    QComboBox* port = m_pCombos[0];
    switch (type) {
        case PORTTYPE_BLUETOOTH:
        case PORTTYPE_SERIAL:
            // Serial and Bluetooth share one list: serial names come first after a reset, then
            // Bluetooth names are appended with duplicates skipped.
            FillCombo(port, CPortHelper::GetPortNameList(PORTTYPE_SERIAL), true, true);
            FillCombo(port, CPortHelper::GetPortNameList(PORTTYPE_BLUETOOTH), false, true);
            if (port->count() > 0) port->setCurrentIndex(0);
            break;
        case PORTTYPE_LPT:
            FillCombo(port, CPortHelper::GetPortNameList(PORTTYPE_LPT), true, true);
            if (port->count() > 0) port->setCurrentIndex(0);
            break;
        case PORTTYPE_USB:
            if (!FillUsbList()) {
                // The message appears only after initialisation; during setup the switch to serial
                // is silent.
                if (m_bInitialized) Box("No printers connected", MB_ICONINFORMATION);
                SelectInterface(PORTTYPE_SERIAL);
            }
            if (port->count() > 0) {
                port->setCurrentIndex(0);
                // After the fallback to serial, the type is no longer USB, so no model name is
                // looked up.
                if (m_nPortType == PORTTYPE_USB) ShowDeviceName(GetComboText(port));
            }
            break;
        case PORTTYPE_ETHERNET:
            // GetItemNumber gives 0 for an empty field, so a blank or "0" TCP port becomes 9100,
            // while any other entry is kept.
            if (GetItemNumber(IDC_ADD_TCP_PORT) == 0) SetItemText(IDC_ADD_TCP_PORT, "9100");
            break;
        default: break;
    }
}

// Lists each USB path whose product id the catalogue maps to a model, with the model as text and
// the path as item data, which MakePortName returns. In add mode, paths already in the settings
// are skipped. Returns true when anything is listed.
bool CAddDeviceDlg::FillUsbList() {
    QComboBox* port = m_pCombos[0];
    port->clear();
    m_usbPaths = CPortHelper::GetUsbPathList();
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    for (int i = 0; i < m_usbPaths.GetCount(); ++i) {
        const XStringA path = m_usbPaths.GetAt(i);
        // Without a catalogue every model is empty, so nothing gets listed.
        const XStringA model = catalogue ? catalogue->GetModelNameByPid(CPortHelper::GetPidFromUsbPath(path)) : XStringA();
        if (!m_bEditMode && GetSDKConfig().ExistsPortName(path)) continue;
        if (model.IsEmpty()) continue;
        port->addItem(ToQString(model), ToQString(path));
    }
    return port->count() > 0;
}

// Text whose fifth character is '&' loses its first five characters, so "ABCD&XY" becomes "XY".
// The field is set only when the catalogue gives a type name other than the two excluded;
// otherwise the previous text stays.
void CAddDeviceDlg::ShowDeviceName(XStringA text) {
    if (text.GetLength() >= 5 && text[4] == '&') text = text.Mid(5);
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    if (!catalogue) return;
    const XStringA typeName = catalogue->GetPrinterTypeName(text);
    if (typeName != "Unknown Device" && typeName != "Customer Display") SetItemText(IDC_ADD_DEVICE_NAME, text);
}

// Runs only when the user picks from the port combo; for other types the device name is left as it
// is.
void CAddDeviceDlg::OnSelChangePort() {
    if (m_nPortType == PORTTYPE_USB) ShowDeviceName(GetComboText(m_pCombos[0]));
}

// Parses a stored description and spreads it over the controls; an unparsable one leaves the
// dialog as initialisation left it. The port name is read as ':'-separated fields.
void CAddDeviceDlg::LoadDevice(const XStringA& description) {
    std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(description));
    if (!info) return;
    SelectInterface(info->m_nPortType);
    SetItemText(IDC_ADD_LOGICAL_NAME, info->GetLogicalName());
    SetItemText(IDC_ADD_DEVICE_NAME, info->GetModelName());
    const XStringAList parts = info->GetPortName().Split(":", false, false);
    auto part = [&parts](int i) { return i < parts.GetCount() ? parts.GetAt(i) : XStringA(); };
    // An absent or empty field gives the fallback; a present one is converted with ToInt.
    auto number = [&part](int i, int fallback) { return part(i).IsEmpty() ? fallback : part(i).ToInt(); };
    switch (info->m_nPortType) {
        case PORTTYPE_ETHERNET:
            SetIpAddressText(m_pIp, part(0));
            SetItemNumber(IDC_ADD_TCP_PORT, number(1, CPortHelper::kDefaultNetPort));
            break;
        case PORTTYPE_BLUETOOTH:
        case PORTTYPE_SERIAL:
            SelectComboText(m_pCombos[0], part(0));
            // 115200 baud and 8 data bits are used when the stored port name lacks those fields.
            SelectComboNumber(m_pCombos[1], number(1, 115200));
            SelectComboNumber(m_pCombos[2], number(2, 8));
            for (int i = 3; i <= 5; ++i) {
                const int index = number(i, 0);
                // An index outside the combo's item range leaves the selection as SelectInterface
                // set it.
                if (index >= 0 && index < m_pCombos[i - 1]->count()) m_pCombos[i - 1]->setCurrentIndex(index);
            }
            break;
        case PORTTYPE_USB:
            // USB combos list models, so the stored model is matched by text. If it is no longer
            // listed, the first printer is taken.
            if (SelectComboText(m_pCombos[0], info->GetModelName()) < 0) {
                if (m_pCombos[0]->count() > 0) m_pCombos[0]->setCurrentIndex(0);
            } else {
                ShowDeviceName(GetComboText(m_pCombos[0]));
            }
            break;
        case PORTTYPE_LPT: SelectComboText(m_pCombos[0], info->GetPortName()); break;
        default: break;
    }
}

XStringA CAddDeviceDlg::MakePortName() {
    QComboBox* port = m_pCombos[0];
    XStringA name = GetComboText(port);
    switch (m_nPortType) {
        case PORTTYPE_BLUETOOTH:
            // Bluetooth offers no data-bit, parity, stop or flow choice, so the fixed values 8, 0,
            // 0, 0 are passed.
            return CPortHelper::MakeComPortName(name, GetItemNumber(IDC_ADD_BAUD), 8, 0, 0, 0);
        case PORTTYPE_SERIAL:
            return CPortHelper::MakeComPortName(name, GetItemNumber(IDC_ADD_BAUD), GetItemNumber(IDC_ADD_DATABITS),
                                                m_pCombos[3]->currentIndex(), m_pCombos[4]->currentIndex(),
                                                m_pCombos[5]->currentIndex());
        case PORTTYPE_ETHERNET:
            // A filled port combo means Search found addresses, and the chosen one is used;
            // otherwise the address typed in the IP control is used.
            if (port->count() == 0) name = m_pIp->GetAddressText();
            return CPortHelper::MakeNetPortName(name, GetItemNumber(IDC_ADD_TCP_PORT));
        case PORTTYPE_USB:
            // USB stores the device path held as item data, not the model shown; with no selection
            // the result is empty.
            return port->currentIndex() < 0 ? XStringA() : ToXString(port->currentData().toString());
        default: return name;
    }
}

// Joins the logical name, printer type, model, port type and port name with '|'. The printer type
// stays 0 unless the catalogue finds the model and supports it.
XStringA CAddDeviceDlg::MakeDeviceDescription() {
    const XStringA logicalName = GetItemText(IDC_ADD_LOGICAL_NAME);
    const XStringA model = GetItemText(IDC_ADD_DEVICE_NAME);
    int printerType = 0;
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    if (CKQTDeviceInfo* info = catalogue ? catalogue->Find(model, 0) : nullptr)
        if (catalogue->IsSupported(info)) printerType = info->GetPrinterType();
    XStringA description;
    description.Format("%@|%d|%@|%d|%@", logicalName, printerType, model, m_nPortType, MakePortName());
    return description;
}

bool CAddDeviceDlg::AcceptDeviceName(const XStringA& name) {
    // Only a name that the model query knows as a printer reaches the device name field.
    if (!CModelQuery::IsPrinterModel(name)) return false;
    SetItemText(IDC_ADD_DEVICE_NAME, name);
    return true;
}

bool CAddDeviceDlg::CheckLogicalName() {
    XStringA name = GetItemText(IDC_ADD_LOGICAL_NAME);
    // A name of only spaces counts as empty; the copy keeps the untrimmed name for the later
    // checks.
    if (XStringA(name).Trim().IsEmpty()) {
        Box("Enter a Logical name.", MB_ICONEXCLAMATION);
        return false;
    }
    // The name becomes a section of the settings file and a field of the description.
    if (!CPelorinSDKConfig::IsValidDeviceName(name)) {
        Box("This logical name cannot be used.\nLine breaks, \"[\", \"]\", \"=\", \"|\" and the names of the "
            "settings sections are not allowed.",
            MB_ICONEXCLAMATION);
        return false;
    }
    // A rename onto another printer's name would leave two printers of one name, the
    // settings file keeping only one of them; and a refused rename, undone by name,
    // could take the other printer away.
    if (m_bEditMode && name != m_strLogicalName &&
        (XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager().ExistsDevice(name) ||
         GetSDKConfig().GetDeviceNames().Find(name, false) >= 0)) {
        Box("Another printer already has this logical name.", MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

// Only Ethernet is checked, and its port value must pass IsValidPort. The address is required only
// when no Search result fills the port combo, and then each of the four fields must hold text.
bool CAddDeviceDlg::CheckNetworkFields() {
    if (m_nPortType != PORTTYPE_ETHERNET) return true;
    const int port = GetItemNumber(IDC_ADD_TCP_PORT);
    if (!CPelorinSDKConfig::IsValidPort(port)) {
        Box("Invalid port value", MB_ICONEXCLAMATION);
        return false;
    }
    if (m_pCombos[0]->count() == 0) {
        for (int i = 0; i < 4; ++i) {
            if (m_pIp->Field(i)->text().isEmpty()) {
                Box("Enter the printer's IP address.", MB_ICONEXCLAMATION);
                return false;
            }
        }
    }
    return true;
}

void CAddDeviceDlg::RunBusy(const std::function<void()>& work) {
    // m_bBusy lets IsBusy and OnBnClickedSave see that a run is in progress. Disabling the dialog
    // blocks input to its controls while the local loop keeps serving events.
    m_bBusy = true;
    setEnabled(false);
    QEventLoop loop;
    std::atomic<bool> done{false};
    // The helper captures by reference. The join below keeps loop, done and work's captures alive
    // until the helper ends, and makes whatever work wrote visible to the main thread afterwards.
    std::thread helper([&] {
        work();
        done = true;
        // The quit is queued to the loop's thread, so it runs on the main thread rather than on
        // the helper.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The quit may arrive before the loop runs; the flag covers that.
    while (!done.load()) loop.exec();
    helper.join();
    // Pending events are handled while the dialog is still disabled.
    QCoreApplication::processEvents();
    setEnabled(true);
    m_bBusy = false;
}

// Opens the chosen port and asks the printer for its model. Returns the model and shows it, or
// returns empty after an error message. The network fields are checked first because the port name
// is built from them.
XStringA CAddDeviceDlg::GetDeviceName() {
    if (!CheckNetworkFields()) return XStringA();
    const XStringA portName = MakePortName();
    // These copies are taken on the main thread, so the helper reads no controls.
    const int portType = m_nPortType;
    // outcome moves from NotOpened to NoName once the port opens, and to Named only when an answer
    // passes IsPrinterModel.
    QueryOutcome outcome = QueryOutcome::NotOpened;
    XStringA name;
    // Names the catalogue does not know as a printer are passed over on the helper
    // thread; the accepted one is shown on the main thread.
    RunBusy([&] {
        CPortFacade port;
        if (!port.OpenPort(portName, portType, 0, 0, false, true)) return;
        if (portType == PORTTYPE_SERIAL) {
            // A serial device is opened afresh, so it starts from a clean line state.
            port.ClosePort(0);
            if (!port.OpenPort(portName, portType, 0, 0, false, true)) return;
        }
        outcome = QueryOutcome::NoName;
        CInfoCollector collector(port.GetPortId());
        // The questions are asked in order: the POS name, the label name with the 2-second
        // timeout, then the hub name, remapped when non-empty. The first answer IsPrinterModel
        // accepts wins, and later questions are not asked.
        const std::function<XStringA()> questions[] = {
            [&] { return collector.GetPosPrinterName(); },
            [&] { return collector.GetLabelPrinterName(kLabelNameTimeoutMs); },
            [&] {
                const XStringA hub = collector.GetHalvoPrinterName();
                return hub.IsEmpty() ? hub : CModelQuery::RemapHubModelName(hub);
            },
        };
        for (const auto& ask : questions) {
            const XStringA answer = ask();
            if (CModelQuery::IsPrinterModel(answer)) {
                name = answer;
                outcome = QueryOutcome::Named;
                break;
            }
        }
        port.ClosePort(0);
    });
    // Messages are shown here on the main thread, after RunBusy has joined the helper.
    switch (outcome) {
        case QueryOutcome::NotOpened: Box("Cannot connect to printer.", MB_ICONERROR); return XStringA();
        case QueryOutcome::NoName: Box("Unable to get printer name.", MB_ICONERROR); return XStringA();
        case QueryOutcome::Named: AcceptDeviceName(name); return name;
    }
    return XStringA();
}

// Runs the search on the helper thread. Results replace the port combo's entries and the combo
// takes the IP control's place; an empty result leaves the old entries.
void CAddDeviceDlg::OnBnClickedSearch() {
    XStringAList found;
    RunBusy([&] { found = SearchNetwork(); });
    QComboBox* port = m_pCombos[0];
    if (found.GetCount() > 0) FillCombo(port, found, true, true);
    port->show();
    m_pIp->hide();
    if (port->count() > 0) port->setCurrentIndex(0);
}

void CAddDeviceDlg::OnBnClickedTestPrint() {
    if (!CheckNetworkFields()) return;
    // A missing model is queried first. A failed query has already shown its own message, and the
    // still-empty field then ends the test.
    if (GetItemText(IDC_ADD_DEVICE_NAME).IsEmpty()) GetDeviceName();
    const XStringA model = GetItemText(IDC_ADD_DEVICE_NAME);
    if (model.IsEmpty()) return;
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    const int type = catalogue ? catalogue->GetPrinterType(model) : 0;
    // Printer types 0 and 5 are refused; type 0 also results when there is no catalogue.
    if (type == 0 || type == 5) return Box("Unknown printer type.", MB_ICONEXCLAMATION);
    // The description is built before the helper starts, so the helper touches no controls.
    const XStringA description = MakeDeviceDescription();
    bool printed = false;
    RunBusy([&] { printed = XSingleton<CPelorinSDKService>::GetInstance()->TestPrint(description); });
    if (!printed) Box("Cannot connect to printer.", MB_ICONERROR);
}

void CAddDeviceDlg::OnBnClickedSave() {
    // Refused while a helper run is in progress. All field checks come before any port is opened.
    // A failed device name query keeps the dialog open. Once Save returns, the dialog closes with
    // OK whether or not the printer was applied.
    if (m_bBusy) return;
    if (!CheckLogicalName() || !CheckNetworkFields()) return;
    if (GetItemText(IDC_ADD_DEVICE_NAME).IsEmpty() && GetDeviceName().IsEmpty()) return;
    Save();
    EndDialog(IDC_DIALOG_OK);
}

void CAddDeviceDlg::Save() {
    CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
    CDeviceManager& devices = service->GetDeviceManager();
    CPelorinSDKConfig& config = GetSDKConfig();
    const XStringA description = MakeDeviceDescription();
    const XStringA newName = GetItemText(IDC_ADD_LOGICAL_NAME);
    if (m_bEditMode && newName != m_strLogicalName) {
        // The new printer is put in place first; the old one goes only once it is, so a
        // refused rename leaves the printer as it was. No other printer has the new name
        // (CheckLogicalName), so removing by that name takes the one made here.
        if (!devices.AddDevice(description)) return;
        if (!config.SetDevice(description)) {
            devices.RemoveDevice(newName);
            return;
        }
        // The old name is removed from the manager and the settings only after the new description
        // is in both.
        devices.RemoveDevice(m_strLogicalName);
        config.RemoveDevice(m_strLogicalName);
        return;
    }
    // Without a rename, edit mode updates and add mode adds. The settings file is written only
    // when the device manager accepts the description.
    const bool applied = m_bEditMode ? devices.UpdateDevice(description) : devices.AddDevice(description);
    if (applied) config.SetDevice(description);
}

// Clicking the radio already in use does nothing, so the port list and its selection are not
// rebuilt.
void CAddDeviceDlg::OnBnClickedUsb() {
    if (m_nPortType != PORTTYPE_USB) SelectInterface(PORTTYPE_USB);
}
void CAddDeviceDlg::OnBnClickedSerial() {
    if (m_nPortType != PORTTYPE_SERIAL) SelectInterface(PORTTYPE_SERIAL);
}
void CAddDeviceDlg::OnBnClickedBluetooth() {
    if (m_nPortType != PORTTYPE_BLUETOOTH) SelectInterface(PORTTYPE_BLUETOOTH);
}
void CAddDeviceDlg::OnBnClickedLpt() {
    if (m_nPortType != PORTTYPE_LPT) SelectInterface(PORTTYPE_LPT);
}
void CAddDeviceDlg::OnBnClickedNetwork() {
    if (m_nPortType == PORTTYPE_ETHERNET) return;
    // The combo and address are cleared first so that serial or USB entries are not taken as
    // search results by MakePortName and CheckNetworkFields.
    m_pCombos[0]->clear();
    m_pIp->ClearAddress();
    SelectInterface(PORTTYPE_ETHERNET);
}
