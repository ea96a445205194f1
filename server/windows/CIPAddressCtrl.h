#pragma once
// An IPv4 address field: four number fields of 0-255 separated by points.

#include <array>

#include <QWidget>

#include "foundation/XStringA.h"

class QLineEdit;

class CIPAddressCtrl : public QWidget {
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);
    ~CIPAddressCtrl() override;

    void SetAddress(unsigned char f0, unsigned char f1, unsigned char f2, unsigned char f3);
    void ClearAddress();
    // True when all four fields are empty.
    bool IsBlank() const;
    // The four fields joined by "." (empty fields read as 0); "" when blank.
    XStringA GetAddressText() const;
    QLineEdit* Field(int index) const { return m_fields.at(index); }

private:
    std::array<QLineEdit*, 4> m_fields{};
};
