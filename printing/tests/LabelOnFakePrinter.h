#pragma once
// A label-printer controller (logical name "Label1", type 1) on a network port.

#include <memory>
#include <string>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CLabelPrinterController.h"
#include "tests/support/FakePrinter.h"

inline std::unique_ptr<CLabelPrinterController> LabelControllerOnPort(const std::string& portName)
{
    auto controller = std::make_unique<CLabelPrinterController>();
    CDeviceInfo info;
    info.m_nPrinterType = 1;
    info.m_strLogicalName = "Label1";
    info.m_nPortType = PORTTYPE_ETHERNET;
    info.m_strPortName = portName.c_str();
    controller->SetDeviceInfo(info);
    return controller;
}

// The same for the fake printer, which names its model and, unless told otherwise,
// answers "^cu".
inline std::unique_ptr<CLabelPrinterController> LabelController(FakePrinter& printer, const std::string& model,
                                                                bool answersCU = true)
{
    printer.AddRule("^PI0\r\n", model + "\r\n");
    if (answersCU) printer.AddRule("^cu\r\n", "@");
    return LabelControllerOnPort(printer.Address());
}
