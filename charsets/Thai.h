#pragma once
// Thai printer code pages. Thai11, Thai14 and Thai16/Thai18 are TIS-620 (code
// page 874) in 0xA1-0xFB with printer-specific box elements and moved letters around
// it; Thai42 is a layout of its own. Text goes out code unit by code unit: vowel signs
// and tone marks keep their own bytes in input order and the printer stacks them.

#include "charsets/CKQTCharacterset.h"

// Number 23.
class Thai42 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

// Number 31. U+0E44 is written as 0xFF.
class Thai14 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

// Number 34.
class Thai11 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

// Number 39. U+0E44 is written as 0xEE; U+0E4E has no byte.
class Thai16 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

// Number 35: the Thai16 table.
class Thai18 : public CKQTCharacterset {
public:
    void InitTable() override;
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};
