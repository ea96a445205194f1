#pragma once
// Helpers shared by the session, session manager, sender and server tests: waiting
// for a condition, and an accepted connection of the socket layer with a plain
// client at its other end.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Sockets.h"

namespace nettest {

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sends s from a plain client descriptor in one call.
inline void Write(int fd, const std::string& s)
{
    ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
}

// True when the peer of a plain client descriptor closed (EOF or reset) within the
// limit.
inline bool SeesClose(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, (int)limit.count()) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

// An accepted connection of the socket layer (non-blocking) and the plain client at
// its other end, on the loopback address.
class Connection {
public:
    Connection()
    {
        m_listener = WSASocket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 4);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sockaddr_in local{};
        socklen_t localLen = sizeof local;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &localLen);
        clientPort = ntohs(local.sin_port);
        server = accept(m_listener, nullptr, nullptr);
        u_long on = 1;
        ioctlsocket(server, FIONBIO, &on);
    }
    ~Connection()
    {
        if (client >= 0) ::close(client);
        closesocket(m_listener);
        if (IsSocket(server)) closesocket(server);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Write(const std::string& s) { nettest::Write(client, s); }
    // Closes the client with a reset instead of a FIN.
    void Reset()
    {
        linger l{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(client);
        client = -1;
    }
    // True when the server side closed (EOF or reset) within the limit.
    bool SeesClose(std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
    {
        return nettest::SeesClose(client, limit);
    }
    // What the client receives until wanted bytes came, the peer closed, or nothing
    // came for 3 seconds.
    std::string Read(size_t wanted)
    {
        std::string got;
        while (got.size() < wanted) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        return got;
    }

    int client = -1;
    int clientPort = 0;
    SOCKET server = INVALID_SOCKET;

private:
    SOCKET m_listener = INVALID_SOCKET;
};

}  // namespace nettest
