// Barcodes and two-dimensional symbols of the receipt command building. Each operation
// checks its parameters, has a fresh CPosBarcode build the symbol, and frames the bytes
// with alignment commands into the output (or the page buffer in page mode).

#include "printing/pos/CPosPrinterImpl.h"

#include "foundation/Trace.h"
#include "printing/languages/CKQTPosEmul.h"
#include "printing/pos/CPosBarcode.h"

namespace {

// Trace name for the parameter check, shared by each trace call of checkBarcodeParameters.
constexpr const char* kCheckName = "CPosPrinterImpl::checkBarcodeParameters";

// Linear part of a composite symbol: API symbology to type byte (0: none).
int CompositeLinearType(int symbology) {
    // Linear part of a composite symbol: symbologies 131 to 140 and 143 each get their own type
    // byte, and anything else gives 0, which printCompositeBarcode refuses with 1004. 133 and 134
    // map to the same bytes, 73 and 72, that printGS1Databar uses.
    switch (symbology) {
        case 140: return 65;
        case 139: return 66;
        case 137: return 67;
        case 138: return 69;
        case 131: return 70;
        case 132: return 75;
        case 133: return 73;
        case 134: return 72;
        case 135: return 71;
        case 136: return 74;
        case 143: return 77;
        default: return 0;
    }
}

// Two-dimensional part of a composite: only 141 and 142 are accepted; every other value gives 0
// and so a 1004 refusal.
int CompositeTwoDType(int symbology) {
    switch (symbology) {
        case 141: return 65;
        case 142: return 66;
        default: return 0;
    }
}

}  // namespace

// Runs first in every barcode operation, before any bytes are built, so a refusal leaves output
// untouched. The order matters: on a model with barcodes disallowed the answer is 1003 even when
// data is empty or the alignment is bad.
int CPosPrinterImpl::checkBarcodeParameters(const XStringA& data, int alignment) {
    if (!m_bBarcodesAllowed) {
        TraceError(kCheckName, __LINE__, "Not supported barcode");
        return kErrNotSupported;
    }
    if (data.GetLength() == 0) {
        TraceError(kCheckName, __LINE__, "data is Empty in checkBarcodeParameters");
        return kErrInvalidParameter;
    }
    if (alignment > 2) {
        TraceError(kCheckName, __LINE__, "Invalid alignment=%d in checkBarcodeParameters", alignment);
        return kErrInvalidParameter;
    }
    return kSuccess;
}

// Frames the symbol bytes already in output: the alignment command goes in front and alignment 0
// goes behind, so text that follows is left-aligned again. Example: alignment 2 in standard mode
// gives [align 2][symbol][align 0]. The front command is prepended to the whole queue, so it also
// comes before anything output held before the call.
int CPosPrinterImpl::processBarcodeData(int alignment, CKQTQueue& output) {
    const bool page = m_nPageMode == 1;
    CKQTPosEmul front;
    // In page mode the requested alignment is ignored and 0 is sent.
    front.AddAlignment(page ? 0 : alignment);
    output.Prepend(front.GetData(), front.GetLength());
    front.ResetData();
    CKQTPosEmul back;
    back.AddAlignment(0);
    back.MoveBytesTo(output);
    if (page) {
        // Page mode: pending page settings go into the page buffer first, then the framed bytes
        // follow them, and output ends up empty.
        MoveOutputToPage(output);
        TraceInfo("CPosPrinterImpl::processBarcodeData", __LINE__, "added in pagemode");
    }
    return kSuccess;
}

int CPosPrinterImpl::print1DBarcode(const XStringA& data, int symbology, int height, int moduleWidth,
                                    int alignment, int textPosition, CKQTQueue& output) {
    static const char* kName = "CPosPrinterImpl::print1DBarcode";
    const int check = checkBarcodeParameters(data, alignment);
    if (check != kSuccess) return check;
    // Heights above 255 are refused with 1004 before the symbol is built.
    if (height > 255) {
        TraceError(kName, __LINE__, "-print1DBarcode : Height is toobig(%d/255)", height);
        return kErrInvalidParameter;
    }
    if (textPosition > 2) {
        TraceError(kName, __LINE__, "-PrintBarCode : Invalid TextPosition(%d)", textPosition);
        return kErrInvalidParameter;
    }
    CPosBarcode barcode;
    // toBarcodeType gives 0 for symbologies outside 101..110. Any failure of Make1DBarcode is
    // reported as 1004, not as a build error.
    if (!barcode.Make1DBarcode(toBarcodeType(symbology), data, moduleWidth, height, textPosition, 0)) {
        TraceError(kName, __LINE__, "Make1DBarcode error");
        return kErrInvalidParameter;
    }
    // The symbol is moved into output before framing, because processBarcodeData wraps what output
    // holds.
    barcode.MoveBytesTo(output);
    return processBarcodeData(alignment, output);
}

int CPosPrinterImpl::printQRCode(const XStringA& data, int symbology, int alignment, int moduleSize,
                                 int errorLevel, CKQTQueue& output) {
    const int check = checkBarcodeParameters(data, alignment);
    if (check != kSuccess) return check;
    // Symbology 204 selects model byte 0x31; every other value, valid or not, selects 0x32.
    const int model = symbology == 204 ? 0x31 : 0x32;
    CPosBarcode barcode;
    if (!barcode.MakeQRCode(model, moduleSize, errorLevel, data)) {
        TraceError("CPosPrinterImpl::printQRCode", __LINE__, "MakeQRCode error");
        return kErrInvalidParameter;
    }
    barcode.MoveBytesTo(output);
    return processBarcodeData(alignment, output);
}

int CPosPrinterImpl::printPDF417(const XStringA& data, int symbology, int alignment, int columns, int rows,
                                 int moduleWidth, int rowHeight, int errorLevel, CKQTQueue& output) {
    const int check = checkBarcodeParameters(data, alignment);
    if (check != kSuccess) return check;
    // Only 201 and 202 are accepted. 202 turns on the first MakePDF417 flag and 201 leaves it off.
    if (symbology != 201 && symbology != 202) return kErrInvalidParameter;
    CPosBarcode barcode;
    if (!barcode.MakePDF417(symbology == 202, columns, rows, errorLevel, moduleWidth, rowHeight, data)) {
        TraceError("CPosPrinterImpl::printPDF417", __LINE__, "MakePDF417 error");
        return kErrInvalidParameter;
    }
    barcode.MoveBytesTo(output);
    return processBarcodeData(alignment, output);
}

int CPosPrinterImpl::printGS1Databar(const XStringA& data, int symbology, int alignment, int moduleWidth,
                                     CKQTQueue& output) {
    const int check = checkBarcodeParameters(data, alignment);
    if (check != kSuccess) return check;
    // Only 133 and 134 are accepted; any other symbology returns 1004 without a trace.
    int type = 0;
    if (symbology == 133) type = 73;
    else if (symbology == 134) type = 72;
    else return kErrInvalidParameter;
    CPosBarcode barcode;
    if (!barcode.MakeGS1Databar(type, moduleWidth, data)) {
        TraceError("CPosPrinterImpl::printGS1Databar", __LINE__, "error");
        return kErrInvalidParameter;
    }
    barcode.MoveBytesTo(output);
    return processBarcodeData(alignment, output);
}

int CPosPrinterImpl::printCompositeBarcode(const XStringA& linearData, const XStringA& twoDData,
                                           int linearSymbology, int twoDSymbology, int alignment,
                                           int moduleWidth, CKQTQueue& output) {
    // Only the linear data is checked for emptiness here. The two-dimensional data is left to
    // MakeCompositeBarcode.
    const int check = checkBarcodeParameters(linearData, alignment);
    if (check != kSuccess) return check;
    const int linearType = CompositeLinearType(linearSymbology);
    const int twoDType = CompositeTwoDType(twoDSymbology);
    // An unknown linear or two-dimensional symbology is refused with 1004 before anything is
    // built.
    if (linearType == 0 || twoDType == 0) return kErrInvalidParameter;
    CPosBarcode barcode;
    if (!barcode.MakeCompositeBarcode(moduleWidth, linearType, linearData, twoDType, twoDData)) {
        TraceError("CPosPrinterImpl::printCompositeBarcode", __LINE__, "error");
        return kErrInvalidParameter;
    }
    barcode.MoveBytesTo(output);
    return processBarcodeData(alignment, output);
}

// Takes no symbology: a module size and the data are all MakeDataMatrix gets.
int CPosPrinterImpl::printDataMatrix(const XStringA& data, int alignment, int moduleSize, CKQTQueue& output) {
    const int check = checkBarcodeParameters(data, alignment);
    if (check != kSuccess) return check;
    CPosBarcode barcode;
    if (!barcode.MakeDataMatrix(moduleSize, data)) {
        TraceError("CPosPrinterImpl::printDataMatrix", __LINE__, "error");
        return kErrInvalidParameter;
    }
    barcode.MoveBytesTo(output);
    return processBarcodeData(alignment, output);
}
