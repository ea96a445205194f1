/*
 * Each paint renders a fresh background image with BuildBackground, holding the gradient bands and
 * the right-aligned sub-text, then draws the main text over it with MainFont. Both fonts are built
 * once and cached behind their flags. The mouse handlers move the enclosing top-level window,
 * through the window system when it offers a move and otherwise by tracking the press offset.
 */
#include "server/windows/CPrefsStatic.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWindow>
#include <algorithm>

namespace {

QString ToQ(const XStringA& s) { return QString::fromUtf8(s.c_str()); }

// Weights outside 1..1000 are clamped into the range QFont accepts.
QFont::Weight ToWeight(int weight) { return static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)); }

// One component of a band's colour: c - (d * d * c) / (W * W), kept to 8 bits.
int Shade(int c, long long d, long long w) {
    // A zero width returns the component unchanged.
    if (w == 0) return c & 0xFF;
    // d of 0 gives c and d equal to w gives 0; for c 196 and d at half of w, 196 - 196/4 = 147.
    // Only the low 8 bits are kept.
    return static_cast<int>((c - (d * d * c) / (w * w)) & 0xFF);
}

QColor BandColor(const QColor& base, long long d, long long w) {
    return QColor(Shade(base.red(), d, w), Shade(base.green(), d, w), Shade(base.blue(), d, w));
}

}  // namespace

QColor ButtonFaceColor() { return QApplication::palette().color(QPalette::Button); }

// Text and gradient both start as the button face, so BuildBackground takes its right-to-left
// branch until SetCaption sets another gradient.
CPrefsStatic::CPrefsStatic(QWidget* parent)
    : QWidget(parent), m_crText(ButtonFaceColor()), m_crGradient(ButtonFaceColor()) {}

CPrefsStatic::~CPrefsStatic() = default;

void CPrefsStatic::SetWindowText(const XStringA& text) {
    m_strText = text;
    update();
}

void CPrefsStatic::SetSubText(const XStringA& text) {
    m_strSubText = text;
    update();
}

void CPrefsStatic::SetCaption(const XStringA& text, const XStringA& subText) {
    m_strFontName = "MS Shell Dlg";
    m_nFontHeight = 15;
    m_nFontWeight = 700;
    m_crText = ButtonFaceColor();
    m_crGradient = QColor(0, 123, 196);
    SetWindowText(text);
    SetSubText(subText);
}

// A 400-pixel strip gives bands of 3; anything under 256 pixels gives 1.
int CPrefsStatic::BandWidth(int width) { return std::max(1, width / 128); }

QImage CPrefsStatic::BuildBackground(const QRect& client) {
    const int L = client.left();
    const int R = client.left() + client.width();
    const int W = R - L;
    const int H = client.height();
    QImage image(std::max(W, 1), std::max(H, 1), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const int b = BandWidth(W);
    // Bands are drawn in the strip's own coordinates (its left edge at 0).
    if (m_crGradient.rgb() != ButtonFaceColor().rgb()) {
        for (int k = 1;; ++k) {
            const int x = L + (k - 1) * b;
            painter.fillRect(x - L, 0, b, H, BandColor(m_crGradient, W - L - k * b, W));
            if (L + k * b > R) break;
        }
    } else if (R > b) {
        int x = R;
        for (int k = 1;; ++k) {
            x = R - k * b;
            painter.fillRect(x - L, 0, b, H, BandColor(m_crGradient, k * b - L, W));
            if (x <= b) break;
        }
        painter.fillRect(0, 0, std::max(0, x - L), H, Qt::black);
    } else {
        // A strip no wider than one band is all black.
        painter.fillRect(0, 0, W, H, Qt::black);
    }

    // Built once from m_strFontName at 14 px bold; later paints reuse it as built.
    if (!m_bSubFont) {
        m_subFont = QFont(ToQ(m_strFontName));
        m_subFont.setPixelSize(14);
        m_subFont.setWeight(QFont::Bold);
        m_subFont.setStyleHint(QFont::TypeWriter);
        m_bSubFont = true;
    }
    painter.setFont(m_subFont);
    painter.setPen(QApplication::palette().color(QPalette::Highlight));
    QRect textRect(0, 0, W, H);
    // The right edge moves in by 5 and the rect shifts 1 px right and down, so the sub-text ends
    // at column W-5, one pixel below centre.
    textRect.setRight(textRect.right() - 5);
    textRect.translate(1, 1);
    painter.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, ToQ(m_strSubText));
    return image;
}

QFont CPrefsStatic::MainFont() {
    // With no font name, the parent's font is used, or the strip's own without a parent, and
    // nothing is cached.
    if (m_strFontName.TextLength() == 0) return parentWidget() ? parentWidget()->font() : font();
    if (!m_bMainFont) {
        m_mainFont = QFont(ToQ(m_strFontName));
        m_mainFont.setPixelSize(std::max(1, m_nFontHeight));
        m_mainFont.setWeight(ToWeight(m_nFontWeight));
        m_mainFont.setStyleHint(QFont::TypeWriter);
        m_bMainFont = true;
    }
    return m_mainFont;
}

void CPrefsStatic::paintEvent(QPaintEvent*) {
    // The background is rebuilt on every paint, so it follows resizing and colour changes.
    const QImage background = BuildBackground(rect());
    QPainter painter(this);
    painter.drawImage(0, 0, background);
    painter.setFont(MainFont());
    painter.setPen(m_crText);
    QRect textRect = rect();
    textRect.setLeft(textRect.left() + 5);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ToQ(m_strText));
}

void CPrefsStatic::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    QWidget* top = window();
    // Prefer the window manager's own move; otherwise follow the mouse ourselves.
    if (top->windowHandle() && top->windowHandle()->startSystemMove()) return;
    m_bDragging = true;
    // Offset from the frame's top-left to the cursor, which mouseMoveEvent keeps constant.
    m_dragOffset = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
}

void CPrefsStatic::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bDragging) return QWidget::mouseMoveEvent(event);
    window()->move(event->globalPosition().toPoint() - m_dragOffset);
}

void CPrefsStatic::mouseReleaseEvent(QMouseEvent* event) {
    // Any button's release ends a manual drag.
    m_bDragging = false;
    QWidget::mouseReleaseEvent(event);
}
