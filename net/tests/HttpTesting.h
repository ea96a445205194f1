#pragma once
// The fixture of the message, request, reply and WebSocket tests: the trace log of
// module 1000 written into a temporary program folder, and the process-wide reply
// settings put back after each test.

#include <gtest/gtest.h>

#include <string>

#include "foundation/Trace.h"
#include "foundation/XStringA.h"
#include "net/XHttpHeader.h"
#include "tests/support/TempProgramFolder.h"

namespace httptest {

inline std::string Str(const XStringA& s) { return std::string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength())); }

class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceRegistry::DeleteInstance();
        TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
    }
    void TearDown() override {
        XHttpResponse::ServerName = "";
        XHttpResponse::AllowAllOrigins = false;
        TraceRegistry::DeleteInstance();
    }
    std::string Log() const { return program.ReadLogs(); }
    TempProgramFolder program;
};

}  // namespace httptest
