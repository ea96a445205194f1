// The label emulator's commands: the text of each command, the image headers byte
// for byte, and the refusals (no cutter command below 0, unknown RFID data types,
// header values that two bytes cannot carry).

#include "printing/languages/CLabelEmul.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/Trace.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Builds the string from GetLength bytes, not up to the first zero byte, so the image headers are
// compared with their embedded 00 bytes.
std::string Bytes(const CLabelEmul& e) { return std::string(reinterpret_cast<const char*>(e.GetData()), e.GetLength()); }

// Each row gets a fresh emulator, so the expected text is the whole buffer. The returned count
// must equal the bytes appended, so a refused command returns 0 and writes nothing, as the cutter
// -1 and RFID type 5 rows show.
TEST(CLabelEmul, TextCommands) {
    struct Case {
        const char* what;
        std::function<int(CLabelEmul&)> add;
        std::string want;
    };
    // Worked rows: type 2 and the letter 'H' both write H with a length of half the hex text,
    // rounded down (8 characters give 4, 7 give 3). Type 3 writes U the same way ("0011" gives 2).
    // Types 1 and 69 keep the length passed in. Length types 0 and 7 both write G, 1 writes C and
    // 2 writes B.
    const Case cases[] = {
        {"margin", [](CLabelEmul& e) { return e.AddSM_SetMargin(10, -3); }, "SM10,-3\r\n"},
        {"length", [](CLabelEmul& e) { return e.AddSL_SetLength(400, 'B'); }, "SL400,24,B,0\r\n"},
        {"length type 0", [](CLabelEmul& e) { return e.AddSL_SetLengthByType(400, 0); }, "SL400,24,G,0\r\n"},
        {"length type 1", [](CLabelEmul& e) { return e.AddSL_SetLengthByType(400, 1); }, "SL400,24,C,0\r\n"},
        {"length type 2", [](CLabelEmul& e) { return e.AddSL_SetLengthByType(400, 2); }, "SL400,24,B,0\r\n"},
        {"length type 7", [](CLabelEmul& e) { return e.AddSL_SetLengthByType(400, 7); }, "SL400,24,G,0\r\n"},
        {"width", [](CLabelEmul& e) { return e.AddSW_SetWidth(832); }, "SW832\r\n"},
        {"speed", [](CLabelEmul& e) { return e.AddSS_SetSpeed(4); }, "SS4\r\n"},
        {"density", [](CLabelEmul& e) { return e.AddSD_SetDensity(12); }, "SD12\r\n"},
        {"orientation", [](CLabelEmul& e) { return e.AddSO_SetOrientation('T'); }, "SOT\r\n"},
        {"tear-off", [](CLabelEmul& e) { return e.AddTA_SetTearoffPosition(-8); }, "TA-8\r\n"},
        {"cutter 0", [](CLabelEmul& e) { return e.AddCUT_SetAutoCutter(0); }, "CUTy\r\n"},
        {"cutter 3", [](CLabelEmul& e) { return e.AddCUT_SetAutoCutter(3); }, "CUTy,3\r\n"},
        {"cutter -1", [](CLabelEmul& e) { return e.AddCUT_SetAutoCutter(-1); }, ""},
        {"rfid setup", [](CLabelEmul& e) { return e.AddRFS_SetupRFID(1, 2, 3, 4); }, ">RFS,1,2,3,4\r\n"},
        {"rfid calibrate", [](CLabelEmul& e) { return e.AddRFCP_CalibrateRFID(); }, ">RFCP\r\n"},
        {"rfid position", [](CLabelEmul& e) { return e.AddRFTP_SetRFIDPosition(7); }, ">RFTP,7\r\n"},
        {"epc layout", [](CLabelEmul& e) { return e.AddRFES_SetEPCDataStructure(96, "8,3,3,20"); },
         ">RFES96,'8,3,3,20'\r\n"},
        {"write hex", [](CLabelEmul& e) { return e.AddRFW_WriteRFID(2, 0, 99, "3034ABCD"); },
         ">RFW,H,0,4,'3034ABCD'\r\n"},
        {"write hex odd", [](CLabelEmul& e) { return e.AddRFW_WriteRFID('H', 1, 99, "3034ABC"); },
         ">RFW,H,1,3,'3034ABC'\r\n"},
        {"write user", [](CLabelEmul& e) { return e.AddRFW_WriteRFID(3, 2, 0, "0011"); }, ">RFW,U,2,2,'0011'\r\n"},
        {"write ascii", [](CLabelEmul& e) { return e.AddRFW_WriteRFID(1, 0, 5, "AB"); }, ">RFW,A,0,5,'AB'\r\n"},
        {"write epc letter", [](CLabelEmul& e) { return e.AddRFW_WriteRFID(69, 0, 99, "12"); },
         ">RFW,E,0,99,'12'\r\n"},
        {"write type 5", [](CLabelEmul& e) { return e.AddRFW_WriteRFID(5, 0, 1, "12"); }, ""},
        {"password", [](CLabelEmul& e) { return e.AddRFZ_SetRFIDPassword("1", "2", "3", "4"); },
         ">RFZ,'1,2,3,4'\r\n"},
        {"lock", [](CLabelEmul& e) { return e.AddRFLK_LockRFID(); }, ">RFLK\r\n"},
    };
    for (const Case& c : cases) {
        CLabelEmul e;
        // The loop runs inside one test, so the row name is streamed to tell which row failed.
        EXPECT_EQ(c.add(e), int(c.want.size())) << c.what;
        EXPECT_EQ(Bytes(e), c.want) << c.what;
    }
}

// Commands on one emulator land back to back with nothing between them, and the refused cutter
// call in the middle adds no bytes.
TEST(CLabelEmul, CommandsFollowEachOther) {
    CLabelEmul e;
    e.AddSW_SetWidth(1);
    e.AddCUT_SetAutoCutter(-1);
    e.AddRFLK_LockRFID();
    EXPECT_EQ(Bytes(e), "SW1\r\n>RFLK\r\n");
}

// The trace is opened inside a temporary program folder so the clamp messages can be read back
// afterwards. The log is read only after TraceClose.
TEST(CLabelEmul, ImageHeaders) {
    TempProgramFolder folder;
    TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
    struct Case {
        const char* what;
        bool rle;
        int x, y, width, height;
        std::string want;
    };
    // After the letters, x, y, width and height take two bytes each, low byte first: in the first
    // row y 10 becomes 0A 00, height 300 becomes 2C 01, and x -5 is sent as 0. The run-length
    // header has one 00 more after LCR. A value above 65535 refuses the whole header, so the call
    // returns 0 with nothing written.
    const Case cases[] = {
        {"raw, x below 0", false, -5, 10, 100, 300, std::string("LD\x00\x00\x0A\x00\x64\x00\x2C\x01", 10)},
        {"rle, ones", true, 0, 0, 1, 1, std::string("LCR\x00\x00\x00\x00\x00\x01\x00\x01\x00", 12)},
        {"rle, y below 0", true, 300, -1, 72, 65535, std::string("LCR\x00\x2C\x01\x00\x00\x48\x00\xFF\xFF", 12)},
        {"raw, height above 65535", false, 0, 0, 1, 65536, ""},
        {"rle, x above 65535", true, 70000, 0, 1, 1, ""},
    };
    for (const Case& c : cases) {
        CLabelEmul e;
        // Both builders take the same four values, so one row list serves both, and only the
        // header letters differ.
        const int n = c.rle ? e.AddLCRLE_PrintImage(c.x, c.y, c.width, c.height)
                            : e.AddLD_PrintImage(c.x, c.y, c.width, c.height);
        EXPECT_EQ(n, int(c.want.size())) << c.what;
        EXPECT_EQ(Bytes(e), c.want) << c.what;
    }
    TraceClose(TRACE_MAIN_MODULE);
    const std::string log = folder.ReadLogs();
    // The log must name the raw builder, and must record each negative coordinate turned into 0,
    // for the raw x row and the run-length y row alike.
    EXPECT_NE(log.find("CLabelEmul::AddLD_PrintImage"), std::string::npos) << log;
    EXPECT_NE(log.find("change x -5 -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("change y -1 -> 0"), std::string::npos) << log;
}

}  // namespace
