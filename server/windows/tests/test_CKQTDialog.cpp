/*
 * Checks the dialog base class's helpers under a running Qt application: reading and writing item
 * text and numbers by id, filling and searching combo boxes, setting IP address controls, the tray
 * icon's show/hide and exit menu, and the modal loop. It ends with the caption strip's band width
 * and its background image. Items are registered with SetDlgItem under numeric ids, and only then
 * can the id-based getters reach them. The tray tests use a subclass that routes tray commands to
 * ToggleWindow and OnTrayExit, so the menu's actions can be triggered directly.
 */
#include "server/windows/CKQTDialog.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "server/windows/CIPAddressCtrl.h"
#include "server/windows/CPrefsStatic.h"
#include "server/windows/tests/QtTestApp.h"

namespace {

// Each row pairs an item text with the number GetItemNumber must give. Empty text reads as zero,
// and an optional leading minus followed by digits is parsed. Anything else gives -1, including a
// space, a plus sign, a decimal point or a second minus.
TEST(CKQTDialogTest, ItemNumberReadsOnlyOptionalMinusAndDigits) {
    struct Row {
        const char* text;
        int expected;
    } rows[] = {
        {"", 0}, {"0", 0}, {"123", 123}, {"-45", -45}, {"12a", -1}, {"-", -1}, {" 1", -1}, {"+1", -1}, {"1.5", -1}, {"--2", -1},
    };
    CKQTDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    // The edit belongs to the dialog through its Qt parent, so it is freed with the dialog; 1100
    // is only the key the later getters look up.
    dialog.SetDlgItem(1100, edit);
    for (const Row& row : rows) {
        edit->setText(QString::fromUtf8(row.text));
        EXPECT_EQ(dialog.GetItemNumber(1100), row.expected) << '"' << row.text << '"';
    }
    // Writing a negative number and reading it back as text checks that SetItemNumber keeps the
    // sign.
    dialog.SetItemNumber(1100, -17);
    EXPECT_STREQ(dialog.GetItemText(1100).c_str(), "-17");
    // Texts are read up to 127 characters; an unknown id reads as empty.
    edit->setText(QString(200, QChar('x')));
    // 200 characters go in and GetItemText stops at 127.
    EXPECT_EQ(dialog.GetItemText(1100).GetLength(), 127);
    EXPECT_STREQ(dialog.GetItemText(4242).c_str(), "");
    // An unregistered id reads as empty text and, as in the first row, empty text reads as the
    // number zero.
    EXPECT_EQ(dialog.GetItemNumber(4242), 0);
}

// SetIpAddressText changes the control only for exactly four dot-separated parts; an empty text
// blanks it.
TEST(CKQTDialogTest, IpAddressTextNeedsFourParts) {
    CIPAddressCtrl ip;
    CKQTDialog::SetIpAddressText(&ip, "192.168.0.10");
    EXPECT_STREQ(ip.GetAddressText().c_str(), "192.168.0.10");
    CKQTDialog::SetIpAddressText(&ip, "10.0.1");  // three parts: unchanged
    EXPECT_STREQ(ip.GetAddressText().c_str(), "192.168.0.10");
    CKQTDialog::SetIpAddressText(&ip, "1.2.3.4.5");
    EXPECT_STREQ(ip.GetAddressText().c_str(), "192.168.0.10");
    CKQTDialog::SetIpAddressText(&ip, "300.1.2.3");  // each field truncated to a byte
    // 300 kept to its low byte is 300 - 256 = 44, so the first field shows 44.
    EXPECT_STREQ(ip.GetAddressText().c_str(), "44.1.2.3");
    CKQTDialog::SetIpAddressText(&ip, "");
    EXPECT_TRUE(ip.IsBlank());
}

TEST(CKQTDialogTest, ComboHelpers) {
    QComboBox combo;
    XStringAList list;
    list.Add("COM1");
    list.Add("com1");  // the combo box's own search ignores case
    list.Add("COM3");
    // The return is the box's item count after filling, and the three calls show what the flags
    // do. With both true, the box is cleared and the case-only duplicate is left out (2). With
    // both false, all three entries are appended to the two already there (5). With only the first
    // true, the box is cleared and all three go in (3).
    EXPECT_EQ(CKQTDialog::FillCombo(&combo, list, true, true), 2);
    EXPECT_EQ(CKQTDialog::FillCombo(&combo, list, false, false), 5);
    EXPECT_EQ(CKQTDialog::FillCombo(&combo, list, true, false), 3);

    // After the last fill the current item is the first entry, so GetComboText reads it; with no
    // current item it reads as empty.
    EXPECT_STREQ(CKQTDialog::GetComboText(&combo).c_str(), "COM1");
    combo.setCurrentIndex(-1);
    EXPECT_STREQ(CKQTDialog::GetComboText(&combo).c_str(), "");
    // Selection is case-sensitive and takes the first equal entry.
    EXPECT_EQ(CKQTDialog::SelectComboText(&combo, "com1"), 1);
    EXPECT_EQ(CKQTDialog::SelectComboText(&combo, "Com1"), -1);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_STREQ(CKQTDialog::GetComboItemText(&combo, 2).c_str(), "COM3");
    // An index past the end or a negative one gives empty text rather than failing.
    EXPECT_STREQ(CKQTDialog::GetComboItemText(&combo, 3).c_str(), "");
    EXPECT_STREQ(CKQTDialog::GetComboItemText(&combo, -1).c_str(), "");

    QComboBox numbers;
    numbers.addItems({"9600", "19200", "115200"});
    // SelectComboNumber matches the number against the entries' texts: 115200 is at index 2, and a
    // rate that is not listed gives -1.
    EXPECT_EQ(CKQTDialog::SelectComboNumber(&numbers, 115200), 2);
    EXPECT_EQ(CKQTDialog::SelectComboNumber(&numbers, 4800), -1);
}

// Tray commands here do what an application would: show/hide toggles the window, and exit is only
// counted.
class TrayDialog : public CKQTDialog {
public:
    int exits = 0;
    void OnTrayExit() override { ++exits; }

protected:
    void OnTrayCommand(int command) override {
        if (command == ID_TRAY_SHOWHIDE) ToggleWindow();
        if (command == ID_TRAY_EXIT) OnTrayExit();
    }
};

// Reads the first action of the tray menu, whose text offers the opposite of the window's current
// state.
XStringA FirstMenuText(CKQTDialog& dialog) {
    return ToXString(dialog.GetTrayIcon().BuildMenu()->actions().at(0)->text());
}

TEST(CKQTDialogTest, TrayDoubleClickTogglesAndMenuOffersTheOpposite) {
    TrayDialog dialog;
    dialog.show();
    QMenu* menu = dialog.GetTrayIcon().BuildMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Exit"));
    EXPECT_STREQ(FirstMenuText(dialog).c_str(), "Hide Window");

    dialog.OnTrayNotify(TrayMouse::LeftClick);  // a single click does nothing
    EXPECT_TRUE(dialog.isVisible());
    dialog.OnTrayNotify(TrayMouse::LeftDoubleClick);
    EXPECT_FALSE(dialog.isVisible());
    // m_bHidden records a hide done through the tray, and the menu text follows it.
    EXPECT_TRUE(dialog.m_bHidden);
    EXPECT_STREQ(FirstMenuText(dialog).c_str(), "Show Window");
    // Triggering the first action shows the window again.
    dialog.GetTrayIcon().BuildMenu()->actions().at(0)->trigger();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_STREQ(FirstMenuText(dialog).c_str(), "Hide Window");

    // The second action reaches OnTrayExit through OnTrayCommand.
    dialog.GetTrayIcon().BuildMenu()->actions().at(1)->trigger();
    EXPECT_EQ(dialog.exits, 1);
}

// DoModal runs its own loop, and the timer callbacks run inside it. The first hides the window.
// The next checks that the loop is still running and then calls EndDialog, whose code DoModal
// returns.
TEST(CKQTDialogTest, ModalLoopSurvivesHidingAndEndsOnEndDialog) {
    CKQTDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.ToggleWindow();  // hidden, still running
        QTimer::singleShot(0, &dialog, [&] {
            EXPECT_TRUE(dialog.IsModalRunning());
            dialog.EndDialog(7);
        });
    });
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_FALSE(dialog.IsModalRunning());
    // Ended before it runs: returns at once.
    dialog.EndDialog(3);
    EXPECT_EQ(dialog.DoModal(), 3);
}

// BandWidth divides by 128 and never goes below one. 255 gives 1 and 256 gives 2; 1300 gives 10
// because the remainder is dropped.
TEST(CPrefsStaticTest, BandWidthIsAHundredAndTwentyEighth) {
    const int rows[][2] = {{0, 1}, {100, 1}, {255, 1}, {256, 2}, {1280, 10}, {1300, 10}};
    for (const auto& row : rows) EXPECT_EQ(CPrefsStatic::BandWidth(row[0]), row[1]) << row[0];
}

// Samples the bottom row of a 400 by 20 image. The left edge is near black, the right edge near
// the gradient colour (0, 123, 196), and blue never falls along the row.
TEST(CPrefsStaticTest, GradientRunsFromDarkToTheGradientColour) {
    CPrefsStatic strip;
    strip.m_crGradient = QColor(0, 123, 196);
    const QImage image = strip.BuildBackground(QRect(0, 0, 400, 20));
    ASSERT_EQ(image.width(), 400);
    const QColor left = image.pixelColor(0, 19);
    const QColor right = image.pixelColor(399, 19);
    EXPECT_LT(left.blue(), 20);
    EXPECT_LT(left.green(), 20);
    EXPECT_GE(right.blue(), 190);
    EXPECT_GE(right.green(), 118);
    EXPECT_EQ(right.red(), 0);
    // Brightness never falls from left to right.
    for (int x = 1; x < 400; ++x) EXPECT_GE(image.pixelColor(x, 19).blue(), image.pixelColor(x - 1, 19).blue()) << x;

    // With the button-face colour the strip is laid from the right and ends in black.
    CPrefsStatic face;
    const QImage plain = face.BuildBackground(QRect(0, 0, 300, 10));
    EXPECT_EQ(plain.pixelColor(0, 9), QColor(Qt::black));
    // Only the RGB bits are compared at the right edge, so alpha is masked away.
    EXPECT_EQ(plain.pixelColor(299, 9).rgb() & 0xFFFFFF, QColor(ButtonFaceColor()).rgb() & 0xFFFFFF);
}

}  // namespace
