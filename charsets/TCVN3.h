#pragma once
// Vietnamese TCVN3 (ABC) printer code pages: TCVN3 (number 49) holds the lower-case
// letters, TCVN3_CAPITAL (number 50) the capitals; neither holds the other case
// beyond ASCII.

#include "charsets/CKQTCharacterset.h"

// Lower case.
class TCVN3 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

// Capitals. U+00D3 stands on 0xAC and 0xE3 (0xE3 written); U+01A0 has no byte.
class TCVN3_CAPITAL : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};
