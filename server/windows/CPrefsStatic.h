#pragma once
// The caption strip at the top of the main window and of the message window: a colour
// gradient from nearly black on the left to the gradient colour on the right, the
// main text on the left and a smaller sub-text on the right. Pressing on it drags the
// window it sits in, as the windows have no caption bar of their own.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include "foundation/XStringA.h"

class CPrefsStatic : public QWidget {
public:
    explicit CPrefsStatic(QWidget* parent = nullptr);
    ~CPrefsStatic() override;

    // The main text (the control's window text); setting it repaints the strip.
    void SetWindowText(const XStringA& text);
    XStringA GetWindowText() const { return m_strText; }
    void SetSubText(const XStringA& text);
    // The look the main window and the message window share (font, text colour,
    // gradient), with both texts.
    void SetCaption(const XStringA& text, const XStringA& subText);

    // Width of one gradient band for a strip W pixels wide (W / 128, at least 1).
    static int BandWidth(int width);
    // The background of a strip of that size: gradient and sub-text.
    QImage BuildBackground(const QRect& client);

    XStringA m_strFontName;
    int m_nFontHeight = 12;
    int m_nFontWeight = 400;
    QColor m_crText;
    QColor m_crGradient;
    XStringA m_strSubText;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont MainFont();

    XStringA m_strText;
    bool m_bMainFont = false;
    QFont m_mainFont;
    bool m_bSubFont = false;
    QFont m_subFont;
    bool m_bDragging = false;
    QPoint m_dragOffset;
};

// The system button-face colour of the running style.
QColor ButtonFaceColor();
