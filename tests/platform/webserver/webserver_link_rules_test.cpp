// What platform-webserver promises an app on the plugin link, seen from an
// app that speaks the wire protocol itself: connection ids, the items of a
// request, answers to every handler close, receives after the body, the order
// of websocket messages, link drops and the connection flags.

#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/webserver/websocket_frame.h"
#include "raw_app_peer.h"
#include "webserver_fixture.h"

namespace {

std::string Get(std::string const& path, char const* version = "HTTP/1.1", char const* fields = "Host: h\r\n")
{
    return "GET " + path + " " + version + "\r\n" + fields + "\r\n";
}

std::string Upgrade(std::string const& path)
{
    return "GET " + path +
           " HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A masked client frame.
std::string ClientFrame(websocket_opcode_t opcode, std::string payload)
{
    uint8_t const mask[4] = {0x11, 0x22, 0x33, 0x44};
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    size_t n = WriteWebsocketFrameHead(head, true, opcode, payload.size(), mask);
    WebsocketMask((uint8_t*)&payload[0], payload.size(), mask, 0);
    return std::string((char const*)head, n) + payload;
}

// An unmasked server frame, as the client gets it.
std::string ServerFrame(websocket_opcode_t opcode, std::string const& payload)
{
    uint8_t head[WEBSOCKET_MAX_FRAME_HEAD];
    size_t n = WriteWebsocketFrameHead(head, true, opcode, payload.size());
    return std::string((char const*)head, n) + payload;
}

std::string CloseCode(uint16_t code)
{
    return std::string{char(code >> 8), char(code & 0xFF)};
}

bool EndsWith(std::string const& text, std::string const& end)
{
    return text.size() >= end.size() && !text.compare(text.size() - end.size(), end.size(), end);
}

bool HeadDone(std::string const& text)
{
    return text.find("\r\n\r\n") != std::string::npos;
}

bool IsRequest(RawMessage const& m)
{
    return WsIsRequestMessage(m.type) || m.type == WSM_WEBSOCKET_LISTEN_RESULT;
}

// Public, for the cases of the tables.
class LinkRules : public WebserverFixture {
public:
    using WebserverFixture::port;

    void TearDown() override
    {
        app.Close();
        WebserverFixture::TearDown();
        if (!certFile.empty()) unlink(certFile.c_str());
        rmdir(folder.c_str());
    }

    // The server with the raw app registered for HTTP and websockets at "/raw".
    void StartRaw(WebserverConfig config = WebserverConfig())
    {
        Start(config);
        ASSERT_TRUE(app.Connect(socketPath, "/raw"));
        ASSERT_EQ(WS_REGISTER_OK, app.Register(WSM_REGISTER, "/raw"));
        ASSERT_EQ(WS_REGISTER_OK, app.Register(WSM_WEBSOCKET_LISTEN, "/raw"));
    }

    // The next request (or websocket) the server offers the app.
    RawMessage NextRequest()
    {
        RawMessage request;
        EXPECT_TRUE(app.WaitFor(IsRequest, &request)) << "no request reached the app";
        return request;
    }

    // Answers `id` with `body` as text and waits for the end of the request.
    void Answer(uint32_t id, std::string const& body)
    {
        app.SendMeta(id, WSP_RESPONSE_TEXT, uint32_t(body.size()));
        app.Send(id, WSM_SEND, 0, body);
        app.Send(id, WSM_MESSAGE_HANDLER_CLOSED, 0);
        EXPECT_TRUE(WaitEnd(id));
    }

    bool WaitEnd(uint32_t id, std::vector<RawMessage>* seen = nullptr)
    {
        return app.WaitFor([id](RawMessage const& m) { return m.id == id && m.type == WSM_SHUTDOWN_COMPLETE; },
                           nullptr, seen);
    }

    bool WaitWebsocket(uint32_t id, unsigned wsType, RawMessage* found = nullptr,
                       std::vector<RawMessage>* seen = nullptr)
    {
        return app.WaitFor(
            [id, wsType](RawMessage const& m) {
                return m.id == id && m.type == WSM_WEBSOCKET_MESSAGE && m.WsType() == wsType;
            },
            found, seen);
    }

    // A websocket from `client` at "/raw/ws", accepted and open; its id.
    uint32_t OpenWebsocket(RawClient& client)
    {
        EXPECT_TRUE(client.Connect(port));
        client.Send(Upgrade("/raw/ws"));
        RawMessage offer = NextRequest();
        EXPECT_EQ(unsigned(WSM_WEBSOCKET_LISTEN_RESULT), offer.type);
        ExtendedHeader header;
        EXPECT_TRUE(offer.Decode(header));
        EXPECT_STREQ("h", header.GetString(DDT_HOST));
        EXPECT_EQ(uint32_t(WS_CONNECTION_LOCAL_HOST), header.GetNumber(DDT_CONNECTION_FLAGS));
        app.SendWebsocket(offer.id, WS_WEBSOCKET_CONNECT_ACCEPT);
        EXPECT_TRUE(WaitWebsocket(offer.id, WS_WEBSOCKET_CONNECT_COMPLETE));
        EXPECT_TRUE(client.ReadUntil(HeadDone));
        return offer.id;
    }

    RawAppPeer app;
    std::string certFile;
};

TEST_F(LinkRules, ConnectionIdsAreNeverReservedNorReusedAndAnswersReachTheirOwnClient)
{
    StartRaw();
    std::set<uint32_t> ids;
    // Requests the app keeps open while many others come and go.
    RawClient held[4];
    uint32_t heldIds[4];
    for (unsigned i = 0; i < 4; i++) {
        ASSERT_TRUE(held[i].Connect(port));
        held[i].Send(Get("/raw/held"));
        heldIds[i] = NextRequest().id;
        EXPECT_TRUE(ids.insert(heldIds[i]).second) << heldIds[i];
    }
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    for (unsigned i = 0; i < 60; i++) {
        client.Send(Get("/raw/n"));
        RawMessage request = NextRequest();
        uint32_t id = request.id;
        EXPECT_NE(0u, id);
        EXPECT_FALSE(WsConnectionIdReserved(id)) << id;
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
        std::string body = "answer " + std::to_string(id);
        Answer(id, body);
        ASSERT_TRUE(client.ReadUntil([&](std::string const& r) { return EndsWith(r, body); })) << client.received;
    }
    // Websockets draw from the same ids.
    RawClient websocket;
    uint32_t websocketId = OpenWebsocket(websocket);
    EXPECT_TRUE(ids.insert(websocketId).second) << websocketId;
    EXPECT_FALSE(WsConnectionIdReserved(websocketId));
    // Another app cannot reach them: what it sends for their ids is not theirs.
    RawAppPeer stranger;
    ASSERT_TRUE(stranger.Connect(socketPath, "/stranger"));
    for (uint32_t id : heldIds) {
        stranger.SendMeta(id, WSP_RESPONSE_TEXT, 6);
        stranger.Send(id, WSM_SEND, 0, "hijack");
        stranger.Send(id, WSM_MESSAGE_HANDLER_CLOSED, 0);
    }
    std::vector<RawMessage> strangerGot;
    ASSERT_TRUE(stranger.Sync(strangerGot));
    EXPECT_EQ(4u, strangerGot.size());
    EXPECT_EQ(4u, CountOf(strangerGot, WSM_SHUTDOWN_COMPLETE));
    for (unsigned i = 0; i < 4; i++) {
        std::string body = "held " + std::to_string(heldIds[i]);
        Answer(heldIds[i], body);
        EXPECT_TRUE(held[i].ReadUntil([&](std::string const& r) { return EndsWith(r, body); })) << held[i].received;
        EXPECT_EQ(std::string::npos, held[i].received.find("hijack"));
    }
}

TEST_F(LinkRules, HostIsAlwaysSentAndLoopbackClientsAreLocalNeverSystemClients)
{
    StartRaw();
    struct {
        std::string request;
        char const* host;
    } const cases[] = {
        {Get("/raw/a?q=1", "HTTP/1.0", ""), ""},
        {Get("/raw/a?q=1", "HTTP/1.0", "Host: old.example\r\n"), "old.example"},
        {Get("/raw/a?q=1", "HTTP/1.1", "Host: example.org:81\r\n"), "example.org:81"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(c.request);
        RawMessage request = NextRequest();
        ExtendedHeader header;
        ASSERT_TRUE(request.Decode(header));
        EXPECT_TRUE(header.IsSet(DDT_HOST));
        EXPECT_STREQ(c.host, header.GetString(DDT_HOST));
        EXPECT_STREQ("/a?q=1", header.GetString(DDT_REQUEST_PATH));
        EXPECT_STREQ("/raw", header.GetString(DDT_REGISTERED_PATH_FOR_REQUEST));
        EXPECT_TRUE(header.IsSet(DDT_CONNECTION_FLAGS));
        EXPECT_EQ(uint32_t(WS_CONNECTION_LOCAL_HOST), header.GetNumber(DDT_CONNECTION_FLAGS));
        Answer(request.id, "x");
    }
}

TEST_F(LinkRules, EncryptedFlagForPlainHttpOverTheTlsListenerOnly)
{
    certFile = folder + "/server.pem";
    WebserverConfig config;
    ASSERT_TRUE(WebserverConfig::ParseListen("127.0.0.1:0", config.listenTls[0]));
    config.listenTlsCount = 1;
    config.tlsCert = certFile.c_str();
    StartRaw(config);
    ASSERT_NE(0, tlsPort);
    std::string out;
    std::thread curl([&] {
        out = Shell("curl -sk --max-time 10 -w '|%{http_code}' https://127.0.0.1:" + std::to_string(tlsPort) +
                    "/raw/tls");
    });
    RawMessage request = NextRequest();
    ExtendedHeader header;
    EXPECT_TRUE(request.Decode(header));
    EXPECT_EQ(uint32_t(WS_CONNECTION_ENCRYPTED | WS_CONNECTION_LOCAL_HOST), header.GetNumber(DDT_CONNECTION_FLAGS));
    Answer(request.id, "over tls");
    curl.join();
    EXPECT_EQ("over tls|200", out);

    RawClient plain;
    ASSERT_TRUE(plain.Connect(port));
    plain.Send(Get("/raw/plain"));
    request = NextRequest();
    EXPECT_TRUE(request.Decode(header));
    EXPECT_EQ(uint32_t(WS_CONNECTION_LOCAL_HOST), header.GetNumber(DDT_CONNECTION_FLAGS));
    Answer(request.id, "plain");
}

TEST_F(LinkRules, CloseWithoutMetaDataGivesAnEmpty200)
{
    StartRaw();
    struct {
        std::string request;
        char const* status;
        bool keepAlive;
    } const cases[] = {
        {Get("/raw/e"), "HTTP/1.1 200 OK", true},
        {"HEAD /raw/e HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", true},
        {Get("/raw/e", "HTTP/1.0", ""), "HTTP/1.1 200 OK", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(c.request);
        uint32_t id = NextRequest().id;
        app.Send(id, WSM_MESSAGE_HANDLER_CLOSED, 0);
        EXPECT_TRUE(WaitEnd(id));
        ASSERT_TRUE(client.ReadUntil(HeadDone)) << client.received;
        EXPECT_EQ(c.status, StatusLine(client.received));
        EXPECT_NE(std::string::npos, client.received.find("\r\nContent-Length: 0\r\n")) << client.received;
        EXPECT_TRUE(EndsWith(client.received, "\r\n\r\n")) << client.received;
        if (!c.keepAlive) {
            EXPECT_TRUE(client.WaitClosed());
            continue;
        }
        // The connection carries on with the next request.
        client.received.clear();
        client.Send(Get("/raw/next"));
        uint32_t next = NextRequest().id;
        Answer(next, "next");
        EXPECT_TRUE(client.ReadUntil([](std::string const& r) { return EndsWith(r, "next"); })) << client.received;
    }
}

TEST_F(LinkRules, EveryHandlerCloseIsAnsweredWithShutdownComplete)
{
    StartRaw();
    // Each case brings one id into its state, with its client kept in `client`.
    struct Case {
        char const* name;
        uint32_t (*setUp)(LinkRules* t, RawClient& client);
    };
    Case const cases[] = {
        {"never given", [](LinkRules*, RawClient&) -> uint32_t { return 0x00ABCDEF; }},
        {"offered, nothing answered",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send(Get("/raw/pending"));
             return t->NextRequest().id;
         }},
        {"body announced, part of it sent",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send(Get("/raw/short"));
             uint32_t id = t->NextRequest().id;
             t->app.SendMeta(id, WSP_RESPONSE_BINARY, 10);
             t->app.Send(id, WSM_SEND, 0, "12345");
             t->app.WaitFor([id](RawMessage const& m) { return m.id == id && m.type == WSM_SEND_RESULT; });
             return id;
         }},
        {"request body being read",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send("POST /raw/up HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
             uint32_t id = t->NextRequest().id;
             t->app.Send(id, WSM_RECV, 100);
             t->app.WaitFor([id](RawMessage const& m) { return m.id == id && m.type == WSM_RECV_RESULT; });
             t->app.Send(id, WSM_RECV, 100);
             return id;
         }},
        {"canceled",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send(Get("/raw/cancel"));
             uint32_t id = t->NextRequest().id;
             t->app.Send(id, WSM_SEND_META_DATA, WSP_CANCEL_NOT_FOUND);
             client.ReadUntil(HeadDone);
             return id;
         }},
        {"finished",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send(Get("/raw/done"));
             uint32_t id = t->NextRequest().id;
             t->Answer(id, "done");
             return id;
         }},
        {"client gone",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send(Get("/raw/gone"));
             uint32_t id = t->NextRequest().id;
             client.Close();
             // The server tells of it by itself.
             EXPECT_TRUE(t->WaitEnd(id));
             return id;
         }},
        {"websocket offered",
         [](LinkRules* t, RawClient& client) {
             client.Connect(t->port);
             client.Send(Upgrade("/raw/ws"));
             return t->NextRequest().id;
         }},
        {"websocket open", [](LinkRules* t, RawClient& client) { return t->OpenWebsocket(client); }},
        {"websocket closed",
         [](LinkRules* t, RawClient& client) {
             uint32_t id = t->OpenWebsocket(client);
             client.Send(ClientFrame(WEBSOCKET_CLOSE, CloseCode(WEBSOCKET_CLOSE_NORMAL)));
             EXPECT_TRUE(t->WaitWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE));
             return id;
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        uint32_t id = c.setUp(this, client);
        std::vector<RawMessage> before;
        ASSERT_TRUE(app.Sync(before));
        app.Send(id, WSM_MESSAGE_HANDLER_CLOSED, 0);
        std::vector<RawMessage> after;
        ASSERT_TRUE(app.Sync(after));
        ASSERT_EQ(1u, after.size());
        EXPECT_EQ(id, after[0].id);
        EXPECT_EQ(unsigned(WSM_SHUTDOWN_COMPLETE), after[0].type);
        // A second close of the same id is answered all the same.
        app.Send(id, WSM_MESSAGE_HANDLER_CLOSED, 0);
        after.clear();
        ASSERT_TRUE(app.Sync(after));
        EXPECT_EQ(1u, CountOf(after, WSM_SHUTDOWN_COMPLETE));
    }
}

TEST_F(LinkRules, ReceivesAfterTheEndOfTheBodyGetEmptyResults)
{
    StartRaw();
    struct {
        char const* name;
        std::string request;
        std::string body;
    } const cases[] = {
        {"no body", Get("/raw/r"), ""},
        {"length", "POST /raw/r HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world", "hello world"},
        {"chunked", "POST /raw/r HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "hello world"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(c.request);
        uint32_t id = NextRequest().id;
        std::string body;
        RawMessage result;
        // Pieces of at most what was asked for, then the empty end.
        for (unsigned i = 0; i < 40; i++) {
            app.Send(id, WSM_RECV, 4);
            ASSERT_TRUE(app.WaitFor([id](RawMessage const& m) { return m.id == id && m.type == WSM_RECV_RESULT; },
                                    &result));
            EXPECT_LE(result.data.size(), 4u);
            if (result.data.empty()) break;
            body += result.data;
        }
        EXPECT_EQ(c.body, body);
        // Asking again after the end is answered, and answered empty.
        for (unsigned i = 0; i < 2; i++) {
            app.Send(id, WSM_RECV, 100);
            ASSERT_TRUE(app.WaitFor([id](RawMessage const& m) { return m.id == id && m.type == WSM_RECV_RESULT; },
                                    &result));
            EXPECT_EQ("", result.data);
        }
        Answer(id, "ok");
        EXPECT_TRUE(client.ReadUntil([](std::string const& r) { return EndsWith(r, "ok"); })) << client.received;
    }
}

TEST_F(LinkRules, WebsocketConnectCompleteFollowsThe101)
{
    StartRaw();
    RawClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send(Upgrade("/raw/ws"));
    RawMessage offer = NextRequest();
    ASSERT_EQ(unsigned(WSM_WEBSOCKET_LISTEN_RESULT), offer.type);
    // Nothing reaches the client before the app accepts.
    std::vector<RawMessage> before;
    ASSERT_TRUE(app.Sync(before));
    EXPECT_FALSE(client.ReadUntil([](std::string const& r) { return !r.empty(); }, 200)) << client.received;
    app.SendWebsocket(offer.id, WS_WEBSOCKET_CONNECT_ACCEPT);
    ASSERT_TRUE(WaitWebsocket(offer.id, WS_WEBSOCKET_CONNECT_COMPLETE));
    // Sent the moment the websocket is complete, the app's first message comes after the 101.
    app.SendWebsocket(offer.id, WS_WEBSOCKET_SEND, WS_WEBSOCKET_FLAG_TEXT, "first");
    std::string frame = ServerFrame(WEBSOCKET_TEXT, "first");
    ASSERT_TRUE(client.ReadUntil([&](std::string const& r) { return EndsWith(r, frame); })) << client.received;
    EXPECT_EQ("HTTP/1.1 101 Switching Protocols", StatusLine(client.received));
    EXPECT_EQ(client.received.find("\r\n\r\n") + 4, client.received.size() - frame.size());
}

TEST_F(LinkRules, OneCloseCompleteIsTheLastMessageOfAWebsocket)
{
    StartRaw();
    struct Case {
        char const* name;
        void (*end)(LinkRules* t, RawClient& client, uint32_t id);
        uint16_t reason;
        bool accept;  // else the client goes while the app has not answered the offer
    };
    Case const cases[] = {
        {"client closes",
         [](LinkRules*, RawClient& client, uint32_t) {
             client.Send(ClientFrame(WEBSOCKET_CLOSE, CloseCode(WEBSOCKET_CLOSE_NORMAL)));
         },
         WS_CLOSE_NORMAL, true},
        {"client disappears", [](LinkRules*, RawClient& client, uint32_t) { client.Close(); }, WS_CLOSE_ABORTED, true},
        {"client disappears before the accept", [](LinkRules*, RawClient& client, uint32_t) { client.Close(); },
         WS_CLOSE_ABORTED, false},
        {"client breaks the protocol",
         [](LinkRules*, RawClient& client, uint32_t) { client.Send(ServerFrame(WEBSOCKET_TEXT, "unmasked")); },
         WS_CLOSE_ABORTED, true},
        {"app closes, client answers",
         [](LinkRules* t, RawClient& client, uint32_t id) {
             ExtendedHeader reason;
             reason.SetNumber(DDT_WEBSOCKET_CLOSE_REASON, WS_CLOSE_NORMAL);
             std::string data(reason.Size(), 0);
             reason.Encode((unsigned char*)&data[0]);
             t->app.SendWebsocket(id, WS_WEBSOCKET_CLOSE, 0, data);
             std::string close = ServerFrame(WEBSOCKET_CLOSE, CloseCode(WEBSOCKET_CLOSE_NORMAL));
             EXPECT_TRUE(client.ReadUntil([&](std::string const& r) { return EndsWith(r, close); }));
             client.Send(ClientFrame(WEBSOCKET_CLOSE, CloseCode(WEBSOCKET_CLOSE_NORMAL)));
         },
         WS_CLOSE_NORMAL, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        uint32_t id = 0;
        if (c.accept) {
            id = OpenWebsocket(client);
            // A receive outstanding, as an app keeps one.
            app.SendWebsocket(id, WS_WEBSOCKET_RECV, WS_WEBSOCKET_RECV_ANY);
        }
        else {
            ASSERT_TRUE(client.Connect(port));
            client.Send(Upgrade("/raw/ws"));
            id = NextRequest().id;
        }
        c.end(this, client, id);
        RawMessage closed;
        ASSERT_TRUE(WaitWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, &closed));
        ASSERT_EQ(2u, closed.data.size());
        EXPECT_EQ(c.reason, WsGet16((unsigned char const*)closed.data.data()));
        EXPECT_TRUE(client.WaitClosed());
        // After it nothing more for the id, whatever the app still sends.
        app.SendWebsocket(id, WS_WEBSOCKET_SEND, WS_WEBSOCKET_FLAG_TEXT, "late");
        app.SendWebsocket(id, WS_WEBSOCKET_RECV, WS_WEBSOCKET_RECV_ANY);
        std::vector<RawMessage> after;
        ASSERT_TRUE(app.Sync(after));
        for (RawMessage const& m : after) EXPECT_NE(id, m.id) << WsMessageName(m.type);
    }
}

TEST_F(LinkRules, AppLinkDropClosesItsClientsAndAnswers503UntilItReturns)
{
    StartRaw();
    RawClient pending;
    ASSERT_TRUE(pending.Connect(port));
    pending.Send(Get("/raw/pending"));
    NextRequest();
    RawClient streaming;
    ASSERT_TRUE(streaming.Connect(port));
    streaming.Send(Get("/raw/stream"));
    uint32_t streamId = NextRequest().id;
    app.SendMeta(streamId, WSP_RESPONSE_BINARY, WS_TRANSFER_SIZE_OPEN);
    app.Send(streamId, WSM_SEND, 0, "part");
    ASSERT_TRUE(streaming.ReadUntil([](std::string const& r) { return EndsWith(r, "4\r\npart\r\n"); }))
        << streaming.received;
    RawClient websocket;
    OpenWebsocket(websocket);
    // The TestApp's requests are not touched.
    std::string other = Raw(Get("/test/file", "HTTP/1.1", "Host: h\r\nConnection: close\r\n"));
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(other));

    app.Close();
    EXPECT_TRUE(pending.WaitClosed());
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", StatusLine(pending.received));
    // A body in progress is cut without its last chunk.
    EXPECT_TRUE(streaming.WaitClosed());
    EXPECT_TRUE(EndsWith(streaming.received, "4\r\npart\r\n")) << streaming.received;
    std::string goingAway = ServerFrame(WEBSOCKET_CLOSE, CloseCode(WEBSOCKET_CLOSE_GOING_AWAY));
    EXPECT_TRUE(websocket.WaitClosed());
    EXPECT_TRUE(EndsWith(websocket.received, goingAway)) << websocket.received;
    EXPECT_TRUE(Eventually([&] { return Connections() == 0; }));

    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", StatusLine(Raw(Get("/raw/x", "HTTP/1.1", "Host: h\r\nConnection: close\r\n"))));
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", StatusLine(Raw(Upgrade("/raw/ws"))));
    // Another app cannot take the paths; the same app (same web root) takes them back.
    RawAppPeer stranger;
    ASSERT_TRUE(stranger.Connect(socketPath, "/stranger"));
    EXPECT_EQ(WS_REGISTER_PATH_ALREADY_REGISTERED, stranger.Register(WSM_REGISTER, "/raw"));
    stranger.Close();
    ASSERT_TRUE(app.Connect(socketPath, "/raw"));
    EXPECT_EQ(WS_REGISTER_OK, app.Register(WSM_REGISTER, "/raw"));
    RawClient again;
    ASSERT_TRUE(again.Connect(port));
    again.Send(Get("/raw/again"));
    Answer(NextRequest().id, "back");
    EXPECT_TRUE(again.ReadUntil([](std::string const& r) { return EndsWith(r, "back"); })) << again.received;
}

}  // namespace
