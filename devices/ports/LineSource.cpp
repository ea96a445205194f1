#include "devices/ports/LineSource.h"

#include <sys/ioctl.h>

namespace portio {

void LineSource::Set(Reader reader)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reader = std::move(reader);
}

bool LineSource::Read(int fd, int& lines) const
{
    Reader reader;
    {
        // Called outside the lock: a source may take its time, and may swap itself.
        std::lock_guard<std::mutex> guard(m_lock);
        reader = m_reader;
    }
    if (reader) return reader(fd, lines);
    return ::ioctl(fd, m_request, &lines) == 0;
}

}  // namespace portio
