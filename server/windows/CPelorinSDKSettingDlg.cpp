/*
 * Builds every control in the constructor and registers it under its id, so the rest of the class
 * reaches it only through GetDlgItem, IsItemChecked and GetItemNumber. OnInitDialog runs
 * LoadSettings, which copies the stored configuration into the members and then into the controls.
 * Save compares the fields with those loaded members and with the values read back from the
 * configuration. It restarts the server through RestartServer before writing anything, so the file
 * records only choices the server has accepted.
 */
#include "server/windows/CPelorinSDKSettingDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "net/CNetHelper.h"
#include "platform/MessageBox.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CIPAddressCtrl.h"

namespace {

constexpr const char* kProductName = "Pelorin SDK";
// Function name given to every TraceError of the Save handler, RestartServer included.
constexpr const char* kFunction = "CPelorinSDKSettingDlg::OnBnClickedOk";
// The pass-through port handed to the server while forwarding is off.
constexpr int kIdleThruPassPort = 18080;

// Converts dialog units to pixels at two pixels per horizontal unit and 9/4 per vertical unit,
// truncating; the dialog's 123 by 182 units come out as 246 by 409 pixels.
QRect Dlu(int x, int y, int w, int h) { return QRect(x * 2, y * 9 / 4, w * 2, h * 9 / 4); }

// Error-icon message box, kept above other windows and titled with the product name.
void ErrorBox(const XStringA& text) { MessageBoxA(text.c_str(), kProductName, MB_ICONERROR | MB_TOPMOST); }

}  // namespace

CPelorinSDKSettingDlg::CPelorinSDKSettingDlg(QWidget* parent) : CKQTDialog(parent) {
    setWindowTitle(QStringLiteral("Pelorin SDK setting"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    setFixedSize(Dlu(0, 0, 123, 182).size());

    const struct {
        int id;
        const char* text;
        QRect rect;
    } checks[] = {
        {IDC_SET_SHOW_WINDOW, "Show window at start program", Dlu(9, 9, 112, 12)},
        {IDC_SET_CHECK_DUP, "Check duplicated request", Dlu(9, 46, 106, 10)},
        {IDC_SET_LOG, "Log", Dlu(9, 65, 40, 10)},
        {IDC_SET_THRUPASS, "Enable PassThrough Mode ", Dlu(9, 81, 106, 15)},
        {IDC_SET_CERTIFICATE, "Use Certificate", Dlu(9, 133, 96, 15)},
    };
    for (const auto& spec : checks) {
        auto* box = new QCheckBox(QString::fromUtf8(spec.text), this);
        box->setGeometry(spec.rect);
        // LoadSettings and the Save handler find these boxes only by these ids, and LoadSettings
        // casts each one back to a check box.
        SetDlgItem(spec.id, box);
    }
    const struct {
        const char* text;
        QRect rect;
    } labels[] = {
        {"Listener port", Dlu(2, 29, 56, 10)},
        {"IP Address", Dlu(1, 100, 48, 10)},
        {"port", Dlu(1, 116, 48, 10)},
    };
    for (const auto& spec : labels) {
        auto* label = new QLabel(QString::fromUtf8(spec.text), this);
        label->setGeometry(spec.rect);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    auto* listenPort = new QLineEdit(this);
    listenPort->setGeometry(Dlu(62, 27, 49, 13));
    SetDlgItem(IDC_SET_LISTEN_PORT, listenPort);
    m_pIp = new CIPAddressCtrl(this);
    m_pIp->setGeometry(Dlu(52, 97, 64, 13));
    SetDlgItem(IDC_SET_IP, m_pIp);
    auto* thruPassPort = new QLineEdit(this);
    thruPassPort->setGeometry(Dlu(52, 114, 56, 13));
    SetDlgItem(IDC_SET_THRUPASS_PORT, thruPassPort);

    auto* group = new QGroupBox(this);  // kept from the design; hidden
    group->setGeometry(Dlu(1, 142, 119, 33));
    group->hide();

    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setGeometry(Dlu(8, 154, 46, 21));
    save->setDefault(true);
    SetDlgItem(IDC_DIALOG_OK, save);
    QObject::connect(save, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setGeometry(Dlu(62, 154, 46, 21));
    // Save is the default button for Enter; Close has auto-default off so that focusing it does
    // not take that role.
    close->setAutoDefault(false);
    SetDlgItem(IDC_DIALOG_CANCEL, close);
    QObject::connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CPelorinSDKSettingDlg::~CPelorinSDKSettingDlg() = default;

void CPelorinSDKSettingDlg::OnInitDialog() {
    LoadSettings();
    XStringA title;
    title.Format("%s Settings", kProductName);
    setWindowTitle(ToQString(title));
}

void CPelorinSDKSettingDlg::LoadSettings() {
    CPelorinSDKConfig& config = GetSDKConfig();
    m_nListenPort = config.GetListenPort();
    m_bShowWindow = config.GetShowWindow();
    m_bCheckDupReq = config.GetCheckDupReq();
    m_bDeviceLog = config.GetDeviceLog();
    m_bUseCertificate = config.GetUseCertificate();
    m_bThruPassMode = config.GetThruPassMode();
    m_nThruPassPort = config.GetThruPassPort();
    SetItemNumber(IDC_SET_LISTEN_PORT, m_nListenPort);
    const std::pair<int, bool> checks[] = {
        {IDC_SET_SHOW_WINDOW, m_bShowWindow},
        {IDC_SET_CHECK_DUP, m_bCheckDupReq},
        {IDC_SET_LOG, m_bDeviceLog},
        {IDC_SET_CERTIFICATE, m_bUseCertificate},
        {IDC_SET_THRUPASS, m_bThruPassMode},
    };
    // Each id is paired with the member just loaded; the cast relies on the constructor having
    // registered a check box under every one of these ids.
    for (const auto& [id, on] : checks) qobject_cast<QCheckBox*>(GetDlgItem(id))->setChecked(on);
    SetItemNumber(IDC_SET_THRUPASS_PORT, m_nThruPassPort);
    // The address control is emptied first, then given the stored forwarding address.
    m_pIp->ClearAddress();
    SetIpAddressText(m_pIp, config.GetThruPassIP());
}

bool CPelorinSDKSettingDlg::RestartServer(int listenPort, bool useCertificate, bool thruPassMode,
                                          const XStringA& thruPassIP, int thruPassPort, int oldListenPort,
                                          bool oldCertificate, bool oldThruPassMode, const XStringA& oldThruPassIP,
                                          int oldThruPassPort) {
    CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
    CPelorinDualServer& server = service->GetServer();
    // The running server is stopped before either start below.
    server.StopServer();
    if (server.StartServer(listenPort, useCertificate, thruPassMode, thruPassIP, thruPassPort)) {
        // ServerRunning records whether the service is serving once this call returns.
        service->ServerRunning = true;
        return true;
    }
    XStringA text;
    // The message names the port that failed, not the one being restored.
    text.Format("Cannot start Web server : %d", listenPort);
    ErrorBox(text);
    // The program is never left without a server: it serves again as before.
    service->ServerRunning = server.StartServer(oldListenPort, oldCertificate, oldThruPassMode, oldThruPassIP,
                                                oldThruPassPort);
    // If the old settings fail too, ServerRunning stays false and only the trace records it; the
    // caller gets false either way.
    if (!service->ServerRunning)
        TraceError(kFunction, __LINE__, "cannot serve again on port %d", oldListenPort);
    return false;
}

void CPelorinSDKSettingDlg::OnBnClickedOk() {
    CPelorinSDKConfig& config = GetSDKConfig();
    XStringA thruPassIP;
    // Each field's text goes through toInt, so an empty or non-numeric field becomes a 0 in the
    // dotted text.
    thruPassIP.Format("%d.%d.%d.%d", m_pIp->Field(0)->text().toInt(), m_pIp->Field(1)->text().toInt(),
                      m_pIp->Field(2)->text().toInt(), m_pIp->Field(3)->text().toInt());
    const int thruPassPort = GetItemNumber(IDC_SET_THRUPASS_PORT);
    const int newPort = GetItemNumber(IDC_SET_LISTEN_PORT);
    const bool thruPassMode = IsItemChecked(IDC_SET_THRUPASS);
    const bool useCertificate = IsItemChecked(IDC_SET_CERTIFICATE);

    // Every field is checked before anything is applied.
    if (newPort != m_nListenPort) {
        // The listen port is checked only when it differs from the value loaded into the dialog;
        // when unchanged it is neither validated nor tested for use.
        if (!CPelorinSDKConfig::IsValidPort(newPort)) {
            TraceError(kFunction, __LINE__, "Invalid port value : %d", newPort);
            // Returning here leaves the server, the configuration and the dialog untouched.
            return ErrorBox("Invalid port value");
        }
        // A new port that is already taken is refused before the server is touched.
        if (CNetHelper::IsPortInUse(newPort)) {
            TraceError(kFunction, __LINE__, "listen Port InUse");
            return ErrorBox("Change the listening port number with another one.");
        }
    }
    // The pass-through port is validated on every Save, even with forwarding off.
    if (!CPelorinSDKConfig::IsValidPort(thruPassPort)) {
        TraceError(kFunction, __LINE__, "Invalid port value : %d", thruPassPort);
        return ErrorBox("Invalid passthrought port value");
    }

    // Read before any change; these values feed both the comparison below and the fallback that
    // RestartServer falls back to.
    const bool storedMode = config.GetThruPassMode();
    const XStringA storedIP = config.GetThruPassIP();
    const int storedPort = config.GetThruPassPort();
    const bool storedCertificate = config.GetUseCertificate();
    // What the server runs with for the stored forwarding choice.
    auto serverIP = [](bool mode, const XStringA& ip) { return mode ? ip : XStringA(); };
    // With forwarding off the server gets an empty address and the idle port 18080, whatever the
    // fields hold.
    auto serverPort = [](bool mode, int port) { return mode ? port : kIdleThruPassPort; };

    // Listen port.
    const int storedListenPort = config.GetListenPort();
    // Restarts only when the port differs from both the loaded and the stored value, keeping the
    // stored certificate and forwarding choice in both attempts, so this step moves only the port.
    // Example: loaded and stored 18080, field 9000: start on 9000, fallback on 18080.
    if (newPort != m_nListenPort && newPort != storedListenPort) {
        if (!RestartServer(newPort, storedCertificate, storedMode, serverIP(storedMode, storedIP),
                           serverPort(storedMode, storedPort), storedListenPort, storedCertificate, storedMode,
                           serverIP(storedMode, storedIP), serverPort(storedMode, storedPort)))
            return;
        // Stored only once the server listens on it.
        if (!config.SetListenPort(newPort)) TraceError(kFunction, __LINE__, "cannot store the listen port");
        // After the reload, GetListenPort below returns the new port.
        config.Load();
    }

    // Forwarding and certificate.
    const bool changed = thruPassMode != storedMode || thruPassIP != storedIP || thruPassPort != storedPort ||
                         useCertificate != storedCertificate;
    // Any difference counts, including a changed address or port while forwarding stays off; the
    // server then restarts with the idle values. The fallback keeps the current listen port with
    // the stored forwarding and certificate.
    if (changed) {
        // After the listen-port step this is the port the server now uses; a failure below returns
        // with that port already stored.
        const int listenPort = config.GetListenPort();
        if (!RestartServer(listenPort, useCertificate, thruPassMode, serverIP(thruPassMode, thruPassIP),
                           serverPort(thruPassMode, thruPassPort), listenPort, storedCertificate, storedMode,
                           serverIP(storedMode, storedIP), serverPort(storedMode, storedPort)))
            return;
        // The certificate choice is not written here; it is stored through the option flags below.
        config.SetThruPassMode(thruPassMode);
        config.SetThruPassIP(thruPassIP);
        config.SetThruPassPort(thruPassPort);
        config.Load();
    }

    // Options.
    m_bShowWindow = IsItemChecked(IDC_SET_SHOW_WINDOW);
    m_bCheckDupReq = IsItemChecked(IDC_SET_CHECK_DUP);
    m_bDeviceLog = IsItemChecked(IDC_SET_LOG);
    m_bUseCertificate = useCertificate;
    m_bThruPassMode = thruPassMode;
    m_nThruPassPort = thruPassPort;
    XStringA flags;
    // Order is show window, log, duplicate check, certificate, with log before the duplicate
    // check; all ticked except log gives 1|0|1|1.
    flags.Format("%d|%d|%d|%d", m_bShowWindow ? 1 : 0, m_bDeviceLog ? 1 : 0, m_bCheckDupReq ? 1 : 0,
                 m_bUseCertificate ? 1 : 0);
    config.SetOptionFlags(flags);
    // Reached only after every step succeeded; any refusal or failed restart above returns and
    // leaves the dialog open.
    EndDialog(IDC_DIALOG_OK);
}
