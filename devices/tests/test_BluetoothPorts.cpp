// Bluetooth serial ports over a fake tty tree, the COM port map and registry.ini.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/discovery/BluetoothPorts.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Copies the list into std::string values, so whole lists compare with EXPECT_EQ and print
// readably on failure.
std::vector<std::string> Names(const XStringAList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i).c_str());
    return out;
}

class BluetoothFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test of this fixture is skipped unless the effective user is root.
        if (geteuid() != 0) GTEST_SKIP() << "needs administrator rights";
        tree.AddTty("ttyS0", "4");
        tree.AddTty("ttyUSB0");
        tree.AddTty("rfcomm0", "", "00:11:22:AA:BB:CC");
        tree.AddTty("rfcomm1", "", "66:55:44:33:22:11");
        // Three rfcomm nodes each carry an address; the non-Bluetooth ttys have none.
        tree.AddTty("rfcomm2", "", "01:02:03:04:05:06");  // no COM name
        // COM4 and COM6 map to the rfcomm nodes in the reverse of their numbering, and COM7 maps
        // to the USB serial node, which must not be taken for a Bluetooth port.
        folder.WriteFile("ports.ini", "[Ports]\nCOM4=" + tree.Node("/dev/rfcomm1") + "\nCOM6=" + tree.Node("/dev/rfcomm0") +
                                          "\nCOM7=" + tree.Node("/dev/ttyUSB0") + "\n");
        // Names are keyed by the address in lowercase without separators; only the first two
        // rfcomm addresses have an entry.
        folder.WriteFile("registry.ini",
                         "[SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\001122aabbcc]\n"
                         "Name=hex:50,72,69,6e,74,65,72,00,ff,ff\n"
                         "[SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\665544332211]\n"
                         "Name=hex:4d,6f,62,69,6c,65\n");
    }
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
};

TEST_F(BluetoothFixture, OnlyRfcommPortsWithComNamesAreListed) {
    // The expected order follows the tty order (rfcomm0 before rfcomm1) rather than the COM
    // numbers or the order in ports.ini.
    EXPECT_EQ(Names(GetBluetoothPortList()), (std::vector<std::string>{"COM6", "COM4"}));
}

TEST_F(BluetoothFixture, AddressAndNameByPortIgnoringCase) {
    EXPECT_EQ(GetBluetoothAddress("COM6"), "001122aabbcc");
    EXPECT_EQ(GetBluetoothAddress("com6"), "001122aabbcc");
    EXPECT_EQ(GetBluetoothAddress("COM7"), "");  // a USB serial adapter
    EXPECT_EQ(GetBluetoothAddress("COM9"), "");
    EXPECT_EQ(GetBluetoothAddress(""), "");
    EXPECT_EQ(GetBluetoothDeviceName("COM6"), "Printer");  // up to the first zero byte
    EXPECT_EQ(GetBluetoothDeviceName("COM4"), "Mobile");   // to the end of the value
    EXPECT_EQ(GetBluetoothDeviceName("COM1"), "");
}

TEST_F(BluetoothFixture, NameByAddressInEitherForm) {
    EXPECT_EQ(GetBluetoothNameByAddress("00:11:22:AA:BB:CC"), "Printer");
    // The address is accepted with colons in upper case or as bare lowercase hex.
    EXPECT_EQ(GetBluetoothNameByAddress("001122aabbcc"), "Printer");
    EXPECT_EQ(GetBluetoothNameByAddress("0a0b0c0d0e0f"), "");
    EXPECT_EQ(GetBluetoothNameByAddress(""), "");
    EXPECT_EQ(GetBluetoothNameByAddress(":::"), "");
}

TEST_F(BluetoothFixture, StackTypeComparesThePortNameExactly) {
    XStringA message = "old";
    EXPECT_EQ(GetBluetoothStackType("COM6", message), 0);  // the kernel's stack is none of the listed ones
    EXPECT_TRUE(message.IsEmpty());
    message = "old";
    // The lowercase name also gives 0 but leaves the message untouched, while the exact name
    // clears it.
    EXPECT_EQ(GetBluetoothStackType("com6", message), 0);
    EXPECT_EQ(message, "old");  // no port of that exact name
}

TEST_F(BluetoothFixture, EnumeratorNamesByKind) {
    auto set = platform::EnumerateTtyDevices();
    std::vector<std::string> got;
    for (auto& d : set) got.push_back(GetDeviceEnumeratorName(set, d).c_str());
    // One enumerator name per tty in the tree's order: the fixed serial port, the USB adapter,
    // then the three rfcomm nodes.
    EXPECT_EQ(got, (std::vector<std::string>{"ACPI", "USB", "BTHENUM", "BTHENUM", "BTHENUM"}));
}

// Without administrator rights the list and the address are empty and the stack is -99.
TEST_F(BluetoothFixture, NoAdministratorRightsGiveEmptyAnswers) {
    // The child gives up its rights so that the parent keeps its own; the pipe carries one
    // character back: '1' for pass, '0' for fail, 'x' when the rights could not be dropped.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        char result = 'x';
        // The groups go first and the user id last, because after setuid the process could no
        // longer change its groups or its group id.
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            XStringA message;
            bool ok = GetBluetoothPortList().GetCount() == 0 && GetBluetoothAddress("COM6").IsEmpty() &&
                      GetBluetoothDeviceName("COM6").IsEmpty() && GetBluetoothStackType("COM6", message) == -99;
            result = ok ? '1' : '0';
        }
        (void)!write(fds[1], &result, 1);
        // _exit ends the child without running the test framework's exit handlers or the fixture's
        // destructors, so only the parent removes the temporary folder.
        _exit(0);
    }
    close(fds[1]);
    char result = 0;
    ASSERT_EQ(read(fds[0], &result, 1), 1);
    close(fds[0]);
    int status = 0;
    // The child is reaped before the verdict so it does not linger as a zombie.
    waitpid(child, &status, 0);
    // A child that could not drop its rights makes the test skip instead of fail.
    if (result == 'x') GTEST_SKIP() << "cannot drop rights here";
    EXPECT_EQ(result, '1');
}

}  // namespace
