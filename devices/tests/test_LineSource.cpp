// The replaceable source of a port device's status lines: the ioctl it stands for
// when no source is set (FIONREAD on a pipe here, which every machine has), a set
// source in its place, and swaps while another thread reads or from inside a read.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices/ports/LineSource.h"

namespace {

// A pipe holding three bytes: FIONREAD on its read end gives 3.
class PipeWithThreeBytes {
public:
    PipeWithThreeBytes()
    {
        if (::pipe(m_fds) == 0) m_ok = ::write(m_fds[1], "abc", 3) == 3;
    }
    ~PipeWithThreeBytes()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    bool Ok() const { return m_ok; }
    int ReadEnd() const { return m_fds[0]; }

private:
    int m_fds[2] = {-1, -1};
    bool m_ok = false;
};

TEST(LineSource, ReadsTheIoctlUntilASourceIsSetAndAgainOnceItIsEmptied)
{
    PipeWithThreeBytes pipe;
    ASSERT_TRUE(pipe.Ok());
    portio::LineSource source(FIONREAD);
    int lines = -1;
    ASSERT_TRUE(source.Read(pipe.ReadEnd(), lines));
    EXPECT_EQ(lines, 3);

    int seenFd = -1;
    source.Set([&](int fd, int& out) {
        seenFd = fd;
        out = 0x55;
        return true;
    });
    ASSERT_TRUE(source.Read(pipe.ReadEnd(), lines));
    EXPECT_EQ(lines, 0x55);
    EXPECT_EQ(seenFd, pipe.ReadEnd());

    // A source's failure is the read's failure; the ioctl is not tried behind it.
    source.Set([](int, int&) { return false; });
    EXPECT_FALSE(source.Read(pipe.ReadEnd(), lines));

    source.Set(nullptr);
    lines = -1;
    ASSERT_TRUE(source.Read(pipe.ReadEnd(), lines));
    EXPECT_EQ(lines, 3);
    // The ioctl's own failure: a descriptor that is not open.
    EXPECT_FALSE(source.Read(-1, lines));
}

TEST(LineSource, SwapsWhileAnotherThreadReadsAndFromInsideARead)
{
    PipeWithThreeBytes pipe;
    ASSERT_TRUE(pipe.Ok());
    portio::LineSource source(FIONREAD);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            int lines = -1;
            // Every read sees one whole source: the ioctl (3) or one that was set.
            if (!source.Read(pipe.ReadEnd(), lines) || (lines != 3 && lines != 7 && lines != 9)) ++wrong;
            ++reads;
        }
    });
    for (int i = 0; i < 20000 || reads < 1000; ++i) {
        // Each source keeps its value on the heap, so a swap that freed a source while
        // a read still ran it would be seen by the sanitizers.
        const std::vector<int> values(16, i % 2 ? 7 : 9);
        if (i % 3 == 0) {
            source.Set(nullptr);
        } else {
            source.Set([values](int, int& out) {
                out = values.back();
                return true;
            });
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong, 0);

    // A source that puts the ioctl back from inside its own read does not lock up.
    source.Set([&source](int, int& out) {
        source.Set(nullptr);
        out = 7;
        return true;
    });
    int lines = -1;
    ASSERT_TRUE(source.Read(pipe.ReadEnd(), lines));
    EXPECT_EQ(lines, 7);
    ASSERT_TRUE(source.Read(pipe.ReadEnd(), lines));
    EXPECT_EQ(lines, 3);
}

}  // namespace
