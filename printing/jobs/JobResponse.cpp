#include "printing/jobs/JobResponse.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "foundation/Trace.h"
#include "printing/controller/CJobReporter.h"

namespace {
const char* const kResultTexts[RESULT_COUNT] = {
    "ready",
    "progress",
    "success",
    "error",
    "duplicated",
    "not found match device",
    "error json data",
    "invalid json data",
    "timeout",
    "not Supported MSR",
    "printer cover open",
    "printer paper empty",
    "printer tph over heat",
    "printer cutter jammed",
    "presenter paper in",
    "presenter jammed",
    "printer paper near end",
    "printer paper to be taken",
    "printer open fail",
    "printer printing label",
    "printer ribbon end",
    "printer gap error",
};

// Fills buf with bytes from the system's random source.
bool RandomBytes(unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

XStringA DrawID() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char id[RESPONSE_ID_LENGTH];
    int have = 0;
    // Every job draws an id: the system's random bytes are fetched for many ids at
    // once, each byte used once.
    thread_local unsigned char pool[512];
    thread_local size_t used = sizeof pool;
    while (have < RESPONSE_ID_LENGTH) {
        if (used == sizeof pool) {
            if (!RandomBytes(pool, sizeof pool)) {
                // getrandom does not fail on Linux once the pool is initialised; should
                // it ever, fall back to the C library rather than hand out no id.
                for (auto& b : pool) b = static_cast<unsigned char>(std::rand());
            }
            used = 0;
        }
        const unsigned char b = pool[used];
        pool[used++] = 0;
        // 208 = 4 * 52: taking only bytes below it keeps every letter equally likely.
        if (b >= 208) continue;
        id[have++] = kLetters[b % 52];
    }
    return XStringA(id, RESPONSE_ID_LENGTH);
}

// True when the text is a list of JSON integers separated by "," and blanks, as the
// label printer's status collection writes it ("0, 0, 100"); such a list goes into
// the reply as it is.
bool IsIntegerList(const XStringA& text) {
    const char* p = text.GetBuffer();
    const int n = text.GetLength();
    int i = 0;
    for (;;) {
        while (i < n && p[i] == ' ') ++i;
        if (i < n && p[i] == '-') ++i;
        if (i >= n || p[i] < '0' || p[i] > '9') return false;
        const bool leadingZero = p[i] == '0';
        const int start = i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
        if (leadingZero && i - start > 1) return false;
        while (i < n && p[i] == ' ') ++i;
        if (i == n) return true;
        if (p[i] != ',') return false;
        ++i;
    }
}

// The non-empty, trimmed pieces of a comma-separated list.
std::vector<XStringA> SplitList(const XStringA& text) {
    std::vector<XStringA> pieces;
    const char* p = text.GetBuffer();
    const int n = text.GetLength();
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != ',') continue;
        XStringA piece(p + start, i - start);
        piece.Trim();
        if (!piece.IsEmpty()) pieces.push_back(piece);
        start = i + 1;
    }
    return pieces;
}
}  // namespace

const char* GetResultText(int result) {
    if (result < 0 || result >= RESULT_COUNT) return kResultTexts[RESULT_ERROR];
    return kResultTexts[result];
}

bool IsFinalResult(int result) {
    if (result < 0 || result >= RESULT_COUNT) return false;
    return result != RESULT_READY && result != RESULT_PROGRESS && result != RESULT_DUPLICATED &&
           result != RESULT_NOT_SUPPORTED_MSR;
}

XStringA MakeResponseID() {
    const std::shared_ptr<CJobReporter> reporter = GetJobReporter();
    XStringA id = DrawID();
    // 52^8 ids: a clash is rare, a run of them practically impossible; the bound only
    // keeps a misbehaving reporter from looping us forever.
    for (int tries = 0; reporter && tries < 64 && reporter->ExistsResponseID(id); ++tries) id = DrawID();
    return id;
}

XStringA MakeResponseBody(const XStringA& readStatus, int result, int requestId, const XStringA& responseId) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("RequestID");
    writer.Int(requestId);
    writer.Key("ResponseID");
    writer.String(responseId.GetBuffer() ? responseId.GetBuffer() : "",
                  static_cast<rapidjson::SizeType>(responseId.GetLength()));
    writer.Key("Result");
    writer.String(GetResultText(result));
    if (!readStatus.IsEmpty()) {
        writer.Key("ReadStatus");
        if (IsIntegerList(readStatus)) {
            XStringA raw("[");
            raw.Append(readStatus);
            raw.Append("]");
            writer.RawValue(raw.GetBuffer(), static_cast<size_t>(raw.GetLength()), rapidjson::kArrayType);
        } else {
            // Not the numbers it should be: carried as texts so the body stays JSON.
            writer.StartArray();
            for (const XStringA& piece : SplitList(readStatus))
                writer.String(piece.GetBuffer(), static_cast<rapidjson::SizeType>(piece.GetLength()));
            writer.EndArray();
        }
    }
    writer.EndObject();
    XStringA body(buffer.GetString(), static_cast<int>(buffer.GetSize()));
    if (!readStatus.IsEmpty()) TraceInfo("CDeviceManager::MakeResponseBody", __LINE__, "%@", body);
    return body;
}
