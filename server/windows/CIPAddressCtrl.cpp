#include "server/windows/CIPAddressCtrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
        auto* field = new QLineEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        layout->addWidget(field);
        m_fields[i] = field;
    }
}

CIPAddressCtrl::~CIPAddressCtrl() = default;

void CIPAddressCtrl::SetAddress(unsigned char f0, unsigned char f1, unsigned char f2, unsigned char f3) {
    const unsigned char values[4] = {f0, f1, f2, f3};
    // Each byte is written as decimal text, so 0 shows as "0" and not as a blank field.
    for (int i = 0; i < 4; ++i) m_fields[i]->setText(QString::number(values[i]));
}

void CIPAddressCtrl::ClearAddress() {
    for (QLineEdit* field : m_fields) field->clear();
}

bool CIPAddressCtrl::IsBlank() const {
    for (QLineEdit* field : m_fields)
        if (!field->text().isEmpty()) return false;
    return true;
}

XStringA CIPAddressCtrl::GetAddressText() const {
    if (IsBlank()) return XStringA();
    XStringA out;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) out.Append('.');
        out.AppendFormat("%d", m_fields[i]->text().toInt());
    }
    return out;
}
