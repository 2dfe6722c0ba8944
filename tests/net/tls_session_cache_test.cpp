// The client-session cache on its own, with sessions made for the test.

#include "net/ssl_client_session_cache.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

namespace {

class SessionCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = SSL_CTX_new(TLS_client_method());
        other = SSL_CTX_new(TLS_client_method());
    }
    void TearDown() override
    {
        cache.Clear();
        SSL_CTX_free(context);
        SSL_CTX_free(other);
    }
    // A resumable session told apart by its id.
    static SSL_SESSION* Session(unsigned id, long timeout = 300)
    {
        SSL_SESSION* session = SSL_SESSION_new();
        unsigned char bytes[4] = {(unsigned char)(id >> 24), (unsigned char)(id >> 16), (unsigned char)(id >> 8),
                                  (unsigned char)id};
        SSL_SESSION_set1_id(session, bytes, sizeof(bytes));
        SSL_SESSION_set_timeout(session, timeout);
        return session;
    }
    static unsigned Id(SSL_SESSION* session)
    {
        unsigned length = 0;
        unsigned char const* bytes = SSL_SESSION_get_id(session, &length);
        unsigned id = unsigned(bytes[0]) << 24 | unsigned(bytes[1]) << 16 | unsigned(bytes[2]) << 8 | bytes[3];
        SSL_SESSION_free(session);
        return id;
    }

    SSLClientSessionCache cache;
    SSL_CTX* context = nullptr;
    SSL_CTX* other = nullptr;
};

TEST_F(SessionCacheTest, EachSessionIsTakenOnceNewestFirstAndTheNameGoesWithTheLast)
{
    cache.Add("a.test", context, Session(1));
    cache.Add("b.test", context, Session(2));
    cache.Add("a.test", context, Session(3));
    EXPECT_EQ(cache.Sessions(), 3u);
    EXPECT_EQ(cache.Peers(), 2u);
    EXPECT_EQ(Id(cache.Take("a.test", context)), 3u);
    EXPECT_EQ(Id(cache.Take("a.test", context)), 1u);
    EXPECT_EQ(cache.Take("a.test", context), nullptr);
    EXPECT_EQ(cache.Peers(), 1u);
    EXPECT_EQ(cache.Take("c.test", context), nullptr);
    EXPECT_EQ(Id(cache.Take("b.test", context)), 2u);
    EXPECT_EQ(cache.Sessions(), 0u);
    EXPECT_EQ(cache.Peers(), 0u);
}

TEST_F(SessionCacheTest, BeyondAHundredTheOldestGoesFirst)
{
    for (unsigned i = 0; i < 150; i++)
        cache.Add(("host" + std::to_string(i % 60) + ".test").c_str(), context, Session(i));
    EXPECT_EQ(cache.Sessions(), SSLClientSessionCache::MAX_SESSIONS);
    // Sessions 50..149 are left: host 35 has 95 only, host 55 has 55 and 115.
    EXPECT_EQ(cache.Peers(), 60u);
    EXPECT_EQ(cache.SessionsOf("host35.test"), 1u);
    EXPECT_EQ(cache.SessionsOf("host55.test"), 2u);
    EXPECT_EQ(Id(cache.Take("host35.test", context)), 95u);
    EXPECT_EQ(cache.Take("host35.test", context), nullptr);
    EXPECT_EQ(Id(cache.Take("host55.test", context)), 115u);
    for (unsigned i = 150; i < 250; i++) cache.Add("new.test", context, Session(i));
    EXPECT_EQ(cache.Peers(), 1u);
    EXPECT_EQ(cache.SessionsOf("new.test"), 100u);
}

TEST_F(SessionCacheTest, SessionsOfAnotherContextOrExpiredOnesAreDroppedOnTheWay)
{
    cache.Add("a.test", context, Session(1));
    cache.Add("a.test", other, Session(2));
    cache.Add("a.test", context, Session(3, 0));  // expired
    EXPECT_EQ(Id(cache.Take("a.test", context)), 1u);
    EXPECT_EQ(cache.Sessions(), 0u);
    EXPECT_EQ(cache.Peers(), 0u);
    cache.Add("b.test", other, Session(4));
    EXPECT_EQ(cache.Take("b.test", context), nullptr);
    EXPECT_EQ(cache.Peers(), 0u);
}

}  // namespace
