#pragma once
// What the whole-program tests add to the shared raw-socket client
// (tests/support/HttpTestClient.h): one HTTP exchange split into status, headers
// and body (the server closes the connection after every reply, deferred ones
// included), a WebSocket upgrade that also checks the accept key, and reading a
// JSON reply. Every wait is bounded.

#include <string>

#include "tests/support/HttpTestClient.h"

struct HttpReply {
    int status = 0;      // 0 when no status line arrived
    std::string headers;
    std::string body;
};

// Sends one request and reads until the server closes the connection.
HttpReply HttpExchange(int port, const std::string& method, const std::string& path, const std::string& body,
                       int timeoutMs = 10000);

// Connects and upgrades on path; true on "101" with the right accept key.
bool OpenWebSocket(HttpTestClient& client, int port, const std::string& path, int timeoutMs = 5000);

// The value of a JSON text member ("Key":"value") in a flat reply, or "".
std::string JsonText(const std::string& json, const std::string& key);
