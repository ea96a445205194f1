// XStringA::Format against snprintf for formats the system uses all the time: the
// log line prefix, hex dumps of printer bytes and one-decimal numbers.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "foundation/XStringA.h"

namespace {

// A single global string, so each Format call gets a ready XStringA argument and snprintf gets the
// same characters through GetBuffer.
const XStringA kFunction("CKQTPrinter::SendData");

void BM_XStringA_LogPrefix(benchmark::State& state) {
    // Built once outside the loop, so each Format reuses an object that already holds text, rather
    // than constructing one.
    XStringA s;
    for (auto _ : state) {
        s.Format("%@(%d) : ", kFunction, 1234);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(BM_XStringA_LogPrefix);

void BM_snprintf_LogPrefix(benchmark::State& state) {
    // A fixed stack buffer of 256 bytes; every output in this file is far shorter, so snprintf
    // never truncates.
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "%s(%d) : ", kFunction.GetBuffer(), 1234);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_snprintf_LogPrefix);

void BM_XStringA_HexByte(benchmark::State& state) {
    XStringA s;
    for (auto _ : state) {
        s.Format("%02X ", 0x1B);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(BM_XStringA_HexByte);

void BM_snprintf_HexByte(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "%02X ", 0x1B);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_snprintf_HexByte);

// A 64-byte hex dump built by appending one byte at a time.
void BM_XStringA_HexDump64(benchmark::State& state) {
    for (auto _ : state) {
        // Created inside the loop, so construction and the growth over 64 appends are part of each
        // timed iteration.
        XStringA s;
        for (int i = 0; i < 64; ++i) s.AppendFormat("%02X ", i);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(BM_XStringA_HexDump64);

void BM_snprintf_HexDump64(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        int n = 0;
        // n adds up the 3 characters each call writes, so call i starts at offset 3i; the last
        // starts at 189 with 67 bytes left, and the 192 characters plus the terminator fit in 256.
        for (int i = 0; i < 64; ++i) n += std::snprintf(buffer + n, sizeof buffer - n, "%02X ", i);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_snprintf_HexDump64);

void BM_XStringA_OneDecimal(benchmark::State& state) {
    XStringA s;
    for (auto _ : state) {
        // 12.25 needs its second decimal rounded away, so the rounding path is part of what is
        // timed.
        s.Format("%.1f", 12.25);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(BM_XStringA_OneDecimal);

void BM_snprintf_OneDecimal(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "%.1f", 12.25);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_snprintf_OneDecimal);

}  // namespace

BENCHMARK_MAIN();
