#pragma once
// A raw-socket client for tests of the print server's HTTP and WebSocket side: a
// connection to 127.0.0.1, bytes sent exactly as given, and reads bounded by a
// time-out (until the server closes, until a reply is whole, or until a frame has
// arrived). WebSocket frames are built as a browser sends them (masked) or, for
// tests of refusals, unmasked.
//
//   HttpTestClient client;
//   ASSERT_TRUE(client.Connect(port));
//   client.Send("GET /PelorinSDK/ HTTP/1.1\r\nHost: x\r\n\r\n");
//   std::string reply = client.ReadUntilClose(3000);

#include <string>

class HttpTestClient {
public:
    struct Frame {
        bool fin = false;
        int opcode = -1;
        bool masked = false;
        std::string payload;
    };

    HttpTestClient() = default;
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool Connect(int port);
    bool Send(const std::string& bytes);
    // Everything that arrives until the server closes or timeoutMs passes; closed
    // tells which of the two ended the read.
    std::string ReadUntilClose(int timeoutMs, bool* closed = nullptr);
    // What arrives within waitMs (less when the server closes first).
    std::string ReadFor(int waitMs);
    // True when the server closes within timeoutMs (bytes that come meanwhile are
    // kept for the next read).
    bool WaitClosed(int timeoutMs);
    // Everything up to and including the first occurrence of marker, once it has
    // arrived within timeoutMs; "" when it did not (what came stays for the next read).
    std::string ReadUntil(const std::string& marker, int timeoutMs);
    void Close();

    // WebSocket: the upgrade request for a path; the reply's header block in reply.
    bool Upgrade(const std::string& path, std::string* reply = nullptr, int timeoutMs = 3000);
    // The next frame the server sends, within timeoutMs.
    bool ReadFrame(Frame& frame, int timeoutMs);

    // One frame's bytes. Masked frames use a fixed non-zero key.
    static std::string MaskedFrame(int opcode, const std::string& payload, bool fin = true);
    static std::string UnmaskedFrame(int opcode, const std::string& payload, bool fin = true);

    // Connect, send, read until the server closes: the whole reply ("" when the
    // connection failed).
    static std::string Exchange(int port, const std::string& request, int timeoutMs = 3000);

private:
    // Reads once (waiting at most waitMs); false when the server closed or failed.
    bool ReadSome(int waitMs, bool& closed);
    static std::string BuildFrame(int opcode, const std::string& payload, bool fin, bool mask);

    int m_fd = -1;
    std::string m_pending;  // bytes read but not yet handed out
};
