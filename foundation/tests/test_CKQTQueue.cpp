/*
 * Tests a growable byte queue. Add appends at the back and Prepend inserts at the front, Read and
 * Take remove bytes from the front into a caller's buffer, MoveTo and CopyTo hand bytes to another
 * queue, and Grow, Clear and Reset resize the buffer. Most tests read the whole buffer through
 * GetData and GetCapacity to check that every byte past the length stays zero. The file replaces
 * the global array new and delete: while watching, they record each block and, on release, count
 * any block that still holds a nonzero byte. The last test uses these counts to check that the
 * queue zeroes every block before freeing it.
 */
#include "foundation/CKQTQueue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// The queue's blocks are arrays of bytes: this program's own array allocation sees
// each one, so that a test can check that every block is wiped before it is freed.
namespace wipewatch {
// Guards the watch state, because the replaced operators serve every array allocation in the
// program, on any thread.
std::mutex lock;
bool watching = false;
// Reserved to 4096 entries by Start. operator new[] stops recording when that capacity is reached,
// so the list never reallocates while the allocator itself is running.
std::vector<std::pair<void*, std::size_t>>* blocks = nullptr;  // made while watching
// freed counts recorded blocks that were released; unwiped counts those among them that still held
// a nonzero byte.
int freed = 0;
int unwiped = 0;

void Start() {
    std::lock_guard<std::mutex> guard(lock);
    blocks = new std::vector<std::pair<void*, std::size_t>>;
    blocks->reserve(4096);
    freed = unwiped = 0;
    watching = true;
}
void Stop() {
    std::lock_guard<std::mutex> guard(lock);
    watching = false;
    delete blocks;
    blocks = nullptr;
}
}  // namespace wipewatch

// Allocates at least one byte even for a zero request, and while watching records the block with
// its requested size so that delete[] checks exactly the bytes that were handed out.
void* operator new[](std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    std::lock_guard<std::mutex> guard(wipewatch::lock);
    if (wipewatch::watching && wipewatch::blocks->size() < wipewatch::blocks->capacity())
        wipewatch::blocks->emplace_back(p, n);
    return p;
}

// A recorded block is scanned for a nonzero byte and its entry is cleared, so a later block at the
// same address is matched to its own entry. Blocks that were never recorded are simply freed.
void operator delete[](void* p) noexcept {
    if (!p) return;
    {
        std::lock_guard<std::mutex> guard(wipewatch::lock);
        if (wipewatch::watching) {
            for (auto& block : *wipewatch::blocks) {
                if (block.first != p) continue;
                ++wipewatch::freed;
                const auto* bytes = static_cast<const unsigned char*>(p);
                for (std::size_t i = 0; i < block.second; ++i) {
                    if (bytes[i] != 0) {
                        ++wipewatch::unwiped;
                        break;
                    }
                }
                block.first = nullptr;
                break;
            }
        }
    }
    std::free(p);
}

// The sized form forwards to the unsized one, so releases that pass a size are checked too.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

// Returns exactly GetLength bytes from the start of the buffer, NUL bytes included.
std::string Bytes(const CKQTQueue& q) {
    return std::string(reinterpret_cast<const char*>(q.GetData()), static_cast<std::size_t>(q.GetLength()));
}

CKQTQueue Holding(const std::string& s) {
    CKQTQueue q;
    q.Add(s.data(), static_cast<int>(s.size()));
    return q;
}

// Scans up to GetCapacity, not GetLength, so the spare room behind the data is checked as well.
bool ZeroFrom(const CKQTQueue& q, int from) {
    for (int i = from; i < q.GetCapacity(); ++i) {
        if (q.GetData()[i] != 0) return false;
    }
    return true;
}

// A new queue holds 64 zeroed bytes. The 65th AddByte (i == 64) doubles the capacity to 128, and
// after every append all bytes past the new length are still zero.
TEST(CKQTQueue, StartsWith64ZeroedBytesAndDoublesWhenAnAppendNeedsRoom) {
    CKQTQueue q;
    EXPECT_EQ(q.GetLength(), 0);
    EXPECT_EQ(q.GetCapacity(), 64);
    EXPECT_TRUE(ZeroFrom(q, 0));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(q.AddByte(static_cast<BYTE>(i)), 1);
        EXPECT_EQ(q.GetCapacity(), i < 64 ? 64 : 128);
        EXPECT_TRUE(ZeroFrom(q, i + 1));
    }
    EXPECT_EQ(q.GetLength(), 100);
    EXPECT_EQ(q.GetData()[99], 99);

    CKQTData d;
    EXPECT_EQ(d.GetCapacity(), 64);
}

// Adding a string adds all of its length, including an embedded NUL. A char pointer adds up to its
// terminator. A null pointer, a count of zero or a negative count adds nothing and returns 0, so
// the queue ends as "a\0b" followed by "a".
TEST(CKQTQueue, AddCounts) {
    CKQTQueue q;
    EXPECT_EQ(q.Add(XStringA("a\0b", 3)), 3);  // all bytes of a string
    EXPECT_EQ(q.Add("a"), 1);                 // text without its terminator
    EXPECT_EQ(q.Add(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(q.Add("xyz", 0), 0);
    EXPECT_EQ(q.Add(nullptr, 5), 0);
    EXPECT_EQ(q.Add("xyz", -1), 0);
    EXPECT_EQ(Bytes(q), std::string("a\0ba", 4));
}

// Grow sets the capacity to the current length plus n, not the old capacity plus n: a queue
// holding 3 bytes in a 64-byte buffer goes to 13 after Grow(10). After Reset(0) there is no
// buffer, and Grow(4) gives exactly 4.
TEST(CKQTQueue, GrowAddsZeroedRoom) {
    CKQTQueue q = Holding("abc");
    q.Grow(10);
    EXPECT_EQ(q.GetCapacity(), 13);
    EXPECT_EQ(Bytes(q), "abc");
    EXPECT_TRUE(ZeroFrom(q, 3));

    q.Reset(0);  // no buffer at all
    q.Grow(4);
    EXPECT_EQ(q.GetCapacity(), 4);
    EXPECT_EQ(q.Add("wxyz"), 4);
    EXPECT_EQ(Bytes(q), "wxyz");
}

// For Take, a count of 0 or a count past the length takes everything, while a negative count takes
// nothing. The remaining bytes move to the front and the freed tail is zeroed; taking 2 from
// "abcde" leaves "cde".
TEST(CKQTQueue, TakeCounts) {
    struct Row {
        int n;
        int expected;
        const char* rest;
    } rows[] = {{0, 5, ""}, {10, 5, ""}, {5, 5, ""}, {2, 2, "cde"}, {-1, 0, "abcde"}};
    for (const Row& r : rows) {
        CKQTQueue q = Holding("abcde");
        BYTE buf[16] = {};
        EXPECT_EQ(q.Take(buf, r.n), r.expected) << "n=" << r.n;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(r.expected)),
                  std::string("abcde").substr(0, static_cast<std::size_t>(r.expected)));
        EXPECT_EQ(Bytes(q), r.rest) << "n=" << r.n;
        EXPECT_TRUE(ZeroFrom(q, q.GetLength())) << "n=" << r.n;
    }
}

// Read also removes what it copies, but unlike Take a count of 0 reads nothing.
TEST(CKQTQueue, ReadCounts) {
    struct Row {
        int n;
        int expected;
        const char* rest;
    } rows[] = {{10, 5, ""}, {3, 3, "de"}, {0, 0, "abcde"}};
    for (const Row& r : rows) {
        CKQTQueue q = Holding("abcde");
        BYTE buf[16] = {};
        EXPECT_EQ(q.Read(buf, r.n), r.expected) << "n=" << r.n;
        EXPECT_EQ(Bytes(q), r.rest) << "n=" << r.n;
    }
}

// The third argument is the room in the caller's buffer and caps every copy. Read asking for 10
// bytes with room for 4 takes 4, Take with 0 (everything) also stops at 4, and the next Take gets
// the remaining 2.
TEST(CKQTQueue, BoundedReadAndTakeNeverPassTheCallersBuffer) {
    CKQTQueue q = Holding("abcdef");
    BYTE buf[4] = {};
    EXPECT_EQ(q.Read(buf, 10, 4), 4);
    EXPECT_EQ(Bytes(q), "ef");
    CKQTQueue t = Holding("abcdef");
    EXPECT_EQ(t.Take(buf, 0, 4), 4);  // "all bytes", but only what fits
    EXPECT_EQ(Bytes(t), "ef");
    EXPECT_EQ(t.Take(buf, 0, 4), 2);
    EXPECT_TRUE(t.IsEmpty());
}

TEST(CKQTQueue, TakingFromEmptyLeavesBufferUntouched) {
    CKQTQueue q;
    BYTE buf[4] = {7, 7, 7, 7};
    EXPECT_EQ(q.Read(buf, 4), 0);
    EXPECT_EQ(q.Take(buf, 0), 0);
    CKQTQueue dst;
    EXPECT_EQ(q.MoveTo(dst, 4), 0);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[3], 7);
}

// MoveTo appends up to n bytes to the destination and removes them from the source, so asking for
// 3 of 2 bytes moves 2. CopyTo appends every byte and leaves the source as it was.
TEST(CKQTQueue, MoveToAndCopyTo) {
    CKQTQueue src = Holding("ab");
    CKQTQueue dst = Holding("x");
    EXPECT_EQ(src.MoveTo(dst, 3), 2);
    EXPECT_TRUE(src.IsEmpty());
    EXPECT_EQ(Bytes(dst), "xab");

    CKQTQueue part = Holding("abcde");
    EXPECT_EQ(part.MoveTo(dst, 2), 2);
    EXPECT_EQ(Bytes(part), "cde");
    EXPECT_EQ(Bytes(dst), "xabab");

    EXPECT_EQ(part.CopyTo(dst), 3);
    EXPECT_EQ(Bytes(part), "cde");
    EXPECT_EQ(Bytes(dst), "xababcde");
}

TEST(CKQTQueue, OwnBytesSurviveGrowth) {
    // Appending a queue's own bytes must not read the buffer that growing frees.
    std::string full(64, 'q');
    CKQTQueue q = Holding(full);
    // The queue is full at 64 bytes, so appending its own bytes forces growth while the source is
    // the buffer being replaced.
    EXPECT_EQ(q.CopyTo(q), 64);
    EXPECT_EQ(Bytes(q), full + full);

    CKQTQueue r = Holding("abcd");
    r.Reset(4);
    r.Add("abcd");
    // With capacity 4 and all 4 bytes in use, moving one byte to the same queue takes "a" off the
    // front and appends it at the back.
    EXPECT_EQ(r.MoveTo(r, 1), 1);  // rotates
    EXPECT_EQ(Bytes(r), "bcda");
}

TEST(CKQTQueue, Prepend) {
    CKQTQueue q = Holding("CD");
    EXPECT_EQ(q.Prepend("AB", 2), 0);
    EXPECT_EQ(Bytes(q), "ABCD");

    // A full queue of capacity 2 grows to exactly the 4 bytes needed, not to a doubled size.
    CKQTQueue small(2);
    small.Add("CD");
    small.Prepend("AB", 2);
    EXPECT_EQ(Bytes(small), "ABCD");
    EXPECT_EQ(small.GetCapacity(), 4);
}

// Clear(64) empties the queue and leaves 64 zeroed bytes; Reset(8) sets the capacity to 8.
TEST(CKQTQueue, ClearAndReset) {
    CKQTQueue q = Holding("data");
    q.Clear(64);
    EXPECT_EQ(q.GetLength(), 0);
    EXPECT_EQ(q.GetCapacity(), 64);
    EXPECT_TRUE(ZeroFrom(q, 0));
    q.Reset(8);
    EXPECT_EQ(q.GetCapacity(), 8);
}

// Copy construction and assignment each give the new queue its own buffer, so clearing a changes
// neither copy.
TEST(CKQTQueue, CopiesAreIndependent) {
    CKQTQueue a = Holding("abc");
    CKQTQueue b(a);
    CKQTQueue c;
    c = a;
    a.Clear(1);
    EXPECT_EQ(Bytes(b), "abc");
    EXPECT_EQ(Bytes(c), "abc");
}

// Appends far beyond the first block keep every byte in order, take few blocks, and
// every block let go of (on each growth, on a take and at the end) is wiped first.
TEST(CKQTQueue, GrowthKeepsTheBytesAndWipesEveryBlock) {
    // The loop adds 1 to 5 bytes per step, 150000 bytes in all. Starting at 64 and doubling, that
    // needs 12 growths to reach 262144, which is within twice the length.
    std::string expected;
    wipewatch::Start();
    {
        CKQTQueue q;
        for (int i = 0; i < 50000; ++i) {
            // Each piece mixes the low and high byte of i with fixed bytes, so a misplaced or
            // reordered byte shows up in the comparison.
            const BYTE piece[5] = {static_cast<BYTE>(i), 0xA5, static_cast<BYTE>(i >> 8), 0x5A, 0x01};
            q.Add(piece, 1 + i % 5);
            expected.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(1 + i % 5));
        }
        EXPECT_LE(q.GetCapacity(), 2 * q.GetLength());
        // EXPECT_TRUE on == avoids printing 150000 bytes when the comparison fails.
        EXPECT_TRUE(Bytes(q) == expected);
        EXPECT_TRUE(ZeroFrom(q, q.GetLength()));
        std::vector<BYTE> front(1000);
        EXPECT_EQ(q.Take(front.data(), 1000), 1000);
        EXPECT_TRUE(ZeroFrom(q, q.GetLength()));
        EXPECT_TRUE(Bytes(q) == expected.substr(1000));
    }
    // The queue's scope has closed, so the release from its destructor is already in these counts.
    const int freed = wipewatch::freed;
    const int unwiped = wipewatch::unwiped;
    wipewatch::Stop();
    EXPECT_GE(freed, 10);  // every growth and the end
    EXPECT_LE(freed, 20);  // doubling: a few growths, not one per append
    EXPECT_EQ(unwiped, 0);
}

}  // namespace
