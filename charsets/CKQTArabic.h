#pragma once
// Arabic printer code page (numbers 864 and 1256): code page 864 bytes, each letter
// already in its contextual glyph, every line in visual order, so that the printer
// only has to print the bytes from left to right.
//
// The conversion runs in four steps: characters to bytes (ConvertUni2Codepage),
// lines (ConvertCodepage), glyphs by position in the word (ConvertArabicLine,
// ConvertArabicWord) and visual order (ReorderLine). All line and word work is done
// on byte strings whose lengths are only bounded by memory.

#include "charsets/CKQTCharacterset.h"
#include "foundation/XStringA.h"

class Arabic : public CKQTCharacterset {
public:
    // Code page 864 with the percent sign on 0x25, the tail fragment on 0x9F and the
    // euro sign on 0xA7, after the extra pairs that take the base letters to their
    // isolated glyphs and the Arabic punctuation to its ASCII neighbours.
    void InitTable() override;
    // Text to code page 864 bytes (alef with hamza below becomes a switch to the
    // printer's second Arabic table and back), then ConvertCodepage. 0 without text.
    int ConvertUni2Codepage() override;
    // Converted bytes (up to the first zero byte) to the output, line by line; every
    // line ends in a line feed. Returns the output length.
    int ConvertCodepage() override;

    // One line with every word in its positional glyphs; spaces stay where they were.
    static XStringA ConvertArabicLine(const XStringA& line);
    // One word: each byte gets the glyph for its place (first, middle, last).
    static XStringA ConvertArabicWord(const XStringA& word);
    // One shaped line in visual order: runs of Arabic words read right to left, while
    // numbers and other words inside a run keep their own reading order.
    static XStringA ReorderLine(const XStringA& line);

    // Only bytes of 0x80 and above and ASCII punctuation and digits (the code-table
    // switches pass as a whole); an empty word counts.
    static bool IsArabicWord(const XStringA& word);
    // Digits (ASCII or the code page's Arabic-Indic ones), with single decimal or
    // group separators between digits; such a word keeps its reading order.
    static bool IsNumberWord(const XStringA& word);
};
