/*
 * Unit tests for ResponseHead, which builds an HTTP response head field by field. They also cover
 * the link-mapping tables that turn the app's cancel codes, WebDAV results, response types and
 * HTTP methods into status codes, content types and link messages. The expected texts show that
 * refused fields leave nothing in the finished head, and that Finish fails once the head grows
 * past maxLength.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/webserver/link_mapping.h"
#include "platform/webserver/response_head.h"

namespace {

TEST(ResponseHead, FieldsThatWouldSplitTheHeadAreRefused)
{
    ResponseHead head;
    head.Start(200);
    // A tab inside a value is accepted. A CR, LF or NUL in a value, or a blank, a colon or an
    // empty name, makes Field return false.
    EXPECT_TRUE(head.Field("X-Ok", "a value\twith tab"));
    EXPECT_FALSE(head.Field("X-Bad", "a\r\nInjected: b"));
    EXPECT_FALSE(head.Field("X-Bad", "a\nb"));
    // The form with lengths passes 3 bytes, so the embedded NUL reaches the check instead of
    // ending the string.
    EXPECT_FALSE(head.Field("X-Bad", 5, "a\0b", 3));
    EXPECT_FALSE(head.Field("Bad Name", "v"));
    EXPECT_FALSE(head.Field("Bad:Name", "v"));
    EXPECT_FALSE(head.Field("", "v"));
    head.Number("Content-Length", 12);
    // Only the two accepted fields appear in the expected head, so each refused Field call added
    // nothing.
    EXPECT_TRUE(head.Finish());
    EXPECT_EQ("HTTP/1.1 200 OK\r\nX-Ok: a value\twith tab\r\nContent-Length: 12\r\n\r\n",
              std::string(head.Data(), head.Length()));
}

TEST(ResponseHead, DateAndLimits)
{
    ResponseHead head;
    head.Start(431);
    head.Date();
    EXPECT_TRUE(head.Finish());
    std::string text(head.Data(), head.Length());
    EXPECT_EQ(0u, text.find("HTTP/1.1 431 Request Header Fields Too Large\r\nDate: "));
    EXPECT_NE(std::string::npos, text.find(" GMT\r\n\r\n"));
    // Start(200) begins a new head on the same object. A single value of maxLength bytes, together
    // with its name and the status line, cannot fit, so Finish reports failure.
    head.Start(200);
    std::string big(ResponseHead::maxLength, 'v');
    head.Field("X-Big", big.c_str());
    EXPECT_FALSE(head.Finish());
}

TEST(LinkMapping, Tables)
{
    struct {
        unsigned cancel;
        unsigned status;
    } const cancels[] = {{WSP_CANCEL_NOT_FOUND, 404},      {WSP_CANCEL_BAD_REQUEST, 400},  {WSP_CANCEL_UNAVAILABLE, 503},
                         {WSP_CANCEL_MISSING_LENGTH, 411}, {WSP_CANCEL_STREAM, 0},         {WSP_CANCEL_ACCESS_DENIED, 403},
                         {WSP_CANCEL_INTERNAL_ERROR, 500}, {15, 0},                        {23, 0}};
    // WSP_CANCEL_STREAM and codes outside the table, 15 and 23, map to 0. Streaming the code into
    // the check labels any failure with it.
    for (auto const& c : cancels) EXPECT_EQ(c.status, CancelStatusOf(c.cancel)) << c.cancel;
    unsigned const webdav[][2] = {{256, 200}, {257, 201}, {258, 204}, {259, 207}, {260, 403}, {261, 405},
                                  {262, 409}, {263, 412}, {264, 423}, {265, 502}, {266, 507}, {267, 0}};
    // Results 256 through 266 map to their statuses in order, and 267, one past the table, gives
    // 0.
    for (auto const& w : webdav) EXPECT_EQ(w[1], WebdavStatusOf(w[0])) << w[0];
    EXPECT_STREQ("text/html; charset=utf-8", ContentTypeOf(WSP_RESPONSE_HTML));
    EXPECT_STREQ("text/javascript; charset=utf-8", ContentTypeOf(WSP_RESPONSE_JAVASCRIPT));
    EXPECT_STREQ("image/png", ContentTypeOf(WSP_RESPONSE_PNG));
    EXPECT_EQ(nullptr, ContentTypeOf(WSP_RESPONSE_NO_TYPE));
    EXPECT_EQ(nullptr, ContentTypeOf(WSP_INT_UNCHANGED));
    // Every response type from binary through opus inclusive has a content type.
    for (unsigned type = WSP_RESPONSE_BINARY; type <= WSP_RESPONSE_OPUS; type++)
        EXPECT_NE(nullptr, ContentTypeOf(type)) << type;
    // HEAD is carried as a GET request message, while CONNECT and TRACE have none.
    EXPECT_EQ(WSM_GET_REQUEST, RequestMessageOf(HTTP_METHOD_HEAD));
    EXPECT_EQ(WSM_PROPPATCH_REQUEST, RequestMessageOf(HTTP_METHOD_PROPPATCH));
    EXPECT_EQ(WSM_NONE, RequestMessageOf(HTTP_METHOD_CONNECT));
    EXPECT_EQ(WSM_NONE, RequestMessageOf(HTTP_METHOD_TRACE));
}

}  // namespace
