/*
 * Runs the node WebSocket client script as a child process and turns its standard output into
 * Event records. Start spawns node with the URL, the step list and the lifetime as arguments, and
 * keeps the read end of a pipe that carries the child's stdout. ReadSome polls that pipe, splits
 * the bytes at newlines and parses each line into m_events, with a matching flag in m_taken.
 * WaitEvent returns the first untaken event of a name, reading more until its deadline, so events
 * of other names stay queued. The destructor kills and reaps a child that is still running.
 */
#include "tests/support/NodeWsClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

#ifndef VOREL_SOURCE_DIR
#error "VOREL_SOURCE_DIR must name the repository root"
#endif

namespace {

using Clock = std::chrono::steady_clock;

const char* const kNode = "/usr/bin/node";
const std::string kScript = std::string(VOREL_SOURCE_DIR) + "/tests/support/ws_client.js";
const std::string kPackage = std::string(VOREL_SOURCE_DIR) + "/node_modules/ws/package.json";

// Returns the milliseconds until deadline, clamped to zero once it has passed, so poll never gets
// a negative (infinite) timeout.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A line that is not a JSON object becomes an "unreadable" event carrying the raw line, so the
// transcript still shows it. Missing or non-string fields read as empty, and a missing or
// non-integer code leaves 0.
NodeWsClient::Event ParseEvent(const std::string& line)
{
    NodeWsClient::Event event;
    rapidjson::Document json;
    json.Parse(line.c_str());
    if (json.HasParseError() || !json.IsObject()) {
        event.name = "unreadable";
        event.data = line;
        return event;
    }
    const auto text = [&json](const char* key) {
        auto it = json.FindMember(key);
        return it != json.MemberEnd() && it->value.IsString()
                   ? std::string(it->value.GetString(), it->value.GetStringLength())
                   : std::string();
    };
    event.name = text("event");
    // Error events carry their text under "message"; all other events carry it under "data".
    event.data = event.name == "error" ? text("message") : text("data");
    event.reason = text("reason");
    auto code = json.FindMember("code");
    if (code != json.MemberEnd() && code->value.IsInt()) event.code = code->value.GetInt();
    return event;
}

}  // namespace

// Node is checked first, so when both node and the package are absent only node is reported. why
// may be null.
bool NodeWsClient::Available(std::string* why)
{
    std::string missing;
    if (::access(kNode, X_OK) != 0) missing = std::string(kNode) + " is not installed";
    else if (::access(kPackage.c_str(), R_OK) != 0) missing = "the ws package is not installed (scripts/setup.sh runs npm ci)";
    if (why) *why = missing;
    return missing.empty();
}

NodeWsClient::~NodeWsClient()
{
    // SIGKILL and then waitpid reap the child so no zombie is left; m_pid is already -1 when
    // ReadSome saw the output end and reaped it.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) ::close(m_out);
}

bool NodeWsClient::Start(const std::string& url, const std::string& steps, int lifetimeMs)
{
    // One child per object; a second Start fails and leaves the first child alone.
    if (m_pid > 0) return false;
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of node; only the dup2 copy on fd 1 survives exec,
    // because dup2 clears close-on-exec on the copy.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {kNode, kScript, url, steps, std::to_string(lifetimeMs)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, kNode, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    m_pid = pid;
    m_out = out[0];
    return true;
}

bool NodeWsClient::ReadSome(int waitMs)
{
    if (m_out < 0) return false;
    pollfd p{m_out, POLLIN, 0};
    // A timeout or a poll error both count as still running with nothing new.
    if (::poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    // End of file or a read error closes the pipe and reaps the child; false tells WaitEvent to
    // stop waiting.
    if (n <= 0) {
        ::close(m_out);
        m_out = -1;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid) m_pid = -1;
        return false;
    }
    m_partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // Only complete lines become events. For the bytes "a\nb", event "a" is made and "b" waits in
    // m_partial for its newline.
    while ((end = m_partial.find('\n')) != std::string::npos) {
        m_events.push_back(ParseEvent(m_partial.substr(0, end)));
        m_taken.push_back(false);
        m_partial.erase(0, end + 1);
    }
    return true;
}

bool NodeWsClient::WaitEvent(const std::string& name, Event& event, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            if (m_taken[i] || m_events[i].name != name) continue;
            m_taken[i] = true;
            event = m_events[i];
            return true;
        }
        // Gives up at the deadline or when the output has ended; otherwise it reads for the time
        // left and rescans, so an event that arrives after 1 s of a 5000 ms wait is returned at
        // once.
        if (MsLeft(deadline) == 0 || !ReadSome(MsLeft(deadline))) return false;
    }
}

std::string NodeWsClient::Transcript() const
{
    std::string text;
    for (const Event& e : m_events) {
        text += e.name;
        // Data is cut to 200 characters to keep failure messages short; close events also show
        // their code and reason.
        if (!e.data.empty()) text += " " + e.data.substr(0, 200);
        if (e.name == "close") text += " " + std::to_string(e.code) + " " + e.reason;
        text += "\n";
    }
    return text;
}
