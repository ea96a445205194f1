// What the label and receipt controllers write to the trace log about the texts of a
// request: print text only at the debug level, and any request text (print text,
// function names, file and face names) cut short with its control bytes masked.
// Each call runs against a fresh log folder at level 1 (information and errors) and
// at level 2 (debug lines too).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/controller/CPOSPrinterController.h"
#include "printing/jobs/CPelorinData.h"
#include "tests/support/TempProgramFolder.h"

// fontconfig keeps its configuration caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// A line break, then 10 KiB of letters.
const std::string kText = "Top\r\nZebra" + std::string(10240, 'q');
// The start of the text as a log line may show it.
const std::string kMasked = "Top..Zebraqqqq";
// Far above a line with an excerpt in it, far below the text.
constexpr size_t kLineBound = 600;

enum class Api { LabelNew, LabelOld, ReceiptNew, ReceiptOld };

struct LogCase {
    const char* label;
    Api api;
    std::string name;               // "@" stands for the text
    std::vector<std::string> args;  // "@" stands for the text
    bool printText;                 // print data: kept out of information and error lines
    std::string shown;              // what the line shows: at level 2 for print text, else at level 1
};

std::string Expand(const std::string& s) { return s == "@" ? kText : s; }

std::unique_ptr<CPrintFunc> MakeCall(const LogCase& c)
{
    auto call = std::make_unique<CPrintFunc>();
    std::vector<XStringA> list;
    for (const std::string& a : c.args) {
        const std::string v = Expand(a);
        list.emplace_back(v.data(), int(v.size()));
    }
    const std::string name = Expand(c.name);
    call->SetFunctionArgs(XStringA(name.data(), int(name.size())), list);
    return call;
}

// The trace log of one call at the given level, from a folder of its own.
std::string LogOf(const LogCase& c, int level)
{
    TempProgramFolder folder;
    TraceRegistry::DeleteInstance();
    TraceOpen(level, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
    {
        auto call = MakeCall(c);
        XStringA readStatus;
        switch (c.api) {
        case Api::LabelNew: CLabelPrinterController().CallNewAPI(call.get(), "L1", 1, "r"); break;
        case Api::LabelOld: CLabelPrinterController().CallOldAPI(call.get(), "L1", 1, "r", readStatus); break;
        case Api::ReceiptNew: CPOSPrinterController().CallNewAPI(call.get(), "R1", 1, "r"); break;
        case Api::ReceiptOld: CPOSPrinterController().CallOldAPI(call.get(), "R1", 1, "r", readStatus); break;
        }
    }
    const std::string log = folder.ReadLogs();
    TraceRegistry::DeleteInstance();
    return log;
}

// Every line is bounded and holds no line break of the text.
void ExpectBoundedLines(const std::string& log, const char* label, int level)
{
    EXPECT_EQ(log.find("Top\r\nZebra"), std::string::npos) << label << " level " << level;
    EXPECT_EQ(log.find(std::string(1024, 'q')), std::string::npos) << label << " level " << level;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find("\r\n", start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        EXPECT_LE(line.size(), kLineBound) << label << " level " << level << ": " << line.substr(0, 200);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << label << " level " << level << ": " << line;
        start = end + 2;
    }
}

TEST(RequestTextLogs, PrintTextOnlyAtDebugAndEveryTextBoundedAndMasked)
{
    const std::vector<std::string> layoutArgs = [] {
        std::vector<std::string> a(21, ".");
        a[0] = "@";
        return a;
    }();
    const LogCase cases[] = {
        {"drawDeviceFont", Api::LabelNew, "drawDeviceFont", {"@", "10", "20", "a", "2", "2", "0", "0", "1", "1"}, true,
         "T10,20,a,2,2,0,0,N,B,L,'" + kMasked},
        {"drawVectorFont", Api::LabelNew, "drawVectorFont",
         {"@", "1", "2", "U", "30", "40", "5", "1", "0", "1", "0", "2", "1"}, true,
         "V1,2,U,30,40,5,B,N,I,0,C,1,'" + kMasked},
        {"PrintDeviceFont", Api::LabelOld, "PrintDeviceFont", {"10", "20", "3", "2", "2", "0", "1", "@"}, true,
         "T10,20,3,2,2,0,0,N,B,F,'" + kMasked},
        {"PrintVectorFont", Api::LabelOld, "PrintVectorFont",
         {"1", "2", "U", "30", "40", "5", "1", "0", "1", "0", "C", "1", "@"}, true,
         "V1,2,U,30,40,5,B,N,I,0,C,1,'" + kMasked},
        {"label new unknown name", Api::LabelNew, "@", {}, false, "invalid function name in " + kMasked},
        {"label old unknown name", Api::LabelOld, "@", {}, false, "invalid function name in " + kMasked},
        {"PrintBinaryFile", Api::LabelOld, "PrintBinaryFile", {"@"}, false, "cannot read the file " + kMasked},
        {"printINI", Api::LabelNew, "printINI", layoutArgs, false, "not a layout file name: " + kMasked},
        {"drawTrueTypeFont face", Api::LabelNew, "drawTrueTypeFont",
         {"Hi", "10", "20", "@", "24", "0", "0", "0", "0", "0"}, false, "font <" + kMasked},
        {"receipt new unknown name", Api::ReceiptNew, "@", {}, false, "invalid function name=" + kMasked},
        {"receipt old unknown name", Api::ReceiptOld, "@", {}, false, "invalid function name=" + kMasked},
    };
    for (const LogCase& c : cases) {
        const std::string info = LogOf(c, 1);
        const std::string debug = LogOf(c, 2);
        ExpectBoundedLines(info, c.label, 1);
        ExpectBoundedLines(debug, c.label, 2);
        if (c.printText) {
            EXPECT_EQ(info.find("Zebra"), std::string::npos) << c.label << ":\n" << info.substr(0, 2000);
            EXPECT_EQ(info.find("qqqq"), std::string::npos) << c.label;
            EXPECT_NE(debug.find(c.shown), std::string::npos) << c.label << ":\n" << debug.substr(0, 2000);
        } else {
            EXPECT_NE(info.find(c.shown), std::string::npos) << c.label << ":\n" << info.substr(0, 2000);
        }
    }
}

}  // namespace
