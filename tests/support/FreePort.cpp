#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

namespace {

// Below the kernel's ephemeral range (32768 and up by default), so a port handed out
// here is never also the kernel's pick for a fake printer bound to port 0 or for a
// client's own end of a connection while the program under test has yet to bind it.
constexpr int kFirstPort = 20000;
constexpr int kLastPort = 32767;
constexpr const char* kLockDir = "/tmp/tamrik-test-ports";

// Test processes run side by side and each asks for a port and only later starts the
// server on it: without a reservation two of them can be told the same port, and one
// test then talks to the other's server. The lock on the port's file is held for the
// rest of the process (its descriptor is left open, and not inherited by children).
bool Reserve(int port)
{
    const std::string path = std::string(kLockDir) + "/" + std::to_string(port) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

bool Bindable(int fd, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int FreeTcpPort()
{
    ::mkdir(kLockDir, 01777);
    ::chmod(kLockDir, 01777);
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> range(kFirstPort, kLastPort);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = range(pick);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        // Reserved while still bound, so no other process can be between the two.
        const bool taken = Bindable(fd, port) && Reserve(port);
        ::close(fd);
        if (taken) return port;
    }
    return 0;
}
