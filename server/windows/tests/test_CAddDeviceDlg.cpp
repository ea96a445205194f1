/*
 * Tests the add/edit printer dialog without a display. Each test gets a temporary program folder
 * with its own settings file and records message boxes instead of showing them. The tests call the
 * dialog's click handlers directly and check the proposed names and which fields each interface
 * shows. They also check what a save writes to the settings file and to the running device
 * manager, that refusals leave both unchanged, and that network and USB name queries work against
 * fake printers. A derived fixture starts the service's HTTP server to show that saved or renamed
 * printers take jobs at once.
 */
#include "server/windows/CAddDeviceDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QTableWidget>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <regex>
#include <thread>

#include "devices/catalogue/CKQTDeviceList.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CIPAddressCtrl.h"
#include "server/windows/CPelorinSDKDlg.h"
#include "server/windows/tests/QtTestApp.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/UsbTestPrinter.h"

namespace {

// A null c_str becomes an empty string, so the comparisons never read through a null pointer.
std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

// For example, Section("P", 2, "M", 32, "COM1") gives
// "[P]\nPrinterType=2\nPhysical=M\nPortType=32\nPortName=COM1\n".
std::string Section(const std::string& name, int type, const std::string& model, int portType,
                    const std::string& port) {
    return "[" + name + "]\nPrinterType=" + std::to_string(type) + "\nPhysical=" + model +
           "\nPortType=" + std::to_string(portType) + "\nPortName=" + port + "\n";
}

class AddDeviceDialogTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    // Answers every box with IDOK, so no handler blocks waiting for a user.
    qt_test::MessageBoxRecorder boxes;

    static CDeviceManager& Devices() { return XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager(); }

    // Rewrites the whole file, replacing any earlier printer list. A failed reload stops the test
    // through ASSERT.
    void UseSettings(const std::string& printers) {
        folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=18080\n" + printers);
        ASSERT_TRUE(GetSDKConfig().Load());
    }
    void SetUp() override {
        // Creates the model catalogue before any dialog looks up model names.
        XSingleton<CKQTDeviceList>::GetInstance();
        UseSettings("");
    }
    void TearDown() override {
        // Each name is removed until RemoveDevice reports false; the list covers every name the
        // tests can leave running.
        for (const char* name : {"Printer1", "Printer2", "Printer3", "Printer9", "Net"})
            while (Devices().RemoveDevice(name)) {
            }
        // Resets the static search hook set by TestPrintAndSearch, so later tests use the default
        // search.
        CAddDeviceDlg::SetNetworkSearch(nullptr);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& box : boxes.boxes) out.push_back(box.text);
        return out;
    }
    // isHidden reads the widget's own hidden flag, so this works for a dialog that is never shown.
    static bool Shown(CAddDeviceDlg& dlg, int id) { return !dlg.GetDlgItem(id)->isHidden(); }
    // Selects the network interface and fills in the loopback address and the given TCP port.
    static void UseNetwork(CAddDeviceDlg& dlg, int port) {
        dlg.OnBnClickedNetwork();
        dlg.GetIpControl()->SetAddress(127, 0, 0, 1);
        dlg.SetItemNumber(IDC_ADD_TCP_PORT, port);
    }
};

TEST_F(AddDeviceDialogTest, AddModeProposesTheFirstFreeName) {
    const struct {
        std::string printers;
        const char* proposed;
    } cases[] = {
        {"", "Printer1"},
        {Section("Printer1", 2, "VKM-G581", 32, "COM1") + Section("Printer2", 2, "VKM-G581", 32, "COM2"), "Printer3"},
        {Section("Printer2", 2, "VKM-G581", 32, "COM2"), "Printer1"},
        {Section("printer1", 2, "VKM-G581", 32, "COM2"), "Printer1"},  // names compare case-sensitively
    };
    // The proposal is the lowest free PrinterN. With Printer1 and Printer2 taken it is Printer3;
    // with only Printer2 taken it fills the gap with Printer1.
    for (const auto& c : cases) {
        UseSettings(c.printers);
        CAddDeviceDlg dlg;
        dlg.InitDialog();
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Add Printer");
        EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_LOGICAL_NAME)), c.proposed);
        // No USB printer: serial without a message, every combo at its first entry.
        EXPECT_EQ(dlg.GetPortType(), 32);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_BAUD)), "9600");
        EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_DATABITS)), "5");
        EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_FLOW)), "DTR/DSR");
    }
}

TEST_F(AddDeviceDialogTest, PushButtonsKeepTheLayoutSizes) {
    // Sizes in dialog units; "Test Print" (41 x 17) gives the scale, so a
    // button drawn shorter or narrower than the others shows up here.
    const struct {
        int id;
        const char* text;
        int w, h;
    } buttons[] = {
        {IDC_ADD_GET_INFO, "Get Information", 66, 17},
        {IDC_ADD_SEARCH, "Search", 36, 16},
        {IDC_DIALOG_OK, "Save", 41, 17},
        {IDC_DIALOG_CANCEL, "Close", 41, 17},
    };
    CAddDeviceDlg dlg;
    dlg.InitDialog();
    // Measured in pixels at run time. For example, if Test Print is 82 x 34 px, Search must be 72
    // x 32 px within one pixel.
    const QSize unit = dlg.GetDlgItem(IDC_ADD_TEST_PRINT)->geometry().size();
    for (const auto& b : buttons) {
        const QWidget* w = dlg.GetDlgItem(b.id);
        ASSERT_NE(w, nullptr) << b.text;
        EXPECT_EQ(S(dlg.GetItemText(b.id)), b.text);
        EXPECT_NEAR(w->width(), b.w * unit.width() / 41.0, 1.0) << b.text;
        EXPECT_NEAR(w->height(), b.h * unit.height() / 17.0, 1.0) << b.text;
    }
}

TEST_F(AddDeviceDialogTest, InterfacesShowTheirFields) {
    CAddDeviceDlg dlg;
    dlg.InitDialog();
    // The network interface shows the address, Search and TCP port fields, hides the port combo,
    // and relabels the baud label.
    dlg.OnBnClickedNetwork();
    EXPECT_TRUE(dlg.GetRadio(IDC_ADD_RADIO_NETWORK)->isChecked());
    EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_BAUD_LABEL)), "TCP port :");
    EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_TCP_PORT)), "9100");
    for (int id : {IDC_ADD_IP, IDC_ADD_IP_LABEL, IDC_ADD_SEARCH, IDC_ADD_TCP_PORT}) EXPECT_TRUE(Shown(dlg, id)) << id;
    for (int id : {IDC_ADD_PORT, IDC_ADD_PORT_LABEL}) EXPECT_FALSE(Shown(dlg, id)) << id;

    // Bluetooth keeps the port combo and the baud rate but disables parity; switching back to
    // serial enables parity again.
    dlg.OnBnClickedBluetooth();
    EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_BAUD_LABEL)), "BaudRate :");
    EXPECT_TRUE(Shown(dlg, IDC_ADD_PORT));
    EXPECT_FALSE(Shown(dlg, IDC_ADD_IP));
    EXPECT_TRUE(dlg.GetCombo(IDC_ADD_BAUD)->isEnabled());
    EXPECT_FALSE(dlg.GetCombo(IDC_ADD_PARITY)->isEnabled());
    dlg.OnBnClickedSerial();
    EXPECT_TRUE(dlg.GetCombo(IDC_ADD_PARITY)->isEnabled());

    // USB with no printer present, after start: a message and back to serial.
    dlg.OnBnClickedUsb();
    EXPECT_EQ(Texts(), std::vector<std::string>{"No printers connected"});
    EXPECT_EQ(dlg.GetPortType(), 32);
    EXPECT_TRUE(dlg.GetRadio(IDC_ADD_RADIO_SERIAL)->isChecked());
}

// A free USB printer is picked by default with its model name. Once the settings file assigns it
// to Printer1, a new dialog leaves it out and falls back to serial. Editing Printer1 lists it and
// selects it again.
TEST_F(AddDeviceDialogTest, UsbPrintersInUseAreListedInEditModeOnly) {
    UsbTestPrinter usb(folder.Path("root"), "1e10");
    const std::string model = S(XSingleton<CKQTDeviceList>::GetInstance()->GetModelNameByPid("1e10"));
    ASSERT_FALSE(model.empty());
    {
        CAddDeviceDlg dlg;  // free: listed, and its model becomes the device name
        dlg.InitDialog();
        EXPECT_EQ(dlg.GetPortType(), 16);
        ASSERT_EQ(dlg.GetCombo(IDC_ADD_PORT)->count(), 1);
        EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_DEVICE_NAME)), model);
        EXPECT_EQ(S(dlg.MakePortName()), usb.Path());
    }
    UseSettings(Section("Printer1", 2, model, 16, usb.Path()));
    {
        CAddDeviceDlg dlg;
        dlg.InitDialog();
        EXPECT_EQ(dlg.GetPortType(), 32);
        EXPECT_EQ(dlg.GetCombo(IDC_ADD_PORT)->findText(QString::fromStdString(model)), -1);
    }
    {
        CAddDeviceDlg dlg;
        dlg.SetEditMode("Printer1");
        dlg.InitDialog();
        EXPECT_EQ(dlg.GetPortType(), 16);
        EXPECT_EQ(S(dlg.GetComboText(dlg.GetCombo(IDC_ADD_PORT))), model);
        // The description joins name, printer type, model, port type and port name with '|'.
        EXPECT_EQ(S(dlg.MakeDeviceDescription()), "Printer1|4|" + model + "|16|" + usb.Path());
    }
}

TEST_F(AddDeviceDialogTest, NetworkPortsAreStoredAndShownBack) {
    const struct {
        int port;
        const char* stored;
    } cases[] = {{9100, "127.0.0.1"}, {9200, "127.0.0.1:9200"}};
    for (const auto& c : cases) {
        UseSettings("");
        {
            CAddDeviceDlg dlg;
            dlg.InitDialog();
            UseNetwork(dlg, c.port);
            dlg.SetItemText(IDC_ADD_DEVICE_NAME, "VKM-G581");
            dlg.OnBnClickedSave();
        }
        // Reloaded from disk, so the check reads what the save actually wrote.
        ASSERT_TRUE(GetSDKConfig().Load());
        EXPECT_EQ(S(GetSDKConfig().GetDevice("Printer1")), std::string("Printer1|2|VKM-G581|2|") + c.stored);
        EXPECT_TRUE(Devices().ExistsDevice("Printer1"));
        CAddDeviceDlg edit;
        edit.SetEditMode("Printer1");
        edit.InitDialog();
        EXPECT_EQ(edit.GetPortType(), 2);
        // Editing reads both stored forms back into a separate address and TCP port.
        EXPECT_EQ(S(edit.GetItemText(IDC_ADD_TCP_PORT)), std::to_string(c.port));
        EXPECT_EQ(S(edit.GetIpControl()->GetAddressText()), "127.0.0.1");
        // Removes the running printer, so the next case again proposes Printer1 and adds it
        // afresh.
        Devices().RemoveDevice("Printer1");
    }
}

TEST_F(AddDeviceDialogTest, RefusedFieldsWriteNothing) {
    const struct {
        const char* name;
        int port;
        bool blankAddress;
        const char* message;
    } cases[] = {
        {"", 9100, false, "Enter a Logical name."},
        {"   ", 9100, false, "Enter a Logical name."},
        {"a[b", 9100, false, nullptr},
        {"a=b", 9100, false, nullptr},
        {"a|b", 9100, false, nullptr},
        {"Tamrik", 9100, false, nullptr},
        {"Net", 0, false, "Invalid port value"},
        {"Net", 65536, false, "Invalid port value"},
        {"Net", 9100, true, "Enter the printer's IP address."},
    };
    const std::string before = folder.ReadFile("tamrik.ini");
    for (const auto& c : cases) {
        boxes.boxes.clear();
        CAddDeviceDlg dlg;
        dlg.InitDialog();
        UseNetwork(dlg, c.port);
        // Empties the address that UseNetwork filled in.
        if (c.blankAddress) dlg.GetIpControl()->ClearAddress();
        dlg.SetItemText(IDC_ADD_LOGICAL_NAME, c.name);
        dlg.SetItemText(IDC_ADD_DEVICE_NAME, "VKM-G581");
        dlg.OnBnClickedSave();
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
        if (c.message) EXPECT_EQ(boxes.boxes[0].text, c.message) << c.name;
        // The file is compared byte for byte, and no printer may be running.
        EXPECT_EQ(folder.ReadFile("tamrik.ini"), before) << c.name;
        EXPECT_EQ(Devices().GetDeviceCount(), 0) << c.name;
    }
}

TEST_F(AddDeviceDialogTest, EditKeepsOrRenamesThePrinter) {
    UseSettings(Section("Printer1", 2, "VKM-G581", 2, "127.0.0.1:9200"));
    ASSERT_TRUE(Devices().AddDevice(GetSDKConfig().GetDevice("Printer1")));
    // Each edit saves and then reloads the settings, so the checks see the file's new contents.
    auto edit = [](const char* name, const char* model, int port) {
        CAddDeviceDlg dlg;
        dlg.SetEditMode("Printer1");
        dlg.InitDialog();
        dlg.SetItemText(IDC_ADD_LOGICAL_NAME, name);
        dlg.SetItemText(IDC_ADD_DEVICE_NAME, model);
        dlg.SetItemNumber(IDC_ADD_TCP_PORT, port);
        dlg.OnBnClickedSave();
        GetSDKConfig().Load();
    };
    edit("Printer1", "VKM-G581", 9300);  // same name: updated in place
    EXPECT_EQ(S(GetSDKConfig().GetDevice("Printer1")), "Printer1|2|VKM-G581|2|127.0.0.1:9300");

    // A rename whose new section the settings file refuses (a line break in the model).
    edit("Printer9", "VKM-G581\nX", 9300);
    // The failed rename leaves one section, still Printer1 with its earlier port, and the running
    // printer keeps its name.
    EXPECT_EQ(GetSDKConfig().GetDeviceNames().GetCount(), 1);
    EXPECT_EQ(S(GetSDKConfig().GetDevice("Printer1")), "Printer1|2|VKM-G581|2|127.0.0.1:9300");
    EXPECT_TRUE(Devices().ExistsDevice("Printer1"));
    EXPECT_FALSE(Devices().ExistsDevice("Printer9"));

    // A valid rename replaces the old section and renames the running printer as well.
    edit("Printer9", "VKM-G581", 9300);
    const XStringAList names = GetSDKConfig().GetDeviceNames();
    ASSERT_EQ(names.GetCount(), 1);
    EXPECT_EQ(S(names.GetAt(0)), "Printer9");
    EXPECT_FALSE(Devices().ExistsDevice("Printer1"));
    EXPECT_TRUE(Devices().ExistsDevice("Printer9"));
}

TEST_F(AddDeviceDialogTest, RenameOntoAnotherPrintersNameIsRefused) {
    // Printer2 runs and is in the file; Printer3 is only in the file.
    UseSettings(Section("Printer1", 2, "VKM-G581", 2, "127.0.0.1:9200") +
                Section("Printer2", 2, "VKM-G581", 2, "127.0.0.1:9400") +
                Section("Printer3", 2, "VKM-G581", 2, "127.0.0.1:9500"));
    ASSERT_TRUE(Devices().AddDevice(GetSDKConfig().GetDevice("Printer1")));
    ASSERT_TRUE(Devices().AddDevice(GetSDKConfig().GetDevice("Printer2")));
    const std::string before = folder.ReadFile("tamrik.ini");
    const struct {
        const char* name;
        const char* model;  // with a line break the settings file would refuse the new section too
    } cases[] = {
        {"Printer2", "VKM-G581\nX"},
        {"Printer2", "VKM-G581"},
        {"Printer3", "VKM-G581"},
    };
    // The same single message appears whether the target runs (Printer2) or is only in the file
    // (Printer3), and even when the model would be refused as well. The file and both running
    // printers' ports stay unchanged.
    for (const auto& c : cases) {
        boxes.boxes.clear();
        CAddDeviceDlg dlg;
        dlg.SetEditMode("Printer1");
        dlg.InitDialog();
        dlg.SetItemText(IDC_ADD_LOGICAL_NAME, c.name);
        dlg.SetItemText(IDC_ADD_DEVICE_NAME, c.model);
        dlg.SetItemNumber(IDC_ADD_TCP_PORT, 9300);
        dlg.OnBnClickedSave();
        EXPECT_EQ(Texts(), std::vector<std::string>{"Another printer already has this logical name."}) << c.name;
        EXPECT_EQ(folder.ReadFile("tamrik.ini"), before) << c.name;
        EXPECT_EQ(Devices().GetDeviceCount(), 2) << c.name;
        const std::pair<const char*, const char*> kept[] = {{"Printer1", "127.0.0.1:9200"},
                                                            {"Printer2", "127.0.0.1:9400"}};
        for (const auto& [name, port] : kept) {
            const auto device = Devices().FindDevice(name);
            ASSERT_TRUE(device) << c.name << " " << name;
            EXPECT_EQ(S(device->GetPortName()), port) << c.name << " " << name;
        }
    }
}

// No click on Get Information here: GetDeviceName yields the model, the name field shows it, and
// the dialog is left neither busy nor disabled.
TEST_F(AddDeviceDialogTest, GetInformationAsksThePrinter) {
    FakePrinter printer;
    AnswerAsReceiptPrinter(printer, "VKM-G581");
    {
        CAddDeviceDlg dlg;
        dlg.InitDialog();
        UseNetwork(dlg, printer.Port());
        EXPECT_EQ(S(dlg.GetDeviceName()), "VKM-G581");
        EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_DEVICE_NAME)), "VKM-G581");
        EXPECT_FALSE(dlg.IsBusy());
        EXPECT_TRUE(dlg.isEnabled());
        EXPECT_TRUE(boxes.boxes.empty());
    }
    {
        CAddDeviceDlg dlg;  // nothing listens
        dlg.InitDialog();
        // FreeTcpPort gives a port with no listener, so the explicit query fails with one box and
        // the name stays empty.
        UseNetwork(dlg, FreeTcpPort());
        dlg.OnBnClickedGetInformation();
        EXPECT_EQ(Texts(), std::vector<std::string>{"Cannot connect to printer."});
        EXPECT_TRUE(dlg.GetItemText(IDC_ADD_DEVICE_NAME).IsEmpty());
    }
}

TEST_F(AddDeviceDialogTest, GetInformationOverAUsbPseudoTerminal) {
    UsbTestPrinter usb(folder.Path("root"), "1e10");
    // The printer answers the name query with the model after a leading '_' and ending in a NUL
    // byte; the dialog reports the model without either.
    usb.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    CAddDeviceDlg dlg;
    dlg.InitDialog();
    ASSERT_EQ(dlg.GetPortType(), 16);
    EXPECT_EQ(S(dlg.GetDeviceName()), "VKM-G581");
}

TEST_F(AddDeviceDialogTest, TestPrintAndSearch) {
    FakePrinter printer;
    AnswerAsReceiptPrinter(printer, "VKM-G581");
    // The search hook returns one fixed address, so no real network scan runs.
    CAddDeviceDlg::SetNetworkSearch([] {
        XStringAList found;
        found.Add("127.0.0.1");
        return found;
    });
    CAddDeviceDlg dlg;
    dlg.InitDialog();
    UseNetwork(dlg, printer.Port());
    dlg.GetIpControl()->ClearAddress();
    // Search swaps the address field for the port combo listing what was found, with the fake
    // printer's port appended.
    dlg.OnBnClickedSearch();
    EXPECT_TRUE(Shown(dlg, IDC_ADD_PORT));
    EXPECT_FALSE(Shown(dlg, IDC_ADD_IP));
    EXPECT_EQ(S(dlg.MakePortName()), "127.0.0.1:" + std::to_string(printer.Port()));
    dlg.OnBnClickedTestPrint();  // asks the name first, then prints a sample
    EXPECT_TRUE(boxes.boxes.empty()) << Texts()[0];
    EXPECT_EQ(S(dlg.GetItemText(IDC_ADD_DEVICE_NAME)), "VKM-G581");
    // More bytes than the name query alone arrived, so a sample was sent after it.
    EXPECT_GT(printer.ReceivedCount(), ReceiptNameQuery().size());

    CAddDeviceDlg closed;
    closed.InitDialog();
    UseNetwork(closed, FreeTcpPort());
    closed.SetItemText(IDC_ADD_DEVICE_NAME, "VKM-G581");
    closed.OnBnClickedTestPrint();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Cannot connect to printer."});
}

// The running service with its HTTP server on a free port: a printer saved by the
// dialog must serve requests at once, as the service never reloads the settings file.
class AddDeviceDialogServedTest : public AddDeviceDialogTest {
protected:
    // Port for the service's HTTP server; it is separate from the fake printer's own port.
    int port = FreeTcpPort();
    FakePrinter printer;

    static CPelorinDualServer& Server() { return XSingleton<CPelorinSDKService>::GetInstance()->GetServer(); }
    void SetUp() override {
        AddDeviceDialogTest::SetUp();
        AnswerAsReceiptPrinter(printer, "VKM-G581");
        // 18080 matches the ListenPort that UseSettings writes into every settings file.
        ASSERT_TRUE(Server().StartServer(port, false, false, "", 18080));
    }
    void TearDown() override {
        Server().StopServer();
        AddDeviceDialogTest::TearDown();
    }

    std::string Post(const std::string& path, const std::string& body) const {
        // The Content-Length header carries the body's byte count.
        return HttpTestClient::Exchange(port,
                                        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body,
                                        30000);
    }
    static std::string Field(const std::string& reply, const std::string& key) {
        std::smatch m;
        // Returns the first string value for key, or "" when the key is absent or its value is not
        // a string. For example, {"Result":"ready"} gives "ready".
        return std::regex_search(reply, m, std::regex("\"" + key + "\":\"([^\"]*)\"")) ? m[1].str() : "";
    }
    static std::string Job(int id, const std::string& text) {
        return "{\"id\":" + std::to_string(id) + ",\"functions\":{\"func0\":{\"printText\":[\"" + text +
               "\\n\",0,0,false,false,false,0,0]},\"func1\":{\"cutPaper\":[1]}}}";
    }
    // What the printer gets for Job: the model-name query of the open, the text
    // attributes reset, the text, the cut and the printing-finished query.
    static std::string JobBytes(const std::string& text) {
        return ReceiptNameQuery() +
               std::string("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00", 18) + text +
               "\n" + std::string("\x1d\x56\x42\x00", 4) + ReceiptPrintingQuery();
    }

    // Sends the job for name through the server and polls its status until the job
    // has its final result, then checks the bytes the printer got.
    void PrintsUnder(const std::string& name, int id, const std::string& text) {
        printer.ClearReceived();
        const std::string accepted = Post("/PelorinSDK/" + name, Job(id, text));
        // rfind at position 0 returning 0 means the reply starts with a 200 status line.
        ASSERT_EQ(accepted.rfind("HTTP/1.1 200", 0), 0u) << name << ": " << accepted;
        ASSERT_EQ(Field(accepted, "Result"), "ready") << accepted;
        const std::string responseId = Field(accepted, "ResponseID");
        ASSERT_EQ(responseId.size(), 8u) << accepted;

        const std::string poll = "{\"RequestID\":" + std::to_string(id) + ",\"ResponseID\":\"" + responseId + "\"}";
        std::string result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 10 ms for up to 60 s and stops as soon as the job reports success.
        while (result != "success" && std::chrono::steady_clock::now() < deadline) {
            const std::string answer = Post("/PelorinSDK/" + name + "/checkStatus", poll);
            result = Field(answer, "Result");
            ASSERT_NE(result, "not found match device") << answer;  // the result was dropped unanswered
            if (result != "success") std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(result, "success") << name;
        const std::string want = JobBytes(text);
        // The printer may still be receiving after the status says success, so the check waits for
        // the printing-finished query before comparing.
        EXPECT_TRUE(printer.WaitForData(ReceiptPrintingQuery(), 10000));
        // SameExceptProbes compares the two byte streams while tolerating probes, so extra probe
        // bytes do not fail the check.
        EXPECT_TRUE(SameExceptProbes(printer.Received(), want))
            << name << "\nreceived: " << Hex(printer.Received()) << "\nwanted:   " << Hex(want);
    }
    // Neither a job nor a status poll finds a printer by that name.
    void IsUnknown(const std::string& name) const {
        // A job post and a status poll must both be refused with 404.
        for (const auto& [path, body] : {std::pair<std::string, std::string>{"", Job(99, "Lost")},
                                         {"/checkStatus", "{\"RequestID\":99,\"ResponseID\":\"AbCdEfGh\"}"}}) {
            const std::string reply = Post("/PelorinSDK/" + name + path, body);
            EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << name << path << ": " << reply;
        }
    }
};

TEST_F(AddDeviceDialogServedTest, SavedAndRenamedPrintersPrintWithoutARestart) {
    {
        // The logical name is left as proposed, so the save creates Printer1 with the fake
        // printer's address.
        CAddDeviceDlg dlg;
        dlg.InitDialog();
        UseNetwork(dlg, printer.Port());
        dlg.SetItemText(IDC_ADD_DEVICE_NAME, "VKM-G581");
        dlg.OnBnClickedSave();
        EXPECT_TRUE(boxes.boxes.empty()) << Texts()[0];
    }
    ASSERT_TRUE(GetSDKConfig().Load());
    ASSERT_EQ(S(GetSDKConfig().GetDevice("Printer1")), "Printer1|2|VKM-G581|2|" + printer.Address());
    PrintsUnder("Printer1", 1, "Added");
    IsUnknown("Printer9");

    {
        CAddDeviceDlg dlg;
        dlg.SetEditMode("Printer1");
        dlg.InitDialog();
        dlg.SetItemText(IDC_ADD_LOGICAL_NAME, "Printer9");
        dlg.OnBnClickedSave();
        EXPECT_TRUE(boxes.boxes.empty()) << Texts()[0];
    }
    ASSERT_TRUE(GetSDKConfig().Load());
    ASSERT_EQ(S(GetSDKConfig().GetDevice("Printer9")), "Printer9|2|VKM-G581|2|" + printer.Address());
    PrintsUnder("Printer9", 2, "Renamed");
    IsUnknown("Printer1");
}

TEST_F(AddDeviceDialogTest, MainWindowButtonsOpenTheDialogs) {
    UseSettings(Section("Printer1", 2, "VKM-G581", 2, "127.0.0.1"));
    CPelorinSDKDlg main;
    InstallDialogHooks(main);
    main.InitDialog();
    std::vector<std::string> titles;
    // A zero-delay timer fires inside the next modal loop, ends every running modal dialog except
    // the main one with Cancel, and records its title. It must be armed before each click, because
    // each click blocks until its dialog closes.
    auto closeNext = [&] {
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<CKQTDialog*>(w);
                if (dialog && dialog != &main && dialog->IsModalRunning()) {
                    titles.push_back(dialog->windowTitle().toStdString());
                    dialog->EndDialog(IDC_DIALOG_CANCEL);
                }
            }
        });
    };
    closeNext();
    main.OnBnClickedAddPrinter();
    // Selects the first row (Printer1), so Printer setting has a printer to open.
    main.GetPrinterList()->selectRow(0);
    closeNext();
    main.OnBnClickedPrinterSetting();
    closeNext();
    main.OnBnClickedServerSetting();
    EXPECT_EQ(titles, (std::vector<std::string>{"Add Printer", "Printer setting", "Pelorin SDK Settings"}));
}

// Saves grabs of the dialog, in its default and network layouts, as PNG files in the working
// directory.
TEST_F(AddDeviceDialogTest, Screenshot) {
    CAddDeviceDlg dlg;
    dlg.InitDialog();
    dlg.show();
    EXPECT_TRUE(dlg.grab().save(QDir::currentPath() + "/add_printer_dialog.png"));
    UseNetwork(dlg, 9100);
    EXPECT_TRUE(dlg.grab().save(QDir::currentPath() + "/add_printer_dialog_network.png"));
}

}  // namespace
