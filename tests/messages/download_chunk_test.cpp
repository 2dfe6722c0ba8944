// The chunks of a download on their way to the web server: one send in
// flight, pieces of at most WS_MAX_DATA_SIZE bytes, and the chunk let go (so
// the next one may be read) as soon as its last piece is sent.

#include <gtest/gtest.h>

#include <vector>

#include "messages/download_chunk.h"
#include "webserver/request.h"

namespace {

class Sink : public IWebserverTransfer {
public:
    virtual ~Sink() {}
    char const* GetResourceName() override { return ""; }
    char const* GetRegisteredPathForRequest() override { return nullptr; }
    char const* GetHeaderFieldValue(char const*) override { return nullptr; }
    void SetHeaderField(char const*, char const*) override {}
    void Cancel(wsr_cancel_type_t) override {}
    void Close() override {}
    void Send(void const* data, size_t len) override
    {
        auto bytes = static_cast<unsigned char const*>(data);
        sent.push_back(std::vector<unsigned char>(bytes, bytes + len));
    }
    std::vector<std::vector<unsigned char>> sent;
};

}  // namespace

TEST(DownloadChunk, LargeChunkInPiecesOneInFlight)
{
    std::vector<unsigned char> data(150000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 7);
    Sink sink;
    DownloadChunk chunk;
    chunk.Set(data.data(), data.size());
    EXPECT_FALSE(chunk.Pump(&sink));
    EXPECT_FALSE(chunk.Pump(&sink));  // the first piece is not confirmed yet
    ASSERT_EQ(sink.sent.size(), 1u);
    chunk.Confirmed();
    EXPECT_FALSE(chunk.Pump(&sink));
    chunk.Confirmed();
    EXPECT_TRUE(chunk.Pump(&sink));  // the last piece is sent: the chunk is let go
    EXPECT_FALSE(chunk.Held());
    EXPECT_TRUE(chunk.InFlight());
    ASSERT_EQ(sink.sent.size(), 3u);
    EXPECT_EQ(sink.sent[0].size(), WS_MAX_DATA_SIZE);
    EXPECT_EQ(sink.sent[1].size(), WS_MAX_DATA_SIZE);
    std::vector<unsigned char> joined;
    for (auto const& piece : sink.sent) joined.insert(joined.end(), piece.begin(), piece.end());
    EXPECT_EQ(joined, data);
}

TEST(DownloadChunk, NextChunkWaitsForTheSendInFlight)
{
    unsigned char first[10] = {1}, second[20] = {2};
    Sink sink;
    DownloadChunk chunk;
    chunk.Set(first, sizeof(first));
    EXPECT_TRUE(chunk.Pump(&sink));
    chunk.Set(second, sizeof(second));  // read while the first is in flight
    EXPECT_FALSE(chunk.Pump(&sink));
    EXPECT_TRUE(chunk.Held());
    chunk.Confirmed();
    EXPECT_TRUE(chunk.Pump(&sink));
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[1].size(), sizeof(second));
}

TEST(DownloadChunk, EmptyChunkIsLetGoAtOnce)
{
    Sink sink;
    DownloadChunk chunk;
    chunk.Set(nullptr, 0);
    EXPECT_TRUE(chunk.Pump(&sink));
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_FALSE(chunk.InFlight());
}
