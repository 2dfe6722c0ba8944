// File buffers: keys that cannot be predicted, chunks written and read back in
// order, and a wrong id or key refused before any data moves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>
#include <string>
#include <vector>

#include "messages/store/task_file_buffer.h"
#include "runtime/random.h"
#include "store_fixture.h"

namespace {

// Tests the file buffer tasks. TaskCreateFileBuffer makes a named buffer and returns its id and a
// random key. TaskWriteFileBuffer calls back each time it wants a chunk and ends with a chunk
// marked final or with Discard, and TaskReadFileBuffer hands chunks back one per callback. Writing
// and reading both need the matching id and key. The helpers run these tasks through the StoreTest
// fixture and gather chunks as byte vectors, so whole sequences of chunks can be compared with ==.
typedef std::vector<unsigned char> Bytes;

class FileBufferTest : public StoreTest {
protected:
    // Creates a buffer; its id and key.
    std::pair<unsigned long long, std::string> Create(char const* name)
    {
        TaskCreateFileBuffer create(Database(), name);
        EXPECT_TRUE(Run(create));
        unsigned long long id;
        char const *key, *stored;
        create.Get(id, key, stored);
        EXPECT_STREQ(name, stored);
        // The key is copied into a std::string, which keeps it usable after the create task, where
        // Get took the pointer from, goes out of scope.
        return {id, key};
    }
    bool Write(unsigned long long id, char const* key, std::vector<Bytes> const& chunks, size_t* ready = nullptr)
    {
        TaskWriteFileBuffer write(Database(), id, key);
        size_t next = 0;
        // The callback runs each time the writer is ready for a chunk. ready counts those calls,
        // and the chunk that empties the list is sent with the final flag set.
        bool done = Run(write, [&](ITask*) {
            if (ready) ++*ready;
            // ASSERT_LT leaves only the callback, so a writer that asks for more chunks than were
            // given records a failure.
            ASSERT_LT(next, chunks.size());
            Bytes const& chunk = chunks[next++];
            write.Write(chunk.data(), chunk.size(), next == chunks.size());
        });
        return done;
    }
    bool Read(unsigned long long id, char const* key, std::vector<Bytes>& chunks)
    {
        TaskReadFileBuffer read(Database(), id, key);
        return Run(read, [&](ITask*) {
            unsigned char const* data;
            size_t length;
            read.Get(data, length);
            chunks.emplace_back(data, data + length);
            // The chunk is copied before Done and Read move on to the next one.
            read.Done();
            read.Read();
        });
    }
};

TEST_F(FileBufferTest, KeysComeFromTheSystemNotFromTheReplayableGenerator)
{
    // The process generator, set back to the same state, would give the same
    // characters again.
    srand(7);
    // Seventeen zeroed bytes leave room for the terminating zero after the 16 characters.
    char replayed[17] = {};
    IRandom::GetChars(replayed, 16, RANDOM_CHARS_URL);
    std::vector<std::string> keys;
    for (int i = 0; i < 2; i++) {
        srand(7);
        // The generator is reset before each create, so keys that still differ cannot have come
        // from rand.
        keys.push_back(Create("f.txt").second);
    }
    EXPECT_NE(keys[0], keys[1]);
    for (auto const& key : keys) {
        EXPECT_NE(replayed, key);
        ASSERT_EQ(16u, key.size());
        EXPECT_EQ(std::string::npos, key.find_first_not_of(RandomAlphabet(RANDOM_CHARS_URL))) << key;
    }
    EXPECT_EQ(keys[1], Value("SELECT key FROM files_buffer ORDER BY id DESC LIMIT 1"));
}

TEST_F(FileBufferTest, ChunksOfAnyBytesAreReadBackWhole)
{
    auto buffer = Create("photo.jpg");
    Bytes big(16000);
    // A 16000-byte chunk whose bytes, i*7, wrap modulo 256, placed next to a small chunk holding a
    // zero, a quote and 0xff.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<unsigned char>(i * 7);
    std::vector<Bytes> const chunks = {{'a', 0, 'b', '\'', 0xff}, big, {'z'}};
    size_t ready = 0;
    ASSERT_TRUE(Write(buffer.first, buffer.second.c_str(), chunks, &ready));
    // Three chunks mean three calls asking for data.
    EXPECT_EQ(3u, ready);
    std::vector<Bytes> read;
    ASSERT_TRUE(Read(buffer.first, buffer.second.c_str(), read));
    EXPECT_EQ(chunks, read);
}

// Rows of a table are stored where there is room, not in id order: after
// other rows were deleted and their room reclaimed, a later chunk lies before
// the earlier ones, and a plan that reads the table in storage order meets it
// first. Chunks must come back in id order all the same.
TEST_F(FileBufferTest, ChunksComeBackInIdOrderWhereverTheyAreStored)
{
    auto other = Create("other.bin");
    auto buffer = Create("reused.bin");
    std::string const otherId = std::to_string(other.first);
    Query("INSERT INTO files_buffer_data (file, data) SELECT " + otherId +
          ", '\\x00' FROM generate_series(1, 200)");
    std::vector<Bytes> chunks;
    for (unsigned char i = 0; i < 40; i++) chunks.push_back({i, 'a'});
    // The first 20 chunks are written while 200 rows of the other buffer fill the table. Deleting
    // those rows and vacuuming frees their room, where the last 20 chunks can then land.
    ASSERT_TRUE(Write(buffer.first, buffer.second.c_str(), {chunks.begin(), chunks.begin() + 20}));
    Query("DELETE FROM files_buffer_data WHERE file = " + otherId);
    Query("VACUUM files_buffer_data");
    ASSERT_TRUE(Write(buffer.first, buffer.second.c_str(), {chunks.begin() + 20, chunks.end()}));
    // The precondition: in storage order, a later chunk comes first.
    ASSERT_EQ("t", Value("SELECT (SELECT id FROM files_buffer_data ORDER BY ctid LIMIT 1) > MIN(id) FROM "
                         "files_buffer_data"));

    std::vector<Bytes> read;
    ASSERT_TRUE(Read(buffer.first, buffer.second.c_str(), read));
    EXPECT_EQ(chunks, read);
}

TEST_F(FileBufferTest, AWrongIdOrKeyIsRefusedBeforeAnyData)
{
    auto buffer = Create("a.txt");
    ASSERT_TRUE(Write(buffer.first, buffer.second.c_str(), {{'x'}}));
    std::string wrongKey = buffer.second;
    // Changing only the first character gives a key that always differs from the real one.
    wrongKey[0] = wrongKey[0] == 'a' ? 'b' : 'a';
    std::string upper = buffer.second;
    for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
    struct Case {
        char const* what;
        unsigned long long id;
        char const* key;
    };
    Case const cases[] = {
        {"a wrong key", buffer.first, wrongKey.c_str()},
        {"the key in other letter case", buffer.first, upper == buffer.second ? "" : upper.c_str()},
        {"no key", buffer.first, nullptr},
        {"a wrong id", buffer.first + 1, buffer.second.c_str()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> read;
        EXPECT_FALSE(Read(c.id, c.key, read));
        EXPECT_TRUE(read.empty());
        size_t ready = 0;
        // A refused write must fail before it ever asks for a chunk.
        EXPECT_FALSE(Write(c.id, c.key, {{'y'}}, &ready));
        EXPECT_EQ(0u, ready);
    }
    // Only the single 'x' written at the start remains.
    EXPECT_EQ("1", Value("SELECT COUNT(*) FROM files_buffer_data"));
}

TEST_F(FileBufferTest, ADiscardedWriteTakesTheBufferAndItsChunksAway)
{
    auto buffer = Create("cut.bin");
    auto other = Create("kept.bin");
    ASSERT_TRUE(Write(other.first, other.second.c_str(), {{'k'}}));
    TaskWriteFileBuffer write(Database(), buffer.first, buffer.second.c_str());
    int ready = 0;
    ASSERT_TRUE(Run(write, [&](ITask*) {
        // Two chunks are written without the final flag, and the third request discards the write.
        if (++ready < 3) return write.Write(reinterpret_cast<unsigned char const*>("abc"), 3, false);
        write.Discard();
    }));
    EXPECT_EQ(3, ready);
    std::vector<Bytes> read;
    EXPECT_FALSE(Read(buffer.first, buffer.second.c_str(), read)) << "the buffer is gone, not read back short";
    EXPECT_EQ("1", Value("SELECT COUNT(*) FROM files_buffer_data")) << "only the other buffer's chunk is left";
    ASSERT_TRUE(Read(other.first, other.second.c_str(), read));
    EXPECT_EQ(1u, read.size());
}

TEST_F(FileBufferTest, AnEmptyBufferReadsNoChunk)
{
    auto buffer = Create("empty.txt");
    std::vector<Bytes> read;
    // A buffer that was never written still reads successfully, with no chunk.
    ASSERT_TRUE(Read(buffer.first, buffer.second.c_str(), read));
    EXPECT_TRUE(read.empty());
}

}  // namespace
