/*
 * Turns receipt text and settings into ESC/POS command bytes and keeps the printer state those
 * commands depend on: model flags, code page, text attributes, page-mode area and the last decoded
 * status. setModel resets every setting and takes the print width, cutter and barcode flags from
 * the device catalogue, so it comes before the other calls. printText emits the attribute
 * commands, then converts the text, interpreting ESC | sequences through InterpretText when asked.
 * In page mode the result is moved into the page buffer instead of staying in output. The
 * presenter builders each append one command and send nothing.
 */
#include "printing/pos/CPosPrinterImpl.h"

#include "charsets/ConvertToCodepage.h"
#include "devices/catalogue/CKQTDeviceInfo.h"
#include "devices/catalogue/CKQTDeviceList.h"
#include "foundation/Trace.h"
#include "printing/languages/CKQTPosEmul.h"
#include "printing/pos/CPosBarcode.h"

#include <climits>
#include <cstring>


namespace {

constexpr BYTE ESC = 0x1B;
constexpr BYTE LF = 0x0A;
constexpr BYTE CR = 0x0D;
// Same name as CMPosPrinterCtrl::kImpactModel; printText handles font and size differently for it.
constexpr const char* kImpactModel = "VKM-548Q";
constexpr const char* kParseName = "CPosPrinterImpl::ParsePrintData";

// Counts in a sequence are clamped here: larger values mean nothing more to any
// command (the byte commands send the low byte, the skips end at the text's end).
constexpr int kCountLimit = 100000000;

bool IsLower(BYTE b) { return b >= 'a' && b <= 'z'; }
bool IsUpper(BYTE b) { return b >= 'A' && b <= 'Z'; }
bool IsDigit(BYTE b) { return b >= '0' && b <= '9'; }

// Reads decimal digits from p[*pos..end), clamped to kCountLimit; 0 when none.
int ReadNumber(const BYTE* p, int end, int* pos, bool* found) {
    int value = 0;
    bool any = false;
    while (*pos < end && IsDigit(p[*pos])) {
        any = true;
        // Once the value passes the limit it is clamped, so the int never overflows.
        // "123456789012" reads as 100000000, while the scan still steps over every digit.
        if (value <= kCountLimit) value = value * 10 + (p[*pos] - '0');
        if (value > kCountLimit) value = kCountLimit;
        ++*pos;
    }
    if (found != nullptr) *found = any;
    return value;
}

// Appends a builder's bytes to the output and wipes them in the builder.
void Emit(CKQTPosEmul& emul, CKQTQueue& output) { emul.MoveBytesTo(output); }

}  // namespace

CPosPrinterImpl::CPosPrinterImpl() : m_pageBuffer(64) {}

// The page buffer and the model name wipe their bytes as they are released.
CPosPrinterImpl::~CPosPrinterImpl() = default;

// m_nAreaWidth takes the print width in force at the call. setModel calls this before it reads the
// new width, which is why it sets the area width again afterwards.
void CPosPrinterImpl::resetSettings() {
    m_bHasCutter = true;
    m_bBarcodesAllowed = true;
    m_nConversionCodepage = 0;
    m_nCharacterset = 437;
    m_nCodeTable = 0;
    m_nInternationalCharacterset = 0;
    m_nBitImageThreshold = 127;
    m_nCoverOpen = 0;
    m_nPaperEnd = 0;
    m_nPaperNearEnd = 0;
    m_nCutterError = 0;
    m_nOffline = 0;
    m_nErrorByteFlag = 16;
    m_nDrawer = 128;
    m_nFont = 0;
    m_nSize = 0;
    m_nBold = 0;
    m_nReverse = 0;
    m_nUnderline = 0;
    m_nAlignment = 0;
    m_nPageMode = 0;
    m_bPositionPending = false;
    m_bDirectionPending = false;
    m_nDirection = 0;
    m_nPositionY = 0;
    m_nPositionX = 0;
    m_nAreaX = 0;
    m_nAreaY = 0;
    m_nAreaWidth = m_nPrintWidth;
    m_nAreaHeight = kDefaultAreaHeight;
}

int CPosPrinterImpl::setModel(const XStringA& modelName) {
    m_strModelName = modelName;
    // The name is stored even when the catalogue has no entry; kErrBuild is then returned and the
    // earlier settings stay.
    CKQTDeviceInfo* info = XSingleton<CKQTDeviceList>::GetInstance()->Find(modelName, 0);
    if (info == nullptr) return kErrBuild;
    resetSettings();
    m_nDetailType = info->m_nDetailType;
    m_nPrintWidth = info->m_nWidthMax;
    m_nAreaWidth = m_nPrintWidth;
    // Detail types 30 to 39 have no cutter, so P sequences are refused for them; 22 and 24 clear
    // the barcode flag.
    if (m_nDetailType / 10 == 3) m_bHasCutter = false;
    if (m_nDetailType == 22 || m_nDetailType == 24) m_bBarcodesAllowed = false;
    return kSuccess;
}

// Table numbers below 100 pass through and code page numbers are translated: 850 gives 2, 1252
// gives 16. Any other number gives 0.
int CPosPrinterImpl::CodeTableFor(int number) {
    switch (number) {
        case 1: return 1;
        case 23: return 23;
        case 27: return 27;
        case 31: return 31;
        case 32: return 32;
        case 34: return 34;
        case 35: return 35;
        case 39: return 39;
        case 42: return 42;
        case 48: return 48;
        case 49: return 49;
        case 50: return 50;
        case 51: return 51;
        case 737: return 29;
        case 775: return 30;
        case 850: return 2;
        case 852: return 18;
        case 855: return 36;
        case 857: return 37;
        case 858: return 19;
        case 860: return 3;
        case 862: return 21;
        case 863: return 4;
        case 864: return 22;
        case 865: return 5;
        case 866: return 17;
        case 874: return 34;
        case 928: return 38;
        case 1250: return 47;
        case 1251: return 28;
        case 1252: return 16;
        case 1253: return 24;
        case 1254: return 25;
        case 1255: return 33;
        case 1256: return 40;
        case 1257: return 26;
        case 1258: return 41;
        default: return 0;
    }
}

int CPosPrinterImpl::setCharacterset(int number) {
    // The number also becomes the conversion code page for later text. An unknown number does too,
    // with code table 0.
    m_nConversionCodepage = number;
    m_nCharacterset = number;
    m_nCodeTable = CodeTableFor(number);
    return kSuccess;
}

// Decodes four status bytes in one of two layouts chosen by form. Null or fewer than four bytes
// leave every field as it was and still return success. Example: form true with byte 2 = 0x04
// gives paper end 1 and paper near end 0.
int CPosPrinterImpl::parseStatus(const BYTE* status, int length, bool form) {
    if (status == nullptr || length < 4) return kSuccess;
    const BYTE b0 = status[0], b1 = status[1], b2 = status[2], b3 = status[3];
    if (form) {
        m_nCoverOpen = (b0 & 0x20) ? 1 : 0;
        m_nCutterError = (b1 & 0x08) ? 1 : 0;
        m_nPaperEnd = (b2 & 0x0C) ? 1 : 0;
        m_nPaperNearEnd = (b2 & 0x03) ? 1 : 0;
        // In this layout a first byte of 0x5C keeps the previous off-line value; the error byte
        // flag is updated only in this layout.
        if (b0 != 0x5C) m_nOffline = (b0 & 0x08) ? 1 : 0;
        m_nErrorByteFlag = (b1 & 0x01) ? 64 : 0;
    } else {
        m_nOffline = (b0 & 0x08) ? 1 : 0;
        m_nCoverOpen = (b1 & 0x04) ? 1 : 0;
        m_nCutterError = (b2 & 0x08) ? 1 : 0;
        m_nPaperEnd = (b3 & 0x60) ? 1 : 0;
        m_nPaperNearEnd = (b3 & 0x0C) ? 1 : 0;
    }
    m_nDrawer = (b0 & 0x04) ? 256 : 128;
    return kSuccess;
}

int CPosPrinterImpl::encodeText(const char* text, CKQTQueue& output) {
    if (text == nullptr) return kSuccess;
    return encodeText(text, static_cast<int>(std::strlen(text)), output);
}

int CPosPrinterImpl::encodeText(const char* text, int length, CKQTQueue& output) {
    if (text == nullptr || length <= 0) return kSuccess;
    // The converter reads up to a NUL: hand it a terminated copy of exactly these bytes.
    XStringA terminated(text, length);
    // The UTF-8 character set converts to code page 65001 whatever the conversion code page is.
    const int codepage = (m_nCharacterset == kUtf8Characterset) ? 65001 : m_nConversionCodepage;
    char* converted = nullptr;
    // n is the converted length. When it is 0 or below, nothing is added, but success is still
    // returned.
    const int n = ConvertToCodepage(terminated.GetBuffer(), codepage, &converted);
    if (converted != nullptr) {
        if (n > 0) output.Add(converted, n);
        explicit_bzero(converted, static_cast<size_t>(n > 0 ? n : 0) + 1);
        delete[] converted;
    }
    return kSuccess;
}

int CPosPrinterImpl::ParsePrintData(const char* text, bool interpret, CKQTQueue& output) {
    if (!interpret) return encodeText(text, output);
    if (text == nullptr) text = "";
    return InterpretText(text, static_cast<int>(std::strlen(text)), output);
}

// applyPagemodeSettings writes into the page buffer first, then the whole output follows it. Page
// text thus collects in m_pageBuffer instead of leaving in output, which is emptied.
void CPosPrinterImpl::MoveOutputToPage(CKQTQueue& output) {
    applyPagemodeSettings(m_pageBuffer);
    output.MoveTo(m_pageBuffer, output.GetLength());
    output.Reset(64);
}

int CPosPrinterImpl::printText(const PosTextAttributes* attributes, const char* text,
                               bool interpret, CKQTQueue& output) {
    // With null attributes only the text is converted, and the attribute fields keep their values.
    if (attributes != nullptr) {
        CKQTPosEmul emul;
        int font = attributes->font;
        int size = attributes->size;
        // On the impact model, font 2 falls back to 0 and the size travels in the ESC ! mode byte:
        // 1 gives 0x10, 16 gives 0x20, 17 gives 0x30, anything else 0. Example: font 1 with size
        // 17 sends mode 0x31. Other fonts send no mode.
        if (m_strModelName == kImpactModel) {
            if (font == 2) font = 0;
            if (font == 0 || font == 1) {
                switch (size) {
                    case 1: size = 0x10; break;
                    case 16: size = 0x20; break;
                    case 17: size = 0x30; break;
                    default: size = 0; break;
                }
                emul.AddPrintMode(size | font);
            }
        } else {
            if (font == 0 || font == 1) {
                emul.AddPrintMode(font);
            } else if (font == 2) {
                emul.AddPrintMode(1);
                emul.AddThirdFont();
            }
            emul.AddCharacterSize(size);
        }
        emul.AddBold(attributes->bold);
        emul.AddReverse(attributes->reverse);
        emul.AddUnderline(attributes->underline);
        emul.AddAlignment(attributes->alignment);
        // The fields keep the mapped font and size. When the text is interpreted, InterpretText
        // turns these attributes off at its end.
        m_nFont = font;
        m_nSize = size;
        m_nBold = attributes->bold;
        m_nReverse = attributes->reverse;
        m_nUnderline = attributes->underline;
        m_nAlignment = attributes->alignment;
        Emit(emul, output);
    }
    // A refused sequence is not a failure of the text.
    ParsePrintData(text, interpret, output);
    if (m_nPageMode == 1) MoveOutputToPage(output);
    return kSuccess;
}

// Maps the API symbology numbers to GS k types. 105 and unknown numbers give 0, which CheckData
// refuses, so no barcode is built for them.
int CPosPrinterImpl::toBarcodeType(int symbology) {
    switch (symbology) {
        case 101: return 65;
        case 102: return 66;
        case 103: return 68;
        case 104: return 67;
        case 105: return 0;
        case 106: return 70;
        case 107: return 71;
        case 108: return 69;
        case 109: return 72;
        case 110: return 73;
        default: return 0;
    }
}

namespace {

// Parameters of the inline barcode sequence, read from its parameter text.
struct InlineBarcode {
    int symbology = 0;
    int height = 0;
    int width = 0;
    int alignment = 0;      // read, not used
    // Make1DBarcode accepts only HRI positions 0-3 or 48-51; this default lies outside them.
    int textPosition = -13;
    XStringA data;
};

// Reads the parameter text of ESC | R. s, h and w take the digits after them; a and t take them
// only after '-', and t stores its value negated. d takes the rest of the text, less one trailing
// 'e', as data, and 'e' ends the scan. Example: "s110h50w2t-0d12345e" gives symbology 110, height
// 50, width 2, position 0 and data "12345".
InlineBarcode ParseBarcodeParameters(const BYTE* p, int n) {
    InlineBarcode b;
    int k = 0;
    while (k < n) {
        const BYTE c = p[k];
        if (c == 's' || c == 'h' || c == 'w') {
            ++k;
            const int v = ReadNumber(p, n, &k, nullptr);
            if (c == 's') b.symbology = v;
            else if (c == 'h') b.height = v;
            else b.width = v;
        } else if (c == 'a' || c == 't') {
            if (k + 1 < n && p[k + 1] == '-') {
                k += 2;
                const int v = ReadNumber(p, n, &k, nullptr);
                if (c == 'a') b.alignment = v;
                else b.textPosition = -v;
            } else {
                k += 2;  // the letter and the byte after it
            }
        } else if (c == 'd') {
            int end = n;
            if (end > k + 1 && p[end - 1] == 'e') --end;
            if (end > k + 1) b.data = XStringA(reinterpret_cast<const char*>(p + k + 1), end - k - 1);
            k = n;
        } else if (c == 'e') {
            break;
        } else {
            ++k;  // not a parameter letter: stepped over
        }
    }
    return b;
}

void AppendInlineBarcode(const InlineBarcode& b, CKQTQueue& output) {
    // A fresh builder per symbol; when Make1DBarcode refuses, nothing reaches output.
    CPosBarcode barcode;
    if (barcode.Make1DBarcode(CPosPrinterImpl::toBarcodeType(b.symbology), b.data, b.width,
                              b.height, b.textPosition, 0)) {
        barcode.MoveBytesTo(output);
    }
}

}  // namespace

// Plain bytes collect in pending and are converted together; each ESC | sequence becomes commands
// in out as soon as it is read. pending is flushed before every command so text and commands keep
// their order. A refused sequence is consumed, sets the refusal result and does not stop the scan.
int CPosPrinterImpl::InterpretText(const char* textIn, int length, CKQTQueue& output) {
    const BYTE* text = reinterpret_cast<const BYTE*>(textIn);
    // Plain bytes waiting to be converted, and the commands built so far. Both wipe
    // their bytes when released.
    CKQTDeviceLanguage pending;
    CKQTPosEmul out;
    int pendingSize = 0;
    bool sizePending = false;
    int modeByte = 0;
    bool refused = false;

    auto flush = [&]() {
        if (pending.GetLength() > 0) {
            CKQTQueue encoded;
            encodeText(reinterpret_cast<const char*>(pending.GetData()), pending.GetLength(), encoded);
            out.AddBytes(encoded.GetData(), encoded.GetLength());
            pending.ResetData();
        }
    };
    // Runs only before a printable byte other than LF or CR, so several C sequences in a row go
    // out as one size command. When IsEscBangSizeModel holds, width bit 0x10 becomes mode bit
    // 0x20, or else height bit 0x01 becomes 0x10.
    auto sendPendingSize = [&]() {
        if (!sizePending) return;
        flush();
        if (IsEscBangSizeModel()) {
            if (pendingSize & 0x10) modeByte |= 0x20;
            else if (pendingSize & 0x01) modeByte |= 0x10;
            out.AddPrintMode(modeByte);
        } else {
            out.AddCharacterSize(pendingSize);
        }
        m_nSize = pendingSize;
        pendingSize = 0;
        sizePending = false;
    };

    int i = 0;
    while (i < length) {
        const BYTE b = text[i];
        if (b == LF || b == CR) {
            flush();
            out.AddByte(b);
            ++i;
            continue;
        }
        if (b != ESC) {
            sendPendingSize();
            pending.AddByte(b);
            ++i;
            continue;
        }
        flush();
        if (i + 1 >= length || text[i + 1] != '|') {
            pending.AddByte(b);
            ++i;
            continue;
        }

        // ESC "|" [!] [N] then a letter form; every index below stays inside the text.
        int j = i + 2;
        bool off = false;
        if (j < length && text[j] == '!') {
            off = true;
            ++j;
        }
        const int count = ReadNumber(text, length, &j, nullptr);
        BYTE l1 = 0, l2 = 0, command = 0;
        // Accepted forms are: an upper-case letter; a lower-case letter and the next byte when
        // that byte is not lower case; or two lower-case letters and an upper-case one. Example:
        // ESC|!bC gives off, l1 'b' and command 'C'.
        if (j < length && IsLower(text[j])) {
            l1 = text[j];
            if (j + 1 < length && IsLower(text[j + 1])) {
                if (j + 2 < length && IsUpper(text[j + 2])) {
                    l2 = text[j + 1];
                    command = text[j + 2];
                    j += 3;
                } else {
                    // Not a sequence: the ESC prints, and so does the rest.
                    pending.AddByte(b);
                    ++i;
                    continue;
                }
            } else if (j + 1 < length) {
                command = text[j + 1];
                j += 2;
            } else {
                j += 1;  // the text ends after the letter: no command
            }
        } else if (j < length && IsUpper(text[j])) {
            command = text[j];
            j += 1;
        }
        i = j;  // the sequence is consumed

        // Without a letter, command stays 0 and the default case refuses, but the sequence has
        // still been consumed.
        switch (command) {
            case 'A': {
                int n = -1;
                if (l2 == 0 && l1 == 'c') n = 1;
                else if (l2 == 0 && l1 == 'l') n = 0;
                else if (l2 == 0 && l1 == 'r') n = 2;
                if (n < 0) {
                    refused = true;
                    break;
                }
                out.AddAlignment(n);
                m_nAlignment = n;
                break;
            }
            case 'C':
                if (l1 == 0) {
                    // count 2 sets the width nibble, 3 the height nibble and 4 both. 1 sets no
                    // bits, so it sends the size built since the last send, or 0 when there is
                    // none.
                    if (count >= 1 && count <= 4) {
                        if (count == 2 || count == 4) pendingSize = (pendingSize & 0x0F) | 0x10;
                        if (count == 3 || count == 4) pendingSize = (pendingSize & 0xF0) | 0x01;
                        sizePending = true;
                    }
                } else if (l1 == 'b' && l2 == 0) {
                    // Bold changes only without a count; ESC|2bC is consumed with no command and
                    // is not refused.
                    if (count == 0) {
                        out.AddBold(off ? 0 : 1);
                        m_nBold = off ? 0 : 1;
                    }
                } else if (l1 == 'r' && l2 == 'v') {
                    out.AddReverse(off ? 0 : 1);
                    m_nReverse = off ? 0 : 1;
                } else if (l1 == 'u' && l2 == 0) {
                    if (off) {
                        out.AddUnderline(0);
                        m_nUnderline = 0;
                    } else if (count <= 4) {
                        out.AddUnderline(1);
                        m_nUnderline = 1;
                    } else {
                        out.AddUnderline(m_nUnderline);
                    }
                } else if ((l1 == 'h' || l1 == 'v') && l2 == 0 && count >= 1 && count <= 8) {
                    // Example: ESC|3hC sets the width nibble to 2 (0x20) and ESC|2vC the height
                    // nibble to 1; each leaves the other nibble as it was.
                    if (l1 == 'h') pendingSize = (pendingSize & 0x0F) | ((count - 1) << 4);
                    else pendingSize = (pendingSize & 0xF0) | (count - 1);
                    sizePending = true;
                } else {
                    refused = true;
                }
                break;
            case 'T':
                // Fonts 1 and 2 send commands only when bit 0 of the mode byte was clear, so going
                // from font 1 to 2 changes only the tracked font.
                if (l1 != 'f' || l2 != 0 || count > 3) {
                    refused = true;
                    break;
                }
                if (count == 0) {
                    modeByte &= ~0x01;
                    out.AddPrintMode(modeByte);
                    m_nFont = 0;
                } else if (count == 1) {
                    if ((modeByte & 0x01) == 0) {
                        modeByte |= 0x01;
                        out.AddPrintMode(modeByte);
                    }
                    m_nFont = 1;
                } else if (count == 2) {
                    if ((modeByte & 0x01) == 0) {
                        modeByte |= 0x01;
                        out.AddPrintMode(modeByte);
                        out.AddThirdFont();
                    }
                    m_nFont = 2;
                }
                break;
            case 'F': {
                const int n = count < 1 ? 1 : count;
                if (l1 == 'l' && l2 == 0) out.AddFeedLines(n);
                else if (l1 == 'u' && l2 == 0) out.AddFeedDots(n);
                else refused = true;
                break;
            }
            case 'P':
                // Refused on models without a cutter and for counts above 100; the count itself is
                // not sent.
                if (l2 != 0 || (l1 != 0 && l1 != 'f') || count > 100 || !m_bHasCutter) {
                    refused = true;
                    break;
                }
                if (l1 == 'f') {
                    out.AddFeedAndCut();
                    TraceInfo(kParseName, __LINE__, "feed Cut");
                } else {
                    out.AddPartialCut();
                    TraceInfo(kParseName, __LINE__, "Cutting");
                }
                break;
            case 'E':
                if (l1 != 0) {
                    refused = true;
                    break;
                }
                if (count > 0) {
                    // ESC|nE copies the next n bytes raw, with no conversion or interpretation,
                    // stopping at the text's end: ESC|3E with two bytes left copies two.
                    const int n = (count < length - i) ? count : length - i;
                    out.AddBytes(text + i, n);
                    i += n;
                }
                break;
            case 'N':
                if (l1 != 0) {
                    refused = true;
                    break;
                }
                // Zeroes every tracked attribute, so the end of the text sends no resets for them
                // unless later sequences set them again.
                out.AddPrintMode(0);
                out.AddReverse(0);
                out.AddAlignment(0);
                pendingSize = 0;
                m_nFont = m_nSize = m_nBold = m_nReverse = m_nUnderline = m_nAlignment = 0;
                break;
            case 'R':
                if (l1 != 0) {
                    refused = true;
                    break;
                }
                if (count > 0) {
                    // ESC|nR reads the next n bytes as barcode parameters. A barcode the builder
                    // refuses adds nothing and does not mark the text as refused.
                    const int n = (count < length - i) ? count : length - i;
                    const InlineBarcode barcode = ParseBarcodeParameters(text + i, n);
                    i += n;
                    CKQTQueue symbol;
                    AppendInlineBarcode(barcode, symbol);
                    out.AddBytes(symbol.GetData(), symbol.GetLength());
                }
                break;
            case 'L':
                break;  // logos: nothing
            default:
                refused = true;
                break;
        }
    }
    flush();

    // Attributes left on by this text or an earlier one end with it.
    if (m_nFont != 0 || m_nSize != 0) out.AddPrintMode(0);
    if (m_nBold) out.AddBold(0);
    if (m_nReverse) out.AddReverse(0);
    if (m_nUnderline) out.AddUnderline(0);
    if (m_nAlignment != 0) out.AddAlignment(0);
    m_nFont = m_nSize = m_nBold = m_nReverse = m_nUnderline = m_nAlignment = 0;

    // Everything built, resets included, moves to output even when a sequence was refused; the
    // return value only reports the refusal.
    out.MoveBytesTo(output);
    return refused ? kErrSequenceRefused : kSuccess;
}

// Each presenter builder appends its one command to output and always returns success.
int CPosPrinterImpl::ejectPaper(CKQTQueue& output, bool flag) {
    CKQTPosEmul emul;
    emul.AddPresenterEject(flag);
    Emit(emul, output);
    return kSuccess;
}

int CPosPrinterImpl::retractPaper(CKQTQueue& output) {
    CKQTPosEmul emul;
    emul.AddPresenterRetract();
    Emit(emul, output);
    return kSuccess;
}

int CPosPrinterImpl::ejectAndRetractPaper(CKQTQueue& output, int n) {
    CKQTPosEmul emul;
    emul.AddPresenterEjectAndRetract(n);
    Emit(emul, output);
    return kSuccess;
}

int CPosPrinterImpl::requestPresenterStatus(CKQTQueue& output) {
    CKQTPosEmul emul;
    emul.AddPresenterStatus();
    Emit(emul, output);
    return kSuccess;
}
