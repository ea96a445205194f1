/*
 * Tests MessageBoxA: with no presenter it answers at once with the non-committing button, and with
 * a presenter it passes the text and flags through and returns the presenter's answer.
 */
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Restores the default at scope end even when an assertion returns early.
struct PresenterReset {
    ~PresenterReset() { platform::SetMessageBoxPresenter(nullptr); }
};

TEST(MessageBox, WithoutPresenterTheSafeAnswerIsGiven) {
    struct Case {
        UINT flags;
        int answer;
    };
    // Extra flags do not change the default: MB_OK gives IDOK and MB_YESNO gives IDNO.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_TOPMOST | MB_ICONERROR, IDOK},
        {MB_YESNO, IDNO},
        {MB_YESNO | MB_SERVICE_NOTIFICATION, IDNO},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageBoxA("question", "caption", c.flags), c.answer) << c.flags;
}

TEST(MessageBox, PresenterGetsTextAndFlagsAndAnswers) {
    PresenterReset reset;
    std::string seenText;
    UINT seenFlags = 0;
    platform::SetMessageBoxPresenter([&](const std::string& text, const std::string&, UINT flags) {
        seenText = text;
        seenFlags = flags;
        return IDYES;
    });
    EXPECT_EQ(MessageBoxA("Restart?", "", MB_YESNO | MB_TOPMOST), IDYES);
    EXPECT_EQ(seenText, "Restart?");
    EXPECT_EQ(seenFlags, MB_YESNO | MB_TOPMOST);

    // Passing nullptr removes the presenter, and the default answer returns.
    platform::SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(MessageBoxA("Restart?", "", MB_YESNO), IDNO);
}

}  // namespace
