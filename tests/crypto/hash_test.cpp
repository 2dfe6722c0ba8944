/*
 * Checks hash against NIST SHAVS files for SHA-1 and SHA-2 and the RFC suites for MD5 and MD4. It
 * also covers digest sizes, restarting with init, copying a running state, and misuse. Digest
 * feeds a message in pieces and returns the lowercase hex digest. The parameterized SHA cases run
 * SHA-224 and SHA-256 both with the SHA instructions allowed and with the shared CPU flag cleared,
 * and TearDown restores the flags. The death tests match the assertion message of each misuse.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/cpu_features.h"
#include "crypto/vectors.h"
#include "support/stderr_debug.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds the message in pieces of at most `piece` bytes.
std::string Digest(hash_t type, Bytes const& message, size_t piece = SIZE_MAX)
{
    // With the default SIZE_MAX, the whole message goes in one update. An empty message gets no
    // update at all, so final alone must yield the empty-message digest.
    hash h;
    h.init(type);
    for (size_t done = 0; done < message.size(); done += piece)
        h.update(message.data() + done, std::min(piece, message.size() - done));
    // Sixty-four bytes holds the longest digest, SHA-512. Only size() bytes of it are turned into
    // hex.
    unsigned char digest[64];
    size_t const size = h.size();
    h.final(digest);
    return ToHex(digest, size);
}

// The bytes of the text without its terminating zero.
Bytes Text(char const* text) { return Bytes(text, text + std::strlen(text)); }

struct ShaCase {
    hash_t type;
    char const* files; // path prefix of the ShortMsg, LongMsg and Monte files
    bool extensions;   // whether the SHA instructions may be used
};

// Lets gtest print a readable case in failure messages.
void PrintTo(ShaCase const& c, std::ostream* out) { *out << c.files << (c.extensions ? "" : " portable"); }

// "hashes/SHA2/SHA224" with extensions off becomes "SHA224_portable".
std::string Name(testing::TestParamInfo<ShaCase> const& info)
{
    std::string const files = info.param.files;
    return files.substr(files.rfind('/') + 1) + (info.param.extensions ? "" : "_portable");
}

class ShaVectors : public testing::TestWithParam<ShaCase> {
protected:
    void SetUp() override
    {
        saved = CryptoCpu();
        if (!GetParam().extensions) CryptoCpu().sha = false;
    }
    void TearDown() override { CryptoCpu() = saved; }
    // Read("Monte.rsp") opens, for example, hashes/SHA1/SHA1Monte.rsp.
    std::vector<VectorRecord> Read(char const* kind) { return ReadVectors(std::string(GetParam().files) + kind); }

    CryptoCpuFeatures saved;
};

TEST_P(ShaVectors, ShortAndLongMessagesInOneUpdate)
{
    for (char const* kind : {"ShortMsg.rsp", "LongMsg.rsp"})
        for (auto const& record : Read(kind))
            EXPECT_EQ(Digest(GetParam().type, record.Message()), record.Text("MD")) << kind << " Len " << record.Text("Len");
}

// Pieces below, at and above the block sizes exercise every way the buffered
// tail and whole blocks can meet.
TEST_P(ShaVectors, LongMessagesInPieces)
{
    // The sizes sit below, at and above 64 bytes (the SHA-1, SHA-224 and SHA-256 block size) and
    // 128 bytes (the SHA-384 and SHA-512 block size).
    for (auto const& record : Read("LongMsg.rsp"))
        for (size_t piece : {1, 3, 55, 63, 64, 65, 111, 127, 128, 129, 1000})
            EXPECT_EQ(Digest(GetParam().type, record.Message(), piece), record.Text("MD"))
                << "Len " << record.Text("Len") << " piece " << piece;
}

TEST_P(ShaVectors, CopyInTheMiddleContinuesBothStreams)
{
    for (auto const& record : Read("LongMsg.rsp")) {
        Bytes const message = record.Message();
        // The split point lies just past the middle, so both hashes finish the same non-empty
        // tail.
        size_t const half = message.size() / 2 + 1;
        hash original, duplicate;
        original.init(GetParam().type);
        original.update(message.data(), half);
        // Both hashes then finish separately and must each give the file's digest. Shared buffered
        // state between them would make one finish disturb the other.
        original.copy(&duplicate);
        for (hash* h : {&original, &duplicate}) {
            h->update(message.data() + half, message.size() - half);
            unsigned char digest[64];
            size_t const size = h->size();
            h->final(digest);
            EXPECT_EQ(ToHex(digest, size), record.Text("MD")) << "Len " << record.Text("Len");
        }
    }
}

// SHAVS Monte Carlo: each checkpoint is the last of 1000 digests, each over
// the previous three.
TEST_P(ShaVectors, MonteCarlo)
{
    auto const records = Read("Monte.rsp");
    ASSERT_FALSE(records.empty());
    // The first record carries the Seed, and the checkpoint records that follow carry MD.
    ASSERT_TRUE(records.front().Has("Seed"));
    Bytes seed = records.front().Bytes("Seed");
    size_t checkpoints = 0;
    for (auto const& record : records) {
        if (!record.Has("MD")) continue;
        // Each checkpoint restarts the three-digest window from the previous checkpoint's result.
        Bytes md[3] = {seed, seed, seed};
        for (int i = 0; i < 1000; ++i) {
            Bytes message;
            for (auto const& part : md) message.insert(message.end(), part.begin(), part.end());
            // The window slides: the oldest digest drops out and the new digest over all three
            // enters at the end.
            md[0] = md[1];
            md[1] = md[2];
            md[2] = FromHex(Digest(GetParam().type, message));
        }
        seed = md[2];
        EXPECT_EQ(ToHex(seed), record.Text("MD")) << "COUNT " << record.Text("COUNT");
        ++checkpoints;
    }
    // Checks that the Monte file gave 100 checkpoint records.
    EXPECT_EQ(checkpoints, 100u);
}

// SHA-1, SHA-384 and SHA-512 run only with the extensions allowed.
INSTANTIATE_TEST_SUITE_P(Sha, ShaVectors,
                         testing::Values(ShaCase{HASH_SHA1, "hashes/SHA1/SHA1", true},
                                         ShaCase{HASH_SHA224, "hashes/SHA2/SHA224", true},
                                         ShaCase{HASH_SHA224, "hashes/SHA2/SHA224", false},
                                         ShaCase{HASH_SHA256, "hashes/SHA2/SHA256", true},
                                         ShaCase{HASH_SHA256, "hashes/SHA2/SHA256", false},
                                         ShaCase{HASH_SHA384, "hashes/SHA2/SHA384", true},
                                         ShaCase{HASH_SHA512, "hashes/SHA2/SHA512", true}),
                         Name);

TEST(Md5, Rfc1321SuiteWholeAndByteByByte)
{
    for (auto const& record : ReadVectors("hashes/MD5/rfc-1321.txt")) {
        EXPECT_EQ(Digest(HASH_MD5, record.Message()), record.Text("MD"));
        // Piece 1 forces every byte through the buffered-tail path.
        EXPECT_EQ(Digest(HASH_MD5, record.Message(), 1), record.Text("MD"));
    }
}

TEST(Md4, Rfc1320Suite)
{
    struct {
        char const* message;
        char const* digest;
    } const suite[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (auto const& c : suite) {
        EXPECT_EQ(Digest(HASH_MD4, Text(c.message)), c.digest) << c.message;
        // Pieces of 7 bytes do not divide the 64-byte block, so updates straddle block boundaries.
        EXPECT_EQ(Digest(HASH_MD4, Text(c.message), 7), c.digest) << c.message;
    }
}

TEST(Sha256, AbcExampleAndSize)
{
    hash h;
    h.init(HASH_SHA256);
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(Digest(HASH_SHA256, Text("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, SizesFollowTheAlgorithm)
{
    struct {
        hash_t type;
        size_t size;
    } const sizes[] = {{HASH_MD4, 16},    {HASH_MD5, 16},    {HASH_SHA1, 20},   {HASH_SHA224, 28},
                       {HASH_SHA256, 32}, {HASH_SHA384, 48}, {HASH_SHA512, 64}};
    hash h;
    // A hash that was never initialised reports size 0.
    EXPECT_EQ(h.size(), 0u);
    for (auto const& s : sizes) {
        h.init(s.type);
        EXPECT_EQ(h.size(), s.size) << s.type;
        unsigned char digest[64];
        h.final(digest);
        // A caller compares the digest over size() bytes after final.
        EXPECT_EQ(h.size(), s.size) << s.type;
    }
}

TEST(Hash, InitStartsOverMidMessage)
{
    hash h;
    h.init(HASH_SHA1);
    h.update("garbage", 7);
    // The second init must drop the SHA-1 state and its seven buffered bytes. The expected value
    // is the MD5 digest of "abc" alone.
    h.init(HASH_MD5);
    h.update("abc", 3);
    unsigned char digest[16];
    h.final(digest);
    EXPECT_EQ(ToHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashDeathTest, MisuseTakesTheAssertionPath)
{
    EXPECT_DEATH(
        {
            LogToStderr();
            hash().init(HASH_NONE);
        },
        "hash::init not implemented");
    EXPECT_DEATH(
        {
            LogToStderr();
            hash().update("x", 1);
        },
        "hash not initialized");
    // A second final with no init in between takes the "not initialized" path, so final leaves the
    // hash unusable until init is called again.
    EXPECT_DEATH(
        {
            LogToStderr();
            hash h;
            unsigned char digest[32];
            h.init(HASH_SHA256);
            h.final(digest);
            h.final(digest);
        },
        "hash not initialized");
    EXPECT_DEATH(
        {
            LogToStderr();
            hash h;
            h.init(HASH_MD5);
            h.copy(nullptr);
        },
        "hash::copy null pointer");
}

} // namespace
