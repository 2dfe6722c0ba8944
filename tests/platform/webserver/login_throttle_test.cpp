// Failed logins slow down the next attempts of the same key.

#include <gtest/gtest.h>

#include "platform/webserver/login_throttle.h"

namespace {

TEST(LoginThrottle, LocksAfterTheFreeFailuresForDoublingTimes)
{
    LoginThrottle throttle;
    long long now = 1000;
    // The first freeFailures failures lock nothing, and Wait returns zero while an attempt is
    // allowed.
    for (unsigned i = 0; i < LoginThrottle::freeFailures; i++) {
        EXPECT_EQ(0, throttle.Wait("user:alice", now));
        throttle.Failed("user:alice", now);
    }
    EXPECT_EQ(0, throttle.Wait("user:alice", now));
    // Each failure after the free ones locks the key twice as long as the one before, starting at
    // 2, until maxLock caps it.
    long long expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, LoginThrottle::maxLock, LoginThrottle::maxLock};
    for (long long lock : expected) {
        throttle.Failed("user:alice", now);
        EXPECT_EQ(lock, throttle.Wait("user:alice", now));
        // One unit before the lock ends, exactly one unit of waiting is left, so Wait counts down
        // with the clock.
        EXPECT_EQ(1, throttle.Wait("user:alice", now + lock - 1));
        // Once the lock has been waited out the next attempt is allowed, yet the next failure
        // still doubles, so waiting alone does not reset the count.
        now += lock;
        EXPECT_EQ(0, throttle.Wait("user:alice", now));
    }
    EXPECT_EQ(0, throttle.Wait("user:bob", now)) << "keys are counted apart";
}

TEST(LoginThrottle, SuccessAndTimeClearAKey)
{
    LoginThrottle throttle;
    // freeFailures plus one failures at the same time are enough for a lock.
    for (unsigned i = 0; i <= LoginThrottle::freeFailures; i++) throttle.Failed("k", 10);
    EXPECT_GT(throttle.Wait("k", 10), 0);
    throttle.Succeeded("k");
    EXPECT_EQ(0, throttle.Wait("k", 10));
    throttle.Failed("k", 20);
    EXPECT_EQ(0, throttle.Wait("k", 20)) << "counting starts afresh after a success";

    for (unsigned i = 0; i < LoginThrottle::freeFailures; i++) throttle.Failed("k", 100);
    // Long after the last failure the next one is the first again.
    throttle.Failed("k", 100 + LoginThrottle::forgetAfter + 1);
    // The failures at time 100 lie more than forgetAfter back, so this failure starts a new count
    // and locks nothing.
    EXPECT_EQ(0, throttle.Wait("k", 100 + LoginThrottle::forgetAfter + 1));
}

TEST(LoginThrottle, AFullTableDropsTheKeyFailedLongestAgo)
{
    // A table that holds two keys.
    LoginThrottle throttle(2);
    for (unsigned i = 0; i <= LoginThrottle::freeFailures; i++) throttle.Failed("old", 10);
    for (unsigned i = 0; i <= LoginThrottle::freeFailures; i++) throttle.Failed("new", 10);
    throttle.Failed("old", 11);  // touched last now
    // The third key drops the key whose last failure is oldest: new, last failed at 10, while old
    // failed again at 11 and keeps its lock.
    throttle.Failed("third", 11);
    EXPECT_GT(throttle.Wait("old", 11), 0);
    EXPECT_EQ(0, throttle.Wait("new", 11));
}

}  // namespace
