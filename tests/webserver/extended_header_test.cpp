/*
 * Tests ExtendedHeader, whose encoding, as the helpers here read and build it, is a four-byte
 * big-endian total length followed by items of one type byte, a two-byte big-endian value length
 * and the value. Encode turns a header into a string, ItemOrder lists the item types of an
 * encoding, and Raw builds encodings by hand with an adjustable length, so the decoder can be fed
 * bytes the encoder would never write. The tests check the fixed item order and a full round trip,
 * the empty header, the size reported for an oversized item, and a table of malformed inputs, each
 * with the log text its rejection must write.
 */
#include "webserver/extended_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/instance_log.h"
#include "support/capture_debug.h"

namespace {

// logFlags is set to LOG_WEBSERVER, the flag under which the rejection texts below are expected to
// appear.
class Log : public IInstanceLog {
public:
    Log() { logFlags = LOG_WEBSERVER; }
    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "header"; }
};

std::string Encode(ExtendedHeader const& header)
{
    // Allocates exactly Size() bytes and checks that Encode writes that many, so the two must
    // agree.
    std::string out(header.Size(), '\0');
    EXPECT_EQ(header.Encode(reinterpret_cast<unsigned char*>(&out[0])), header.Size());
    return out;
}

// Item types in the order they stand in an encoded header.
std::vector<unsigned> ItemOrder(std::string const& encoded)
{
    std::vector<unsigned> order;
    // Skips the four length bytes, then hops item to item, each taking 3 bytes plus its value
    // length: an item at 4 with length 2 puts the next one at 9. It stops once fewer than 3 bytes
    // remain.
    for (size_t pos = 4; pos + 3 <= encoded.size();) {
        order.push_back((unsigned char)encoded[pos]);
        pos += 3 + (((unsigned char)encoded[pos + 1] << 8) | (unsigned char)encoded[pos + 2]);
    }
    return order;
}

// An encoded header from raw items (type, value), with its total length
// (`lengthAdjust` added to the true one).
std::string Raw(std::vector<std::pair<unsigned, std::string>> const& items, int lengthAdjust = 0)
{
    std::string body;
    for (auto const& item : items) {
        body += char(item.first);
        body += char(item.second.size() >> 8);
        body += char(item.second.size() & 0xff);
        body += item.second;
    }
    // lengthAdjust shifts the declared length: Raw({{0, "a\0"}}, 1) has a 5-byte body but declares
    // 6, nine bytes in all.
    unsigned length = unsigned(int(body.size()) + lengthAdjust);
    // The declared length is written big-endian, most significant byte first.
    std::string out = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return out + body;
}

}  // namespace

TEST(ExtendedHeader, EncodesTheSetItemsInTheFixedOrder)
{
    unsigned char range[WS_RANGE_ITEM_SIZE];
    // A single range of type WS_RANGE_FROM starting at 5, checked again after decoding.
    ExtendedHeader::EncodeRange(range, WS_RANGE_FROM, 5, 0);
    ExtendedHeader h;
    h.SetRanges(range, 1);
    h.SetTransferInfo(WSP_RESPONSE_HTML, 1, 99);
    h.SetFlag(DDT_DYNAMIC_AUTHENTICATION);
    h.SetString(DDT_REDIRECT_PATH, "/r");
    h.SetNumber(DDT_CERTIFICATE_SIZE, 3);
    h.SetString(DDT_CERTIFICATE_PASSWORD, "p");
    h.SetString(DDT_CERTIFICATE_HOST, "c");
    h.SetNumber(DDT_WEBSOCKET_CLOSE_REASON, 0);
    h.SetNumber(DDT_CONNECTION_FLAGS, WS_CONNECTION_LOCAL_HOST);
    h.SetString(DDT_HOST, "h");
    h.SetString(DDT_AUTH_PASSWORD, "pw");
    h.SetString(DDT_AUTH_USER, "u");
    h.SetString(DDT_PATH_TO_REGISTER, "/p");
    h.SetHeaderFields("A\0b\0", 4);
    h.SetString(DDT_ETAG, "e");
    h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, "/app");
    h.SetString(DDT_REQUEST_PATH, "/x");
    std::string encoded = Encode(h);
    // The setters run in a different order from this list, yet the encoding must come out in it;
    // each of the types 0 to 16 appears once.
    EXPECT_EQ(ItemOrder(encoded), (std::vector<unsigned>{0, 1, 2, 5, 7, 8, 9, 6, 4, 10, 12, 13, 14, 15, 16, 11, 3}));

    Log log;
    ExtendedHeader d;
    // Decode takes the bytes, their count, a connection id (1 here) and the log.
    ASSERT_TRUE(d.Decode(reinterpret_cast<unsigned char const*>(encoded.data()), unsigned(encoded.size()), 1, &log));
    EXPECT_STREQ(d.GetString(DDT_REQUEST_PATH), "/x");
    EXPECT_STREQ(d.GetString(DDT_REGISTERED_PATH_FOR_REQUEST), "/app");
    EXPECT_STREQ(d.GetString(DDT_AUTH_PASSWORD), "pw");
    EXPECT_STREQ(d.GetString(DDT_REDIRECT_PATH), "/r");
    EXPECT_EQ(d.GetNumber(DDT_CONNECTION_FLAGS), unsigned(WS_CONNECTION_LOCAL_HOST));
    EXPECT_EQ(d.GetNumber(DDT_CERTIFICATE_SIZE), 3u);
    EXPECT_EQ(d.GetTransferType(), unsigned(WSP_RESPONSE_HTML));
    EXPECT_EQ(d.GetTransferFlags(), 1u);
    EXPECT_EQ(d.GetTransferSize(), 99u);
    EXPECT_TRUE(d.IsSet(DDT_DYNAMIC_AUTHENTICATION));
    unsigned length;
    char const* fields = d.GetHeaderFields(length);
    EXPECT_EQ(std::string(fields, length), std::string("A\0b\0", 4));
    ASSERT_EQ(d.GetRangeCount(), 1u);
    ws_range_type_t type;
    int32_t first, second;
    d.GetRange(0, type, first, second);
    EXPECT_EQ(type, WS_RANGE_FROM);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 0);
    // An item set as a number is not returned by GetString.
    EXPECT_EQ(d.GetString(DDT_CERTIFICATE_SIZE), nullptr) << "a number is no string";
}

TEST(ExtendedHeader, AnEmptyHeaderIsFourBytesOfZero)
{
    ExtendedHeader h;
    h.SetString(DDT_ETAG, nullptr);  // a null value sets nothing
    EXPECT_FALSE(h.IsSet(DDT_ETAG));
    // With nothing set, the encoding is only the zero length.
    EXPECT_EQ(Encode(h), std::string(4, '\0'));
    Log log;
    ExtendedHeader d;
    EXPECT_TRUE(d.Decode(reinterpret_cast<unsigned char const*>("\0\0\0\0"), 4, 1, &log));
    EXPECT_EQ(d.GetString(DDT_REQUEST_PATH), nullptr);
    EXPECT_EQ(d.GetRangeCount(), 0u);
}

TEST(ExtendedHeader, ItemsThatDoNotFitOneMessageMakeTheSizeTooLarge)
{
    // 70000 bytes exceed what the two-byte item length can hold, and Size must then report more
    // than WS_MAX_DATA_SIZE.
    std::string huge(70000, 'x');
    ExtendedHeader h;
    h.SetString(DDT_REDIRECT_PATH, huge.c_str());
    EXPECT_GT(h.Size(), WS_MAX_DATA_SIZE);
}

TEST(ExtendedHeader, MalformedHeadersAreRejectedWithTheirReason)
{
    struct Case {
        char const* name;
        std::string data;
        // The expected log text; null means the header must be accepted.
        char const* log;  // null: accepted
    };
    // Traces for the length cases: Raw with one two-byte item is 9 bytes with a true length of 5,
    // so adjusting by +1 gives h-len 6 and by -1 gives h-len 4. An unknown type 200 is skipped and
    // the header accepted, as are ranges with a count of zero.
    Case const cases[] = {
        {"nothing", "", "Header length exceeds buffer size (cid: 7, b-size: 0, h-len: 0)"},
        {"length cut short", std::string("\0\0", 2), "Header length exceeds buffer size"},
        {"length beyond the data", Raw({{0, std::string("a\0", 2)}}, 1),
         "Header length exceeds buffer size (cid: 7, b-size: 9, h-len: 6)"},
        {"length short of the data", Raw({{0, std::string("a\0", 2)}}, -1),
         "WARNING: Header length is less than buffer size (cid: 7, b-size: 9, h-len: 4) - possible data loss"},
        {"item beyond the data", Raw({{0, std::string("abc\0", 4)}}).substr(0, 9), "Header length exceeds buffer size"},
        {"item length beyond the header",
         std::string("\0\0\0\x05\0\0\x09"
                     "ab",
                     9),
         "ERROR: data length of current item exceeds buffer size (cid: 7, h-len: 5, b-size: 9, handled: 0, data-len: "
         "9)"},
        {"item header cut", std::string("\0\0\0\x02\0\0", 6), "data length of current item exceeds buffer size"},
        {"string without NUL", Raw({{6, "host"}}), "malformed or repeated item 6"},
        {"empty string", Raw({{0, ""}}), "malformed or repeated item 0"},
        {"string twice", Raw({{0, std::string("a\0", 2)}, {0, std::string("b\0", 2)}}), "malformed or repeated item 0"},
        {"number of three bytes", Raw({{4, "abc"}}), "malformed or repeated item 4"},
        {"transfer info of four bytes", Raw({{11, "abcd"}}), "malformed or repeated item 11"},
        {"ranges counted wrong", Raw({{3, std::string("\0\0\0\x02", 4) + std::string(9, '\0')}}),
         "malformed or repeated item 3"},
        {"ranges with a partial one", Raw({{3, std::string("\0\0\0\x01", 4) + std::string(8, '\0')}}),
         "malformed or repeated item 3"},
        {"field without value", Raw({{5, std::string("Name\0", 5)}}), "malformed or repeated item 5"},
        {"fields without the last NUL", Raw({{5, std::string("A\0b", 3)}}), "malformed or repeated item 5"},
        {"flag with a value", Raw({{16, "x"}}), "malformed or repeated item 16"},
        {"an item type from a newer side", Raw({{200, "anything"}, {0, std::string("/\0", 2)}}), nullptr},
        {"ranges of none", Raw({{3, std::string(4, '\0')}}), nullptr},
    };
    for (Case const& c : cases) {
        CaptureDebug capture;
        Log log;
        ExtendedHeader h;
        // Connection id 7 is the cid the expected log texts name.
        bool decoded =
            h.Decode(reinterpret_cast<unsigned char const*>(c.data.data()), unsigned(c.data.size()), 7, &log);
        EXPECT_EQ(decoded, c.log == nullptr) << c.name;
        if (c.log) {
            EXPECT_TRUE(capture.Contains(c.log)) << c.name << ": " << (capture.lines.empty() ? "" : capture.lines[0]);
            // A rejected header must leave no item readable, even one decoded before the fault.
            EXPECT_EQ(h.GetString(DDT_REQUEST_PATH), nullptr) << c.name << ": nothing of a rejected header remains";
        }
    }
}
