#pragma once
// The certificate tool: makes the RSA key and the self-signed certificate of the
// print server's secure endpoint in the tool's own folder with the openssl program,
// and makes the browsers of the user who asked trust it by adding it to that user's
// NSS database ($HOME/.pki/nssdb, the store Chromium reads) with certutil.
// The print server finds the two files in its "certificate" folder, where the tool
// is installed.

#include <string>

#include "certtool/ToolProcess.h"
#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

class CTolvaneApp {
public:
    // Exit codes of a run.
    static constexpr int kExitSuccess = 0;
    static constexpr int kExitCreateFailed = 1;
    static constexpr int kExitInstallFailed = 2;

    CTolvaneApp();
    virtual ~CTolvaneApp();

    // One whole run: make the key and certificate, then install the certificate.
    // The process exit code: 0 when both worked.
    virtual int InitInstance();

    // Writes "myConfig.cnf", runs the three openssl steps and removes the
    // configuration and the request; true when the new key and certificate are in
    // place. A failed run leaves an earlier key and certificate as they were.
    bool CreateCertificate();
    // Adds "private.crt" to the target user's NSS database as a trusted server
    // certificate, replacing an earlier one of the tool's; true on success.
    bool InstallCertificate();

    // The configuration text for these addresses.
    static XStringA MakeConfigText(const XStringAList& addresses);

    XStringAList m_ipAddresses;
    // The programs run; absolute paths (tests point them elsewhere).
    std::string m_opensslPath = "/usr/bin/openssl";
    std::string m_certutilPath = "/usr/bin/certutil";
    // Whose trust store gets the certificate; found when InitInstance starts.
    certtool::TargetUser m_user;

private:
    bool RunOpenssl(const XStringA& folder, const XStringA& parameters, int output);
    void HandToUser(int fd, const XStringA& path);
};

// The certificate's nickname in the NSS database.
extern const char* const kTolvaneNickname;
