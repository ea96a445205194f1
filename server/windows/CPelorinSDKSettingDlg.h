#pragma once
// The settings dialog: the server's listen port, pass-through forwarding (on/off,
// target address and port), the TLS certificate and three options. Save checks every
// field first and applies nothing when one is refused; then it moves or restarts the
// running server when the listen port, forwarding or certificate choice changed, and
// writes the values into the settings file.
//
// Runs modally on the main thread.

#include "server/windows/CKQTDialog.h"

class CIPAddressCtrl;

// Control ids of the settings dialog.
constexpr int IDC_SET_IP = 1017;
constexpr int IDC_SET_LISTEN_PORT = 1018;
constexpr int IDC_SET_THRUPASS = 1019;
constexpr int IDC_SET_THRUPASS_PORT = 1020;
constexpr int IDC_SET_CERTIFICATE = 1023;
constexpr int IDC_SET_SHOW_WINDOW = 1032;
constexpr int IDC_SET_CHECK_DUP = 1033;
constexpr int IDC_SET_LOG = 1034;

class CPelorinSDKSettingDlg : public CKQTDialog {
public:
    explicit CPelorinSDKSettingDlg(QWidget* parent = nullptr);
    ~CPelorinSDKSettingDlg() override;

    void LoadSettings();
    void OnBnClickedOk();
    CIPAddressCtrl* GetIpControl() const { return m_pIp; }

    int m_nListenPort = 18080;
    bool m_bShowWindow = true;
    bool m_bCheckDupReq = true;
    bool m_bDeviceLog = false;
    bool m_bUseCertificate = false;
    bool m_bThruPassMode = false;
    int m_nThruPassPort = 18080;

protected:
    void OnInitDialog() override;
    void OnOK() override { OnBnClickedOk(); }

private:
    // Restarts the server with the stored settings and the given choices; when that
    // fails, brings it back as it ran before. False after the failure's message.
    bool RestartServer(int listenPort, bool useCertificate, bool thruPassMode, const XStringA& thruPassIP,
                       int thruPassPort, int oldListenPort, bool oldCertificate, bool oldThruPassMode,
                       const XStringA& oldThruPassIP, int oldThruPassPort);

    CIPAddressCtrl* m_pIp = nullptr;
};
