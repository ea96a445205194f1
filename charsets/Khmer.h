#pragma once
// Khmer printer code page (number 42): U+1780-U+17E9 at 0x80-0xE9 and the
// digits U+17F0-U+17F9 at 0xF0-0xF9. Combining signs keep their own bytes in input
// order; placing them is the printer's job.

#include "charsets/CKQTCharacterset.h"

// Table-driven.
class Khmer : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};
