#pragma once
// The system's printer queues, through the CUPS scheduler (libcups): listing the
// queues with their device URIs and states, pausing and resuming a queue, and
// pointing a queue at another device URI. The
// scheduler is the one libcups finds (CUPS_SERVER, client.conf, or the default local
// socket). No call ever asks for a password: a queue the scheduler does not let this
// user change simply fails with the scheduler's message. Every call is bounded by a
// connect and a request time-out.

#include <string>
#include <vector>

namespace platform {

struct PrinterQueue {
    std::string name;
    std::string deviceUri;
    bool paused = false;  // stopped: it takes jobs but holds them
};

// The local printer queues (classes and remote queues left out). False, with the
// reason, when the scheduler cannot be reached or refuses the request.
bool ListPrinterQueues(std::vector<PrinterQueue>& out, std::string& error);

// Pauses the queue (IPP Pause-Printer): it still accepts jobs and holds them, and a
// job it was printing goes back to waiting. False, with the reason, when the
// scheduler refuses.
bool PausePrinterQueue(const std::string& queue, std::string& error);

// Resumes a paused queue (IPP Resume-Printer): the jobs it held print. False, with
// the reason, when the scheduler refuses.
bool ResumePrinterQueue(const std::string& queue, std::string& error);

// Gives the queue the device URI. False, with the reason, when the scheduler refuses.
bool SetPrinterQueueDeviceUri(const std::string& queue, const std::string& deviceUri, std::string& error);

// The device node a device URI prints to: the path of "scheme:/path[?options]" or
// "scheme:///path[?options]" ("serial:/dev/ttyS0?baud=9600" gives "/dev/ttyS0");
// "" for a URI that names no local path (a network or USB printer address).
std::string DeviceUriNode(const std::string& deviceUri);

}  // namespace platform
