// Print requests parsed into jobs, the argument getters, response ids and the reply body.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printing/controller/CJobReporter.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"

namespace {

// Copies by length rather than up to the first NUL, so arguments holding zero bytes (the "hex data
// keeps zero bytes" case) compare whole; a null buffer reads as empty.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// Reads every argument through GetString for indices 0 to GetArgCount() - 1, so a getter that
// refuses an index the count claims to hold fails the test here.
std::vector<std::string> Args(const CPrintFunc& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.GetArgCount(); ++i) {
        XStringA a;
        EXPECT_TRUE(f.GetString(i, &a));
        out.push_back(Str(a));
    }
    return out;
}

struct Call {
    std::string name;
    std::vector<std::string> args;
};

// Expected outcome of one request body: oldVersion, dataMode and requestId are the values the
// getters must report, and calls lists the parsed functions in order.
struct ParseCase {
    const char* label;
    std::string body;
    // The table expects true exactly when "mode" is a JSON number; absent or text mode gives
    // false.
    bool oldVersion;
    // The table expects -1 when "mode" is absent or not a number, otherwise the number itself (0,
    // 1, 2 or 3).
    int dataMode;
    // The table expects 0 when "id" is absent or given as text.
    int requestId;
    std::vector<Call> calls;
};

// Two calls in document order; the empty string argument of printText drops out, so the expected
// arguments are "A", "0", "true".
const std::string kPrintText = R"({"func0":{"printText":["A",0,"",true]},"func1":{"cutPaper":[1]}})";

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheJob) {
    const ParseCase& c = GetParam();
    // The body is passed with its explicit size so the parser sees exactly the bytes of the case.
    std::unique_ptr<CPelorinData> job(CPelorinData::Create("Printer1", XStringA(c.body.data(), (int)c.body.size())));
    ASSERT_TRUE(job) << c.label;
    EXPECT_EQ(Str(job->GetLogicalName()), "Printer1");
    EXPECT_EQ(job->IsOldVersion(), c.oldVersion) << c.label;
    EXPECT_EQ(job->GetDataMode(), c.dataMode) << c.label;
    EXPECT_EQ(job->GetRequestID(), c.requestId) << c.label;
    // Also checks that every parsed job starts with an empty read status and no WebSocket handle.
    EXPECT_TRUE(job->GetReadStatus().IsEmpty());
    EXPECT_FALSE(job->IsWebSocket());
    ASSERT_EQ(job->GetFuncCount(), (int)c.calls.size()) << c.label;
    for (int i = 0; i < job->GetFuncCount(); ++i) {
        EXPECT_EQ(Str(job->GetFunc(i)->GetName()), c.calls[i].name) << c.label << " call " << i;
        EXPECT_EQ(Args(*job->GetFunc(i)), c.calls[i].args) << c.label << " call " << i;
    }
    // One past the last call must give nullptr, not an out-of-range element.
    EXPECT_EQ(job->GetFunc(job->GetFuncCount()), nullptr);
}

// Numbers and booleans come back as their JSON text, so 0 is "0" and true is "true".
const std::vector<Call> kPrintTextCalls = {{"printText", {"A", "0", "true"}}, {"cutPaper", {"1"}}};

INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTable,
    ::testing::Values(
        ParseCase{"new api", R"({"id":5,"functions":)" + kPrintText + "}", false, -1, 5, kPrintTextCalls},
        ParseCase{"mode 0 is old api", R"({"id":1,"mode":0,"functions":)" + kPrintText + "}", true, 0, 1,
                  kPrintTextCalls},
        ParseCase{"mode as text is new api", R"({"mode":"1","functions":)" + kPrintText + "}", false, -1, 0,
                  kPrintTextCalls},
        ParseCase{"mode 3 parses", R"({"mode":3,"functions":)" + kPrintText + "}", true, 3, 0, kPrintTextCalls},
        ParseCase{"functions as a string", R"({"id":2,"functions":")" +
                                               std::string(R"({\"func0\":{\"printText\":[\"A\",0,\"\",true]},)"
                                                           R"(\"func1\":{\"cutPaper\":[1]}})") +
                                               "\"}",
                  false, -1, 2, kPrintTextCalls},
        ParseCase{"id given as text", R"({"id":"7","functions":{}})", false, -1, 0, {}},
        ParseCase{"no data, no functions", R"({"id":9})", false, -1, 9, {}},
        ParseCase{"functions not an object", R"({"functions":[1,2]})", false, -1, 0, {}},
        ParseCase{"document order, any names", R"({"functions":{"b":{"two":[]},"a":{"one":["x"]}}})", false, -1, 0,
                  {{"two", {}}, {"one", {"x"}}}},
        ParseCase{"empty strings vanish", R"({"functions":{"f":{"p":["x","","y"]},"g":{"q":["","",5]}}})", false, -1,
                  0, {{"p", {"x", "y"}}, {"q", {"5"}}}},
        ParseCase{"back-quote stays inside its argument", R"({"functions":{"f":{"printText":["it`s",1]}}})", false,
                  -1, 0, {{"printText", {"it`s", "1"}}}},
        ParseCase{"nested array flattens", R"({"functions":{"f":{"p":[[1,2],3]}}})", false, -1, 0,
                  {{"p", {"1", "2", "3"}}}},
        ParseCase{"call object not parsing", R"({"functions":{"f":"not json","g":{}}})", false, -1, 0,
                  {{"", {}}, {"", {}}}},
        ParseCase{"empty call text adds nothing", R"({"functions":{"f":"","g":{"x":[]}}})", false, -1, 0,
                  {{"x", {}}}},
        ParseCase{"data wins over functions", R"({"mode":1,"data":"hello","functions":)" + kPrintText + "}", true, 1,
                  0, {{"DirectPrintData", {"hello", "5"}}}},
        ParseCase{"empty data gives no calls", R"({"data":"","functions":)" + kPrintText + "}", false, -1, 0, {}},
        ParseCase{"hex data", R"({"mode":2,"data":"1B 40 0A"})", true, 2, 0,
                  {{"DirectPrintData", {"\x1b\x40\x0a", "3"}}}},
        ParseCase{"hex data keeps zero bytes", R"({"mode":2,"data":"00410000"})", true, 2, 0,
                  {{"DirectPrintData", {std::string("\0A\0\0", 4), "4"}}}},
        ParseCase{"bad hex gives no bytes", R"({"mode":2,"data":"zz"})", true, 2, 0, {{"DirectPrintData", {"", "0"}}}},
        ParseCase{"text data with a back-quote", R"({"mode":1,"data":"a`b|c"})", true, 1, 0,
                  {{"DirectPrintData", {"a`b|c", "5"}}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the label becomes '_'; "mode 0 is old api" turns into "mode_0_is_old_api".
        std::string name;
        for (const char* p = info.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Empty text, an unclosed brace, a bare word, a trailing comma and an unclosed array all make
// Create return nullptr instead of an empty job.
TEST(CPelorinDataCreate, RefusesTextThatIsNotJson) {
    for (const char* text : {"", "{", "abc", "{\"id\":1,}", "[1,2"}) {
        EXPECT_EQ(CPelorinData::Create("P", text), nullptr) << text;
    }
}

// Passing a socket marks the job as a WebSocket job and keeps the handle; the job also carries a
// response id of eight ASCII letters.
TEST(CPelorinDataCreate, KeepsWebSocketHandleAndMakesAnId) {
    std::unique_ptr<CPelorinData> job(CPelorinData::Create("P", R"({"id":3})", SOCKET{42}));
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->IsWebSocket());
    EXPECT_EQ(job->GetWebSocketHandle(), SOCKET{42});
    const std::string id = Str(job->GetResponseID());
    ASSERT_EQ(id.size(), 8u);
    for (char ch : id) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) << id;
}

// Mode 3 is still parsed as a job; the test pins that its value equals WEBDATAMODE_JSON.
TEST(CPelorinDataCreate, DataModeThreeIsTheJsonModeTheManagerRefuses) {
    std::unique_ptr<CPelorinData> job(CPelorinData::Create("P", R"({"mode":3,"data":"x"})"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetDataMode(), WEBDATAMODE_JSON);
}

// ---- splitting and getters ----

struct SplitCase {
    const char* text;
    std::vector<std::string> args;
};

// Splitting edge cases: a lone back-quote yields no argument, two yield one empty argument, and
// "a``b`" yields only "a" and "b"; the name is kept as given every time.
TEST(CPrintFuncSetFunction, SplitsAtBackQuotes) {
    const std::vector<SplitCase> cases = {
        {"", {}}, {"`", {}}, {"``", {""}}, {"a", {"a"}}, {"a``b`", {"a", "b"}}, {"`x`", {"x"}},
    };
    for (const auto& c : cases) {
        CPrintFunc f;
        EXPECT_TRUE(f.SetFunction("n", c.text));
        EXPECT_EQ(Args(f), c.args) << "'" << c.text << "'";
        EXPECT_EQ(Str(f.GetName()), "n");
    }
}

// Expected results of GetBool and GetInt for one argument text; the value fields are checked only
// when the matching ok flag is true.
struct GetterCase {
    const char* text;
    bool boolOk;
    bool boolValue;
    bool intOk;
    int intValue;
};

// GetBool takes "1", "0" and true/false in any letter case; GetInt takes only an optional minus
// and digits, so spaces, '+' and "0x" are refused, "-" reads 0, "" reads -1, and values past the
// int range clamp to INT_MAX or INT_MIN.
TEST(CPrintFuncGetters, ReadBoolsAndInts) {
    const std::vector<GetterCase> cases = {
        {"1", true, true, true, 1},       {"0", true, false, true, 0},    {"TRUE", true, true, false, 0},
        {"True", true, true, false, 0},   {"fAlSe", true, false, false, 0}, {"yes", false, false, false, 0},
        {" 1", false, false, false, 0},   {"+5", false, false, false, 0}, {"5 ", false, false, false, 0},
        {"0x10", false, false, false, 0}, {"-12", false, false, true, -12}, {"-", false, false, true, 0},
        {"", false, false, true, -1},     {"99999999999", false, false, true, 2147483647},
        {"-99999999999", false, false, true, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        CPrintFunc f;
        f.SetFunctionArgs("n", {XStringA(c.text)});
        bool b = false;
        EXPECT_EQ(f.GetBool(0, &b), c.boolOk) << c.text;
        if (c.boolOk) {
            EXPECT_EQ(b, c.boolValue) << c.text;
        }
        // Starts from a sentinel so a reported success with an unchanged value would show up as
        // 12345.
        int v = 12345;
        EXPECT_EQ(f.GetInt(0, &v), c.intOk) << c.text;
        if (c.intOk) {
            EXPECT_EQ(v, c.intValue) << c.text;
        }
    }
}

// "a`1`" holds two arguments, so 2 is the first index past the end; -1 and 100 must be refused by
// all three getters alike.
TEST(CPrintFuncGetters, IndexOutOfRangeGivesFalse) {
    CPrintFunc f;
    f.SetFunction("n", "a`1`");
    bool b;
    int v;
    XStringA s;
    for (int i : {-1, 2, 100}) {
        EXPECT_FALSE(f.GetBool(i, &b));
        EXPECT_FALSE(f.GetInt(i, &v));
        EXPECT_FALSE(f.GetString(i, &s));
    }
}

// ---- response ids ----

class ScriptedReporter : public CJobReporter {
public:
    // Reports the first taken ids asked about as already in use and every later one as free.
    explicit ScriptedReporter(int taken) : m_taken(taken) {}
    void SetResult(const XStringA&, int, const XStringA&) override {}
    void SendWebSocketText(SOCKET, const XStringA&) override {}
    // Records each queried id under the lock, so Asked() returns the candidates in the order they
    // were drawn.
    bool ExistsResponseID(const XStringA& id) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_asked.push_back(Str(id));
        return static_cast<int>(m_asked.size()) <= m_taken;
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    int m_taken;
    std::vector<std::string> m_asked;
};

// With three ids reported taken, MakeResponseID must ask four times and return the fourth
// candidate; the reporter is cleared right after so later tests draw without it.
TEST(MakeResponseID, DrawsAgainWhileTheIdIsInUse) {
    auto reporter = std::make_shared<ScriptedReporter>(3);
    SetJobReporter(reporter);
    const std::string id = Str(MakeResponseID());
    SetJobReporter(nullptr);
    const auto asked = reporter->Asked();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(id, asked.back());
}

// Two hundred draws must all be eight letters, use both upper and lower case somewhere, and
// contain no duplicate after sorting.
TEST(MakeResponseID, LettersOnlyAndSpreadOverBothCases) {
    bool upper = false, lower = false;
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = Str(MakeResponseID());
        ASSERT_EQ(id.size(), 8u);
        for (char ch : id) {
            ASSERT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) << id;
            upper |= ch >= 'A' && ch <= 'Z';
            lower |= ch >= 'a' && ch <= 'z';
        }
        seen.push_back(id);
    }
    EXPECT_TRUE(upper && lower);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// ---- reply body ----

TEST(MakeResponseBody, PlainFormat) {
    // The Result text follows the code (0 "ready", 7 "invalid json data", 18 "printer open fail")
    // and RequestID is written as given, negative values included.
    EXPECT_EQ(Str(MakeResponseBody("", 0, 12, "AbCdEfGh")),
              R"({"RequestID":12,"ResponseID":"AbCdEfGh","Result":"ready"})");
    EXPECT_EQ(Str(MakeResponseBody("", 7, 0, "x")), R"({"RequestID":0,"ResponseID":"x","Result":"invalid json data"})");
    EXPECT_EQ(Str(MakeResponseBody("", 18, -3, "x")),
              R"({"RequestID":-3,"ResponseID":"x","Result":"printer open fail"})");
}

// A status that is a comma list of integers is copied into the array as written, spacing included,
// so "0, 0, 100" becomes [0, 0, 100].
TEST(MakeResponseBody, ReadStatusAsNumberList) {
    EXPECT_EQ(Str(MakeResponseBody("0, 0, 100", 2, 4, "Id")),
              R"({"RequestID":4,"ResponseID":"Id","Result":"success","ReadStatus":[0, 0, 100]})");
    EXPECT_EQ(Str(MakeResponseBody("-1", 3, 4, "Id")),
              R"({"RequestID":4,"ResponseID":"Id","Result":"error","ReadStatus":[-1]})");
    // Anything but a list of integers is carried as texts, so the body stays JSON.
    for (const char* odd : {"5,", "01", "1,,2", "1]", "-", "1\v2"}) {
        // Each odd status must still produce a body that parses, with every ReadStatus entry a
        // string.
        const std::string body = Str(MakeResponseBody(odd, 2, 4, "Id"));
        rapidjson::Document doc;
        doc.Parse(body.c_str(), body.size());
        ASSERT_FALSE(doc.HasParseError()) << odd << " -> " << body;
        ASSERT_TRUE(doc["ReadStatus"].IsArray()) << body;
        for (const auto& v : doc["ReadStatus"].GetArray()) EXPECT_TRUE(v.IsString()) << body;
    }
}

// Quote, backslash, newline, a control byte and a closing brace in both the response id and the
// read status must survive a JSON round trip.
TEST(MakeResponseBody, EscapesEveryText) {
    const XStringA nasty(std::string("a\"b\\c\n\x01}").c_str());
    for (const XStringA& readStatus : {XStringA(""), nasty}) {
        const std::string body = Str(MakeResponseBody(readStatus, 99, 1, nasty));
        rapidjson::Document doc;
        doc.Parse(body.c_str(), body.size());
        ASSERT_FALSE(doc.HasParseError()) << body;
        EXPECT_EQ(std::string(doc["ResponseID"].GetString()), Str(nasty));
        EXPECT_STREQ(doc["Result"].GetString(), "error");  // outside the table
        if (!readStatus.IsEmpty()) {
            ASSERT_TRUE(doc["ReadStatus"].IsArray());
            EXPECT_EQ(std::string(doc["ReadStatus"][0].GetString()), Str(nasty));
        }
    }
}

// Codes 0 to 21 have texts and anything outside reads "error"; IsFinalResult is true only for 2-3,
// 5-8 and 10-21, false for 0, 1, 4, 9 and for -1 and 22.
TEST(ResultCodes, TextsAndFinality) {
    EXPECT_STREQ(GetResultText(0), "ready");
    EXPECT_STREQ(GetResultText(21), "printer gap error");
    EXPECT_STREQ(GetResultText(22), "error");
    for (int r = -1; r <= 22; ++r) {
        const bool expected = r >= 0 && r <= 21 && r != 0 && r != 1 && r != 4 && r != 9;
        EXPECT_EQ(IsFinalResult(r), expected) << r;
    }
}

}  // namespace
