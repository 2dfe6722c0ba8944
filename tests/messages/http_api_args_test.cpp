// The argument checks of the app's HTTP API and the block-wise upload body:
// what reaches a request object and what is refused before, case by case.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/http_api_route.h"
#include "messages/upload_body.h"
#include "messages/url_args.h"
#include "webserver/post.h"

TEST(UrlArgs, SplitsPathAndArguments)
{
    UrlArgs args("/files/12/a%20b.txt?session=5&key=0x10&flag&empty=&session=6");
    EXPECT_STREQ(args.Path(), "/files/12/a%20b.txt");
    EXPECT_EQ(args.Count(), 4u);  // "flag" has no "="
    EXPECT_STREQ(args.Get("session"), "5");
    EXPECT_STREQ(args.Get("empty"), "");
    EXPECT_EQ(args.Get("flag"), nullptr);
    uint64_t value;
    EXPECT_TRUE(args.Number("key", value));
    EXPECT_EQ(value, 16u);
    EXPECT_FALSE(args.Number("empty", value));
    EXPECT_FALSE(args.Number("missing", value));
    EXPECT_EQ(value, 0u);
}

TEST(UrlArgs, TakesTheFirstTenArgumentsOnly)
{
    std::string query = "/?";
    for (int i = 0; i < 10; i++) query += "a" + std::to_string(i) + "=" + std::to_string(i) + "&";
    query += "late=1";
    UrlArgs args(query.c_str());
    EXPECT_EQ(args.Count(), 10u);
    EXPECT_STREQ(args.Get("a9"), "9");
    EXPECT_EQ(args.Get("late"), nullptr);
}

TEST(UrlArgs, WithoutQuery)
{
    UrlArgs args("/buffer/1/k/x");
    EXPECT_STREQ(args.Path(), "/buffer/1/k/x");
    EXPECT_EQ(args.Count(), 0u);
    UrlArgs none(nullptr);
    EXPECT_STREQ(none.Path(), "");
}

TEST(ReadNumber, Bases)
{
    struct Case {
        char const* text;
        int base;
        bool ok;
        uint64_t value;
    } const cases[] = {
        {"123", 0, true, 123},
        {"0x1F", 0, true, 31},
        {"0X1f", 0, true, 31},
        {"017", 0, true, 15},
        {"0", 0, true, 0},
        {"18446744073709551615", 0, true, UINT64_MAX},
        {"18446744073709551616", 0, false, 0},
        {"0x10000000000000000", 0, false, 0},
        {"", 0, false, 0},
        {"0x", 0, false, 0},
        {"08", 0, false, 0},
        {"-1", 0, false, 0},
        {"+1", 0, false, 0},
        {" 1", 0, false, 0},
        {"12a", 0, false, 0},
        {"017", 10, true, 17},
        {"0x1F", 10, false, 0},
    };
    for (Case const& c : cases) {
        uint64_t value = 99;
        EXPECT_EQ(ReadNumber(c.text, strlen(c.text), c.base, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(UrlDecoded, PlusPercentAndZeroBytes)
{
    std::string const in = "a+b%20c%2F%00d%zz";
    EXPECT_EQ(UrlDecoded(in.data(), in.size()), "a b c/d%zz");
}

TEST(ReadBufferPath, Forms)
{
    std::string const key63(63, 'k');
    std::string const key64(64, 'k');
    struct Case {
        std::string path;
        bool ok;
        uint64_t id;
        std::string key;
    } const cases[] = {
        {"/buffer/12/abc/name.bin", true, 12, "abc"},
        {"/buffer/12/abc/", true, 12, "abc"},
        {"/buffer/12//x", true, 12, ""},
        {"/buffer/12/" + key63 + "/x", true, 12, key63},
        {"/buffer/12/" + key64 + "/x", false, 0, ""},
        {"/buffer/12/abc", false, 0, ""},
        {"/buffer/0/abc/x", false, 0, ""},
        {"/buffer/0x12/abc/x", false, 0, ""},
        {"/buffer//abc/x", false, 0, ""},
        {"/buffer/12", false, 0, ""},
        {"/files/12/abc/x", false, 0, ""},
    };
    for (Case const& c : cases) {
        uint64_t id = 0;
        std::string key;
        EXPECT_EQ(ReadBufferPath(c.path.c_str(), id, key), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(id, c.id) << c.path;
        EXPECT_EQ(key, c.key) << c.path;
    }
}

TEST(ReadFilePath, Forms)
{
    struct Case {
        char const* path;
        bool ok;
        uint64_t id;
        char const* name;
    } const cases[] = {
        {"/files/12/report+1.pdf", true, 12, "report 1.pdf"},
        {"/files/0xC/a%2Fb", true, 12, "a/b"},
        {"/files/014/x", true, 12, "x"},
        {"/files/12/", true, 12, ""},
        {"/files/0/x", false, 0, ""},
        {"/files/12", false, 0, ""},
        {"/files/12x/y", false, 0, ""},
        {"/files//y", false, 0, ""},
        {"/buffer/12/y", false, 0, ""},
    };
    for (Case const& c : cases) {
        uint64_t id = 0;
        std::string name;
        EXPECT_EQ(ReadFilePath(c.path, id, name), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(id, c.id) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(UploadBody, Limit)
{
    EXPECT_TRUE(UploadBody::Acceptable(0));
    EXPECT_TRUE(UploadBody::Acceptable(UploadBody::maxSize));
    EXPECT_FALSE(UploadBody::Acceptable(UploadBody::maxSize + 1));
    EXPECT_TRUE(UploadBody::Acceptable(WS_BODY_SIZE_CHUNKED));
}

namespace {

// A POST whose body is given by the test: each Recv is recorded and answered
// by the test through UploadBody::Received.
class FakePost : public IWebserverPost {
public:
    FakePost(size_t size, bool chunked) : size(size), chunked(chunked) {}
    virtual ~FakePost() {}

    char const* GetResourceName() override { return ""; }
    char const* GetRegisteredPathForRequest() override { return nullptr; }
    char const* GetHeaderFieldValue(char const*) override { return nullptr; }
    void SetHeaderField(char const*, char const*) override {}
    void Cancel(wsr_cancel_type_t) override {}
    void Close() override {}
    void Send(void const*, size_t) override {}
    void Recv(void* buffer, size_t len) override { asked.push_back({static_cast<unsigned char*>(buffer), len}); }
    size_t GetDataSize() override { return chunked ? 0 : size; }
    bool DataIsChunkEncoded() override { return chunked; }
    void SetTransferInfo(unsigned, uint32_t, unsigned, char const*) override {}
    void ForceDownloadResponse(char const*) override {}

    struct Ask {
        unsigned char* buffer;
        size_t len;
    };
    std::vector<Ask> asked;

private:
    size_t const size;
    bool const chunked;
};

// Feeds `pieces` (the sizes the web server hands over per receive) to a body
// and returns the blocks it hands out; `outcome` is the last outcome.
std::vector<size_t> Feed(UploadBody& body, FakePost& post, std::vector<size_t> const& pieces,
                         UploadBody::Outcome& outcome)
{
    std::vector<size_t> blocks;
    body.Open(&post);
    body.Receive(&post);
    for (size_t piece : pieces) {
        FakePost::Ask const ask = post.asked.back();
        EXPECT_LE(piece, ask.len);
        for (size_t i = 0; i < piece; i++) ask.buffer[i] = (unsigned char)(blocks.size() + i);
        outcome = body.Received(piece);
        if (outcome == UploadBody::BLOCK || outcome == UploadBody::LAST) blocks.push_back(body.Length());
        if (outcome != UploadBody::MORE && outcome != UploadBody::BLOCK) break;
        body.Receive(&post);
    }
    return blocks;
}

}  // namespace

TEST(UploadBody, BlocksOfAtMost16000FilledAcrossReceives)
{
    struct Case {
        char const* name;
        size_t size;
        bool chunked;
        std::vector<size_t> pieces;
        std::vector<size_t> blocks;
        UploadBody::Outcome last;
    } const cases[] = {
        {"whole receives", 40000, false, {16000, 16000, 8000}, {16000, 16000, 8000}, UploadBody::LAST},
        {"short receives fill a block", 40000, false, {195, 15805, 16000, 384, 7616}, {16000, 16000, 8000},
         UploadBody::LAST},
        {"chunked ends with an empty receive", 0, true, {16000, 5000, 0}, {16000, 5000}, UploadBody::LAST},
        {"chunked ending on a full block", 0, true, {16000, 0}, {16000, 0}, UploadBody::LAST},
        {"cut short", 40000, false, {16000, 100, 0}, {16000}, UploadBody::CUT},
    };
    for (Case const& c : cases) {
        FakePost post(c.size, c.chunked);
        UploadBody body;
        UploadBody::Outcome outcome = UploadBody::MORE;
        EXPECT_EQ(Feed(body, post, c.pieces, outcome), c.blocks) << c.name;
        EXPECT_EQ(outcome, c.last) << c.name;
        for (FakePost::Ask const& ask : post.asked) EXPECT_LE(ask.len, UploadBody::blockSize) << c.name;
    }
}

TEST(UploadBody, EmptyBodyAsksForNothing)
{
    FakePost post(0, false);
    UploadBody body;
    body.Open(&post);
    EXPECT_TRUE(body.Empty());
    FakePost chunked(0, true);
    UploadBody open;
    open.Open(&chunked);
    EXPECT_FALSE(open.Empty());
}

TEST(UploadBody, ChunkedBeyondTheLimit)
{
    FakePost post(0, true);
    UploadBody body;
    body.Open(&post);
    UploadBody::Outcome outcome = UploadBody::MORE;
    uint64_t sent = 0;
    while (sent <= UploadBody::maxSize) {
        body.Receive(&post);
        outcome = body.Received(post.asked.back().len);
        sent += post.asked.back().len;
        if (outcome == UploadBody::TOO_LARGE) break;
    }
    EXPECT_EQ(outcome, UploadBody::TOO_LARGE);
    EXPECT_GT(body.Total(), UploadBody::maxSize);
}
