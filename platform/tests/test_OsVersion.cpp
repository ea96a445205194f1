/*
 * Checks the emulated Windows version layer: SetOsVersion installs the version that
 * OsVerifyVersionInfo, GetVersionExA and GetSystemMetrics then report, and the fixture's TearDown
 * puts the default back after each test. BindVersionFunctions points the global VerifyVersionInfoA
 * and VerSetConditionMask pointers at the layer's own functions. A condition mask from
 * OsVerSetConditionMask says how each field named in the type bits is compared.
 */
#include "platform/OsVersion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class OsVersionTest : public ::testing::Test {
protected:
    // The installed version outlives a single test, so each test ends by restoring the default for
    // the next one.
    void TearDown() override { platform::ResetOsVersion(); }
};

TEST_F(OsVersionTest, PointersStayNullUntilBound) {
    // Nothing in this test program binds them before this line.
    EXPECT_EQ(VerifyVersionInfoA, nullptr);
    EXPECT_EQ(VerSetConditionMask, nullptr);
    platform::BindVersionFunctions();
    EXPECT_EQ(VerifyVersionInfoA, &platform::OsVerifyVersionInfo);
    EXPECT_EQ(VerSetConditionMask, &platform::OsVerSetConditionMask);
}

TEST_F(OsVersionTest, VerifyComparesEachNamedField) {
    platform::OsVersionInfo os;
    os.major = 6;
    os.minor = 3;
    os.build = 9600;
    os.productType = VER_NT_SERVER;
    platform::SetOsVersion(os);

    OSVERSIONINFOEXA want;
    std::memset(&want, 0, sizeof want);
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = 6;
    want.dwMinorVersion = 1;
    want.dwBuildNumber = 9600;
    want.dwPlatformId = VER_PLATFORM_WIN32_NT;
    want.wProductType = VER_NT_SERVER;

    // Starts from an empty mask, so each case holds exactly one condition unless it chains further
    // calls.
    auto mask = [](DWORD type, BYTE condition) { return platform::OsVerSetConditionMask(0, type, condition); };
    const struct {
        DWORD types;
        std::uint64_t conditions;
        BOOL result;
    } cases[] = {
        {VER_MAJORVERSION, mask(VER_MAJORVERSION, VER_EQUAL), TRUE},
        {VER_MINORVERSION, mask(VER_MINORVERSION, VER_EQUAL), FALSE},
        {VER_MINORVERSION, mask(VER_MINORVERSION, VER_GREATER), TRUE},
        {VER_MINORVERSION, mask(VER_MINORVERSION, VER_LESS_EQUAL), FALSE},
        {VER_BUILDNUMBER | VER_PLATFORMID | VER_PRODUCT_TYPE,
         platform::OsVerSetConditionMask(
             platform::OsVerSetConditionMask(mask(VER_BUILDNUMBER, VER_EQUAL), VER_PLATFORMID, VER_EQUAL),
             VER_PRODUCT_TYPE, VER_EQUAL),
         TRUE},
        {VER_MAJORVERSION | VER_MINORVERSION, mask(VER_MAJORVERSION, VER_EQUAL), FALSE},  // minor has no condition
        {0, mask(VER_MAJORVERSION, VER_EQUAL), FALSE},
        {0x40, mask(0x40, VER_EQUAL), FALSE},  // a field this layer does not know
    };
    // With minor 3 installed and 1 wanted, EQUAL fails, GREATER holds (3 > 1) and LESS_EQUAL
    // fails; a named field with no condition, an empty type set or an unknown bit all give FALSE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types);
        EXPECT_EQ(platform::OsVerifyVersionInfo(&want, c.types, c.conditions), c.result);
    }
    // A later condition for the same field replaces the earlier one.
    std::uint64_t replaced = platform::OsVerSetConditionMask(mask(VER_MINORVERSION, VER_EQUAL), VER_MINORVERSION, VER_GREATER);
    EXPECT_TRUE(platform::OsVerifyVersionInfo(&want, VER_MINORVERSION, replaced));
}

TEST_F(OsVersionTest, GetVersionExByRecordSize) {
    platform::OsVersionInfo os;  // the default: what Windows 10 tells an undeclared program
    EXPECT_EQ(os.major, 6u);
    EXPECT_EQ(os.minor, 2u);

    OSVERSIONINFOEXA extended;
    // Filling with 0xCC makes any field GetVersionExA leaves unwritten differ from the expected
    // values.
    std::memset(&extended, 0xCC, sizeof extended);
    extended.dwOSVersionInfoSize = sizeof extended;
    ASSERT_TRUE(GetVersionExA(&extended));
    EXPECT_EQ(extended.dwMajorVersion, 6u);
    EXPECT_EQ(extended.dwMinorVersion, 2u);
    EXPECT_EQ(extended.dwBuildNumber, 9200u);
    EXPECT_EQ(extended.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(extended.szCSDVersion[0], '\0');

    extended.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);  // wrong size for the record passed
    EXPECT_FALSE(GetVersionExA(&extended));

    // Without the extended record only the basic one is accepted, and serverR2 shows up through
    // GetSystemMetrics alone.
    os.extendedAvailable = false;
    os.serverR2 = true;
    platform::SetOsVersion(os);
    extended.dwOSVersionInfoSize = sizeof extended;
    EXPECT_FALSE(GetVersionExA(&extended));
    OSVERSIONINFOA basic;
    basic.dwOSVersionInfoSize = sizeof basic;
    EXPECT_TRUE(GetVersionExA(&basic));
    EXPECT_EQ(basic.dwMinorVersion, 2u);
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
    // A metric other than SM_SERVERR2 reads as 0 here.
    EXPECT_EQ(GetSystemMetrics(0), 0);
}

}  // namespace
