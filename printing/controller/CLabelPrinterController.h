#pragma once
// The worker of one label printer (printer types 1 "Label Printer" and 7 "Mobile
// Label Printer"): connects, runs each API call of a job through the old or the new
// API set, disconnects, prints the sample labels and answers the settings query.
//
// Both API sets are tables (name, argument count); a wrong count or an unknown name
// gives 6, a failing builder 3, success 2, and the status calls the printer-state
// results. Texts are converted to the current code page, which "setCharacterset"
// and the font letters choose and which is kept for the life of the controller.
//
// Threads: CallOldAPI and CallNewAPI run on the worker between its Connect and
// Disconnect. A sample label and a settings query run on their caller's thread and
// hold the device lock for their whole run (SamplePrintScope), so they never run
// inside a job.

#include "foundation/XStringA.h"
#include "printing/controller/CDeviceController.h"
#include "printing/jobs/CPrintFunc.h"
#include "printing/label/CLabelPrinter.h"

class CLabelPrinterController : public CDeviceController {
public:
    // Upper bounds on a request's "ReadStatus": codes asked for and the time-out.
    static constexpr int kMaxReadStatusCodes = 64;
    static constexpr int kMaxReadStatusTimeoutMs = 60000;

    CLabelPrinterController();
    ~CLabelPrinterController() override;

    bool PrintSample() override;
    bool PrintSample2() override;
    XStringA GetSettingValues() override;
    bool Connect() override;
    void Disconnect() override;
    int CallOldAPI(CPrintFunc* call, const XStringA& logicalName, int requestId, const XStringA& responseId,
                   XStringA& readStatus) override;
    int CallNewAPI(CPrintFunc* call, const XStringA& logicalName, int requestId,
                   const XStringA& responseId) override;

    int GetCodePage() const { return m_nCodePage; }
    CLabelPrinter& GetPrinter() { return m_printer; }

    static XStringA LabelStatusText(int code);

private:
    int CallOld(CPrintFunc* call, const XStringA& logicalName, int requestId, const XStringA& responseId,
                XStringA& readStatus);
    int CallNew(CPrintFunc* call);
    // The RFID calls of the new set; -1 for any other name.
    int CallNewRFID(CPrintFunc* call);
    int ReadStatus(int timeoutMs, int count, int requestId, const XStringA& responseId, XStringA& readStatus);
    // UTF-8 to the current code page ("?" for characters it lacks).
    XStringA Convert(const XStringA& text) const;
    bool ConnectLocked();
    bool RunSample(bool second);

    CLabelPrinter m_printer;
    int m_nCodePage = 0;
};
