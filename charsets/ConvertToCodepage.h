#pragma once
// The one door of the character sets: UTF-8 text to the bytes of a printer
// character-set number.

#include "charsets/CKQTCharacterset.h"

// A new converter for the number, its table already built; the caller deletes it.
// Every number gives an object: a number without a class of its own gets the base
// class, which converts with the number as a Windows code page.
CKQTCharacterset* CreateCharacterset(int number);

// Converts the zero-terminated UTF-8 text (null counts as empty) into the code page
// of the number. *out receives a new zero-terminated array of the result + 1 bytes,
// never null, which the caller frees with delete[]; the result may hold zero bytes,
// so copy exactly the returned count. 0 means nothing could be converted (an empty
// text, or a number that is neither a converter nor a known code page).
int ConvertToCodepage(const char* utf8, int number, char** out);
