// Page mode: what reaches the output while a page is composed (nothing) and when it
// ends (ESC L, ESC W with the area, the page, FF), and the checks of the settings.

#include "printing/pos/CPosPrinterImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// Copies the queue's GetLength() bytes from GetData() into ints, so expectations can be written as
// brace lists of byte values.
Bytes Of(const CKQTQueue& q) { return Bytes(q.GetData(), q.GetData() + q.GetLength()); }
// Joins the parts in the given order. The page-end expectations are built with it as ESC L, then
// ESC W, then the page, then FF.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kBegin = {0x1B, 0x4C};
const Bytes kFormFeed = {0x0C};
// Each value goes out low byte first, then high byte. For example, 300 gives 0x2C 0x01 (300 % 256
// = 44, 300 / 256 = 1). Only values up to 65535 fit in two bytes.
Bytes Area(int x, int y, int w, int h) {
    return {0x1B, 0x57, x % 256, x / 256, y % 256, y / 256, w % 256, w / 256, h % 256, h / 256};
}

class PagemodeTest : public ::testing::Test {
protected:
    // Both printers need this model. The models checked further down ignore every page-mode call,
    // so without it no page would ever be composed.
    void SetUp() override {
        ASSERT_EQ(0, impl.setModel("VKM-G571"));
        ASSERT_EQ(0, standard.setModel("VKM-G571"));
    }

    // The bytes the same text gives in standard mode: what the page must carry.
    Bytes StandardText(const char* text, const PosTextAttributes* a = &attributes) {
        CKQTQueue q;
        standard.printText(a, text, a == nullptr, q);
        return Of(q);
    }
    // printText on impl; returns what reached the output.
    Bytes Text(const char* text, const PosTextAttributes* a = &attributes) {
        CKQTQueue q;
        EXPECT_EQ(0, impl.printText(a, text, a == nullptr, q));
        return Of(q);
    }
    Bytes Begin() {
        CKQTQueue q;
        EXPECT_EQ(0, impl.setPagemode(1, q));
        return Of(q);
    }
    Bytes End() {
        CKQTQueue q;
        EXPECT_EQ(0, impl.setPagemode(0, q));
        return Of(q);
    }

    // The attributes are default-constructed and shared by every test as the default argument.
    static inline PosTextAttributes attributes{};
    CPosPrinterImpl impl;
    CPosPrinterImpl standard;
};

TEST_F(PagemodeTest, PageIsSentWholeAtTheEnd) {
    EXPECT_EQ(Bytes{}, Begin());
    EXPECT_EQ(1, impl.GetPagemode());
    EXPECT_EQ(Bytes{}, Text("A"));
    const Bytes page = End();
    EXPECT_EQ(0, impl.GetPagemode());
    // 576 dots wide (0x40 0x02) and 1662 high (0x7E 0x06).
    EXPECT_EQ(Cat({kBegin, {0x1B, 0x57, 0, 0, 0, 0, 0x40, 0x02, 0x7E, 0x06}, StandardText("A"), kFormFeed}), page);
    // Ending the page sends it without emptying the page buffer.
    EXPECT_EQ(StandardText("A"), Of(impl.GetPageBuffer())) << "the page stays until the next begin";
}

TEST_F(PagemodeTest, EmptyPageSendsNothing) {
    Begin();
    EXPECT_EQ(Bytes{}, End());
    EXPECT_EQ(0, impl.GetPagemode());
}

TEST_F(PagemodeTest, RepeatedBeginOrEndChangesNothing) {
    Begin();
    Text("A");
    EXPECT_EQ(Bytes{}, Begin());
    EXPECT_EQ(StandardText("A"), Of(impl.GetPageBuffer())) << "a second begin keeps the page";
    EXPECT_FALSE(End().empty());
    EXPECT_EQ(Bytes{}, End()) << "a second end sends nothing";
    Begin();
    EXPECT_EQ(0, impl.GetPageBuffer().GetLength()) << "the next begin empties the page";
}

TEST_F(PagemodeTest, AreaGoesIntoEscW) {
    Begin();
    // 65535 is the largest width accepted. Here 300 gives 0x2C 0x01 and 256 gives 0x00 0x01.
    ASSERT_EQ(0, impl.setPagemodePrintArea(300, 2, 65535, 256));
    Text("A");
    EXPECT_EQ(Cat({kBegin, Area(300, 2, 65535, 256), StandardText("A"), kFormFeed}), End());
}

TEST_F(PagemodeTest, AreaRefusalsKeepThePreviousArea) {
    ASSERT_EQ(0, impl.setPagemodePrintArea(10, 20, 300, 400));
    // The first four cases each carry one negative value. Every refused case must return 1004 and
    // leave all four area values as set above.
    const int refused[][4] = {{0, 0, -1, 100}, {-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 1, -1},
                              // ESC W carries two bytes per value: larger values are refused
                              {65536, 0, 1, 1}, {0, 0, 65536, 1}, {0, 0, 1, 70000}};
    for (const auto& v : refused) {
        SCOPED_TRACE(testing::Message() << v[0] << "," << v[1] << "," << v[2] << "," << v[3]);
        EXPECT_EQ(1004, impl.setPagemodePrintArea(v[0], v[1], v[2], v[3]));
        EXPECT_EQ(10, impl.GetAreaX());
        EXPECT_EQ(20, impl.GetAreaY());
        EXPECT_EQ(300, impl.GetAreaWidth());
        EXPECT_EQ(400, impl.GetAreaHeight());
    }
}

TEST_F(PagemodeTest, DirectionIsWrittenOnceBeforeTheNextPrint) {
    Begin();
    // The values -1, 4 and 48 return 1004. The values 1, 2 and 3 are accepted in these tests.
    for (int bad : {-1, 4, 48}) EXPECT_EQ(1004, impl.setPagemodeDirection(bad)) << bad;
    ASSERT_EQ(0, impl.setPagemodeDirection(1));
    Text("A");
    Text("B");
    // ESC T appears only once, ahead of the first text. The pending direction is used up by that
    // print, and "B" follows with no prefix.
    EXPECT_EQ(Cat({{0x1B, 0x54, 1}, StandardText("A"), StandardText("B")}), Of(impl.GetPageBuffer()));
    EXPECT_EQ(1, impl.GetDirection());
}

TEST_F(PagemodeTest, PositionIsWrittenAsEscDollarThenGsDollar) {
    Begin();
    ASSERT_EQ(0, impl.setPagemodePosition(300, 1000));
    ASSERT_EQ(0, impl.setPagemodeDirection(3));
    Text("A");
    // The direction goes first although it was set after the position. ESC $ then carries x = 300
    // (0x2C 0x01), and GS $ carries y = 1000 (0xE8 0x03).
    EXPECT_EQ(Cat({{0x1B, 0x54, 3, 0x1B, 0x24, 0x2C, 0x01, 0x1D, 0x24, 0xE8, 0x03}, StandardText("A")}),
              Of(impl.GetPageBuffer()));
}

TEST_F(PagemodeTest, PositionBoundsAreOriginAndWidthHeight) {
    ASSERT_EQ(0, impl.setPagemodePrintArea(10, 20, 100, 200));
    struct Case {
        int x, y, code;
    } cases[] = {
        {10, 20, 0},    {100, 200, 0},  {50, 50, 0},     // inclusive bounds
        {101, 50, 1004}, {50, 201, 1004}, {9, 50, 1004}, {50, 19, 1004}, {-1, 50, 1004},
        {105, 50, 1004},  // inside origin + width, but not within the width itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // The stored position is seeded directly, so a refused call can be seen to leave it
        // unchanged.
        impl.m_nPositionX = 7;
        impl.m_nPositionY = 8;
        // x is checked against the range from the area origin to the area width, not to origin
        // plus width. So 105 is refused even though it lies below 10 + 100.
        EXPECT_EQ(c.code, impl.setPagemodePosition(c.x, c.y));
        EXPECT_EQ(c.code == 0 ? c.x : 7, impl.GetPositionX());
        EXPECT_EQ(c.code == 0 ? c.y : 8, impl.GetPositionY());
    }
    // The default area: the print width is itself a valid x.
    CPosPrinterImpl fresh;
    ASSERT_EQ(0, fresh.setModel("VKM-G571"));
    // A freshly set model has the area 0,0,576,1662. So 576,1662 sits on the inclusive bound and
    // 577 is one past it.
    EXPECT_EQ(0, fresh.setPagemodePosition(576, 1662));
    EXPECT_EQ(1004, fresh.setPagemodePosition(577, 0));
}

TEST_F(PagemodeTest, ModelsWithoutPageModePrintAtOnce) {
    for (const char* model : {"VKM-548Q", "VKM-E110"}) {
        SCOPED_TRACE(model);
        CPosPrinterImpl p;
        ASSERT_EQ(0, p.setModel(model));
        CKQTQueue q;
        // The call reports success, yet the mode stays 0. On these models every setter below also
        // returns 0 and stores nothing.
        EXPECT_EQ(0, p.setPagemode(1, q));
        EXPECT_EQ(0, p.GetPagemode());
        EXPECT_EQ(0, p.setPagemodePrintArea(1, 2, 3, 4));
        EXPECT_EQ(0, p.setPagemodeDirection(2));
        EXPECT_EQ(0, p.setPagemodePosition(1, 1));
        EXPECT_EQ(0, p.GetAreaX());
        EXPECT_EQ(0, p.GetDirection());
        EXPECT_EQ(0, p.GetPositionX());
        EXPECT_EQ(0, p.applyPagemodeSettings(q));
        EXPECT_EQ(0, q.GetLength());
        EXPECT_EQ(0, p.printText(nullptr, "A", true, q));
        EXPECT_GT(q.GetLength(), 0) << "text goes straight to the output";
    }
}

TEST_F(PagemodeTest, ReopenReturnsToStandardModeButKeepsThePage) {
    Begin();
    impl.setPagemodePrintArea(5, 5, 50, 50);
    impl.setPagemodeDirection(2);
    Text("A");
    // Setting the model again returns to standard mode and restores the default area and
    // direction. It leaves the composed page in the buffer, and the next text goes straight out.
    ASSERT_EQ(0, impl.setModel("VKM-G571"));
    EXPECT_EQ(0, impl.GetPagemode());
    EXPECT_EQ(0, impl.GetAreaX());
    EXPECT_EQ(576, impl.GetAreaWidth());
    EXPECT_EQ(1662, impl.GetAreaHeight());
    EXPECT_EQ(0, impl.GetDirection());
    EXPECT_GT(impl.GetPageBuffer().GetLength(), 0);
    EXPECT_FALSE(Text("B").empty());
}

// A job that fails between begin and end must not leave the next job composing into a
// page that is never sent.
TEST_F(PagemodeTest, ResetAtJobEndDropsAnOpenPage) {
    Begin();
    impl.setPagemodeDirection(1);
    impl.setPagemodePosition(10, 10);
    Text("A");
    // The reset returns true only because a page was open. It discards the page together with the
    // pending direction and position.
    EXPECT_TRUE(impl.resetPagemode());
    EXPECT_EQ(0, impl.GetPagemode());
    EXPECT_EQ(0, impl.GetPageBuffer().GetLength());
    EXPECT_EQ(StandardText("B"), Text("B")) << "the next text prints at once";

    // The dropped pending settings do not surface in the next page.
    Begin();
    Text("C");
    // The new page holds only "C", with no ESC T or ESC $ from the settings set before the reset.
    EXPECT_EQ(StandardText("C"), Of(impl.GetPageBuffer()));

    // Outside page mode the reset changes nothing.
    End();
    ASSERT_EQ(0, impl.setPagemodePrintArea(3, 4, 30, 40));
    // Outside page mode the reset returns false and keeps both the new area and the last page.
    EXPECT_FALSE(impl.resetPagemode());
    EXPECT_EQ(3, impl.GetAreaX());
    EXPECT_EQ(StandardText("C"), Of(impl.GetPageBuffer()));
}

}  // namespace
