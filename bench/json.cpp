// Cost of the JSON helper on a typical print request: CKQTJson::Parse (repair pass,
// depth-limited iterative parse) plus the lookups a request parser makes, next to
// plain RapidJSON parsing of the same body, so the helper's overhead shows in one run.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

#include "foundation/CKQTJson.h"

namespace {

// Builds {"id":17,"functions":{...}} with one member per function, cycling printText,
// print1DBarcode and cutPaper; for 3 it holds func0 to func2, one of each kind.
std::string RequestBody(int functions) {
    std::string body = R"({"id":17,"functions":{)";
    for (int i = 0; i < functions; ++i) {
        // A comma goes before every member except the first, so the output stays valid JSON.
        if (i > 0) body += ",";
        body += "\"func" + std::to_string(i) + "\":";
        switch (i % 3) {
            case 0: body += R"({"printText":["hello\n",0,0,false]})"; break;
            case 1: body += R"({"print1DBarcode":["1234567890",4,3,70,2,1]})"; break;
            default: body += R"({"cutPaper":[1]})"; break;
        }
    }
    // Closes the functions object and then the outer object.
    body += "}}";
    return body;
}

void BM_CKQTJsonParseAndLookup(benchmark::State& state) {
    const std::string body = RequestBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh helper each iteration, so construction, the repair pass and the parse are all
        // timed together.
        CKQTJson json;
        bool ok = json.Parse(body.c_str());
        int id = 0;
        // GetInt is attempted only when the parse succeeded.
        ok = ok && json.GetInt("id", &id);
        XStringAList names = json.GetMemberNames(XStringA("functions"));
        // printText sits inside a function object in this body, not at the top level, so this
        // lookup does not stop at the first level.
        XStringA text = json.GetString(XStringA("printText"));
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(names.GetCount());
        benchmark::DoNotOptimize(text.GetLength());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

// Repair alone, so its share of the parse-and-lookup time can be read off the same run.
void BM_CKQTJsonRepairOnly(benchmark::State& state) {
    const std::string body = RequestBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XStringA repaired = CKQTJson::Repair(body.c_str());
        benchmark::DoNotOptimize(repaired.GetLength());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_RapidJsonParseAndLookup(benchmark::State& state) {
    const std::string body = RequestBody(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(body.c_str());
        bool ok = !document.HasParseError() && document.IsObject();
        // The ternaries avoid FindMember on a document that did not parse into an object.
        auto id = ok ? document.FindMember("id") : document.MemberEnd();
        ok = ok && id != document.MemberEnd() && id->value.IsInt();
        auto functions = ok ? document.FindMember("functions") : document.MemberEnd();
        benchmark::DoNotOptimize(ok);
        // The member count is read only when functions exists, matching the helper's
        // GetMemberNames.
        if (ok && functions != document.MemberEnd()) benchmark::DoNotOptimize(functions->value.MemberCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

}  // namespace

// 1, 10 and 100 functions, from a tiny request to a large one.
BENCHMARK(BM_CKQTJsonParseAndLookup)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_CKQTJsonRepairOnly)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_RapidJsonParseAndLookup)->Arg(1)->Arg(10)->Arg(100);

BENCHMARK_MAIN();
