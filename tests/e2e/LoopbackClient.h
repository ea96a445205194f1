#pragma once
// Plain clients of the print server on 127.0.0.1: one HTTP exchange over a raw
// socket (the server closes the connection after every reply, deferred ones
// included), and a WebSocket client that sends masked frames as a browser does.
// Every wait is bounded.

#include <string>

struct HttpReply {
    int status = 0;      // 0 when no status line arrived
    std::string headers;
    std::string body;
};

// Sends one request and reads until the server closes the connection.
HttpReply HttpExchange(int port, const std::string& method, const std::string& path, const std::string& body,
                       int timeoutMs = 10000);

class WebSocketClient {
public:
    WebSocketClient() = default;
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects and upgrades on path; true on "101" with the right accept key.
    bool Open(int port, const std::string& path, int timeoutMs = 5000);
    // One masked text frame (FIN set).
    bool SendText(const std::string& text);
    // Reads one whole frame; false when none came in time or the connection ended.
    bool ReadFrame(int& opcode, std::string& payload, int timeoutMs = 10000);
    void Close();

private:
    bool ReadSome(int timeoutMs);
    int m_fd = -1;
    std::string m_buffer;  // received bytes not yet taken as frames
};

// The receipt model's answers a FakePrinter must give at open and after a job.
std::string ReceiptNameQuery();      // GS I C
std::string ReceiptNameReply();      // "_VKM-G581\0"
std::string ReceiptPrintingQuery();  // GS I B
std::string ReceiptPrintingReply();

// True when got is want with only 0x00 bytes added (a port's idle probes).
bool SameExceptProbes(const std::string& got, const std::string& want);
std::string Hex(const std::string& bytes);
// The value of a JSON text member ("Key":"value") in a flat reply, or "".
std::string JsonText(const std::string& json, const std::string& key);
