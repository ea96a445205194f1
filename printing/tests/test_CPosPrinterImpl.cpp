/*
 * Tests for CPosPrinterImpl: its model catalogue and initial settings, character-set selection and
 * text conversion, status-byte decoding, printing attributed text, and the interpreter that turns
 * "ESC |" sequences into printer bytes. Every test compares the bytes appended to a CKQTQueue with
 * an expected vector, and reads state back through the getters. A model is selected with setModel
 * before output is checked. Refused sequences show up as result code 1017 while the rest of the
 * text is still processed.
 */
#include "printing/pos/CPosPrinterImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;
using namespace std::string_literals;

// Copies GetLength() elements starting at GetData() into an int vector, so that whole outputs
// compare with EXPECT_EQ against integer literals such as 0xE9.
Bytes Of(const CKQTQueue& q) { return Bytes(q.GetData(), q.GetData() + q.GetLength()); }

// Joins the parts in the order given; an empty initializer list yields an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// gtest builds a new fixture for each TEST_F, so printer state set in one test never reaches
// another.
class PosPrinterImplTest : public ::testing::Test {
protected:
    // Selects VKM-G571, which the catalogue test shows as detail type 21, width 576, with a cutter
    // and with barcodes allowed.
    void SetUp() override { ASSERT_EQ(0, impl.setModel("VKM-G571")); }

    // The interpreter's output for text, and its result code in *rc.
    Bytes Interpret(const std::string& text, int* rc = nullptr) {
        CKQTQueue out;
        // The true argument turns on interpretation of escape sequences. The result code is handed
        // back only when the caller asks for it.
        const int r = impl.ParsePrintData(text.c_str(), true, out);
        if (rc != nullptr) *rc = r;
        return Of(out);
    }

    CPosPrinterImpl impl;
};

// ---- model, settings ----------------------------------------------------------------

TEST(CPosPrinterImplSettings, FreshObjectHoldsTheInitialValues) {
    // Nothing has been called yet, so these are the constructor's values. Page mode 0 means text
    // goes straight to the output queue.
    CPosPrinterImpl impl;
    EXPECT_EQ(437, impl.GetCharacterset());
    EXPECT_EQ(0, impl.GetConversionCodepage());
    EXPECT_EQ(16, impl.GetErrorByteFlag());
    EXPECT_EQ(128, impl.GetDrawer());
    EXPECT_EQ(127, impl.GetBitImageThreshold());
    EXPECT_EQ(1662, impl.GetAreaHeight());
    EXPECT_TRUE(impl.HasCutter());
    EXPECT_TRUE(impl.BarcodesAllowed());
    EXPECT_EQ(0, impl.GetPagemode());
}

// Each model gets its own object, and print width and area width must agree. Only VKM-R200 lacks a
// cutter, and only VKM-548Q and VKM-E110 refuse barcodes.
TEST(CPosPrinterImplSettings, ModelSettingsComeFromTheCatalogue) {
    struct Case {
        const char* model;
        int detailType;
        int width;
        bool cutter;
        bool barcodes;
    } cases[] = {
        {"VKM-G571", 21, 576, true, true},
        {"VKM-R200", 31, 384, false, true},
        {"VKM-548Q", 22, 400, true, false},
        {"VKM-E110", 24, 384, true, false},
        {"VKM-C100", 23, 576, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CPosPrinterImpl impl;
        ASSERT_EQ(0, impl.setModel(c.model));
        EXPECT_EQ(c.detailType, impl.GetDetailType());
        EXPECT_EQ(c.width, impl.GetPrintWidth());
        EXPECT_EQ(c.width, impl.GetAreaWidth());
        EXPECT_EQ(c.cutter, impl.HasCutter());
        EXPECT_EQ(c.barcodes, impl.BarcodesAllowed());
    }
}

// Opens VKM-R200 first, so the checks below can show that a failed setModel leaves the earlier
// model's settings in place.
TEST(CPosPrinterImplSettings, UnknownModelFailsAndKeepsTheSettings) {
    CPosPrinterImpl impl;
    ASSERT_EQ(0, impl.setModel("VKM-R200"));
    impl.setCharacterset(1252);
    // An unknown name returns 1000, yet GetModelName still reports it. Detail type 31, the missing
    // cutter and character set 1252 all stay from before.
    EXPECT_EQ(1000, impl.setModel("NO-SUCH-MODEL"));
    EXPECT_EQ("NO-SUCH-MODEL", std::string(impl.GetModelName().GetBuffer()));
    EXPECT_EQ(31, impl.GetDetailType());
    EXPECT_FALSE(impl.HasCutter());
    EXPECT_EQ(1252, impl.GetCharacterset());
}

TEST(CPosPrinterImplSettings, ReopenResetsCharacterSetStatusAndAttributes) {
    CPosPrinterImpl impl;
    ASSERT_EQ(0, impl.setModel("VKM-G571"));
    impl.setCharacterset(1252);
    impl.SetInternationalCharacterset(3);
    const BYTE status[4] = {0x2C, 0x09, 0x0F, 0};
    // Status bytes that set cover-open and other flags, so the reopen below has something to
    // clear.
    impl.parseStatus(status, 4, true);
    PosTextAttributes a;
    a.bold = 1;
    CKQTQueue out;
    impl.printText(&a, "x", false, out);
    ASSERT_EQ(1, impl.GetBold());

    // Reopening the same model returns the character set, the code table and the status fields to
    // their fresh values, and clears bold.
    ASSERT_EQ(0, impl.setModel("VKM-G571"));
    EXPECT_EQ(437, impl.GetCharacterset());
    EXPECT_EQ(0, impl.GetConversionCodepage());
    EXPECT_EQ(0, impl.GetCodeTable());
    EXPECT_EQ(0, impl.GetInternationalCharacterset());
    EXPECT_EQ(0, impl.GetCoverOpen());
    EXPECT_EQ(16, impl.GetErrorByteFlag());
    EXPECT_EQ(128, impl.GetDrawer());
    EXPECT_EQ(0, impl.GetBold());
}

TEST(CPosPrinterImplSettings, CharacterSetSelectsCodeTable) {
    // Pairs of character set and expected code table. Every number not listed maps to table 0,
    // including 437, 997, 0 and -5. Both 874 and 34 land on table 34.
    const std::pair<int, int> table[] = {
        {1, 1},     {23, 23},   {27, 27},   {31, 31},   {32, 32},   {34, 34},   {35, 35},
        {39, 39},   {42, 42},   {48, 48},   {49, 49},   {50, 50},   {51, 51},   {737, 29},
        {775, 30},  {850, 2},   {852, 18},  {855, 36},  {857, 37},  {858, 19},  {860, 3},
        {862, 21},  {863, 4},   {864, 22},  {865, 5},   {866, 17},  {874, 34},  {928, 38},
        {1250, 47}, {1251, 28}, {1252, 16}, {1253, 24}, {1254, 25}, {1255, 33}, {1256, 40},
        {1257, 26}, {1258, 41}, {437, 0},   {997, 0},   {12345, 0}, {0, 0},     {-5, 0},
    };
    CPosPrinterImpl impl;
    // One object is reused, so each setCharacterset must overwrite the previous table. The number
    // is stored unchanged as both the character set and the conversion code page.
    for (const auto& [number, codeTable] : table) {
        SCOPED_TRACE(number);
        EXPECT_EQ(0, impl.setCharacterset(number));
        EXPECT_EQ(codeTable, impl.GetCodeTable());
        EXPECT_EQ(number, impl.GetCharacterset());
        EXPECT_EQ(number, impl.GetConversionCodepage());
    }
}

// The same UTF-8 "é" gives different bytes per set: 997 passes both UTF-8 bytes through, 1252
// gives 0xE9, and 437 and 850 both give 0x82.
TEST_F(PosPrinterImplTest, TextIsConvertedWithTheCharacterSet) {
    const std::string eAcute = "\xC3\xA9";  // U+00E9
    struct Case {
        int number;
        Bytes expected;
    } cases[] = {
        {997, {0xC3, 0xA9}},
        {1252, {0xE9}},
        {437, {0x82}},
        {850, {0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        impl.setCharacterset(c.number);
        CKQTQueue out;
        EXPECT_EQ(0, impl.encodeText(eAcute.c_str(), out));
        EXPECT_EQ(c.expected, Of(out));
    }
    // Empty text and a null pointer both append nothing and do not fail.
    CKQTQueue out;
    impl.encodeText("", out);
    impl.encodeText(nullptr, out);
    EXPECT_EQ(0, out.GetLength());
}

// The character-set member of the attributes is the caller's business: the conversion
// code page set beforehand is what converts.
TEST_F(PosPrinterImplTest, ConversionCodePageConvertsAttributedText) {
    impl.SetConversionCodepage(1252);
    PosTextAttributes a;
    a.characterSet = 437;
    CKQTQueue out;
    // Attribute commands come first, so only the last byte is the converted character. It is 0xE9
    // from code page 1252, not 0x82 as 437 would give.
    impl.printText(&a, "\xC3\xA9", false, out);
    EXPECT_EQ(0xE9, out.GetData()[out.GetLength() - 1]);
}

// ---- status ---------------------------------------------------------------------------

TEST(CPosPrinterImplStatus, Decoding) {
    // The form flag selects how the four bytes are read: true for the cases named "asb" and false
    // for the real-time cases. In the real-time cases the error-byte flag keeps its initial 16.
    // The drawer reads 128 unless a drawer bit is set, and then it reads 256.
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool form;
        int cover, paperEnd, nearEnd, cutter, offline, errorFlag, drawer;
    } cases[] = {
        {"asbClear", {0x00, 0x00, 0x00, 0x00}, true, 0, 0, 0, 0, 0, 0, 128},
        {"asbCover", {0x20, 0x00, 0x00, 0x00}, true, 1, 0, 0, 0, 0, 0, 128},
        {"asbOfflineDrawer", {0x0C, 0x00, 0x00, 0x00}, true, 0, 0, 0, 0, 1, 0, 256},
        {"asbCutterAndFlag", {0x00, 0x09, 0x00, 0x00}, true, 0, 0, 0, 1, 0, 64, 128},
        {"asbPaperEnd", {0x00, 0x00, 0x04, 0x00}, true, 0, 1, 0, 0, 0, 0, 128},
        {"asbNearEnd", {0x00, 0x00, 0x01, 0x00}, true, 0, 0, 1, 0, 0, 0, 128},
        {"realTimeOffline", {0x08, 0x00, 0x00, 0x00}, false, 0, 0, 0, 0, 1, 16, 128},
        {"realTimeCover", {0x00, 0x04, 0x00, 0x00}, false, 1, 0, 0, 0, 0, 16, 128},
        {"realTimeCutter", {0x00, 0x00, 0x08, 0x00}, false, 0, 0, 0, 1, 0, 16, 128},
        {"realTimePaper", {0x04, 0x00, 0x00, 0x6C}, false, 0, 1, 1, 0, 0, 16, 256},
        {"realTimeNearEnd", {0x00, 0x00, 0x00, 0x0C}, false, 0, 0, 1, 0, 0, 16, 128},
    };
    // A fresh object per case, so each expectation holds against the initial values alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPosPrinterImpl impl;
        EXPECT_EQ(0, impl.parseStatus(c.bytes.data(), 4, c.form));
        EXPECT_EQ(c.cover, impl.GetCoverOpen());
        EXPECT_EQ(c.paperEnd, impl.GetPaperEnd());
        EXPECT_EQ(c.nearEnd, impl.GetPaperNearEnd());
        EXPECT_EQ(c.cutter, impl.GetCutterError());
        EXPECT_EQ(c.offline, impl.GetOffline());
        EXPECT_EQ(c.errorFlag, impl.GetErrorByteFlag());
        EXPECT_EQ(c.drawer, impl.GetDrawer());
    }
}

// In automatic status, the value 0x5C leaves the off-line flag as it was, 1 or 0, even though the
// bit that set it in the first call is present.
TEST(CPosPrinterImplStatus, AutomaticStatus5CKeepsOffline) {
    CPosPrinterImpl impl;
    const BYTE offline[4] = {0x08, 0, 0, 0};
    impl.parseStatus(offline, 4, true);
    ASSERT_EQ(1, impl.GetOffline());
    const BYTE odd[4] = {0x5C, 0, 0, 0};  // bit 3 is set, yet off-line keeps its value
    impl.parseStatus(odd, 4, true);
    EXPECT_EQ(1, impl.GetOffline());
    const BYTE online[4] = {0x00, 0, 0, 0};
    impl.parseStatus(online, 4, true);
    EXPECT_EQ(0, impl.GetOffline());
    const BYTE odd2[4] = {0x5C, 0, 0, 0};
    impl.parseStatus(odd2, 4, true);
    EXPECT_EQ(0, impl.GetOffline());
    EXPECT_EQ(256, impl.GetDrawer());  // the other bits of 0x5C still count
}

// A null pointer, or fewer than four bytes, returns 0 and changes nothing. Three bytes are refused
// in form mode and two outside it, so the cover stays open.
TEST(CPosPrinterImplStatus, AbsentBytesChangeNothing) {
    CPosPrinterImpl impl;
    const BYTE cover[4] = {0x20, 0, 0, 0};
    impl.parseStatus(cover, 4, true);
    const BYTE clear[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, impl.parseStatus(nullptr, 4, true));
    EXPECT_EQ(0, impl.parseStatus(clear, 3, true));
    EXPECT_EQ(0, impl.parseStatus(clear, 2, false));
    EXPECT_EQ(1, impl.GetCoverOpen());
}

// ---- text with attributes -------------------------------------------------------------

struct AttributeCase {
    // storedFont and storedSize are what the getters report after printing. On VKM-548Q they can
    // differ from the requested values; for example, a request of font 2 with size 17 is stored as
    // font 0, size 0x30.
    const char* name;
    const char* model;
    PosTextAttributes attributes;
    Bytes expected;  // before the text "Hi"
    int storedFont;
    int storedSize;
};

TEST(CPosPrinterImplText, AttributeCommandsComeFirst) {
    // Only the first two initializer values differ between the cases, so the bold, reverse,
    // underline and alignment commands are the same trailing bytes every time.
    const Bytes tail = {0x1B, 0x45, 1, 0x1D, 0x42, 0, 0x1B, 0x2D, 1, 0x1B, 0x61, 2};
    // On VKM-548Q, size 17 with font 2 becomes a single mode byte 0x30, and font 1 with size 1
    // gives 0x11. A size it cannot express gives 0x00. Font 3 sends no font or size command at
    // all.
    const AttributeCase cases[] = {
        {"font0", "VKM-G571", {0, 0x11, 1, 0, 1, 2, 0}, Cat({{0x1B, 0x21, 0, 0x1D, 0x21, 0x11}, tail}), 0, 0x11},
        {"font1", "VKM-G571", {1, 0x00, 1, 0, 1, 2, 0}, Cat({{0x1B, 0x21, 1, 0x1D, 0x21, 0}, tail}), 1, 0},
        {"font2", "VKM-G571", {2, 0x01, 1, 0, 1, 2, 0},
         Cat({{0x1B, 0x21, 1, 0x08, 0x4D, 0x00, 0x43, 0x1D, 0x21, 1}, tail}), 2, 1},
        {"font3", "VKM-G571", {3, 0x22, 1, 0, 1, 2, 0}, Cat({{0x1D, 0x21, 0x22}, tail}), 3, 0x22},
        {"impactFont2Size17", "VKM-548Q", {2, 17, 1, 0, 1, 2, 0}, Cat({{0x1B, 0x21, 0x30}, tail}), 0, 0x30},
        {"impactFont1Size1", "VKM-548Q", {1, 1, 1, 0, 1, 2, 0}, Cat({{0x1B, 0x21, 0x11}, tail}), 1, 0x10},
        {"impactFont0Size16", "VKM-548Q", {0, 16, 1, 0, 1, 2, 0}, Cat({{0x1B, 0x21, 0x20}, tail}), 0, 0x20},
        {"impactOtherSize", "VKM-548Q", {0, 0x33, 1, 0, 1, 2, 0}, Cat({{0x1B, 0x21, 0x00}, tail}), 0, 0},
        {"impactFont3", "VKM-548Q", {3, 17, 1, 0, 1, 2, 0}, tail, 3, 17},
        {"otherDetail22", "VKM-547Q", {2, 17, 1, 0, 1, 2, 0},
         Cat({{0x1B, 0x21, 1, 0x08, 0x4D, 0x00, 0x43, 0x1D, 0x21, 17}, tail}), 2, 17},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPosPrinterImpl impl;
        ASSERT_EQ(0, impl.setModel(c.model));
        CKQTQueue out;
        // The interpret flag is false, so "Hi" is printed as it stands, right after the attribute
        // commands.
        EXPECT_EQ(0, impl.printText(&c.attributes, "Hi", false, out));
        EXPECT_EQ(Cat({c.expected, {'H', 'i'}}), Of(out));
        EXPECT_EQ(c.storedFont, impl.GetFont());
        EXPECT_EQ(c.storedSize, impl.GetSize());
        EXPECT_EQ(1, impl.GetBold());
        EXPECT_EQ(1, impl.GetUnderline());
        EXPECT_EQ(2, impl.GetAlignment());
    }
}

// Walks attribute state across calls: set by one printText, repeated in full by the next, and
// reset once by the first attribute-free interpreted text.
TEST_F(PosPrinterImplTest, AttributesStayUntilAnAttributeFreeTextEnds) {
    PosTextAttributes a{0, 0x11, 1, 1, 1, 1, 0};
    CKQTQueue out;
    impl.printText(&a, "a", false, out);
    // Without the interpret flag an escape sequence is plain text and nothing is reset.
    CKQTQueue plain;
    // Even though these attributes were just sent, the whole attribute prefix is emitted again
    // before the literal ESC, '|' and 'N'.
    impl.printText(&a, "\x1b|N", false, plain);
    EXPECT_EQ(Cat({{0x1B, 0x21, 0, 0x1D, 0x21, 0x11, 0x1B, 0x45, 1, 0x1D, 0x42, 1, 0x1B, 0x2D, 1,
                    0x1B, 0x61, 1},
                   {0x1B, '|', 'N'}}),
              Of(plain));
    // With null attributes and the flag set, the text comes first and is followed by commands that
    // return every attribute to 0.
    CKQTQueue reset;
    impl.printText(nullptr, "x", true, reset);
    EXPECT_EQ((Bytes{'x', 0x1B, 0x21, 0, 0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x1B, 0x2D, 0, 0x1B, 0x61, 0}),
              Of(reset));
    EXPECT_EQ(0, impl.GetBold());
    // The reset already happened, so a second attribute-free call adds only its character.
    CKQTQueue again;
    impl.printText(nullptr, "y", true, again);
    EXPECT_EQ((Bytes{'y'}), Of(again));
}

// A count of 100 cuts with 0x1D 0x56 0x01. Adding 'f' before 'P' switches to the four-byte 0x1D
// 0x56 0x42 0x00 form.
TEST_F(PosPrinterImplTest, CutSequencesThroughPrintText) {
    CKQTQueue out;
    EXPECT_EQ(0, impl.printText(nullptr, "\x1b|100P", true, out));
    EXPECT_EQ((Bytes{0x1D, 0x56, 0x01}), Of(out));
    CKQTQueue feed;
    impl.printText(nullptr, "\x1b|100fP", true, feed);
    EXPECT_EQ((Bytes{0x1D, 0x56, 0x42, 0x00}), Of(feed));

    // VKM-R200 has no cutter. printText then returns 0 with empty output, while ParsePrintData
    // reports the same refusal as 1017.
    CPosPrinterImpl mobile;
    ASSERT_EQ(0, mobile.setModel("VKM-R200"));
    CKQTQueue none;
    EXPECT_EQ(0, mobile.printText(nullptr, "\x1b|100P", true, none));  // refusals are not failures
    EXPECT_EQ(0, none.GetLength());
    EXPECT_EQ(1017, mobile.ParsePrintData("\x1b|100fP", true, none));
    EXPECT_EQ(0, none.GetLength());
}

TEST_F(PosPrinterImplTest, PresenterCommands) {
    CKQTQueue out;
    impl.ejectPaper(out, true);
    impl.ejectPaper(out, false);
    impl.retractPaper(out);
    impl.ejectAndRetractPaper(out, 0x10A);
    impl.requestPresenterStatus(out);
    // Each call appends to the same queue in call order. The argument 0x10A contributes 0x0A as
    // the last byte of its command; its high byte 0x01 appears nowhere.
    EXPECT_EQ((Bytes{0x1D, 0x65, 0x03, 0x00, 0x1D, 0x65, 0x05, 0x00, 0x1D, 0x65, 0x02,
                     0x1D, 0x65, 0x20, 0x00, 0x0A, 0x1D, 0x65, 0x06}),
              Of(out));
}

// ---- the escape interpreter -----------------------------------------------------------

struct SequenceCase {
    const char* name;
    std::string text;
    Bytes expected;
    int rc;
};

// Table of interpreter inputs with the exact bytes and result code each must give. Size commands
// wait for the first printable character, so a lone LF gets none. They are sent once, and closed
// with sizeOff after the text. Bold, reverse, underline and non-left alignment are switched off at
// the end of the text. Refused sequences return 1017, yet later sequences are still interpreted.
TEST_F(PosPrinterImplTest, EscapeSequences) {
    // Appended after sized text to return the mode to normal.
    const Bytes sizeOff = {0x1B, 0x21, 0};
    // Scale examples follow (w-1)*16 + (h-1): "3h" gives 0x20, "8v" gives 0x07, and "2h" with "3v"
    // gives 0x12. Line counts keep only the low byte: 300 is 0x12C and sends 0x2C, and an
    // overflowing count sends 0. Two letters that name no command pass through as text.
    const SequenceCase cases[] = {
        {"plain", "a\r\nb", {'a', 0x0D, 0x0A, 'b'}, 0},
        {"boldOnOff", "A\x1b|bCB\x1b|!bCC", {'A', 0x1B, 0x45, 1, 'B', 0x1B, 0x45, 0, 'C'}, 0},
        {"boldWithCountIgnored", "\x1b|2bCx", {'x'}, 0},
        {"reverse", "\x1b|rvCa", {0x1D, 0x42, 1, 'a', 0x1D, 0x42, 0}, 0},
        {"reverseOff", "\x1b|!rvC", {0x1D, 0x42, 0}, 0},
        {"reverseWrongSecondLetter", "\x1b|rxCa", {'a'}, 1017},
        {"underline", "\x1b|uCa", {0x1B, 0x2D, 1, 'a', 0x1B, 0x2D, 0}, 0},
        {"underlineCount5KeepsValue", "\x1b|5uCa", {0x1B, 0x2D, 0, 'a'}, 0},
        {"underlineOff", "\x1b|!uC", {0x1B, 0x2D, 0}, 0},
        {"alignCentre", "\x1b|cAa", {0x1B, 0x61, 1, 'a', 0x1B, 0x61, 0}, 0},
        {"alignLeft", "\x1b|lA", {0x1B, 0x61, 0}, 0},
        {"alignRight", "\x1b|rA", {0x1B, 0x61, 2, 0x1B, 0x61, 0}, 0},
        {"alignOtherLetter", "\x1b|xA", {}, 1017},
        {"alignNoLetter", "\x1b|A", {}, 1017},
        {"doubleWidthThenLF", "\x1b|2C\n", {0x0A}, 0},
        {"doubleWidth", "\x1b|2Cx", Cat({{0x1D, 0x21, 0x10, 'x'}, sizeOff}), 0},
        {"doubleHeight", "\x1b|3Cx", Cat({{0x1D, 0x21, 0x01, 'x'}, sizeOff}), 0},
        {"doubleBoth", "\x1b|4Cx", Cat({{0x1D, 0x21, 0x11, 'x'}, sizeOff}), 0},
        {"normalSize", "\x1b|1Cx", {0x1D, 0x21, 0x00, 'x'}, 0},
        {"sizeCountIgnored", "\x1b|5Cx", {'x'}, 0},
        {"sizeWaitsForText", "\x1b|2C\r\n\x1b|bCx",
         Cat({{0x0D, 0x0A, 0x1B, 0x45, 1, 0x1D, 0x21, 0x10, 'x'}, sizeOff, {0x1B, 0x45, 0}}), 0},
        {"sizeSentOnce", "\x1b|2Cxy", Cat({{0x1D, 0x21, 0x10, 'x', 'y'}, sizeOff}), 0},
        {"widthScale", "\x1b|3hCx", Cat({{0x1D, 0x21, 0x20, 'x'}, sizeOff}), 0},
        {"heightScale", "\x1b|8vCx", Cat({{0x1D, 0x21, 0x07, 'x'}, sizeOff}), 0},
        {"widthAndHeight", "\x1b|2hC\x1b|3vCx", Cat({{0x1D, 0x21, 0x12, 'x'}, sizeOff}), 0},
        {"widthScaleTooBig", "\x1b|9hCx", {'x'}, 1017},
        {"heightScaleZero", "\x1b|0vCx", {'x'}, 1017},
        {"fontLetterC", "\x1b|fCx", {'x'}, 1017},
        {"italic", "\x1b|iC", {}, 1017},
        {"font1", "\x1b|1fTa", {0x1B, 0x21, 1, 'a', 0x1B, 0x21, 0}, 0},
        {"font2", "\x1b|2fTa", {0x1B, 0x21, 1, 0x08, 0x4D, 0x00, 0x43, 'a', 0x1B, 0x21, 0}, 0},
        {"font1Then2", "\x1b|1fT\x1b|2fT", {0x1B, 0x21, 1, 0x1B, 0x21, 0}, 0},
        {"font0", "\x1b|1fT\x1b|0fT", {0x1B, 0x21, 1, 0x1B, 0x21, 0}, 0},
        {"font3", "\x1b|3fT", {}, 0},
        {"font4", "\x1b|4fT", {}, 1017},
        {"fontOtherLetter", "\x1b|1gT", {}, 1017},
        {"feedLines", "\x1b|3lF", {0x1B, 0x64, 3}, 0},
        {"feedLinesZeroIsOne", "\x1b|0lF", {0x1B, 0x64, 1}, 0},
        {"feedLinesLowByte", "\x1b|300lF", {0x1B, 0x64, 0x2C}, 0},
        {"feedDotsDefault", "\x1b|uF", {0x1B, 0x4A, 1}, 0},
        {"feedDots", "\x1b|24uF", {0x1B, 0x4A, 24}, 0},
        {"feedOtherLetter", "\x1b|3xF", {}, 1017},
        {"cut", "\x1b|P", {0x1D, 0x56, 0x01}, 0},
        {"cut100", "\x1b|100P", {0x1D, 0x56, 0x01}, 0},
        {"cut150", "\x1b|150P", {}, 1017},
        {"feedCut", "\x1b|100fP", {0x1D, 0x56, 0x42, 0x00}, 0},
        {"cutOtherLetter", "\x1b|90xP", {}, 1017},
        {"passThrough", "\x1b|3E\x1b@\nz", {0x1B, 0x40, 0x0A, 'z'}, 0},
        {"passThroughStopsAtEnd", "\x1b|50Eab", {'a', 'b'}, 0},
        {"passThroughZero", "\x1b|Eab", {'a', 'b'}, 0},
        {"normal", "\x1b|bC\x1b|cA\x1b|N",
         {0x1B, 0x45, 1, 0x1B, 0x61, 1, 0x1B, 0x21, 0, 0x1D, 0x42, 0, 0x1B, 0x61, 0}, 0},
        {"normalClearsPendingSize", "\x1b|2C\x1b|Nx", {0x1B, 0x21, 0, 0x1D, 0x42, 0, 0x1B, 0x61, 0, 0x1D, 0x21, 0, 'x'}, 0},
        {"logo", "\x1b|1tLx", {'x'}, 0},
        {"logoNoLetter", "\x1b|Lx", {'x'}, 0},
        {"barcodeZeroPrintsText", "\x1b|0Rab", {'a', 'b'}, 0},
        {"barcodeWithoutTextPosition", "\x1b|16Rs110h50w2d12345e", {}, 0},
        {"barcodeParametersRunPastEnd", "\x1b|99Rs110h5", {}, 0},
        {"otherCommand", "\x1b|Zx", {'x'}, 1017},
        {"sequenceAtEnd", "x\x1b|", {'x'}, 1017},
        {"countAtEnd", "x\x1b|12", {'x'}, 1017},
        {"letterAtEnd", "x\x1b|b", {'x'}, 1017},
        {"twoLettersNoCommand", "\x1b|abc", {0x1B, '|', 'a', 'b', 'c'}, 0},
        {"twoLettersAtEnd", "\x1b|ab", {0x1B, '|', 'a', 'b'}, 0},
        {"escWithoutBar", "a\x1b" "b", {'a', 0x1B, 'b'}, 0},
        {"escAtEnd", "a\x1b", {'a', 0x1B}, 0},
        {"refusedThenInterpreted", "\x1b|9hC\x1b|bCz", {0x1B, 0x45, 1, 'z', 0x1B, 0x45, 0}, 1017},
        {"offFormOnLetterlessCommand", "\x1b|!Zx", {'x'}, 1017},
        {"hugeCount", "\x1b|99999999999999999999lF", {0x1B, 0x64, 0x00}, 0},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPosPrinterImpl fresh;
        ASSERT_EQ(0, fresh.setModel("VKM-G571"));
        CKQTQueue out;
        // Result code and bytes are both checked, since several refusals still emit the
        // surrounding text.
        EXPECT_EQ(c.rc, fresh.ParsePrintData(c.text.c_str(), true, out));
        EXPECT_EQ(c.expected, Of(out));
    }
}

// With the flag false, the same bytes that produce bold above come out unchanged.
TEST_F(PosPrinterImplTest, WithoutTheFlagSequencesArePlainText) {
    CKQTQueue out;
    EXPECT_EQ(0, impl.ParsePrintData("\x1b|bCx", false, out));
    EXPECT_EQ((Bytes{0x1B, '|', 'b', 'C', 'x'}), Of(out));
}

// VKM-548Q (detail 22) and VKM-E110 (detail 24) express sizes through the 0x1B 0x21 mode byte
// instead of 0x1D 0x21. The mode byte keeps the bit already set by "1fT", so "3C" gives 0x11.
TEST(CPosPrinterImplText, SizesGoThroughPrintModeOnDetailTypes22And24) {
    struct Case {
        const char* model;
        std::string text;
        Bytes expected;
    } cases[] = {
        {"VKM-548Q", "\x1b|2Cx", {0x1B, 0x21, 0x20, 'x', 0x1B, 0x21, 0}},
        {"VKM-548Q", "\x1b|3Cx", {0x1B, 0x21, 0x10, 'x', 0x1B, 0x21, 0}},
        {"VKM-E110", "\x1b|4Cx", {0x1B, 0x21, 0x20, 'x', 0x1B, 0x21, 0}},
        // The mode byte keeps the font bit it had.
        {"VKM-E110", "\x1b|1fT\x1b|3Cx", {0x1B, 0x21, 0x01, 0x1B, 0x21, 0x11, 'x', 0x1B, 0x21, 0}},
        {"VKM-548Q", "\x1b|1Cx", {0x1B, 0x21, 0x00, 'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CPosPrinterImpl impl;
        ASSERT_EQ(0, impl.setModel(c.model));
        CKQTQueue out;
        impl.ParsePrintData(c.text.c_str(), true, out);
        EXPECT_EQ(c.expected, Of(out));
    }
}

// A static mapping. 105 and any number outside 101–110 give 0.
TEST(CPosPrinterImplBarcode, SymbologyToType) {
    const std::pair<int, int> table[] = {{101, 65}, {102, 66}, {103, 68}, {104, 67}, {105, 0},
                                         {106, 70}, {107, 71}, {108, 69}, {109, 72}, {110, 73},
                                         {100, 0},  {111, 0},  {0, 0}};
    for (const auto& [symbology, type] : table) EXPECT_EQ(type, CPosPrinterImpl::toBarcodeType(symbology));
}

TEST_F(PosPrinterImplTest, InlineBarcodeBuildsCode128) {
    int rc = -1;
    // Count 19 covers "s110h50w2t-0d12345e", so the trailing 'b' prints as text. Symbology 110
    // becomes type 73.
    const Bytes got = Interpret("a\x1b|19Rs110h50w2t-0d12345eb", &rc);
    EXPECT_EQ(0, rc);
    // "12345" is sent as pairs 12 and 34 after '{','C', then '5' after '{','B'. That makes a
    // length of 7: 2+1+1+2+1.
    EXPECT_EQ((Bytes{'a', 0x1D, 0x68, 50, 0x1D, 0x77, 2, 0x1D, 0x48, 0, 0x1D, 0x66, 0, 0x1D, 0x6B, 73,
                     7, '{', 'C', 12, 34, '{', 'B', '5', 'b'}),
              got);
    // Unknown parameter letters are stepped over; "a" without "-" skips a byte.
    EXPECT_EQ((Bytes{0x1D, 0x68, 50, 0x1D, 0x77, 2, 0x1D, 0x48, 0, 0x1D, 0x66, 0, 0x1D, 0x6B, 73,
                     4, '{', 'C', 12, 34}),
              Interpret("\x1b|25Rs110qh50axw2a-1t-0d1234"));
}

// Whatever the text, the interpreter reads nothing past it: exact-size heap copies let
// the address sanitizer see any over-read.
TEST_F(PosPrinterImplTest, RandomSequencesStayInsideTheText) {
    // '|' appears twice, so it is drawn twice as often as the other characters.
    const char alphabet[] = {0x1B, '|', '|', '!', '0', '1', '2', '5', '9', 'b', 'u', 'r', 'v',
                             'f', 'l', 'h', 'c', 'd', 's', 'w', 't', '-', 'e', 'a', 'A',
                             'C', 'E', 'F', 'P', 'R', 'T', 'N', 'L', 'Z', '\n', '\r', 'x'};
    // A fixed seed gives the same 20000 texts, each 0 to 47 characters long, on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        const int length = static_cast<int>(rng() % 48);
        std::unique_ptr<char[]> text(new char[length + 1]);
        for (int i = 0; i < length; ++i) text[i] = alphabet[rng() % sizeof(alphabet)];
        text[length] = '\0';
        CKQTQueue out;
        const int rc = impl.ParsePrintData(text.get(), true, out);
        // Any result other than success or a refusal fails the test.
        ASSERT_TRUE(rc == 0 || rc == 1017);
        // Output is limited to 64 bytes plus 16 per input character; for example, 47 characters
        // allow at most 816 bytes.
        ASSERT_LE(out.GetLength(), 64 + length * 16);
    }
}

// In page mode, printText leaves the output queue empty and appends the attribute commands and
// text to the page buffer. Default attributes send every attribute as 0.
TEST_F(PosPrinterImplTest, PageModeTextGoesToThePageBuffer) {
    impl.m_nPageMode = 1;  // as a begun page leaves it
    CKQTQueue out;
    PosTextAttributes a;
    impl.printText(&a, "A", false, out);
    EXPECT_EQ(0, out.GetLength());
    EXPECT_EQ((Bytes{0x1B, 0x21, 0, 0x1D, 0x21, 0, 0x1B, 0x45, 0, 0x1D, 0x42, 0, 0x1B, 0x2D, 0,
                     0x1B, 0x61, 0, 'A'}),
              Of(impl.GetPageBuffer()));
}

}  // namespace
