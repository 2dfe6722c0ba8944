/*
 * Tests DigestAuth, which reads the parameters of a Digest challenge and builds an answer from a
 * user, password, method, URI and client nonce. One test checks the exact answer to the published
 * example and the nonce count that rises with each further answer. Another checks which challenge
 * forms are usable and which report stale. A third checks that quotes and backslashes inside
 * values come back escaped.
 */
#include <gtest/gtest.h>

#include "http/digest_auth.h"

// RFC 2617, 3.5: the published example.
TEST(DigestAuth, AnswersThePublishedExample)
{
    DigestAuth digest;
    // The challenge offers both auth and auth-int, and the answer carries qop=auth.
    ASSERT_TRUE(digest.Challenge("realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                 "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                 "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    // The fields come in a fixed order, separated by commas without spaces, and the first answer
    // to a nonce uses nc=00000001.
    EXPECT_EQ(digest.Answer("Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"),
              "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
              "uri=\"/dir/index.html\",algorithm=MD5,cnonce=\"0a4f113b\","
              "response=\"6629fae49393a05397450978507c4ef1\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\","
              "qop=auth,nc=00000001");
    // The count goes up with every answer to the same nonce.
    EXPECT_NE(digest.Answer("Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b").find("nc=00000002"),
              std::string::npos);
}

TEST(DigestAuth, ReadsChallengeForms)
{
    struct {
        char const* parameters;
        bool usable;
        bool stale;
    } const cases[] = {
        {"realm=\"r\", nonce=\"n\"", true, false},
        {"realm=r,nonce=n,algorithm=MD5-sess,qop=auth", true, false},
        {"nonce=\"n\", realm=\"a \\\"quoted\\\" realm\", stale=TRUE", true, true},
        {"realm=\"r\", nonce=\"n\", algorithm=SHA-256", true, false},
        {"realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, false},
        {"realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", false, false},
        {"realm=\"r\"", false, false},
        {"nonce=\"n\"", false, false},
        {"realm=\"r, nonce=\"n\"", false, false},
        {"realm \"r\", nonce=\"n\"", false, false},
        {"realm=\"r\" junk, nonce=\"n\"", false, false},
        {"", false, false},
    };
    // MD5, MD5-sess and SHA-256 are accepted, while auth-int alone and SHA-512-256 are refused; a
    // missing realm or nonce, an unclosed quote, a missing '=', or junk after a value also make
    // the whole challenge unusable.
    for (auto const& test : cases) {
        SCOPED_TRACE(test.parameters);
        DigestAuth digest;
        EXPECT_EQ(digest.Challenge(test.parameters), test.usable);
        if (test.usable) {
            // Stale is read only when the challenge was usable; stale=TRUE sets it.
            EXPECT_EQ(digest.Stale(), test.stale);
        }
    }
}

// Quotes inside values are escaped; nothing breaks out of the field.
TEST(DigestAuth, QuotesValues)
{
    DigestAuth digest;
    // The realm holds an escaped quote and an escaped backslash, and the answer must carry them
    // escaped the same way.
    ASSERT_TRUE(digest.Challenge("realm=\"a \\\"b\\\\\", nonce=\"n\""));
    std::string answer = digest.Answer("us\"er", "pw", "GET", "/", "c");
    EXPECT_NE(answer.find("username=\"us\\\"er\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("realm=\"a \\\"b\\\\\""), std::string::npos) << answer;
    EXPECT_EQ(answer.find("qop"), std::string::npos);  // none offered: the older form
}
