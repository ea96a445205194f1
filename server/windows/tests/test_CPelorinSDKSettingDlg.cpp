/*
 * Tests the settings dialog against the live server of the service singleton. The fixture writes
 * tamrik.ini into a temporary program folder, loads it and starts the server on a free port. Each
 * test fills fields, presses OK through OnBnClickedOk, and then checks the recorded message texts,
 * the dialog result through Ended, the stored settings and which port answers connections.
 * TearDown stops the server so the next test can start its own.
 */
#include "server/windows/CPelorinSDKSettingDlg.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QTimer>

#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CIPAddressCtrl.h"
#include "server/windows/tests/QtTestApp.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// XStringA may give a null c_str; mapping it to "" lets EXPECT_EQ compare it against std::string
// without building a string from null.
std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

// Only the TCP connect is tried, so this tells which port has a listener and nothing about the
// replies.
bool Answers(int port) {
    HttpTestClient client;
    return client.Connect(port);
}

class SettingsDialogTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    // Picked once per test before SetUp, then written into the settings and used as the server's
    // listen port, so both always agree.
    int port = FreeTcpPort();
    // Collects the message boxes the dialog raises, read through boxes.boxes; tests that loop over
    // cases clear it first.
    qt_test::MessageBoxRecorder boxes;

    // The same server object the dialog restarts, so checks on it see what OnBnClickedOk applied.
    CPelorinDualServer& Server() { return XSingleton<CPelorinSDKService>::GetInstance()->GetServer(); }

    // Replaces the whole file every time: fixed port, window shown, duplicate check, device log
    // and certificate off, then the extra lines. It reloads the config so a dialog made afterwards
    // reads these values.
    void UseSettings(const std::string& extra) {
        folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=" + std::to_string(port) +
                                           "\nShowWindow=1\nCheckDupReq=0\nDeviceLog=0\nUseCertificate=0\n" + extra);
        ASSERT_TRUE(GetSDKConfig().Load());
    }
    void SetUp() override {
        // The last StartServer argument matches ThruPassPort here, so the running server and the
        // stored settings start out consistent.
        UseSettings("ThruPassMode=0\nThruPassIP=0.0.0.0\nThruPassPort=18080\n");
        ASSERT_TRUE(Server().StartServer(port, false, false, "", 18080));
    }
    void TearDown() override { Server().StopServer(); }

    // qobject_cast gives null when the item is not a QCheckBox.
    static QCheckBox* Check(CPelorinSDKSettingDlg& dlg, int id) { return qobject_cast<QCheckBox*>(dlg.GetDlgItem(id)); }
    // Kept in the order raised, so a test can demand exactly one message and its exact text.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& box : boxes.boxes) out.push_back(box.text);
        return out;
    }
    // The result the dialog ended with; IDC_DIALOG_CANCEL when it is still open.
    static int Ended(CPelorinSDKSettingDlg& dlg) {
        if (dlg.IsModalRunning()) return 0;
        // DoModal returns at once with the result of an EndDialog made before it.
        bool ended = false;
        // When DoModal does not return at once, this queued call ends the modal loop with
        // IDC_DIALOG_CANCEL on the first event-loop turn. A dialog that was never ended therefore
        // cannot block the test.
        QTimer::singleShot(0, &dlg, [&] {
            if (!ended) dlg.EndDialog(IDC_DIALOG_CANCEL);
        });
        const int result = dlg.DoModal();
        ended = true;
        return result;
    }
};

TEST_F(SettingsDialogTest, OpensWithTheStoredValues) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"10.1.2.3", "10.1.2.3"}, {"10.1.2", ""}, {"", ""}};
    for (const auto& c : cases) {
        // Settings are rewritten before each dialog is made, since InitDialog reads the loaded
        // config.
        UseSettings(std::string("ThruPassMode=1\nThruPassPort=9000\nThruPassIP=") + c.stored + "\n");
        CPelorinSDKSettingDlg dlg;
        dlg.InitDialog();
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Pelorin SDK Settings");
        EXPECT_EQ(S(dlg.GetItemText(IDC_SET_LISTEN_PORT)), std::to_string(port));
        EXPECT_EQ(S(dlg.GetItemText(IDC_SET_THRUPASS_PORT)), "9000");
        EXPECT_EQ(S(dlg.GetIpControl()->GetAddressText()), c.shown) << c.stored;
        EXPECT_TRUE(Check(dlg, IDC_SET_THRUPASS)->isChecked());
        EXPECT_TRUE(Check(dlg, IDC_SET_SHOW_WINDOW)->isChecked());
        EXPECT_FALSE(Check(dlg, IDC_SET_CERTIFICATE)->isChecked());
    }
}

// The new port is free and the device log is switched on. OK must then raise no message, end the
// dialog with IDC_DIALOG_OK and store both settings. Only the new port may answer, and TLS stays
// off because UseCertificate=0.
TEST_F(SettingsDialogTest, MovesTheServerToAFreePortAndStoresTheOptions) {
    HttpTestClient old;
    ASSERT_TRUE(old.Connect(port));
    CPelorinSDKSettingDlg dlg;
    dlg.InitDialog();
    const int newPort = FreeTcpPort();
    dlg.SetItemNumber(IDC_SET_LISTEN_PORT, newPort);
    Check(dlg, IDC_SET_LOG)->setChecked(true);
    dlg.OnBnClickedOk();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Ended(dlg), IDC_DIALOG_OK);
    EXPECT_EQ(GetSDKConfig().GetListenPort(), newPort);
    EXPECT_TRUE(GetSDKConfig().GetDeviceLog());
    EXPECT_TRUE(Answers(newPort));
    EXPECT_FALSE(Answers(port));
    // The old session was closed with its listener.
    bool closed = false;
    // Bounded at 5000 ms, so a session left open fails the test instead of hanging it.
    old.ReadUntilClose(5000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Server().TlsMode.load(), 0);
}

// Every case has exactly one bad field. The case must raise exactly its message and leave the
// dialog open, which Ended reports as IDC_DIALOG_CANCEL. tamrik.ini must stay byte for byte the
// same, and the server must keep answering on its old port.
TEST_F(SettingsDialogTest, RefusedFieldsApplyNothing) {
    FakePrinter taken;  // listens, so its port is in use
    const struct {
        int listenPort;
        const char* thruPassPort;
        const char* message;
    } cases[] = {
        {taken.Port(), "18080", "Change the listening port number with another one."},
        {-1, "18080", "Invalid port value"},
        {70000, "18080", "Invalid port value"},
        {0, "18080", "Invalid port value"},
        // A bad pass-through port is refused before a valid new listen port is applied.
        {FreeTcpPort(), "0", "Invalid passthrought port value"},
        {FreeTcpPort(), "65536", "Invalid passthrought port value"},
        {FreeTcpPort(), "12a", "Invalid passthrought port value"},
    };
    // Snapshot taken once; the unchecked ShowWindow in every case would change the file if
    // anything were written.
    const std::string before = folder.ReadFile("tamrik.ini");
    for (const auto& c : cases) {
        boxes.boxes.clear();
        CPelorinSDKSettingDlg dlg;
        dlg.InitDialog();
        // -1 marks the non-numeric listen text case ("80x") rather than a number.
        if (c.listenPort == -1)
            dlg.SetItemText(IDC_SET_LISTEN_PORT, "80x");
        else
            dlg.SetItemNumber(IDC_SET_LISTEN_PORT, c.listenPort);
        dlg.SetItemText(IDC_SET_THRUPASS_PORT, c.thruPassPort);
        Check(dlg, IDC_SET_SHOW_WINDOW)->setChecked(false);
        dlg.OnBnClickedOk();
        EXPECT_EQ(Texts(), std::vector<std::string>{c.message}) << c.listenPort << " " << c.thruPassPort;
        EXPECT_EQ(Ended(dlg), IDC_DIALOG_CANCEL);
        EXPECT_EQ(folder.ReadFile("tamrik.ini"), before);
        EXPECT_TRUE(Answers(port));
    }
}

// The blocked port passes the in-use check but fails when the server tries to open it. The message
// must name that port, the stored port must stay the old one, and the old listener must still
// answer.
TEST_F(SettingsDialogTest, APortThatCannotBeOpenedLeavesTheServerOnTheOldPort) {
    // Bound but not listening: not in use for the check, yet nobody else can bind it.
    const int blocked = FreeTcpPort();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(blocked));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    CPelorinSDKSettingDlg dlg;
    dlg.InitDialog();
    dlg.SetItemNumber(IDC_SET_LISTEN_PORT, blocked);
    dlg.OnBnClickedOk();
    // Closed only after OnBnClickedOk, because the bind has to hold while the restart is tried.
    close(fd);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Cannot start Web server : " + std::to_string(blocked)});
    EXPECT_EQ(Ended(dlg), IDC_DIALOG_CANCEL);
    EXPECT_EQ(GetSDKConfig().GetListenPort(), port);
    EXPECT_TRUE(Answers(port));
}

TEST_F(SettingsDialogTest, ForwardingChangesRestartTheServerOnce) {
    CPelorinSDKSettingDlg dlg;
    dlg.InitDialog();
    Check(dlg, IDC_SET_THRUPASS)->setChecked(true);
    dlg.GetIpControl()->SetAddress(127, 0, 0, 1);
    dlg.SetItemText(IDC_SET_THRUPASS_PORT, "9001");
    dlg.OnBnClickedOk();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(GetSDKConfig().GetThruPassMode());
    EXPECT_EQ(S(GetSDKConfig().GetThruPassIP()), "127.0.0.1");
    EXPECT_EQ(GetSDKConfig().GetThruPassPort(), 9001);
    EXPECT_TRUE(Server().GetThruPassMode());
    EXPECT_TRUE(Answers(port));
}

// The temporary folder holds no certificate files. The choice is stored anyway with one message
// shown, yet TLS mode stays 0, and a plain request is still answered over plain HTTP.
TEST_F(SettingsDialogTest, CertificateWithoutFilesStaysOnPlainHttp) {
    CPelorinSDKSettingDlg dlg;
    dlg.InitDialog();
    Check(dlg, IDC_SET_CERTIFICATE)->setChecked(true);
    dlg.OnBnClickedOk();
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"The certificate does not exist.\nPlease try reinstalling the Pelorin SDK."});
    EXPECT_TRUE(GetSDKConfig().GetUseCertificate());
    EXPECT_EQ(Server().TlsMode.load(), 0);
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send("GET /PelorinSDK/ HTTP/1.1\r\nHost: x\r\n\r\n");
    // rfind with position 0 only matches at the start, so this is a prefix test on the status
    // line.
    EXPECT_EQ(client.ReadUntilClose(5000).rfind("HTTP/1.1", 0), 0u);
}

TEST_F(SettingsDialogTest, Screenshot) {
    CPelorinSDKSettingDlg dlg;
    dlg.InitDialog();
    dlg.show();
    // Only checks that the grab could be saved to the working directory; the picture's content is
    // not compared.
    EXPECT_TRUE(dlg.grab().save(QDir::currentPath() + "/settings_dialog.png"));
}

}  // namespace
