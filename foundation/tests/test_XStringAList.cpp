/*
 * Tests XStringAList, a list of XStringA. It stores each item's text up to the first NUL, raises
 * CInvalidArgException for a bad index on GetAt and ElementAt, and ignores a bad index on
 * RemoveAt. The list copies, moves and appends to another list or to itself, and can be shared
 * between threads. Make and Items convert between literal vectors and lists, so each expected
 * content is written as a vector.
 */
#include "foundation/XStringAList.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

XStringAList Make(const std::vector<const char*>& items) {
    XStringAList list;
    for (const char* s : items) list.Add(XStringA(s));
    return list;
}

std::vector<std::string> Items(const XStringAList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list.GetAt(i).c_str());
    return out;
}

using V = std::vector<std::string>;

TEST(XStringAList, FindComparesTextExactlyOrIgnoringCase) {
    // Find returns the first matching index, so with ignoreCase "ABC" finds index 1 before "Abc"
    // at 3. An empty search text is never found, even though index 2 holds "".
    XStringAList list = Make({"x", "abc", "", "Abc"});
    struct Row {
        const char* text;
        bool ignoreCase;
        int expected;
    } rows[] = {
        {"ABC", true, 1}, {"ABC", false, -1}, {"abc", false, 1}, {"Abc", false, 3},
        {"x", false, 0},  {"", false, -1},    {"", true, -1},    {"abcd", true, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(list.Find(XStringA(r.text), r.ignoreCase), r.expected) << r.text << " ignoreCase=" << r.ignoreCase;
    }
}

TEST(XStringAList, InsertBeforeBadIndexGoesToHead) {
    struct Row {
        int index;
        V expected;
    } rows[] = {
        {0, {"s", "a", "b"}}, {1, {"a", "s", "b"}}, {2, {"s", "a", "b"}},
        {-1, {"s", "a", "b"}}, {99, {"s", "a", "b"}},
    };
    for (const Row& r : rows) {
        XStringAList list = Make({"a", "b"});
        list.InsertBefore(r.index, XStringA("s"));
        EXPECT_EQ(Items(list), r.expected) << "index " << r.index;
    }
}

TEST(XStringAList, RemovingStrings) {
    XStringAList list = Make({"a", "b", "a"});
    list.Remove(XStringA("a"));
    EXPECT_EQ(Items(list), (V{"b", "a"}));  // only the first of two equal texts
    list.Remove(XStringA("A"));             // case-sensitive: nothing removed
    EXPECT_EQ(list.GetCount(), 2);
    // Out-of-range indexes to RemoveAt are silently ignored, unlike GetAt, which throws.
    list.RemoveAt(2);
    list.RemoveAt(-1);
    EXPECT_EQ(Items(list), (V{"b", "a"}));
    list.RemoveAt(0);
    EXPECT_EQ(Items(list), (V{"a"}));
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(XStringAList, BadIndexRaisesInvalidArgument) {
    XStringAList list = Make({"a", "b"});
    EXPECT_THROW(list.GetAt(2), CInvalidArgException);
    EXPECT_THROW(list.GetAt(-1), CInvalidArgException);
    EXPECT_THROW(list.ElementAt(2), CInvalidArgException);
    // The list is still usable (its lock was released) after a raise.
    list.Add(XStringA("c"));
    EXPECT_EQ(Items(list), (V{"a", "b", "c"}));
}

TEST(XStringAList, StoresTextUpToFirstNul) {
    XStringAList list;
    list.Add(XStringA("ab\0cd", 5));
    list.InsertBefore(0, XStringA("x\0y", 3));
    // "ab\0cd" is stored with length 2 and "x\0y" with length 1.
    EXPECT_EQ(list.GetAt(1).GetLength(), 2);
    EXPECT_STREQ(list.GetAt(1).c_str(), "ab");
    EXPECT_EQ(list.GetAt(0).GetLength(), 1);
}

TEST(XStringAList, ElementAtIsTheStoredStringAndStaysValid) {
    XStringAList list = Make({"a"});
    // The reference stays valid across 100 additions, so growing the list does not move strings
    // already stored.
    XStringA& first = list.ElementAt(0);
    for (int i = 0; i < 100; ++i) list.Add(XStringA("more"));
    first = "changed";
    EXPECT_STREQ(list.GetAt(0).c_str(), "changed");
}

TEST(XStringAList, CopyAndAssignmentCopyAllInOrder) {
    XStringAList src = Make({"a", "b", "c"});
    XStringAList copy(src);
    XStringAList assigned = Make({"old"});
    // Assignment replaces the old item, and clearing src afterwards shows both copies own separate
    // strings.
    assigned = src;
    src.RemoveAll();
    EXPECT_EQ(Items(copy), (V{"a", "b", "c"}));
    EXPECT_EQ(Items(assigned), (V{"a", "b", "c"}));

    XStringAList& self = assigned;
    assigned = self;
    EXPECT_EQ(Items(assigned), (V{"a", "b", "c"}));
}

TEST(XStringAList, AppendToAnotherAndToItself) {
    XStringAList a = Make({"a", "b"});
    XStringAList b = Make({"x"});
    a.AppendTo(b);
    EXPECT_EQ(Items(b), (V{"x", "a", "b"}));
    EXPECT_EQ(Items(a), (V{"a", "b"}));

    // Appending a list to itself doubles it once rather than chasing its own tail.
    a.AppendTo(a);
    EXPECT_EQ(Items(a), (V{"a", "b", "a", "b"}));
}

TEST(XStringAList, MovedListKeepsStrings) {
    XStringAList src = Make({"a", "b"});
    XStringAList moved(std::move(src));
    EXPECT_EQ(Items(moved), (V{"a", "b"}));
    src.Add(XStringA("again"));  // the moved-from list still works
    EXPECT_EQ(Items(src), (V{"again"}));
    moved = std::move(src);
    EXPECT_EQ(Items(moved), (V{"again"}));
}

TEST(XStringAList, SharedBetweenThreads) {
    XStringAList list;
    XStringAList sink;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four writers add the numbers 0 to 1999 while a fifth thread repeatedly copies the list
        // into sink and clears it. The final count and searches require that every add survives
        // the concurrent reads.
        threads.emplace_back([&list, t] {
            for (int i = 0; i < kPerThread; ++i) list.Add(XStringA(std::to_string(t * kPerThread + i).c_str()));
        });
    }
    threads.emplace_back([&list, &sink] {
        for (int i = 0; i < 50; ++i) {
            list.AppendTo(sink);
            sink.RemoveAll();
        }
    });
    for (auto& th : threads) th.join();
    ASSERT_EQ(list.GetCount(), 4 * kPerThread);
    for (int i = 0; i < 4 * kPerThread; ++i) EXPECT_GE(list.Find(XStringA(std::to_string(i).c_str()), false), 0);
}

}  // namespace
