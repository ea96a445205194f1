#pragma once
// The status lines of an open port device, read with one ioctl through a replaceable
// source: the serial port's modem lines (TIOCMGET) and the parallel port's status
// lines (LPGETSTATUS). Pseudo-terminals and fifos have no such lines, so tests put
// their own source in its place; an empty source restores the ioctl. One source
// serves every port of its kind in the process, and it may be swapped while a read
// thread reads: each read works on its own copy.

#include <functional>
#include <mutex>

namespace portio {

class LineSource {
public:
    // Reads the lines of an open device as the ioctl gives them; false when they
    // cannot be read.
    using Reader = std::function<bool(int fd, int& lines)>;

    explicit LineSource(unsigned long request) : m_request(request) {}
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    void Set(Reader reader);
    bool Read(int fd, int& lines) const;

private:
    const unsigned long m_request;
    mutable std::mutex m_lock;
    Reader m_reader;
};

}  // namespace portio
