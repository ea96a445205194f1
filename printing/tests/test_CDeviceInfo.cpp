// Device descriptions: the parse rule and the display names of printer types.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "printing/jobs/CDeviceInfo.h"

namespace {

std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// Parse splits its text at '|' into five pieces in this order: logical name, printer type, model,
// port type and port name. It returns an owned object or null. ToString joins the pieces again to
// the same text, and the backslashes, '?', '#', '&' and braces of the port name come back
// unchanged.
TEST(CDeviceInfoParse, AcceptsFivePieces) {
    std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse("Printer1|1|VLP-200|16|\\\\?\\usb#vid_1234&pid_0001#S1#{g}"));
    ASSERT_TRUE(info);
    EXPECT_EQ(Str(info->GetLogicalName()), "Printer1");
    EXPECT_EQ(info->m_nPrinterType, 1);
    EXPECT_EQ(Str(info->GetModelName()), "VLP-200");
    EXPECT_EQ(info->m_nPortType, 16);
    EXPECT_EQ(Str(info->GetPortName()), "\\\\?\\usb#vid_1234&pid_0001#S1#{g}");
    EXPECT_EQ(Str(info->ToString()), "Printer1|1|VLP-200|16|\\\\?\\usb#vid_1234&pid_0001#S1#{g}");
}

TEST(CDeviceInfoParse, TypesAcceptedAndRefused) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Each row states only whether Parse returns an object. The name, model and port pieces must
    // be non-empty, the port type must be a non-negative number, and text that is not a number is
    // refused as a type.
    const Case cases[] = {
        {"P|0|M|2|127.0.0.1:9100", true},   // type 0 is refused only when printing
        {"P|-|M|2|X", true},                // a lone "-" reads as 0
        {"P|-5|M|2|X", true},
        {"P|abc|M|2|X", false},
        {"P||M|2|X", false},
        {"P|-1|M|2|X", false},
        {"P|2|M|-1|X", false},
        {"P|2|M|x|X", false},
        {"P|2|M|2|X|", false},              // trailing "|": six pieces
        {"P|2|M|2", false},
        {"|2|M|2|X", false},
        {"P|2||2|X", false},
        {"P|2|M|2|", false},
        {"P|2|M|2|a|b", false},             // a port name cannot hold "|"
        {"", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(c.text));
        // Streaming the row's text names the failing case, since the table has no other label.
        EXPECT_EQ(info != nullptr, c.ok) << c.text;
    }
}

TEST(CDeviceInfoTypeName, DisplayNames) {
    // Codes outside the named set give the same "Unknown Device" as code 0. That includes the gaps
    // 5 and 8 and the negative -1.
    const std::pair<int, const char*> names[] = {
        {0, "Unknown Device"}, {1, "Label Printer"}, {2, "POSPrinter"}, {3, "Mobile Receipt Printer"},
        {4, "Halvo"}, {5, "Unknown Device"}, {6, "Kiosk Printer"}, {7, "Mobile Label Printer"},
        {8, "Unknown Device"}, {-1, "Unknown Device"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(Str(CDeviceInfo::GetTypeName(type)), name) << type;
}

// A default-built object has both numeric fields at 0 and all three strings empty, the same as
// type 0 ("Unknown Device").
TEST(CDeviceInfo, NewOneIsEmpty) {
    CDeviceInfo info;
    EXPECT_EQ(info.m_nPrinterType, 0);
    EXPECT_EQ(info.m_nPortType, 0);
    EXPECT_TRUE(info.GetLogicalName().IsEmpty());
    EXPECT_TRUE(info.GetModelName().IsEmpty());
    EXPECT_TRUE(info.GetPortName().IsEmpty());
}

}  // namespace
