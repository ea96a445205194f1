#pragma once
// The worker of one receipt-type logical printer ("POSPrinter", "Mobile Receipt
// Printer", "Halvo", "Kiosk Printer", "Unknown Device"): connects to the printer, runs
// each API call of a job through the old or the new API set, waits for the printer to
// finish, disconnects, and prints the sample receipt of the test-print buttons.
//
// The receipt operations (CMPosPrinterCtrl) answer with the receipt layer's internal
// codes; the dispatch here turns them into job results (2 success, 3 failure, 6 wrong
// argument count or unknown name, and the printer-state results of the two status
// calls of the new set). No internal code ever leaves the controller as a result.
//
// Threads: CallOldAPI, CallNewAPI and WaitForPrinting run on the worker only;
// Connect, Disconnect and PrintSample take the controller mutex, so a sample print on
// the caller's thread never runs on the port at the same time as a job.

#include "foundation/XStringA.h"
#include "printing/controller/CDeviceController.h"
#include "printing/jobs/CPrintFunc.h"
#include "printing/pos/CMPosPrinterCtrl.h"

class CPOSPrinterController : public CDeviceController {
public:
    CPOSPrinterController();
    ~CPOSPrinterController() override;

    bool PrintSample() override;
    bool Connect() override;
    void Disconnect() override;
    int CallOldAPI(CPrintFunc* call, const XStringA& logicalName, int requestId, const XStringA& responseId,
                   XStringA& readStatus) override;
    int CallNewAPI(CPrintFunc* call, const XStringA& logicalName, int requestId,
                   const XStringA& responseId) override;
    int WaitForPrinting(int timeoutMs) override;

    int GetTextEncoding() const { return m_nTextEncoding; }
    CMPosPrinterCtrl& GetPrinterCtrl() { return m_printer; }

    // The sample receipt's texts.
    static const char* SampleAddress();
    static XStringA SampleItems();
    static const char* SampleWebAddresses();
    // "logo.bmp" in the working directory, else the one in the program folder.
    static XStringA SampleLogoPath();
    // The image of a new-set "printBitmap": base64 after the first "," (a data-URL
    // prefix is skipped), decoded and printed.
    int PrintBase64Bitmap(const XStringA& text, int width, int alignment, bool flag);

private:
    // The printer type the device manager gave this printer.
    int PrinterType() const { return GetPrinterType(); }
    // Result of an operation code: 2 for 0, else 3 with the error line.
    static int OperationResult(int code, const XStringA& name);
    int OldStatus(const XStringA& logicalName);
    int CallOld(CPrintFunc* call, const XStringA& logicalName);
    int CallNew(CPrintFunc* call);
    // A call that fails while a page is being composed marks the job; the page is
    // then dropped before anything else uses the printer (the next job's Connect, a
    // sample print, or the Disconnect after the job), so a failed job never leaves
    // page mode on for later calls.
    void NoteCallResult(int result);
    void EndOfJob();

    CMPosPrinterCtrl m_printer;
    int m_nTextEncoding = 0;
    bool m_bPageFailed = false;  // a call of this job failed with page mode on
};
