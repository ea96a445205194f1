#pragma once
// A label-printer controller (logical name "Label1", type 1) on a network port.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/controller/CPrinterAlarm.h"
#include "printing/tests/PrintCall.h"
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

// A label controller on the fake printer, with the printer alarms of the test
// recorded, and its calls of both API sets.
class LabelOnFakePrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alarms = std::make_shared<CPrinterAlarmRecorder>();
        alarmScope = std::make_unique<CScopedPrinterAlarmSink>(alarms);
    }
    void TearDown() override
    {
        controller.reset();
        alarmScope.reset();
    }
    // A printer that names its model and, unless told otherwise, answers "^cu".
    void Make(const std::string& model = "DWK-PA730F", bool answersCU = true)
    {
        controller = LabelController(printer, model, answersCU);
    }
    int New(const std::string& name, const std::vector<std::string>& args = {})
    {
        auto call = Call(name, args);
        return controller->CallNewAPI(call.get(), "Label1", 1, "r");
    }
    int Old(const std::string& name, const std::vector<std::string>& args, XStringA& status,
            const char* logicalName = "Label1")
    {
        auto call = Call(name, args);
        return controller->CallOldAPI(call.get(), logicalName, 1, "r", status);
    }

    FakePrinter printer;
    std::unique_ptr<CLabelPrinterController> controller;
    std::shared_ptr<CPrinterAlarmRecorder> alarms;
    std::unique_ptr<CScopedPrinterAlarmSink> alarmScope;
};
