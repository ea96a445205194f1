// The USB id filter: key building and matching with "0000" as a wildcard.

#include <gtest/gtest.h>

#include "devices/discovery/CFindUsbList.h"

namespace {

// Ids are lower-cased, a "vid_" or "pid_" prefix is accepted, and an empty id becomes "0000", so
// the first two calls give the same key and only three distinct keys remain, in the order first
// added.
TEST(CFindUsbList, KeysAreNormalisedAndKeptOnce) {
    CFindUsbList list;
    list.AddFindList("1D90", "");
    list.AddFindList("vid_1d90", "pid_0000");
    list.AddFindList("", "PID_00AB");
    list.AddFindList("0419", "3C00");
    XStringAList keys = list.GetKeys();
    ASSERT_EQ(keys.GetCount(), 3);
    EXPECT_EQ(keys.GetAt(0), "vid_1d90&pid_0000");
    EXPECT_EQ(keys.GetAt(1), "vid_0000&pid_00ab");
    EXPECT_EQ(keys.GetAt(2), "vid_0419&pid_3c00");
}

struct MatchCase {
    const char* vid;
    const char* pid;
    bool match;
};

// "0000" on either side is a wildcard; the other side still has to match, ignoring case. Empty ids
// and the three-digit "1d9" never match.
TEST(CFindUsbList, MatchesByVendorProductOrBoth) {
    CFindUsbList list;
    list.AddFindList("1d90", "0000");   // any product of one vendor
    list.AddFindList("0000", "beef");   // one product of any vendor
    list.AddFindList("0419", "3c00");   // one exact pair
    const MatchCase cases[] = {
        {"1d90", "0001", true}, {"1D90", "FFFF", true}, {"0419", "3c00", true}, {"0419", "3C00", true},
        {"0419", "3c02", false}, {"1234", "BEEF", true}, {"1234", "beee", false}, {"", "3c00", false},
        {"0419", "", false},    {"1d9", "0001", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.IsMatch(c.vid, c.pid), c.match) << c.vid << " " << c.pid;
}

TEST(CFindUsbList, AllZeroKeyMatchesEverythingButEmptyIds) {
    CFindUsbList list;
    EXPECT_FALSE(list.IsMatch("1234", "5678"));
    // Two empty ids make a key wildcarded on both sides; it matches any pair but still not an
    // empty vendor id.
    list.AddFindList("", "");
    EXPECT_TRUE(list.IsMatch("1234", "5678"));
    EXPECT_FALSE(list.IsMatch("", "5678"));
}

TEST(CFindUsbList, PathsMatchByTheirIds) {
    CFindUsbList list;
    list.AddFindList("1d90", "0000");
    // A path matches by the ids after "vid_" and "pid_", and both markers have to be present.
    EXPECT_TRUE(list.IsMatchPath("\\\\?\\usb#vid_1d90&pid_0a01#sn#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
    EXPECT_FALSE(list.IsMatchPath("\\\\?\\usb#vid_0419&pid_3c02#sn#{guid}"));
    EXPECT_FALSE(list.IsMatchPath("\\\\?\\usb#1d90&0a01#sn#{guid}"));  // no "vid_" / "pid_"
    EXPECT_FALSE(list.IsMatchPath("\\\\?\\usb#vid_1d90#sn"));          // no "pid_"
    EXPECT_FALSE(list.IsMatchPath(""));
}

}  // namespace
