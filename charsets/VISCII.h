#pragma once
// Vietnamese VISCII (number 51), all 256 bytes as published. Text in decomposed form
// (a base letter followed by a combining tone mark) is composed first, so that it
// prints as the one precomposed letter VISCII holds.

#include "charsets/CKQTCharacterset.h"

class VISCII : public CKQTCharacterset {
public:
    void InitTable() override;
    // Table form with composition: a pair that Compose joins and the table holds
    // gives one byte; any other code unit its own byte or the default character.
    int ConvertUni2Codepage() override;
    // The precomposed letter for the code unit at index and the one after it, or
    // kNoChar. Only the base letters and the five tone marks of Vietnamese compose.
    WCHAR Compose(int index) const;
};
