/*
 * Checks the hmac class against the published HMAC vectors for six hash types. Each vector is
 * computed three ways: fed whole, fed in pieces, and split by a copy taken halfway. Other tests
 * check what size() reports before init, after init and after final, and that each misuse dies
 * with its own assertion message. Final() reads size() before calling final() and hex-encodes
 * exactly that many bytes, so the expected "MD" text has twice as many characters as the digest
 * has bytes.
 */
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/vectors.h"
#include "support/stderr_debug.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Pairs a vector file, relative to the package's vector folder, with the hash type that all of its
// records use.
struct Suite {
    char const* file;
    hash_t type;
};

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2), keys shorter and longer than a block.
Suite const suites[] = {
    {"HMAC/rfc-2202-md5.txt", HASH_MD5},       {"HMAC/rfc-2202-sha1.txt", HASH_SHA1},
    {"HMAC/rfc-4231-sha224.txt", HASH_SHA224}, {"HMAC/rfc-4231-sha256.txt", HASH_SHA256},
    {"HMAC/rfc-4231-sha384.txt", HASH_SHA384}, {"HMAC/rfc-4231-sha512.txt", HASH_SHA512},
};

std::string Final(hmac& m)
{
    // 64 bytes is SHA-512's digest, the largest of the six types in suites, so every final() here
    // fits.
    unsigned char mac[64];
    size_t const size = m.size();
    m.final(mac);
    return ToHex(mac, size);
}

// Feeds the message in pieces of at most `piece` bytes.
std::string Mac(hash_t type, Bytes const& key, Bytes const& message, size_t piece = SIZE_MAX)
{
    hmac m;
    m.init(type, key.data(), key.size());
    // The empty message makes no update call at all. With SIZE_MAX the first step sends everything
    // and done becomes SIZE_MAX, which ends the loop. With 17 and a 50-byte message the updates
    // are 17, 17 and 16 bytes.
    for (size_t done = 0; done < message.size(); done += piece)
        m.update(message.data() + done, std::min(piece, message.size() - done));
    return Final(m);
}

TEST(Hmac, PublishedVectorsWholeAndInPieces)
{
    for (auto const& suite : suites) {
        for (auto const& record : ReadVectors(suite.file)) {
            Bytes const key = record.Bytes("Key"), message = record.Message();
            // Pieces of 1 and 17 bytes divide neither a 64- nor a 128-byte block, so update calls
            // cross the hash's block boundaries at changing offsets.
            for (size_t piece : {SIZE_MAX, size_t(1), size_t(17)})
                EXPECT_EQ(Mac(suite.type, key, message, piece), record.Text("MD"))
                    << suite.file << " key " << record.Text("Key") << " piece " << piece;
        }
    }
}

TEST(Hmac, CopyInTheMiddleContinuesBothStreams)
{
    for (auto const& suite : suites) {
        for (auto const& record : ReadVectors(suite.file)) {
            Bytes const key = record.Bytes("Key"), message = record.Message();
            // Rounds down: a 5-byte message is fed as 2 bytes before the copy and 3 after.
            size_t const half = message.size() / 2;
            hmac original, duplicate;
            original.init(suite.type, key.data(), key.size());
            original.update(message.data(), half);
            // The duplicate takes the partial state, and both objects then get the same second
            // half. Each must reach the published MD on its own, so later updates to one must not
            // disturb the other.
            original.copy(&duplicate);
            for (hmac* m : {&original, &duplicate}) {
                m->update(message.data() + half, message.size() - half);
                EXPECT_EQ(Final(*m), record.Text("MD")) << suite.file << " key " << record.Text("Key");
            }
        }
    }
}

TEST(Hmac, SizeIsTheDigestSize)
{
    hmac m;
    // Before init no hash type is set and size() is 0.
    EXPECT_EQ(m.size(), 0u);
    m.init(HASH_SHA384, "k", 1);
    EXPECT_EQ(m.size(), 48u);
    // Re-initialising the same object switches it from SHA-384 to MD5. A null key of length 0 is
    // accepted.
    m.init(HASH_MD5, nullptr, 0);
    EXPECT_EQ(m.size(), 16u);
    // A MAC is checked over size() bytes after final: 0 would accept any MAC.
    unsigned char mac[16];
    m.final(mac);
    EXPECT_EQ(m.size(), 16u);
}

TEST(HmacDeathTest, MisuseTakesTheAssertionPath)
{
    // LogToStderr runs inside each death block so the assertion text reaches stderr in the child
    // process, which is what EXPECT_DEATH matches against.
    EXPECT_DEATH(
        {
            LogToStderr();
            hmac m;
            m.init(HASH_SHA1, "k", 1);
            m.copy(nullptr);
        },
        "hmac::copy null pointer");
    EXPECT_DEATH(
        {
            LogToStderr();
            hmac().update("x", 1);
        },
        "hash not initialized");
    EXPECT_DEATH(
        {
            LogToStderr();
            hmac().init(HASH_NONE, "k", 1);
        },
        "hash::init not implemented");
    // An update after final dies as uninitialised, so final leaves the object needing init before
    // it can be used again.
    EXPECT_DEATH(
        {
            LogToStderr();
            hmac m;
            unsigned char mac[20];
            m.init(HASH_SHA1, "k", 1);
            m.final(mac);
            m.update("x", 1);
        },
        "hash not initialized");
}

} // namespace
