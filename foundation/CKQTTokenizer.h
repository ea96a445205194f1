#pragma once
// Cuts a text into tokens at any of a set of separator characters, one token per
// call, with the C library's strtok rules. Works on private copies of the text and
// the separators, both wiped when the tokenizer goes. Used by one thread.

#include "foundation/XStringA.h"

class CKQTTokenizer {
public:
    CKQTTokenizer(const XStringA& text, const XStringA& separators);
    virtual ~CKQTTokenizer();
    CKQTTokenizer(const CKQTTokenizer&) = delete;
    CKQTTokenizer& operator=(const CKQTTokenizer&) = delete;

    // The next non-empty token; false, with out emptied, when none is left.
    bool NextToken(XStringA& out);
    // The text behind the separator that ended the last token. False with out
    // unchanged before the first NextToken; false with out emptied once nothing is left.
    bool GetRemainder(XStringA& out) const;

private:
    char* m_text = nullptr;        // cut up in place by the tokenizing
    char* m_lastToken = nullptr;
    char* m_position = nullptr;    // continuation point, null before the first token
    char* m_separators = nullptr;
    bool m_first = true;
    int m_textSize = 0;            // bytes of m_text including its terminator, for the wipe
    int m_separatorsSize = 0;
};
