/*
 * Picks the converter for a printer character-set number and drives one conversion through it. The
 * UTF-8 input becomes UTF-16, and the converter gets that text, the default character and the
 * number. It then runs its ConvertUni2Codepage, and its output goes to the caller. The converter
 * and the UTF-16 copy live only for the call, and the copy is wiped before it is freed.
 */
#include "charsets/ConvertToCodepage.h"

#include <memory>

#include "charsets/CKQTArabic.h"
#include "charsets/CKQTFarsi.h"
#include "charsets/CP437.h"
#include "charsets/CP928.h"
#include "charsets/KATAKANA.h"
#include "charsets/Khmer.h"
#include "charsets/TCVN3.h"
#include "charsets/Thai.h"
#include "charsets/VISCII.h"
#include "foundation/TextConvert.h"

namespace {

// The numbers 864 and 1256 share the Arabic converter. Any unlisted number gets the base class;
// for example 3 gives the base class, whose platform form resolves 3 to the ANSI code page.
CKQTCharacterset* NewCharacterset(int number) {
    switch (number) {
        case 1: return new KATAKANA;
        case 23: return new Thai42;
        case 27: return new Farsi;
        case 31: return new Thai14;
        case 34: return new Thai11;
        case 35: return new Thai18;
        case 39: return new Thai16;
        case 42: return new Khmer;
        case 49: return new TCVN3;
        case 50: return new TCVN3_CAPITAL;
        case 51: return new VISCII;
        case 52: return new CP912;
        case 437: return new CP437;
        case 737: return new CP737;
        case 775: return new CP775;
        case 850: return new CP850;
        case 852: return new CP852;
        case 855: return new CP855;
        case 857: return new CP857;
        case 858: return new CP858;
        case 860: return new CP860;
        case 862: return new CP862;
        case 863: return new CP863;
        case 864: return new Arabic;
        case 1256: return new Arabic;
        case 865: return new CP865;
        case 866: return new CP866;
        case 874: return new CP874;
        case 928: return new CP928;
        case 1250: return new Windows1250;
        case 1251: return new Windows1251;
        case 1252: return new Windows1252;
        case 1253: return new Windows1253;
        case 1254: return new Windows1254;
        case 1255: return new Windows1255;
        case 1257: return new Windows1257;
        case 1258: return new Windows1258;
        default: return new CKQTCharacterset;
    }
}

}  // namespace

CKQTCharacterset* CreateCharacterset(int number) {
    CKQTCharacterset* charset = NewCharacterset(number);
    // The table has to exist before converting, because the table forms look every code unit up in
    // it. Classes without an InitTable of their own leave the map empty.
    charset->InitTable();
    return charset;
}

int ConvertToCodepage(const char* utf8, int number, char** out) {
    WCHAR* wide = nullptr;
    // A null input gives count 0, so SetText stores no text and the conversion yields 0.
    const int count = utf8 != nullptr ? Utf8ToUnicode(utf8, &wide) : 0;

    std::unique_ptr<CKQTCharacterset> charset(CreateCharacterset(number));
    // The table form writes this byte for any unit without an entry.
    charset->SetDefaultChar(0x3F);
    charset->SetText(wide, count);
    // The platform form hands this number to the platform layer as its code page.
    charset->SetCodePage(number);
    // The return value is not needed here, since the output queue holds the result.
    charset->ConvertUni2Codepage();

    int length = 0;
    if (out != nullptr) {
        length = charset->CopyResult(out);
    } else {
        length = charset->GetOutput().GetLength();
    }
    if (wide != nullptr) {
        // The converter's own text copy is wiped by its destructor when the unique_ptr releases
        // it.
        SecureZero(wide, static_cast<std::size_t>(count) * sizeof(WCHAR));
        delete[] wide;
    }
    return length;
}
