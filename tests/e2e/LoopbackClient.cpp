/*
 * Thin helpers over HttpTestClient for the whole-program tests. HttpExchange builds a raw HTTP/1.1
 * request, lets Exchange read until close and splits the reply. OpenWebSocket connects, upgrades
 * and checks the accept value. JsonText pulls one quoted value out of flat JSON by plain text
 * search.
 */
#include "tests/e2e/LoopbackClient.h"

#include <cstdlib>

HttpReply HttpExchange(int port, const std::string& method, const std::string& path, const std::string& body,
                       int timeoutMs) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Only POST gets Content-Type and Content-Length; any other method still appends body after
    // the blank line, but with no length.
    if (method == "POST")
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    const std::string raw = HttpTestClient::Exchange(port, request, timeoutMs);
    HttpReply reply;
    const std::size_t end = raw.find("\r\n\r\n");
    // A reply without an "HTTP/1." start or a header end leaves status 0 and headers and body
    // empty.
    if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
    // Parsed after the first space, so "HTTP/1.1 200 OK" gives 200.
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    reply.headers = raw.substr(0, end);
    reply.body = raw.substr(end + 4);
    return reply;
}

bool OpenWebSocket(HttpTestClient& client, int port, const std::string& path, int timeoutMs) {
    std::string head;
    // The accept value of the sample key of RFC 6455, which the upgrade sends.
    return client.Connect(port) && client.Upgrade(path, &head, timeoutMs) &&
           head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
}

// The value ends at the next quote, so an escaped quote cuts it short; for {"Result":"success"}
// and key Result it gives success. Numbers or a space after the colon give "".
std::string JsonText(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    const std::size_t end = json.find('"', start);
    return end == std::string::npos ? "" : json.substr(start, end - start);
}
