#pragma once
// Persian printer code page (number 27). Each letter's glyph is chosen from its
// neighbours (does the previous letter join, does a break follow), and every line is
// turned into visual order with its left-to-right runs (digits, Latin words, numbers
// with separators) kept readable. Lines of any length are handled.

#include "charsets/CKQTCharacterset.h"

class Farsi : public CKQTCharacterset {
public:
    // ASCII, the Persian letters and digits, and the box drawing of code page 437 on
    // 0xB0-0xDF, after the extra pairs for the Persian digits, tatweel, yeh with hamza
    // above and hamza.
    void InitTable() override;
    // The table form: one byte per code unit.
    int ConvertUni2Codepage() override { return ConvertByTable(); }
    // Converted bytes (up to the first zero byte) to the output, line by line; empty
    // lines are left out and every line ends in a line feed. Returns the output length.
    int ConvertCodepage() override;

    // Writes the contextual glyphs of the length bytes at source into target (the same
    // length, a separate buffer); both facts a glyph depends on are read from the
    // source. Returns the length.
    static int ShapeLine(const char* source, char* target, int length);
    // True for a byte that does not join the following letter.
    static bool IsNonJoining(unsigned char byte);
    // Visual order of the length bytes of line, written to target, which may be line
    // itself.
    static void ReorderLine(char* line, int length, char* target);
};
