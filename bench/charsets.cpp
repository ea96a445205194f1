// ConvertToCodepage against a direct iconv conversion of the same UTF-8 text, in MB
// of UTF-8 input per second: code page 437 (converted through the page table built
// from iconv on first use) and Arabic 864 (table, shaping and reordering). The iconv
// side keeps one descriptor open and turns unconvertible characters into "?"
// (//TRANSLIT); it neither shapes nor reorders, so for 864 it only marks the cost of
// a plain conversion of the same text (glibc holds the Arabic letters only as
// presentation forms, so each becomes "?").

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "charsets/ConvertToCodepage.h"

namespace {

// A receipt-like line for each page, repeated to the requested size.
std::string Text(const char* line, size_t size) {
    std::string text;
    while (text.size() < size) text += line;
    return text;
}

const char* kLatinLine = "Gr\u00FC\u00DFe  \u00C4pfel 2 x 1,50 = 3,00  \u00B1\u00BD  \u2591\u2592\u2593 \u2554\u2550\u2557\n";
const char* kArabicLine = "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 123 \u0634\u0643\u0631\u0627 Total 12.5\n";

void RunEntry(benchmark::State& state, const char* line, int number) {
    const std::string text = Text(line, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* out = nullptr;
        const int n = ConvertToCodepage(text.c_str(), number, &out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void RunIconv(benchmark::State& state, const char* line, const char* page) {
    const std::string text = Text(line, static_cast<size_t>(state.range(0)));
    const std::string to = std::string(page) + "//TRANSLIT";
    iconv_t cd = iconv_open(to.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(text.size() + 16, '\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* o = out.data();
        size_t oLeft = out.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ConvertToCodepage_437(benchmark::State& state) { RunEntry(state, kLatinLine, 437); }
void BM_Iconv_CP437(benchmark::State& state) { RunIconv(state, kLatinLine, "CP437"); }
void BM_ConvertToCodepage_864(benchmark::State& state) { RunEntry(state, kArabicLine, 864); }
void BM_Iconv_CP864(benchmark::State& state) { RunIconv(state, kArabicLine, "CP864"); }

BENCHMARK(BM_ConvertToCodepage_437)->Arg(64)->Arg(4096);
BENCHMARK(BM_Iconv_CP437)->Arg(64)->Arg(4096);
BENCHMARK(BM_ConvertToCodepage_864)->Arg(64)->Arg(4096);
BENCHMARK(BM_Iconv_CP864)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
