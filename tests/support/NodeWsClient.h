#pragma once
// Node's `ws` client run as a child process (tests/support/ws_client.js): it
// connects to a URL, runs a list of steps (send a message or its fragments, a ping,
// wait for a message) and reports every event as one JSON line, which this class
// reads with bounded waits. The npm package comes from the repository's lock file
// (scripts/setup.sh runs `npm ci`).
//
//   NodeWsClient client;
//   ASSERT_TRUE(client.Start("ws://127.0.0.1:" + port + "/PelorinSDK/Printer1",
//                            R"([{"ping":"p"},{"send":"{}"}])"));
//   NodeWsClient::Event e;
//   ASSERT_TRUE(client.WaitEvent("pong", e, 5000));
//   EXPECT_EQ(e.data, "p");

#include <sys/types.h>

#include <string>
#include <vector>

class NodeWsClient {
public:
    struct Event {
        std::string name;     // "open", "message", "pong", "close", "error", "timeout"
        std::string data;     // of a message or pong; the text of an error
        int code = 0;         // of a close
        std::string reason;   // of a close
    };

    // True when node and the ws package are there; else why not.
    static bool Available(std::string* why);

    NodeWsClient() = default;
    ~NodeWsClient();  // ends the client when it still runs
    NodeWsClient(const NodeWsClient&) = delete;
    NodeWsClient& operator=(const NodeWsClient&) = delete;

    // steps: the JSON array of ws_client.js; the client ends by itself after
    // lifetimeMs at the latest.
    bool Start(const std::string& url, const std::string& steps, int lifetimeMs = 30000);
    // The next event of that name not yet returned, within timeoutMs. Events of other
    // names that come meanwhile are kept (Events()).
    bool WaitEvent(const std::string& name, Event& event, int timeoutMs);
    // Every event so far, in order.
    const std::vector<Event>& Events() const { return m_events; }
    // The events so far as text, for failure messages.
    std::string Transcript() const;

private:
    // Reads what the client wrote within waitMs; false once its output has ended.
    bool ReadSome(int waitMs);

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_partial;  // the start of a line not yet ended
    std::vector<Event> m_events;
    std::vector<bool> m_taken;
};
