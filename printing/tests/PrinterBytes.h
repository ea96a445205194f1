#pragma once
// Checking the bytes a fake network printer received from the receipt operations.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "tests/support/FakePrinter.h"
#include "tests/support/ReceiptPrinter.h"

namespace printer_bytes {

inline std::string B(const char* bytes, std::size_t n) { return std::string(bytes, n); }

using ::Hex;
using ::SameExceptProbes;

// Waits (bounded) until the printer holds exactly want, probes aside.
inline ::testing::AssertionResult Received(const FakePrinter& printer, const std::string& want)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        got = printer.Received();
        if (SameExceptProbes(got, want)) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(5ms);
    }
    return ::testing::AssertionFailure() << "printer received: " << Hex(got) << "\nwanted: " << Hex(want);
}

}  // namespace printer_bytes

// The bytes of a string literal, embedded zero bytes included.
#define BYTES(literal) printer_bytes::B(literal, sizeof(literal) - 1)
