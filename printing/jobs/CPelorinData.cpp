#include "printing/jobs/CPelorinData.h"

#include "foundation/CKQTJson.h"
#include "foundation/TextConvert.h"
#include "foundation/Trace.h"
#include "net/XHttpHeader.h"
#include "printing/jobs/JobResponse.h"

namespace {
XStringA ValueText(CKQTJson& json, const rapidjson::Value& v) {
    // Strings with all their bytes (a "\u0000" escape is data, not an end).
    if (v.IsString()) return XStringA(v.GetString(), static_cast<int>(v.GetStringLength()));
    return json.ConvertString(v);
}

// Fills one call record from the compact JSON text of a call object
// ({"printText":["A",0,true]}).
void ReadCall(CPrintFunc* func, const XStringA& callText) {
    CKQTJson json("`");
    if (!json.Parse(callText.c_str())) return;
    rapidjson::Document& doc = json.GetDocument();
    if (!doc.IsObject() || doc.MemberCount() == 0) return;
    const auto& first = *doc.MemberBegin();
    const XStringA name(first.name.GetString(), static_cast<int>(first.name.GetStringLength()));
    const rapidjson::Value& value = first.value;
    if (!value.IsArray()) {
        func->SetFunction(name, ValueText(json, value));
        return;
    }
    // One argument per array element whose text is not empty. A string element stays
    // one argument even when it holds a back-quote; other elements (nested arrays)
    // split at the separator as their text form does.
    std::vector<XStringA> args;
    for (auto e = value.Begin(); e != value.End(); ++e) {
        if (e->IsString()) {
            if (e->GetStringLength() > 0) args.push_back(ValueText(json, *e));
            continue;
        }
        const XStringA text = json.ConvertString(*e);
        const char* p = text.GetBuffer();
        int start = 0;
        for (int i = 0; i <= text.GetLength(); ++i) {
            if (i == text.GetLength() || p[i] == CPrintFunc::ARG_SEPARATOR) {
                if (i > start) args.emplace_back(p + start, i - start);
                start = i + 1;
            }
        }
    }
    func->SetFunctionArgs(name, args);
}
}  // namespace

// The network library's form, so that request text reads the same in every log line.
static_assert(CPelorinData::LOG_EXCERPT_MAX == kHttpLogExcerptMax);
XStringA CPelorinData::LogExcerpt(const char* p, int n) { return HttpLogExcerpt(p, n); }

void CPelorinData::LogInvalidJson(const char* function, int line, const XStringA& text) {
    XStringA size;
    size.Format("(%d bytes)", text.GetLength());
    TraceError(function, line, "Invalid JSON Data\n%@", size);
    TraceDebug(function, line, "Invalid JSON Data\n%@", LogExcerpt(text));
}

CPelorinData::~CPelorinData() = default;

CPrintFunc* CPelorinData::GetFunc(int i) const {
    if (i < 0 || i >= static_cast<int>(m_funcs.size())) return nullptr;
    return m_funcs[static_cast<size_t>(i)].get();
}

CPrintFunc* CPelorinData::AddFunc() {
    m_funcs.push_back(std::make_unique<CPrintFunc>());
    return m_funcs.back().get();
}

CPelorinData* CPelorinData::Create(const XStringA& logicalName, const XStringA& requestText, SOCKET webSocket) {
    auto* job = new CPelorinData();
    if (!Parse(job, requestText, logicalName, webSocket)) {
        delete job;
        return nullptr;
    }
    return job;
}

bool CPelorinData::Parse(CPelorinData* job, const XStringA& requestText, const XStringA& logicalName,
                         SOCKET webSocket) {
    if (job == nullptr) return false;
    job->m_strLogicalName = logicalName;
    job->m_hWebSocket = webSocket;
    job->m_nRequestSize = requestText.GetLength();

    CKQTJson json("|");
    if (!json.Parse(requestText.c_str())) return false;

    int mode = -1;
    if (json.GetInt("mode", &mode)) {
        job->m_dataMode = mode;
        job->m_bOldVersion = true;
    } else {
        job->m_bOldVersion = false;
    }
    if (job->m_dataMode > 0) TraceInfo("CPelorinData::Parse", __LINE__, "m_dataMode : %d", job->m_dataMode);

    int id = 0;
    if (json.GetInt("id", &id)) job->m_nRequestId = id;

    job->m_strReadStatus.Empty();
    job->m_strResponseId = MakeResponseID();

    if (json.HasKey("data")) {
        job->ReadRawData(json);
    } else {
        job->ReadFunctions(json);
    }

    TraceInfo("CPelorinData::Parse", __LINE__, "devicename: %@, Response ID : %@, oldVersion : %d, function count : %d",
              job->m_strLogicalName, job->m_strResponseId, job->m_bOldVersion ? 1 : 0, job->GetFuncCount());
    return true;
}

void CPelorinData::ReadRawData(CKQTJson& json) {
    rapidjson::Value value;
    if (!json.FindValue(value, "data")) return;
    const XStringA text = ValueText(json, value);
    if (text.IsEmpty()) return;

    XStringA data;
    if (m_dataMode == WEBDATAMODE_HEX) {
        unsigned char* bytes = nullptr;
        const int n = HexToBytes(text, &bytes);
        if (n > 0 && bytes) data = XStringA(reinterpret_cast<const char*>(bytes), n);
        FreeBuffer(n, &bytes);
    } else {
        data = text;
    }
    // Bytes and length travel as two arguments, so zero bytes and back-quotes in the
    // data reach the printer unchanged.
    XStringA length;
    length.Format("%d", data.GetLength());
    if (TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG))
        TraceDebug("CPelorinData::ReadRawData", __LINE__, "data(%d) : %@", data.GetLength(),
                   LogExcerpt(data.GetBuffer(), data.GetLength()));
    AddFunc()->SetFunctionArgs("DirectPrintData", {data, length});
}

void CPelorinData::ReadFunctions(CKQTJson& json) {
    rapidjson::Value functions;
    if (!json.FindValue(functions, "functions")) return;

    // "functions" may also come as a string that holds the object.
    CKQTJson inner("|");
    CKQTJson* owner = &json;
    const rapidjson::Value* object = &functions;
    if (!functions.IsObject()) {
        const XStringA text = ValueText(json, functions);
        if (!inner.Parse(text.c_str()) || !inner.GetDocument().IsObject()) return;
        owner = &inner;
        object = &inner.GetDocument();
    }

    // The members in document order, each with its own value.
    for (auto m = object->MemberBegin(); m != object->MemberEnd(); ++m) {
        const XStringA callText = ValueText(*owner, m->value);
        if (callText.IsEmpty()) continue;
        const XStringA name(m->name.GetString(), static_cast<int>(m->name.GetStringLength()));
        // The excerpts are made only when debug lines are written.
        if (TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG))
            TraceDebug("CPelorinData::GetAPIList", __LINE__, "{ %@ : %@ }", LogExcerpt(name.GetBuffer(), name.GetLength()),
                       LogExcerpt(callText.GetBuffer(), callText.GetLength()));
        ReadCall(AddFunc(), callText);
    }
}
