/*
 * Exercises the map that holds job results by response id. Add creates a record, SetResult stores
 * a state and a copied body, GetResult reads them back, and Remove, RemoveAll and RemoveExpired
 * drop records. Ids are case-sensitive, a second Add for an existing id keeps its stored result,
 * and an unknown id changes nothing. Other tests use the map from four threads at once and fix
 * which states IsFinalState treats as final.
 */
#include "server/CRequestResultMap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CRequestResultMap, RecordLifecycle) {
    CRequestResultMap map;
    EXPECT_FALSE(map.Exists("AbCdEfGh"));
    ASSERT_TRUE(map.Add("Receipt1", 7, "AbCdEfGh"));
    EXPECT_TRUE(map.Exists("AbCdEfGh"));
    EXPECT_FALSE(map.Exists("abcdefgh"));  // keys are case-sensitive

    XStringA body("untouched");
    // A new record reads as state 0 with an empty body, which replaces whatever the caller's
    // string held.
    EXPECT_EQ(map.GetResult("AbCdEfGh", body), 0);
    EXPECT_STREQ(body.c_str(), "");

    EXPECT_TRUE(map.SetResult("AbCdEfGh", 1, "Processing"));
    EXPECT_TRUE(map.SetResult("AbCdEfGh", 2, "{\"Result\":\"success\"}"));
    // A second Add for the same id keeps the stored result.
    EXPECT_TRUE(map.Add("Other", 9, "AbCdEfGh"));
    EXPECT_EQ(map.GetResult("AbCdEfGh", body), 2);
    EXPECT_STREQ(body.c_str(), "{\"Result\":\"success\"}");
    EXPECT_EQ(map.GetCount(), 1);

    map.Remove("AbCdEfGh");
    EXPECT_FALSE(map.Exists("AbCdEfGh"));
    map.Remove("AbCdEfGh");  // nothing left: no effect
}

TEST(CRequestResultMap, UnknownIdChangesNothing) {
    CRequestResultMap map;
    EXPECT_FALSE(map.SetResult("Missing1", 2, "x"));
    EXPECT_FALSE(map.Exists("Missing1"));
    XStringA body("keep");
    // 5 is what GetResult gives for an id the map does not hold, and the body is left as it was.
    EXPECT_EQ(map.GetResult("Missing1", body), 5);
    EXPECT_STREQ(body.c_str(), "keep");
}

TEST(CRequestResultMap, BodiesAreCopies) {
    CRequestResultMap map;
    map.Add("P", 1, "Id000001");
    XStringA body("first");
    // SetResult keeps its own copy, so changing body afterwards does not reach the record.
    map.SetResult("Id000001", 3, body);
    body = "changed";
    XStringA out;
    map.GetResult("Id000001", out);
    EXPECT_STREQ(out.c_str(), "first");
}

TEST(CRequestResultMap, RemoveAll) {
    CRequestResultMap map;
    map.Add("P", 1, "Id000001");
    map.Add("P", 2, "Id000002");
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_FALSE(map.Exists("Id000002"));
}

TEST(CRequestResultMap, FinalStates) {
    for (int state = -2; state <= 23; ++state) {
        // The waiting states are the negatives, 0, 1, 4, 9 and anything above 21. Every other
        // value from 2 to 21, 5 included, is final.
        const bool waiting = state == 0 || state == 1 || state == 4 || state == 9 || state < 0 || state > 21;
        EXPECT_EQ(CRequestResultMap::IsFinalState(state), !waiting) << state;
    }
}

TEST(CRequestResultMap, ConcurrentWritersAndReaders) {
    CRequestResultMap map;
    constexpr int kThreads = 4, kIds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&map, t] {
            for (int i = 0; i < kIds; ++i) {
                XStringA id;
                id.Format("T%dI%d", t, i);
                map.Add("P", i, id);
                map.SetResult(id, 2, id);
                XStringA body;
                EXPECT_EQ(map.GetResult(id, body), 2);
                EXPECT_TRUE(body == id);
                if (i % 2) map.Remove(id);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each thread removes its records with odd i, 100 of its 200, so 4 × 100 = 400 remain. Ids
    // carry the thread number, so no two threads share one.
    EXPECT_EQ(map.GetCount(), kThreads * kIds / 2);
}

}  // namespace

namespace {

// Finished WebSocket records expire; HTTP records and unfinished jobs stay for their poll.
TEST(CRequestResultMap, RemoveExpiredDropsOnlyFinishedWebSocketRecords) {
    CRequestResultMap map;
    // The last argument marks a WebSocket record with true and an HTTP record with false.
    map.Add("P", 1, "WsDone01", true);
    map.Add("P", 2, "WsBusy01", true);
    map.Add("P", 3, "HttpDone", false);
    map.SetResult("WsDone01", 2, "done");
    map.SetResult("WsBusy01", 1, "Processing");
    map.SetResult("HttpDone", 2, "done");
    // Read after the adds, so every record was added at or before this time.
    const DWORD now = CRequestResultMap::Now();

    EXPECT_EQ(map.RemoveExpired(now + 1000, 60000), 0);  // too young
    // At now + 60000 the finished WebSocket record is at least 60000 old, and it is the only
    // record removed.
    EXPECT_EQ(map.RemoveExpired(now + 60000, 60000), 1);
    EXPECT_FALSE(map.Exists("WsDone01"));
    EXPECT_TRUE(map.Exists("WsBusy01"));
    EXPECT_TRUE(map.Exists("HttpDone"));
}

}  // namespace
