#pragma once
// Printer variants of two ISO code pages, table-driven:
// - CP928 (number 928): ISO 8859-7 (2003 edition, with the euro, drachma and
//   ypogegrammeni signs) without the C1 range;
// - CP912 (number 52): ISO 8859-2 with shades, box elements and a few signs in place
//   of the C1 range. The number 912 itself is a platform code page.

#include "charsets/CKQTCharacterset.h"

// ISO 8859-7 printer variant.
class CP928 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

// ISO 8859-2 printer variant.
class CP912 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};
