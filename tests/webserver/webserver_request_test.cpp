// HTTP request handlers driven by a fake web server: meta data before the
// first body bytes, flow control by send results, receives one at a time,
// chunked bodies, WebDAV and OPTIONS answers, and what happens to data that
// arrives where no receive waits for it.

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "link_test_support.h"
#include "support/stderr_debug.h"
#include "webserver/get.h"
#include "webserver/options.h"
#include "webserver/post.h"
#include "webserver/webdav.h"

namespace {

// Test double for the GET user side: it keeps the handler handed over at accept, counts send
// results and records the close, while each test plugs its own behaviour into onAccept and
// onSendResult.
class GetUser : public UWebserverGet {
public:
    // The handler is stored before onAccept runs, so later steps, such as the one that closes the
    // oversized meta data request, can still reach it through get.
    void WebserverGetRequestAcceptComplete(IWebserverGet* g) override
    {
        get = g;
        if (onAccept) onAccept(g);
    }
    // Counted on every call, so a test can prove how many send results actually reach the user;
    // the first test gets one although the server confirms three sends.
    void WebserverGetSendResult(IWebserverGet* g) override
    {
        sendResults++;
        if (onSendResult) onSendResult(g);
    }
    // Clearing get together with setting closed lets a step wait on closed while a check on get
    // tells a live handler from a finished one.
    void WebserverGetCloseComplete(IWebserverGet*) override
    {
        closed = true;
        get = nullptr;
    }

    std::function<void(IWebserverGet*)> onAccept;
    std::function<void(IWebserverGet*)> onSendResult;
    IWebserverGet* get = nullptr;
    int sendResults = 0;
    bool closed = false;
};

// Test double for the POST user side: it keeps every received length and the joined body, hands
// out malloc memory when Recv is given no buffer, and records the buffers given back as canceled.
class PostUser : public UWebserverPost {
public:
    void WebserverPostRequestAcceptComplete(IWebserverPost* p) override
    {
        post = p;
        if (onAccept) onAccept(p);
    }
    // A null buffer is replaced by an empty literal so a zero-length end result appends nothing;
    // any buffer other than ownBuffer came from WebserverPostRecvBuffer and is freed here, while
    // ownBuffer is reused for the next receive.
    void WebserverPostRecvResult(IWebserverPost* p, void* buffer, size_t len) override
    {
        lengths.push_back(len);
        body.append(static_cast<char*>(buffer ? buffer : const_cast<char*>("")), len);
        if (buffer != ownBuffer) free(buffer);
        if (onRecv) onRecv(p, len);
    }
    // Called only when Recv got a null buffer; the length asked for is recorded so a test can
    // check which size the handler chose.
    void* WebserverPostRecvBuffer(size_t len) override
    {
        bufferRequests.push_back(len);
        return malloc(len);
    }
    // Canceled buffers are recorded, not freed, so tests can compare the returned pointers against
    // ownBuffer.
    void WebserverPostRecvCanceled(IWebserverPost*, void* buffer) override { canceled.push_back(buffer); }
    void WebserverPostCloseComplete(IWebserverPost*) override
    {
        closed = true;
        post = nullptr;
    }

    std::function<void(IWebserverPost*)> onAccept;
    std::function<void(IWebserverPost*, size_t)> onRecv;
    IWebserverPost* post = nullptr;
    // Sixteen bytes handed to Recv by most POST tests; the overflow test fills it with '#' to
    // detect any byte written into it.
    char ownBuffer[16];
    // One entry per receive result, including the zero length that ends a chunked body.
    std::vector<size_t> lengths;
    std::vector<size_t> bufferRequests;
    std::vector<void*> canceled;
    std::string body;
    bool closed = false;
};

// The request's data of DDT_HEADER_FIELDS pairs for GetHeaderFieldValue.
std::string const requestFields("Content-Type\0text/plain\0X-Other\0v\0", 34);

// Returns the NUL-separated field block of a message's extended header, "(undecodable)" when
// decoding fails and an empty string when there are no fields, so an expected block with embedded
// NULs compares as a whole.
std::string FieldsOf(WireMessage const& m, IInstanceLog* log)
{
    ExtendedHeader header;
    unsigned length = 0;
    if (!m.Decode(header, log)) return "(undecodable)";
    char const* fields = header.GetHeaderFields(length);
    return fields ? std::string(fields, length) : std::string();
}

}  // namespace

// Fixture that wires both users to the app's HTTP callback; tests that need other request types
// use plain LinkTest and set onHttp themselves.
class RequestTest : public LinkTest {
protected:
    // The app's web path registered and every GET and POST handed to the users.
    Step Serve()
    {
        // Only GET and POST are accepted here; any other request type reaches no user in this
        // fixture.
        app.onHttp = [this](IWebserverPlugin* p, ws_request_type_t type, char const*, size_t) {
            if (type == WS_REQUEST_GET) p->Accept(&getUser);
            if (type == WS_REQUEST_POST) p->Accept(&postUser);
        };
        // The step ends once the link has received two messages after HttpListen.
        return {[this] { plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr); },
                [this] { return Link().received.size() == 2; }};
    }
    // Message types the link received for one connection id, in order, so a test comparing the
    // whole list also fails on an extra or reordered message.
    std::vector<unsigned> TypesFor(uint32_t id)
    {
        std::vector<unsigned> types;
        for (auto const& m : Link().For(id)) types.push_back(m.type);
        return types;
    }

    GetUser getUser;
    PostUser postUser;
};

TEST_F(RequestTest, GetSendsItsMetaDataOnceBeforeTheFirstBodyBytes)
{
    // Header lookups ignore case: "content-type" and "X-OTHER" find "Content-Type" and "X-Other"
    // in the request's field pairs, and an unknown name yields nullptr.
    getUser.onAccept = [&](IWebserverGet* get) {
        EXPECT_STREQ(get->GetResourceName(), "/doc.txt?x=1");
        EXPECT_STREQ(get->GetRegisteredPathForRequest(), "/app");
        EXPECT_STREQ(get->GetHeaderFieldValue("content-type"), "text/plain");
        EXPECT_STREQ(get->GetHeaderFieldValue("X-OTHER"), "v");
        EXPECT_EQ(get->GetHeaderFieldValue("missing"), nullptr);
        EXPECT_STREQ(get->GetETag(), "abc");
        // Index 1 is the second encoded range, the suffix range with 100 as its second value.
        ASSERT_EQ(get->GetRangeCount(), 2u);
        HTTPRange r = get->GetRange(1);
        EXPECT_EQ(r.type, WS_RANGE_SUFFIX);
        EXPECT_EQ(r.second, 100);
        // Transfer info and the field are only stored here; the test expects them to leave in one
        // meta data message ahead of the first body bytes, with size 30 matching three sends of 10
        // bytes.
        get->SetTransferInfo(WSP_RESPONSE_TEXT, 30, 0, "tag");
        get->SetHeaderField("X-A", "1");
        for (int i = 0; i < 3; i++) get->Send("0123456789", 10);
    };
    // Close is called on the first send result, so the other two results arrive while the handler
    // is closing.
    getUser.onSendResult = [](IWebserverGet* get) { get->Close(); };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             // Two range items packed back to back, each WS_RANGE_ITEM_SIZE bytes long.
             unsigned char ranges[2 * WS_RANGE_ITEM_SIZE];
             ExtendedHeader::EncodeRange(ranges, WS_RANGE_FIRST_LAST, 0, 99);
             ExtendedHeader::EncodeRange(ranges + WS_RANGE_ITEM_SIZE, WS_RANGE_SUFFIX, 0, 100);
             Link().Send(10, WSM_GET_REQUEST, 0, Header([&](ExtendedHeader& h) {
                             h.SetString(DDT_REQUEST_PATH, "/doc.txt?x=1");
                             h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, "/app");
                             h.SetString(DDT_ETAG, "abc");
                             h.SetHeaderFields(requestFields.data(), unsigned(requestFields.size()));
                             h.SetRanges(ranges, 2);
                         }));
         },
         [&] { return Link().Count(WSM_SEND) == 3; }},
        {[&] {
             // One result per outstanding send; the handler announces its close only after all
             // three are confirmed.
             for (int i = 0; i < 3; i++) Link().Send(10, WSM_SEND_RESULT, 0);
         },
         [&] { return Link().Has(10, WSM_MESSAGE_HANDLER_CLOSED); }},
        {[&] { Link().Send(10, WSM_SHUTDOWN_COMPLETE, 0); }, [&] { return getUser.closed; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // One meta data message first, then exactly the three sends, then the close.
    EXPECT_EQ(TypesFor(10),
              (std::vector<unsigned>{WSM_SEND_META_DATA, WSM_SEND, WSM_SEND, WSM_SEND, WSM_MESSAGE_HANDLER_CLOSED}));
    WireMessage const meta = Link().For(10)[0];
    EXPECT_EQ(meta.generalPurpose, WS_META_DATA);
    ExtendedHeader header;
    ASSERT_TRUE(meta.Decode(header, &log));
    EXPECT_EQ(header.GetTransferType(), unsigned(WSP_RESPONSE_TEXT));
    EXPECT_EQ(header.GetTransferSize(), 30u);
    EXPECT_EQ(header.GetTransferFlags(), 0u);
    EXPECT_STREQ(header.GetString(DDT_ETAG), "tag");
    // The literal is split after "\0" so that the following '1' is not read as part of an octal
    // escape; the block is "X-A", NUL, "1", NUL, six bytes.
    EXPECT_EQ(FieldsOf(meta, &log), std::string("X-A\0"
                                                "1\0",
                                                6));
    EXPECT_EQ(Link().For(10)[1].data, "0123456789");
    EXPECT_EQ(getUser.sendResults, 1) << "the send results after Close only count";
}

TEST_F(RequestTest, CloseWaitsForTheLastOfTwoUnconfirmedSends)
{
    // Two sends stay unconfirmed when Close is called; the third send is refused with a log note
    // and the second Close adds nothing.
    getUser.onAccept = [](IWebserverGet* get) {
        get->Send("a", 1);
        get->Send("b", 1);
        get->Close();
        get->Send("c", 1);  // dropped: the handler is closing
        get->Close();       // nothing more
    };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(11, WSM_GET_REQUEST, 0, Request("/r", "/app")); },
         [&] { return Link().Count(WSM_SEND) == 2; }},
        {[&] { Link().Send(11, WSM_SEND_RESULT, 0); }, nullptr},
        Sync(),
        {[&] { EXPECT_FALSE(Link().Has(11, WSM_MESSAGE_HANDLER_CLOSED)); }, nullptr},
        {[&] { Link().Send(11, WSM_SEND_RESULT, 0); }, [&] { return Link().Has(11, WSM_MESSAGE_HANDLER_CLOSED); }},
        {[&] { Link().Send(11, WSM_SHUTDOWN_COMPLETE, 0); }, [&] { return getUser.closed; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // The dropped "c" never reaches the link: two sends and one close message only.
    EXPECT_EQ(TypesFor(11), (std::vector<unsigned>{WSM_SEND, WSM_SEND, WSM_MESSAGE_HANDLER_CLOSED}));
    EXPECT_TRUE(
        capture.Contains("IWebserverGet(connection id: 11)::Send(len: 1): NOTE: handler is closing, data will "
                         "not be sent!"));
}

TEST_F(RequestTest, ChunkedPostReportsNoSizeAndReadsUntilAnEmptyResult)
{
    // A chunked body reports size 0 and sets the chunk flag; reading starts into the 16-byte
    // ownBuffer.
    postUser.onAccept = [&](IWebserverPost* post) {
        EXPECT_EQ(post->GetDataSize(), 0u);
        EXPECT_TRUE(post->DataIsChunkEncoded());
        post->Recv(postUser.ownBuffer, sizeof(postUser.ownBuffer));
    };
    // Each non-empty result asks for the next piece; the empty result marks the end of the chunked
    // body and the request is closed.
    postUser.onRecv = [&](IWebserverPost* post, size_t len) {
        if (len)
            post->Recv(postUser.ownBuffer, sizeof(postUser.ownBuffer));
        else
            post->Close();
    };
    auto receives = [&] { return Link().Count(WSM_RECV); };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(20, WSM_POST_REQUEST, WS_BODY_SIZE_CHUNKED, Request("/upload", "/app")); },
         [&] { return receives() == 1; }},
        {[&] { Link().Send(20, WSM_RECV_RESULT, 0, "hello "); }, [&] { return receives() == 2; }},
        {[&] { Link().Send(20, WSM_RECV_RESULT, 0, "world"); }, [&] { return receives() == 3; }},
        {[&] { Link().Send(20, WSM_RECV_RESULT, 0); }, [&] { return Link().Has(20, WSM_MESSAGE_HANDLER_CLOSED); }},
        {[&] { Link().Send(20, WSM_SHUTDOWN_COMPLETE, 0); }, [&] { return postUser.closed; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(postUser.body, "hello world");
    // "hello " gives 6, "world" 5, and the closing empty result 0.
    EXPECT_EQ(postUser.lengths, (std::vector<size_t>{6, 5, 0}));
    // Each receive tells the server the buffer size, sizeof ownBuffer, which is 16.
    for (auto const& m : Link().Of(WSM_RECV)) EXPECT_EQ(m.generalPurpose, sizeof(postUser.ownBuffer));
    // Every receive completed before Close, so no buffer is given back as canceled.
    EXPECT_TRUE(postUser.canceled.empty());
}

TEST_F(RequestTest, ReceiveWithoutBufferAsksTheUserForOneOfTheDataSize)
{
    postUser.onAccept = [&](IWebserverPost* post) {
        EXPECT_EQ(post->GetDataSize(), 7u);
        EXPECT_FALSE(post->DataIsChunkEncoded());
        // With a null buffer the handler asks the user for memory of the request's data size, 7,
        // while the receive message still carries the 100 passed here.
        post->Recv(nullptr, 100);
    };
    // The result buffer is the malloc memory from WebserverPostRecvBuffer, freed by PostUser
    // because it is not ownBuffer.
    postUser.onRecv = [&](IWebserverPost* post, size_t) { post->Close(); };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(21, WSM_POST_REQUEST, 7, Request("/upload", "/app")); },
         [&] { return Link().Has(21, WSM_RECV); }},
        {[&] { Link().Send(21, WSM_RECV_RESULT, 0, "payload"); },
         [&] { return Link().Has(21, WSM_MESSAGE_HANDLER_CLOSED); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(postUser.bufferRequests, (std::vector<size_t>{7}));
    EXPECT_EQ(postUser.body, "payload");
    EXPECT_EQ(Link().Of(WSM_RECV)[0].generalPurpose, 100u);
}

// Data the web server sends where no receive waits, or more than the receive
// asked for, is read off the stream and dropped; the request is cancelled.
TEST_F(RequestTest, ReceivedDataNeverLandsPastTheUsersBuffer)
{
    // Only "/small" asks for data, and only 4 bytes; "/none" never calls Recv.
    postUser.onAccept = [&](IWebserverPost* post) {
        if (!strcmp(post->GetResourceName(), "/small")) post->Recv(postUser.ownBuffer, 4);
    };
    // Filled with '#' so any byte written into it shows up in the final comparison.
    memset(postUser.ownBuffer, '#', sizeof(postUser.ownBuffer));
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             Link().Send(30, WSM_POST_REQUEST, 100, Request("/small", "/app"));
             Link().Send(31, WSM_POST_REQUEST, 100, Request("/none", "/app"));
         },
         [&] { return Link().Has(30, WSM_RECV); }},
        {[&] {
             // Ten bytes against a four-byte receive overflow it, and "unasked" arrives with no
             // receive pending; both requests are cancelled.
             Link().Send(30, WSM_RECV_RESULT, 0, "0123456789");
             Link().Send(31, WSM_RECV_RESULT, 0, "unasked");
         },
         [&] { return Link().Has(30, WSM_MESSAGE_HANDLER_CLOSED) && Link().Has(31, WSM_MESSAGE_HANDLER_CLOSED); }},
        Sync(),  // the stream is still in step
        {[&] { Link().Send(30, WSM_SHUTDOWN_COMPLETE, 0); }, [&] { return postUser.closed; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(std::string(postUser.ownBuffer, sizeof(postUser.ownBuffer)), std::string(16, '#'));
    // Neither request delivers a receive result to the user.
    EXPECT_TRUE(postUser.lengths.empty());
    EXPECT_EQ(postUser.canceled, (std::vector<void*>{postUser.ownBuffer})) << "the buffer goes back at the end";
    // For both connections the second-to-last message is a meta data message that carries
    // WSP_CANCEL_INTERNAL_ERROR in its general-purpose field.
    for (uint32_t id : {30u, 31u}) {
        auto cancel = Link().For(id);
        ASSERT_GE(cancel.size(), 2u);
        EXPECT_EQ(cancel[cancel.size() - 2].type, WSM_SEND_META_DATA);
        EXPECT_EQ(cancel[cancel.size() - 2].generalPurpose, WSP_CANCEL_INTERNAL_ERROR);
    }
    EXPECT_TRUE(
        capture.Contains("ERROR (Buffer overflow): Buffer size previously set with IWebserverPost::Recv() to "
                         "small (4, size needed = 10)"));
    EXPECT_TRUE(
        capture.Contains("IWebserverPost(connection id: 31)::HandleMessage(): ERROR: received unexpected "
                         "message id (WSM_RECV_RESULT) - closing"));
}

// An entity tag and fields that together do not fit one message: the client
// gets an error answer instead of a head cut short, and no body bytes go out.
TEST_F(RequestTest, MetaDataTooLargeForOneMessageCancelsTheRequest)
{
    // Together the tag and the field value come to 70000 bytes.
    std::string const tag(40000, 't');
    std::string const value(30000, 'v');
    getUser.onAccept = [&](IWebserverGet* get) {
        get->SetTransferInfo(WSP_RESPONSE_TEXT, 10, 0, tag.c_str());
        get->SetHeaderField("X-Large", value.c_str());
        // The send follows meta data that cannot be sent; the test expects no WSM_SEND for this
        // connection.
        get->Send("0123456789", 10);
    };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(40, WSM_GET_REQUEST, 0, Request("/large", "/app")); },
         [&] { return Link().Has(40, WSM_SEND_META_DATA); }},
        Sync(),
        {[&] { getUser.get->Close(); }, [&] { return Link().Has(40, WSM_MESSAGE_HANDLER_CLOSED); }},
        {[&] { Link().Send(40, WSM_SHUTDOWN_COMPLETE, 0); }, [&] { return getUser.closed; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(TypesFor(40), (std::vector<unsigned>{WSM_SEND_META_DATA, WSM_MESSAGE_HANDLER_CLOSED}));
    WireMessage const cancel = Link().For(40)[0];
    EXPECT_EQ(cancel.generalPurpose, WSP_CANCEL_INTERNAL_ERROR);
    // The cancel message carries no data.
    EXPECT_EQ(cancel.data, "");
    EXPECT_EQ(getUser.sendResults, 0);
    EXPECT_TRUE(capture.Contains("IWebserverGet(connection id: 40)::SendMetaData(): ERROR: meta data too long ("));
}

TEST_F(RequestTest, AnUnexpectedMessageClosesTheRequest)
{
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             Link().Send(40, WSM_GET_REQUEST, 0, Request("/r", "/app"));
             // A send result on a request that has sent nothing is an unexpected message, and the
             // handler closes.
             Link().Send(40, WSM_SEND_RESULT, 0);  // nothing was sent
         },
         [&] { return Link().Has(40, WSM_MESSAGE_HANDLER_CLOSED); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(
        capture.Contains("IWebserverGet(connection id: 40)::HandleMessage(): ERROR: received unexpected "
                         "message id (WSM_SEND_RESULT) - closing"));
}

TEST_F(RequestTest, ForceDownloadResponseWritesAQuotedNameThatCannotBreakTheHead)
{
    struct Case {
        char const* name;
        char const* value;
    };
    std::string const longName(2100, 'n');
    // Null and empty names give a bare "attachment"; quotes, backslashes, CR and LF are removed
    // from the quoted name; a name with non-ASCII bytes gains a percent-encoded filename* form
    // with the space as %20; the 2100-byte name falls back to a bare "attachment".
    Case const cases[] = {
        {nullptr, "attachment"},
        {"", "attachment"},
        {"report.pdf", "attachment; filename=\"report.pdf\""},
        {"a\"b\\c\r\nSet-Cookie: x.txt", "attachment; filename=\"abcSet-Cookie: x.txt\""},
        {"Gr\xc3\xbc\xc3\x9f"
         "e 1.txt",
         "attachment; filename=\"Gr\xc3\xbc\xc3\x9f"
         "e 1.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe%201.txt"},
        {longName.c_str(), "attachment"},
    };
    getUser.onAccept = [&](IWebserverGet* get) {
        // The resource "/3" gives atoi("3"), so request i on connection 50 + i uses case i.
        get->ForceDownloadResponse(cases[atoi(get->GetResourceName() + 1)].name);
        get->Close();
    };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             for (unsigned i = 0; i < std::size(cases); i++)
                 Link().Send(50 + i, WSM_GET_REQUEST, 0, Request(("/" + std::to_string(i)).c_str(), "/app"));
         },
         [&] { return Link().Count(WSM_MESSAGE_HANDLER_CLOSED) == std::size(cases); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    for (unsigned i = 0; i < std::size(cases); i++) {
        WireMessage const meta = Link().For(50 + i).at(0);
        ASSERT_EQ(meta.type, WSM_SEND_META_DATA);
        // Each head holds exactly one field: "Content-Disposition", NUL, the expected value, NUL.
        EXPECT_EQ(FieldsOf(meta, &log), std::string("Content-Disposition") + '\0' + cases[i].value + '\0') << i;
    }
}

TEST_F(RequestTest, HeaderFieldsWithControlBytesOrBadNamesAreDropped)
{
    // A value with CR LF and a name with a space are dropped; a tab inside a value is kept.
    getUser.onAccept = [](IWebserverGet* get) {
        get->SetHeaderField("X-Bad", "a\r\nInjected: 1");
        get->SetHeaderField("Bad Name", "v");
        get->SetHeaderField("X-Tab", "a\tb");
        get->Close();
    };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] { Link().Send(60, WSM_GET_REQUEST, 0, Request("/r", "/app")); },
         [&] { return Link().Has(60, WSM_MESSAGE_HANDLER_CLOSED); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // "X-Tab", NUL, "a", tab, "b", NUL: ten bytes, the only field left.
    EXPECT_EQ(FieldsOf(Link().For(60)[0], &log), std::string("X-Tab\0a\tb\0", 10));
}

// ---- WebDAV ----

namespace {

// PUT user expecting a 4-byte body: it receives into its 8-byte buffer, then answers
// WEBDAV_RESULT_CREATED and closes.
class PutUser : public UWebserverPut {
public:
    void WebserverPutRequestAcceptComplete(IWebserverPut* put) override
    {
        EXPECT_EQ(put->GetDataSize(), 4u);
        put->Recv(buffer, sizeof(buffer));
    }
    // The data is read from buffer, the memory given to Recv; the pointer argument is not used.
    void WebserverPutRecvResult(IWebserverPut* put, void*, size_t len) override
    {
        body.assign(buffer, len);
        put->SetResultCode(WEBDAV_RESULT_CREATED, 0);
        put->Close();
    }
    void WebserverPutRecvCanceled(IWebserverPut*, void*) override {}
    void WebserverPutCloseComplete(IWebserverPut*) override {}
    char buffer[8];
    std::string body;
};

// MOVE user that sets a location and the no-content result code and closes in the accept callback,
// without reading a body.
class MoveUser : public UWebserverMove {
public:
    void WebserverMoveRequestAcceptComplete(IWebserverMove* move) override
    {
        move->SetLocation("/new");
        move->SetResultCode(WEBDAV_RESULT_NO_CONTENT, 0);
        move->Close();
    }
    void WebserverMoveCloseComplete(IWebserverMove*) override {}
};

// OPTIONS user that reports the mask it was built with and closes at once.
class OptionsUser : public UWebserverOptions {
public:
    explicit OptionsUser(unsigned requests) : requests(requests) {}
    void WebserverOptionsRequestAcceptComplete(IWebserverOptions* options) override
    {
        options->SetSupportedRequests(requests);
        options->Close();
    }
    void WebserverOptionsCloseComplete(IWebserverOptions*) override {}
    unsigned const requests;
};

// Overrides only the close callback, so the accept callback is the base class default; the test
// expects the full Allow list from it.
class DefaultOptionsUser : public UWebserverOptions {
public:
    void WebserverOptionsCloseComplete(IWebserverOptions*) override {}
};

}  // namespace

TEST_F(LinkTest, WebdavRequestsAnswerWithTheirResultCode)
{
    PutUser put;
    MoveUser move;
    // PUT and MOVE get their own users; no other request type is accepted.
    app.onHttp = [&](IWebserverPlugin* p, ws_request_type_t type, char const*, size_t) {
        if (type == WS_REQUEST_PUT) p->Accept(&put);
        if (type == WS_REQUEST_MOVE) p->Accept(&move);
    };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             Link().Send(70, WSM_PUT_REQUEST, 4, Request("/f", "/app"));
             Link().Send(71, WSM_MOVE_REQUEST, 0, Request("/g", "/app"));
         },
         [&] { return Link().Has(70, WSM_RECV) && Link().Has(71, WSM_MESSAGE_HANDLER_CLOSED); }},
        {[&] { Link().Send(70, WSM_RECV_RESULT, 0, "data"); },
         [&] { return Link().Has(70, WSM_MESSAGE_HANDLER_CLOSED); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(put.body, "data");
    // PUT's answer is its second message, after its WSM_RECV; MOVE's answer is its first.
    WireMessage const putMeta = Link().For(70).at(1), moveMeta = Link().For(71).at(0);
    ExtendedHeader putAnswer, moveAnswer;
    ASSERT_TRUE(putMeta.Decode(putAnswer, &log));
    // The WebDAV result code travels in the transfer flags of the answer, with no transfer type
    // set.
    EXPECT_EQ(putAnswer.GetTransferType(), unsigned(WSP_RESPONSE_NO_TYPE));
    EXPECT_EQ(putAnswer.GetTransferFlags(), unsigned(WEBDAV_RESULT_CREATED));
    ASSERT_TRUE(moveMeta.Decode(moveAnswer, &log));
    EXPECT_EQ(moveAnswer.GetTransferFlags(), unsigned(WEBDAV_RESULT_NO_CONTENT));
    // SetLocation turns into a "Location" field.
    EXPECT_EQ(FieldsOf(Link().For(71)[0], &log), std::string("Location\0/new\0", 14));
    EXPECT_TRUE(capture.Contains("::SetResultCode(): result = WEBDAV_RESULT_CREATED, dataSize = 0"));
}

TEST_F(LinkTest, OptionsAllowListsTheRequestTypesInTheirFixedOrder)
{
    struct Case {
        unsigned requests;  // 0xFFFFFFFF: the default callback
        char const* allow;
    };
    // The Allow list keeps one fixed order whatever the mask holds; LOCK, UNLOCK and PROPPATCH
    // never appear in it, so a mask of only those gives an empty list, as does 0.
    Case const cases[] = {
        {0xFFFFFFFF, "GET, POST, PUT, PROPFIND, MOVE, COPY, MKCOL, DELETE, OPTIONS"},
        {0x1FF7, "GET, POST, PUT, PROPFIND, MOVE, COPY, MKCOL, DELETE, OPTIONS"},
        {WS_REQUEST_OPTIONS | WS_REQUEST_GET, "GET, OPTIONS"},
        {WS_REQUEST_LOCK | WS_REQUEST_UNLOCK | WS_REQUEST_PROPPATCH, ""},
        {0, ""},
    };
    // The vector owns the users; request i is handed users[i] through its resource name.
    std::vector<std::unique_ptr<UWebserverOptions>> users;
    for (Case const& c : cases)
        users.emplace_back(c.requests == 0xFFFFFFFF ? static_cast<UWebserverOptions*>(new DefaultOptionsUser)
                                                    : new OptionsUser(c.requests));
    app.onHttp = [&](IWebserverPlugin* p, ws_request_type_t, char const* resource, size_t) {
        p->Accept(users[atoi(resource + 1)].get());
    };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             for (unsigned i = 0; i < std::size(cases); i++)
                 Link().Send(80 + i, WSM_OPTIONS_REQUEST, 0, Request(("/" + std::to_string(i)).c_str(), "/app"));
         },
         [&] { return Link().Count(WSM_MESSAGE_HANDLER_CLOSED) == std::size(cases); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    for (unsigned i = 0; i < std::size(cases); i++)
        EXPECT_EQ(FieldsOf(Link().For(80 + i).at(0), &log), std::string("Allow") + '\0' + cases[i].allow + '\0') << i;
    // The default callback answers connection 80 and logs a request list of 8183, which is 0x1FF7,
    // the mask of the second case; both give the same Allow list.
    EXPECT_TRUE(
        capture.Contains("WebserverOptionsHandler(connection id: 80)::SetSupportedRequests() requestList: "
                         "8183, supported requests: GET, POST, PUT, PROPFIND, MOVE, COPY, MKCOL, DELETE, "
                         "OPTIONS"));
}

// ---- link loss ----

TEST_F(RequestTest, LosingTheLinkReturnsTheReceiveAndEndsAcceptedRequests)
{
    // The POST receive of 8 bytes stays pending and the GET user does nothing, so both requests
    // are still open when the link goes.
    postUser.onAccept = [&](IWebserverPost* post) { post->Recv(postUser.ownBuffer, 8); };
    bool ok = Run({
        Connect(),
        Serve(),
        {[&] {
             Link().Send(90, WSM_POST_REQUEST, 8, Request("/p", "/app"));
             Link().Send(91, WSM_GET_REQUEST, 0, Request("/g", "/app"));
         },
         [&] { return Link().Has(90, WSM_RECV) && getUser.get; }},
        {[&] { breakable->Lose(); }, [&] { return postUser.closed && getUser.closed; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // The pending receive buffer is returned as canceled.
    EXPECT_EQ(postUser.canceled, (std::vector<void*>{postUser.ownBuffer}));
    EXPECT_TRUE(
        capture.Contains("IWebserverPost(connection id: 90)::WebserverPluginWillClose(): WebserverPlugin is "
                         "closing, calling CloseComplete(WSP_CONNECTION_ERROR)"));
}

// Breaking the interface's contract is a programming error: the assertion path.
TEST_F(RequestTest, ContractViolationsTakeTheAssertionPath)
{
    // EXPECT_DEATH runs its statement in a child process; LogToStderr runs there first so the
    // assertion text can be matched on stderr, and the parent then accepts the GET normally.
    app.onHttp = [&](IWebserverPlugin* p, ws_request_type_t, char const*, size_t) {
        EXPECT_DEATH((LogToStderr(), p->Accept(&postUser)),
                     "ASSERT: Calling IWebserverPlugin::Accept\\(UWebserverPost \\*\\) wihtout pending POST request");
        p->Accept(&getUser);
    };
    getUser.onAccept = [&](IWebserverGet* get) {
        // One byte more than WS_MAX_DATA_SIZE.
        std::string tooLong(WS_MAX_DATA_SIZE + 1, 'x');
        EXPECT_DEATH((LogToStderr(), get->Send(tooLong.data(), tooLong.size())), "ASSERT: .*WS_MAX_DATA_SIZE");
        get->Close();
    };
    postUser.onAccept = [&](IWebserverPost* post) {
        // The first receive is still waiting, so a second Recv breaks the one-at-a-time rule.
        post->Recv(postUser.ownBuffer, 4);
        EXPECT_DEATH((LogToStderr(), post->Recv(postUser.ownBuffer, 4)),
                     "ASSERT: IWebserverPost::Recv\\(\\) called before receiving a RecvResult\\(\\)");
        post->Close();
    };
    bool ok = Run({
        Connect(),
        {[&] { plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr); },
         [&] { return Link().received.size() == 2; }},
        {[&] { Link().Send(1, WSM_GET_REQUEST, 0, Request("/r", "/app")); },
         [&] { return Link().Has(1, WSM_MESSAGE_HANDLER_CLOSED); }},
        {[&] {
             // The callback is swapped before the POST request is sent, so that request reaches
             // postUser.
             app.onHttp = [&](IWebserverPlugin* p, ws_request_type_t, char const*, size_t) { p->Accept(&postUser); };
             Link().Send(2, WSM_POST_REQUEST, 4, Request("/r", "/app"));
         },
         [&] { return Link().Has(2, WSM_MESSAGE_HANDLER_CLOSED); }},
    });
    ASSERT_TRUE(ok) << failedStep;
}
