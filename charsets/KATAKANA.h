#pragma once
// Katakana printer code page (number 1): JIS X 0201 katakana at 0xA1-0xDF, taken
// from their fullwidth forms, plus block and box elements and a few kanji.

#include "charsets/CKQTCharacterset.h"

// Table-driven; the halfwidth forms U+FF61-U+FF9F have no byte.
class KATAKANA : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};
