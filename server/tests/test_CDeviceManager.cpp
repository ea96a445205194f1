// The device manager against real parts: controllers for a fake network receipt
// printer, a real result map and job reporter, the settings file in a temporary
// program folder. Covers the register, the refusals and acceptance of print requests
// over HTTP and WebSocket, the duplicate check, the reply bodies and the "add" request.

#include "server/CDeviceManager.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortInterface.h"
#include "foundation/XSingleton.h"
#include "printing/controller/CJobReporter.h"
#include "printing/jobs/JobResponse.h"
#include "printing/tests/ScriptedNetPort.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/CRequestResultMap.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/PtyPrinter.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

// Copies the text by its length, so zero bytes inside it survive the conversion. A null buffer is
// read as the empty literal.
std::string S(const XStringA& s) { return std::string(s.c_str() ? s.c_str() : "", s.GetLength()); }

// The exact bytes a fake or pseudo-terminal printer must receive before a rule answers with a
// label model name. Every "add" test that wants a label printer registers a rule on this string.
const std::string kLabelNameQuery = "\r\n^PI0\r\n";

std::string Settings(bool checkDup, const std::string& printers = "")
{
    // Builds the whole settings text: a [Tamrik] section with fixed values, CheckDupReq taken from
    // checkDup, then any printer sections appended as given. For example, Settings(true) yields
    // "...ShowWindow=1\nCheckDupReq=1\nDeviceLog=0...".
    return std::string("[Tamrik]\nListenPort=18080\nShowWindow=1\nCheckDupReq=") + (checkDup ? "1" : "0") +
           "\nDeviceLog=0\nUseCertificate=0\nThruPassMode=0\nConnectionTimeout=300\n" + printers;
}

std::string Section(const std::string& name, int type, const std::string& model, int portType,
                    const std::string& port)
{
    return "[" + name + "]\nPrinterType=" + std::to_string(type) + "\nPhysical=" + model +
           "\nPortType=" + std::to_string(portType) + "\nPortName=" + port + "\n";
}

std::string ModelOfType(int type)
{
    // Scans the catalogue in order and returns the first model of that printer type. Returns an
    // empty string when there is none; callers assert it is non-empty before using it.
    CKQTDeviceList* list = XSingleton<CKQTDeviceList>::GetInstance();
    for (int i = 0; i < list->GetDeviceCount(); ++i) {
        CKQTDeviceInfo* info = list->GetDeviceAt(i);
        // The Find check keeps only an entry that its own name leads back to. An entry shadowed by
        // an earlier one with the same model name is skipped, so the name the fake printer answers
        // with resolves to this type.
        if (info && info->GetPrinterType() == type && list->Find(info->GetModelName(), 0) == info)
            return S(info->GetModelName());
    }
    return "";
}

// True only for exactly eight ASCII letters of either case. "AbCdEfGh" passes; "AbCd1fGh" and a
// seven-letter id fail.
bool IsResponseId(const std::string& id)
{
    if (id.size() != 8) return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// The defaults of -1 and empty text stay in place when a member is missing or has another type, so
// a test can tell "absent" from a real value.
struct Reply {
    int requestId = -1;
    std::string responseId;
    std::string result;
};

// Text that is not a JSON object returns the defaults unchanged. Each member is read only when its
// JSON type matches, so "RequestID":"12" leaves requestId at -1.
Reply ParseReply(const std::string& body)
{
    Reply r;
    rapidjson::Document doc;
    doc.Parse(body.c_str());
    if (doc.HasParseError() || !doc.IsObject()) return r;
    if (doc.HasMember("RequestID") && doc["RequestID"].IsInt()) r.requestId = doc["RequestID"].GetInt();
    if (doc.HasMember("ResponseID") && doc["ResponseID"].IsString()) r.responseId = doc["ResponseID"].GetString();
    if (doc.HasMember("Result") && doc["Result"].IsString()) r.result = doc["Result"].GetString();
    return r;
}

// A printer whose Connect waits until the test opens the gate, so jobs can be held in
// the queue behind a job that is being run.
class GatedController : public CDeviceController {
public:
    // Stops the worker here, while lock and changed still exist, because the worker's Connect uses
    // them and the base destructor runs only after these members are gone.
    ~GatedController() override { StopWorker(); }
    // Waits for the gate, or for the controller to be stopping.
    bool Connect() override
    {
        // Counts the entry and wakes WaitEntered. It then waits in 5 ms slices, so a stop request
        // is seen through IsQuit even when nobody notifies.
        std::unique_lock<std::mutex> g(lock);
        ++entered;
        changed.notify_all();
        while (!open && !IsQuit()) changed.wait_for(g, 5ms);
        // Connect always fails, so every job that reaches it ends as a connect failure; the tests
        // expect RESULT_OPEN_FAIL for the job that held the gate.
        return false;
    }
    // Sets the flag under the same lock Connect waits on, then wakes it so the held job goes on
    // without waiting out a slice.
    void Open()
    {
        std::lock_guard<std::mutex> g(lock);
        open = true;
        changed.notify_all();
    }
    bool WaitEntered(int ms)
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate form also counts an entry made before this call. It returns false only
        // when no job entered Connect within ms.
        return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return entered > 0; });
    }

    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
};

// WebSocket frames the reporter was asked to send.
struct SentFrames {
    std::mutex lock;
    std::vector<std::pair<SOCKET, std::string>> frames;
    // Called through the reporter's send callback, possibly from a worker thread, hence the lock.
    void Add(SOCKET h, const XStringA& body)
    {
        std::lock_guard<std::mutex> g(lock);
        frames.emplace_back(h, S(body));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
};

class DeviceManagerTest : public ::testing::Test {
protected:
    // Each test starts with duplicate checking off and no printers. The manager writes into
    // results, and the reporter both updates results and hands WebSocket answers to frames.
    void SetUp() override
    {
        UseSettings(false);
        manager.SetResultMap(&results);
        reporter = std::make_shared<CResultReporter>(
            &results, [this](SOCKET h, const XStringA& body) { frames.Add(h, body); });
        // The job reporter is set process-wide, and so is the label factory in AddGatedPrinter.
        // TearDown clears both so that no later test inherits this fixture's reporter or
        // controllers.
        SetJobReporter(reporter);
    }
    void TearDown() override
    {
        SetJobReporter(nullptr);
        CDeviceManager::SetLabelControllerFactory(nullptr);
    }

    void UseSettings(bool checkDup, const std::string& printers = "")
    {
        // Rewrites tamrik.ini in the temporary program folder and reloads the global settings, so
        // a test may change them between rounds.
        folder.WriteFile("tamrik.ini", Settings(checkDup, printers));
        ASSERT_TRUE(GetSDKConfig().Load());
    }

    // A receipt printer "Receipt1" on the fake printer.
    void AddReceiptPrinter()
    {
        // Teaches the fake printer to answer as a receipt printer before the description
        // "name|type|model|portType|port" is added with its address.
        AnswerAsReceiptPrinter(printer);
        ASSERT_TRUE(manager.AddDevice(("Receipt1|2|VKM-G581|2|" + printer.Address()).c_str()));
    }

    // A label printer "Gated" whose jobs wait at Connect until gate->Open().
    void AddGatedPrinter()
    {
        // Every type-1 printer added from here on gets a GatedController. The factory lambda
        // captures the fixture, and TearDown clears it.
        CDeviceManager::SetLabelControllerFactory([this](int) {
            auto controller = std::make_unique<GatedController>();
            // Keeps a raw pointer; the manager owns the controller, so gate is valid only until
            // the printer is removed.
            gate = controller.get();
            return controller;
        });
        // The address is never dialled: the overridden Connect never opens a connection.
        ASSERT_TRUE(manager.AddDevice("Gated|1|VKM-L42|2|127.0.0.1:1"));
        ASSERT_NE(gate, nullptr);
    }

    // Returns the parsed reply body; the HTTP status goes to status only when the caller asks for
    // it.
    Reply Request(const std::string& name, const std::string& text, int* status = nullptr)
    {
        XHttpResponse response;
        const int s = manager.AddRequest(text.c_str(), name.c_str(), response);
        if (status) *status = s;
        return ParseReply(S(response.GetBody()));
    }

    // The final state of a record, or -1 when none came within a few seconds.
    int WaitFinal(const std::string& responseId)
    {
        // Polls every 5 ms for up to ten seconds. A state that IsFinalState accepts ends the wait,
        // except state 5, which keeps it polling.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            XStringA body;
            const int state = results.GetResult(responseId.c_str(), body);
            if (state != 5 && CRequestResultMap::IsFinalState(state)) return state;
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    // Members are destroyed in reverse order. The manager, with its controllers and workers,
    // therefore goes before the reporter, frames, results, the fake printer and the program folder
    // it uses.
    TempProgramFolder folder;
    FakePrinter printer;
    CRequestResultMap results;
    SentFrames frames;
    std::shared_ptr<CJobReporter> reporter;
    CDeviceManager manager;
    // Reset by a test before it adds a second gated printer, so the ASSERT_NE in AddGatedPrinter
    // checks the new controller.
    GatedController* gate = nullptr;
};

// ---- register ------------------------------------------------------------------------

TEST_F(DeviceManagerTest, RegisterFindsByExactNameAndPortAndKeepsOrder)
{
    // A description without bars, and one whose type field is not a number, are both refused and
    // add nothing.
    EXPECT_FALSE(manager.AddDevice("broken description"));
    EXPECT_FALSE(manager.AddDevice("A|x|M|2|P"));
    ASSERT_TRUE(manager.AddDevice("Label7|7|VKM-L7|2|10.0.0.7"));
    ASSERT_TRUE(manager.AddDevice("Receipt|2|VKM-G581|2|10.0.0.2"));
    ASSERT_TRUE(manager.AddDevice("Label1|1|VKM-L1|2|10.0.0.1"));
    EXPECT_EQ(manager.GetDeviceCount(), 3);

    EXPECT_TRUE(manager.ExistsDevice("Receipt"));
    // Names are matched case-sensitively, and an unknown name reports type 0.
    EXPECT_FALSE(manager.ExistsDevice("receipt"));
    EXPECT_EQ(manager.GetPrinterType("Label7"), 7);
    EXPECT_EQ(manager.GetPrinterType("nobody"), 0);
    ASSERT_TRUE(manager.FindDeviceByPortName("10.0.0.1"));
    EXPECT_EQ(S(manager.FindDeviceByPortName("10.0.0.1")->GetLogicalName()), "Label1");
    EXPECT_FALSE(manager.FindDeviceByPortName("10.0.0.9"));

    // The list keeps the order of adding; filter 1 never shows type 7.
    const std::string all = S(manager.GetPrinterList(-1));
    EXPECT_LT(all.find("\"Label7\""), all.find("\"Receipt\""));
    EXPECT_LT(all.find("\"Receipt\""), all.find("\"Label1\""));
    const std::string labels = S(manager.GetPrinterList(1));
    EXPECT_NE(labels.find("\"Label1\""), std::string::npos);
    EXPECT_EQ(labels.find("\"Label7\""), std::string::npos);
    // A filter no printer matches still yields the object with an empty array.
    EXPECT_EQ(S(manager.GetPrinterList(42)), "{\"printers\":[]}");

    // Update replaces the whole description of the printer with that name.
    EXPECT_TRUE(manager.UpdateDevice("Receipt|3|VKM-M30|2|10.0.0.3"));
    EXPECT_EQ(manager.GetPrinterType("Receipt"), 3);
    EXPECT_EQ(S(manager.FindDevice("Receipt")->GetPortName()), "10.0.0.3");
    // Update never adds: an unknown name fails, and so does an unparsable description.
    EXPECT_FALSE(manager.UpdateDevice("Nobody|2|VKM-G581|2|10.0.0.3"));
    EXPECT_FALSE(manager.UpdateDevice("garbage"));
}

// FindDevice hands out a shared_ptr, so a caller's copy of the controller outlives its removal
// from the register. Removal is exact-case and fails the second time.
TEST_F(DeviceManagerTest, RemovedControllerStaysUsableForItsHolder)
{
    ASSERT_TRUE(manager.AddDevice("Label1|1|VKM-L1|2|10.0.0.1"));
    std::shared_ptr<CDeviceController> held = manager.FindDevice("Label1");
    ASSERT_TRUE(held);
    EXPECT_FALSE(manager.RemoveDevice("label1"));
    EXPECT_TRUE(manager.RemoveDevice("Label1"));
    EXPECT_FALSE(manager.RemoveDevice("Label1"));
    EXPECT_FALSE(manager.ExistsDevice("Label1"));
    EXPECT_EQ(S(held->GetLogicalName()), "Label1");
    EXPECT_EQ(manager.GetDeviceCount(), 0);
}

// ---- print requests ------------------------------------------------------------------

TEST_F(DeviceManagerTest, RefusedRequestsAreAnsweredAndLeaveNoRecord)
{
    // The type-5 and type-0 printers are registered only to show that such types are answered like
    // an unknown name.
    AddReceiptPrinter();
    ASSERT_TRUE(manager.AddDevice("Other5|5|VKM-X|2|10.0.0.5"));
    ASSERT_TRUE(manager.AddDevice("Other0|0|VKM-X|2|10.0.0.6"));
    // Each case runs once over HTTP and once over WebSocket. HTTP answers 200 with the error
    // result, the request id (0 when the text is not JSON) and a fresh response id, yet keeps no
    // record.
    const struct {
        const char* name;
        const char* printer;
        const char* text;
        const char* result;
        int requestId;
    } cases[] = {
        {"not json", "Receipt1", "this is { not json", "invalid json data", 0},
        {"empty", "Receipt1", "", "invalid json data", 0},
        {"data mode 3", "Receipt1", R"({"id":5,"mode":3,"data":"41"})", "invalid json data", 5},
        {"unknown printer", "Nobody", R"({"id":6,"functions":{}})", "not found match device", 6},
        {"type 5", "Other5", R"({"id":7,"functions":{}})", "not found match device", 7},
        {"type 0", "Other0", R"({"id":8,"functions":{}})", "not found match device", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        const Reply reply = Request(c.printer, c.text, &status);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.requestId, c.requestId);
        EXPECT_TRUE(IsResponseId(reply.responseId)) << reply.responseId;
        EXPECT_FALSE(results.Exists(reply.responseId.c_str()));

        // The socket number is arbitrary. A refused WebSocket request returns false and must leave
        // the result map empty.
        EXPECT_FALSE(manager.AddWSRequest(c.text, c.printer, SOCKET{77}));
        EXPECT_EQ(results.GetCount(), 0);
    }
    // No refused request ever reached the fake printer: it accepted no connection.
    EXPECT_EQ(printer.AcceptCount(), 0);
}

TEST_F(DeviceManagerTest, AcceptedHttpJobIsRegisteredAndFinishes)
{
    AddReceiptPrinter();
    int status = 0;
    // The HTTP answer is immediate ("ready"), while the job runs on; its record already exists
    // when the answer comes.
    const Reply reply = Request("Receipt1", R"({"id":41,"functions":{"f":{"cutPaper":[]}}})", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply.result, "ready");
    EXPECT_EQ(reply.requestId, 41);
    ASSERT_TRUE(IsResponseId(reply.responseId));
    ASSERT_TRUE(results.Exists(reply.responseId.c_str()));

    // The final record repeats both ids with the result "success". An HTTP job sends no WebSocket
    // frame.
    EXPECT_EQ(WaitFinal(reply.responseId), RESULT_SUCCESS);
    XStringA body;
    results.GetResult(reply.responseId.c_str(), body);
    const Reply final = ParseReply(S(body));
    EXPECT_EQ(final.result, "success");
    EXPECT_EQ(final.requestId, 41);
    EXPECT_EQ(final.responseId, reply.responseId);
    EXPECT_EQ(frames.Count(), 0u);
}

TEST_F(DeviceManagerTest, AcceptedWebSocketJobIsAnsweredOnItsSocket)
{
    AddReceiptPrinter();
    // A WebSocket job gets its record at once, and later one frame with the final result on the
    // socket it came from.
    EXPECT_TRUE(manager.AddWSRequest(R"({"id":9,"functions":{"f":{"cutPaper":[]}}})", "Receipt1", SOCKET{1234}));
    ASSERT_EQ(results.GetCount(), 1);
    // Waits up to ten seconds for the worker to finish and send the frame.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (frames.Count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(frames.Count(), 1u);
    EXPECT_EQ(frames.frames[0].first, SOCKET{1234});
    const Reply sent = ParseReply(frames.frames[0].second);
    EXPECT_EQ(sent.result, "success");
    EXPECT_EQ(sent.requestId, 9);
    // The record stays for a poll (it expires later, being a WebSocket job's).
    EXPECT_TRUE(results.Exists(sent.responseId.c_str()));
}

TEST_F(DeviceManagerTest, LabelPrinterWithoutLabelControllerEndsWith18)
{
    // TearDown cleared the label factory, so this type-1 printer has no label controller. It is
    // still accepted as "ready", but the job ends with RESULT_OPEN_FAIL.
    ASSERT_TRUE(manager.AddDevice("Label1|1|VKM-L1|2|127.0.0.1:1"));
    const Reply reply = Request("Label1", R"({"id":3,"functions":{"f":{"cutPaper":[]}}})");
    EXPECT_EQ(reply.result, "ready");
    EXPECT_EQ(WaitFinal(reply.responseId), RESULT_OPEN_FAIL);
}

TEST_F(DeviceManagerTest, DuplicateRequestIdIsRefusedOnlyWhileWaitingAndOnlyWhenChecked)
{
    // Both rounds share one fixture. UseSettings reloads CheckDupReq, and each round removes its
    // printer and clears results before the next.
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "CheckDupReq on" : "CheckDupReq off");
        UseSettings(check);
        gate = nullptr;
        AddGatedPrinter();
        const Reply running = Request("Gated", R"({"id":1,"functions":{}})");
        ASSERT_EQ(running.result, "ready");
        // Job 1 is now held at Connect, so it no longer counts as waiting, and a second id 1 is
        // accepted.
        ASSERT_TRUE(gate->WaitEntered(5000));  // job 1 is being run, not waiting

        EXPECT_EQ(Request("Gated", R"({"id":1,"functions":{}})").result, "ready");
        EXPECT_EQ(Request("Gated", R"({"id":2,"functions":{}})").result, "ready");
        // Id 2 is waiting in the queue. A repeat of it is "duplicated" only with checking on; it
        // then keeps no record, and the WebSocket form is refused too.
        const Reply again = Request("Gated", R"({"id":2,"functions":{}})");
        EXPECT_EQ(again.result, check ? "duplicated" : "ready");
        EXPECT_EQ(again.requestId, 2);
        EXPECT_EQ(results.Exists(again.responseId.c_str()), !check);
        EXPECT_EQ(manager.AddWSRequest(R"({"id":2,"functions":{}})", "Gated", SOCKET{5}), !check);

        // Releasing the gate lets job 1 fail at Connect. RemoveDevice then stops the worker before
        // the results are cleared.
        gate->Open();
        EXPECT_EQ(WaitFinal(running.responseId), RESULT_OPEN_FAIL);
        ASSERT_TRUE(manager.RemoveDevice("Gated"));
        results.RemoveAll();
    }
}

TEST_F(DeviceManagerTest, FullQueueRefusesAtOnceWithErrorAndLeavesNoRecord)
{
    AddGatedPrinter();
    // Only the job count is limited, to 2. The byte limit is left at its maximum.
    gate->SetQueueLimits(2, CDeviceController::kMaxQueuedBytes);
    const Reply running = Request("Gated", R"({"id":1,"functions":{}})");
    // Job 1 has left the queue for Connect, so jobs 2 and 3 fill the two places.
    ASSERT_TRUE(gate->WaitEntered(5000));  // job 1 is being run; two more fit behind it
    EXPECT_EQ(Request("Gated", R"({"id":2,"functions":{}})").result, "ready");
    EXPECT_TRUE(manager.AddWSRequest(R"({"id":3,"functions":{}})", "Gated", SOCKET{31}));
    const int records = results.GetCount();

    int status = 0;
    // The fourth job is refused at once, still with status 200 and a response id, and no record is
    // kept.
    const Reply refused = Request("Gated", R"({"id":4,"functions":{}})", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(refused.result, "error");
    EXPECT_EQ(refused.requestId, 4);
    EXPECT_TRUE(IsResponseId(refused.responseId));
    EXPECT_FALSE(results.Exists(refused.responseId.c_str()));

    EXPECT_FALSE(manager.AddWSRequest(R"({"id":5,"functions":{}})", "Gated", SOCKET{32}));
    // The refused WebSocket job's error frame is the only frame: no queued job can finish while
    // the gate is closed.
    ASSERT_EQ(frames.Count(), 1u);
    EXPECT_EQ(frames.frames[0].first, SOCKET{32});
    const Reply frame = ParseReply(frames.frames[0].second);
    EXPECT_EQ(frame.result, "error");
    EXPECT_EQ(frame.requestId, 5);
    EXPECT_FALSE(results.Exists(frame.responseId.c_str()));
    // Neither refusal changed the number of records.
    EXPECT_EQ(results.GetCount(), records);

    gate->Open();
    EXPECT_EQ(WaitFinal(running.responseId), RESULT_OPEN_FAIL);
}

// Job 1 is held at Connect and job 2 waits behind it when the printer is removed.
TEST_F(DeviceManagerTest, RemovingAPrinterFinishesItsRunningJobAndFailsTheWaitingOnes)
{
    AddGatedPrinter();
    const Reply running = Request("Gated", R"({"id":1,"functions":{}})");
    ASSERT_TRUE(gate->WaitEntered(5000));
    const Reply waiting = Request("Gated", R"({"id":2,"functions":{}})");
    ASSERT_EQ(waiting.result, "ready");

    ASSERT_TRUE(manager.RemoveDevice("Gated"));
    // Returned only after the worker ended: both jobs have their final result.
    XStringA body;
    EXPECT_EQ(results.GetResult(running.responseId.c_str(), body), RESULT_OPEN_FAIL);
    // The held job fails at Connect once the controller is stopping, while the waiting job is
    // ended with RESULT_ERROR. Its body still carries request id 2.
    EXPECT_EQ(results.GetResult(waiting.responseId.c_str(), body), RESULT_ERROR);
    EXPECT_EQ(ParseReply(S(body)).requestId, 2);
}

// ---- reply bodies --------------------------------------------------------------------

TEST(DeviceManagerBodies, JobAndErrorBodies)
{
    // Members come in the order RequestID, ResponseID, Result. The test expects "ready" for state
    // 0 and "success" for state 2, and a non-empty first argument is placed as-is inside the
    // ReadStatus brackets.
    EXPECT_EQ(S(CDeviceManager::MakeResponseBody("", 0, 12, "AbCdEfGh")),
              R"({"RequestID":12,"ResponseID":"AbCdEfGh","Result":"ready"})");
    EXPECT_EQ(S(CDeviceManager::MakeResponseBody("0, 1", 2, -1, "AbCdEfGh")),
              R"({"RequestID":-1,"ResponseID":"AbCdEfGh","Result":"success","ReadStatus":[0, 1]})");
    // Error bodies carry no ResponseID. Code 7 reads "invalid json data", and an unlisted code
    // such as 99 falls back to "error".
    EXPECT_EQ(S(CDeviceManager::MakeErrorBody(7)), R"({"RequestID":0,"Result":"invalid json data"})");
    EXPECT_EQ(S(CDeviceManager::MakeErrorBody(99)), R"({"RequestID":0,"Result":"error"})");
}

// ---- "add" ---------------------------------------------------------------------------

class AddRequestTest : public DeviceManagerTest {
protected:
    // Returns the HTTP status of the "add" request and stores its body in reply.
    int Add(const std::string& body, std::string* reply)
    {
        XHttpResponse response;
        const int status = manager.Add(body.c_str(), response);
        *reply = S(response.GetBody());
        return status;
    }
    // iface is inserted as raw JSON, so tests can pass a string or a number. AddBody("2") gives
    // {"interfaceType":2,"port":"<fake address>"}.
    std::string AddBody(const std::string& iface = "\"ethernet\"", const std::string& extra = "")
    {
        return "{\"interfaceType\":" + iface + ",\"port\":\"" + printer.Address() + "\"" + extra + "}";
    }
    static std::string AddReply(const std::string& model, const std::string& name, int type)
    {
        // Compared byte for byte, so the space after "logicalName": and printerType written as
        // text are part of what is expected.
        return "{\"model\":\"" + model + "\",\"logicalName\": \"" + name + "\",\"printerType\":\"" +
               std::to_string(type) + "\"}";
    }
    // The fake printer answers the label query with the model followed by CR LF.
    void AnswerLabelModel(const std::string& model) { printer.AddRule(kLabelNameQuery, model + "\r\n"); }

    scripted::ScopedFactory factory;
};

TEST_F(AddRequestTest, RefusalsBeforeAnythingIsAdded)
{
    // A port just found free, so nobody listens there and the connection is refused.
    const std::string closed = "127.0.0.1:" + std::to_string(FreeTcpPort());
    const struct {
        const char* name;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"not json", "{nope", 400, R"({"RequestID":0,"Result":"invalid json data"})"},
        {"nobody listens", R"({"interfaceType":"ethernet","port":")" + closed + "\"}", 501,
         "this device is not supported"},
        {"not an address", R"({"interfaceType":"wifi","port":"printer.example"})", 501,
         "this device is not supported"},
        {"port out of range", R"({"interfaceType":"ethernet","port":"127.0.0.1:70000"})", 501,
         "this device is not supported"},
        {"bar in port", R"({"interfaceType":2,"port":"127.0.0.1|x"})", 501, "this device is not supported"},
        {"unknown interface", R"({"interfaceType":"Ethernet","port":"127.0.0.1"})", 501,
         "this device is not supported"},
        {"bad com name", R"({"interfaceType":"bluetooth","port":"COM0x"})", 501, "this device is not supported"},
        {"no usb printer", R"({"interfaceType":"usb","port":"ffff"})", 501, "this device is not supported"},
        {"usb path of no printer here",
         R"({"interfaceType":"usb","port":"\\\\?\\usb#vid_1d90&pid_0a01#absent#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"})",
         501, "this device is not supported"},
    };
    // A body that is not JSON gets 400 with an error body. Every other refusal gets 501 with a
    // plain-text reply, including interface names in another case ("Ethernet") and a port
    // containing a bar.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply;
        EXPECT_EQ(Add(c.body, &reply), c.status);
        EXPECT_EQ(reply, c.reply);
    }
    // No refusal leaves anything behind, either in the register or in the settings file.
    EXPECT_EQ(manager.GetDeviceCount(), 0);
    EXPECT_EQ(GetSDKConfig().GetDeviceNames().GetCount(), 0);
}

TEST_F(AddRequestTest, ReceiptPrinterIsNotALabelPrinter)
{
    const std::string receipt = ModelOfType(2);
    ASSERT_FALSE(receipt.empty());
    // The label query gets a model the catalogue lacks. The receipt query gets a real type-2
    // model, prefixed by "_" and ended by a zero byte, which S keeps.
    printer.AddRule(kLabelNameQuery, "NO-SUCH-MODEL\r\n");
    printer.AddRule(ReceiptNameQuery(), "_" + receipt + std::string(1, '\0'));
    std::string reply;
    // A printer that identifies only as a receipt model is refused with 501, and nothing is added.
    EXPECT_EQ(Add(AddBody(), &reply), 501);
    EXPECT_EQ(reply, "this device is not a label printer");
    EXPECT_EQ(manager.GetDeviceCount(), 0);
}

TEST_F(AddRequestTest, NewLabelPrinterIsAddedSavedAndAnnounced)
{
    const std::string label = ModelOfType(1);
    ASSERT_FALSE(label.empty());
    AnswerLabelModel(label);
    int announced = 0;
    // Counts announcements, to show that only a real addition triggers one.
    manager.SetPrintersChangedHandler([&] { ++announced; });

    std::string reply;
    // A numeric interface type 2 is accepted, the answer is 201, and with no asp the first free
    // name is Printer1.
    ASSERT_EQ(Add(AddBody("2"), &reply), 201);
    EXPECT_EQ(reply, AddReply(label, "Printer1", 1));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(manager.GetPrinterType("Printer1"), 1);
    // The saved description uses port type 2 and the fake printer's address.
    EXPECT_EQ(S(GetSDKConfig().GetDevice("Printer1")), "Printer1|1|" + label + "|2|" + printer.Address());
    CPelorinSDKConfig reread;
    // A fresh configuration read from disk knows the port, so the addition was written to the
    // file, not only kept in memory.
    ASSERT_TRUE(reread.Load());
    EXPECT_TRUE(reread.ExistsPortName(printer.Address().c_str()));

    // The same port again: the existing printer's name, nothing added.
    EXPECT_EQ(Add(AddBody("\"ethernet\"", ",\"asp\":1"), &reply), 200);
    // The same port again answers 200 with the existing name even with asp 1. Nothing is added or
    // announced.
    EXPECT_EQ(reply, AddReply(label, "Printer1", 1));
    EXPECT_EQ(manager.GetDeviceCount(), 1);
    EXPECT_EQ(announced, 1);
}

TEST_F(AddRequestTest, NamesAfterModelOrNextFreePrinterNumber)
{
    const std::string label = ModelOfType(1);
    ASSERT_FALSE(label.empty());
    AnswerLabelModel(label);
    const struct {
        const char* name;
        std::string printers;  // already in the settings file
        std::string extra;
        std::string expected;
    } cases[] = {
        {"asp names after the model", "", ",\"asp\":1", label},
        {"asp 0 gives Printer1", "", ",\"asp\":0", "Printer1"},
        {"asp as text is not an integer", "", ",\"asp\":\"1\"", "Printer1"},
        {"taken model name gives Printer2", Section(label, 1, label, 2, "10.0.0.1"), ",\"asp\":1", "Printer2"},
        {"taken Printer1 and Printer2", Section("Printer1", 1, label, 2, "10.0.0.1") +
                                            Section("Printer2", 1, label, 2, "10.0.0.2"),
         "", "Printer3"},
    };
    // Each round loads its own settings and removes the printer it added, so the next round starts
    // with an empty register.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The printers already listed use ports 10.0.0.x, so only their names collide with the new
        // printer, not their ports.
        UseSettings(false, c.printers);
        std::string reply;
        EXPECT_EQ(Add(AddBody("\"ethernet\"", c.extra), &reply), 201);
        EXPECT_EQ(reply, AddReply(label, c.expected, 1));
        EXPECT_TRUE(manager.RemoveDevice(c.expected.c_str()));
    }
}

TEST_F(AddRequestTest, PortKnownOnlyToTheSettingsFileAnswersWithItsName)
{
    const std::string label = ModelOfType(1);
    ASSERT_FALSE(label.empty());
    AnswerLabelModel(label);
    // The port belongs to "Shelf" in the settings file only; the manager itself has no printer on
    // it.
    UseSettings(false, Section("Shelf", 1, label, 2, printer.Address()));
    std::string reply;
    EXPECT_EQ(Add(AddBody(), &reply), 200);
    EXPECT_EQ(reply, AddReply(label, "Shelf", 1));
    // Only the name is answered: the printer known from the file is not loaded into the register.
    EXPECT_EQ(manager.GetDeviceCount(), 0);
}

}  // namespace

// ---- "add" on serial and parallel ports -------------------------------------------------

namespace {

class AddOnLocalPortTest : public DeviceManagerTest {
protected:
    // Runs the base setup first, then maps COM5 and LPT2 in ports.ini to the two pseudo-terminals,
    // so that requests for those names can reach the fake printers.
    void SetUp() override
    {
        DeviceManagerTest::SetUp();
        ASSERT_TRUE(serial.IsOpen() && parallel.IsOpen());
        folder.WriteFile("ports.ini",
                         "[Ports]\nCOM5=" + serial.SlavePath() + "\nLPT2=" + parallel.SlavePath() + "\n");
    }
    // The same helper as AddRequestTest::Add: the HTTP status is returned and the body stored in
    // reply.
    int Add(const std::string& body, std::string* reply)
    {
        XHttpResponse response;
        const int status = manager.Add(body.c_str(), response);
        *reply = S(response.GetBody());
        return status;
    }

    PtyPrinter serial;
    PtyPrinter parallel;
};

// Serial is requested by the number 32 with its line settings, and parallel by the text "64"; both
// are expected to answer 201.
TEST_F(AddOnLocalPortTest, LabelPrinterOnComOrLptIsAdded)
{
    const std::string label = ModelOfType(1);
    ASSERT_FALSE(label.empty());
    serial.AddRule(kLabelNameQuery, label + "\r\n");
    parallel.AddRule(kLabelNameQuery, label + "\r\n");
    const struct {
        const char* name;
        std::string body;
        std::string description;
    } cases[] = {
        {"serial", R"({"interfaceType":32,"port":"COM5:9600:8:N:0:N"})", "|32|COM5:9600:8:N:0:N"},
        {"parallel", R"({"interfaceType":"64","port":"LPT2"})", "|64|LPT2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply;
        EXPECT_EQ(Add(c.body, &reply), 201) << reply;
        const XStringAList names = GetSDKConfig().GetDeviceNames();
        ASSERT_GT(names.GetCount(), 0);
        // Takes the last name in the settings, which the test expects to be the printer just
        // added, and checks its type, model, port type and port.
        const std::string saved = S(GetSDKConfig().GetDevice(names.GetAt(names.GetCount() - 1)));
        EXPECT_NE(saved.find("|1|" + label + c.description), std::string::npos) << saved;
    }
    // One printer per port, two in all.
    EXPECT_EQ(manager.GetDeviceCount(), 2);
}

TEST_F(AddOnLocalPortTest, NamesOutsideTheGrammarNeverReachThePort)
{
    const std::string label = ModelOfType(1);
    serial.AddRule(kLabelNameQuery, label + "\r\n");
    parallel.AddRule(kLabelNameQuery, label + "\r\n");
    // Port names of the wrong shape are refused with 501: too few or too many fields, a field out
    // of range, leading zeros, lower case, or a device path.
    for (const char* body : {
             R"({"interfaceType":32,"port":"COM5:12345"})",
             R"({"interfaceType":32,"port":"COM5:9600:8:N:0:N:x"})",
             R"({"interfaceType":32,"port":"COM5:9600:8:N:3"})",
             R"({"interfaceType":32,"port":"COM05"})",
             R"({"interfaceType":64,"port":"LPT2:x"})",
             R"({"interfaceType":64,"port":"lpt2"})",
             R"({"interfaceType":64,"port":"LPT02"})",
             R"({"interfaceType":64,"port":"/dev/lp1"})",
         }) {
        SCOPED_TRACE(body);
        std::string reply;
        EXPECT_EQ(Add(body, &reply), 501);
        EXPECT_EQ(reply, "this device is not supported");
    }
    // Nothing was written to either pseudo-terminal, so the refusals happened before any query was
    // sent.
    EXPECT_EQ(serial.Received(), "");
    EXPECT_EQ(parallel.Received(), "");
    EXPECT_EQ(manager.GetDeviceCount(), 0);
}

}  // namespace
