// Websockets over the web server link, driven by a fake web server: accept
// and reject, messages in fragments, flow control and the close, the end of a
// websocket, and what its user hears when the link goes away.

#include <cstdlib>
#include <cstring>

#include "link_test_support.h"
#include "webserver/websocket.h"

namespace {

// A websocket user that lives on the heap and frees itself when the websocket
// ends, as the app's websockets do; what it heard goes to a trace the test keeps.
class WebsocketUser : public UWebsocket {
public:
    // Keeps a reference to the fixture's trace, which must outlive the user; the user deletes
    // itself in WebsocketCloseComplete.
    explicit WebsocketUser(std::vector<std::string>& trace) : trace(trace) {}
    void WebsocketAcceptComplete(IWebsocket* ws) override
    {
        // Stored so test steps can later Send and Close through user->websocket.
        websocket = ws;
        trace.push_back("accepted");
        if (onAccept) onAccept(ws);
    }
    void WebsocketSendResult(IWebsocket*) override { trace.push_back("sent"); }
    void WebsocketRecvResult(IWebsocket* ws, void* buffer, size_t len, bool text, bool fragment) override
    {
        // Trace format is "recv:<data>:text|binary[:fragment]", e.g. "recv:hel:text:fragment" for
        // a text part with the fragment flag.
        trace.push_back(std::string("recv:") + std::string(static_cast<char*>(buffer), len) +
                        (text ? ":text" : ":binary") + (fragment ? ":fragment" : ""));
        // A buffer other than ownBuffer is treated as heap memory and freed here; ownBuffer is a
        // member and must never be passed to free.
        if (buffer != ownBuffer) free(buffer);
        if (onRecv) onRecv(ws);
    }
    void WebsocketRecvCanceled(IWebsocket*, void* buffer) override
    {
        // The three labels tell apart a cancelled receive into ownBuffer, into another buffer, or
        // with no buffer.
        trace.push_back(buffer == ownBuffer ? "canceled:own" : buffer ? "canceled:other" : "canceled:null");
    }
    void WebsocketCloseComplete(IWebsocket*, ws_close_reason_t reason) override
    {
        trace.push_back("closed:" + std::to_string(reason));
        // Nothing may touch the user after this; the fixture's user pointer then dangles.
        delete this;
    }

    std::vector<std::string>& trace;
    std::function<void(IWebsocket*)> onAccept;
    std::function<void(IWebsocket*)> onRecv;
    IWebsocket* websocket = nullptr;
    // Four bytes, so the 8-byte "too long" message cannot fit.
    char ownBuffer[4];
};

// Shared request for path "/ws" under "/app" on an encrypted, sysclient-authenticated connection;
// the first websocket test checks these properties through IWebsocket.
std::string const websocketRequest = Header([](ExtendedHeader& h) {
    h.SetString(DDT_REQUEST_PATH, "/ws");
    h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, "/app");
    h.SetString(DDT_HOST, "example.com");
    h.SetNumber(DDT_CONNECTION_FLAGS, WS_CONNECTION_ENCRYPTED | WS_CONNECTION_SYSCLIENT_AUTHENTICATED);
});

}  // namespace

class WebsocketTest : public LinkTest {
protected:
    // The websocket path registered; each websocket offered is accepted by a new user.
    Step Serve()
    {
        // prepare runs before WebsocketAccept, so onAccept and onRecv are already set when
        // WebsocketAcceptComplete fires.
        app.onWebsocket = [this](IWebserverPlugin* p, char const*, char const*) {
            user = new WebsocketUser(trace);
            if (prepare) prepare(user);
            p->WebsocketAccept(user);
        };
        return {[this] { plugin->WebsocketListen(nullptr, nullptr); }, [this] { return Link().received.size() == 2; }};
    }
    // A websocket offered on id 50 is accepted and its handshake completed.
    Step Open50()
    {
        return {[this] { Link().Send(50, WSM_WEBSOCKET_LISTEN_RESULT, 0, websocketRequest); },
                [this] {
                    // The handshake is only completed after the accept is on the wire.
                    if (!Link().Has(50, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CONNECT_ACCEPT)) return false;
                    // completeSent ensures WS_WEBSOCKET_CONNECT_COMPLETE is sent once even if this
                    // condition runs again; the step ends when "accepted" is in the trace.
                    if (!completeSent) Link().SendWebsocket(50, WS_WEBSOCKET_CONNECT_COMPLETE, 0);
                    completeSent = true;
                    return !trace.empty();
                }};
    }
    size_t Closes() { return Link().Count(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CLOSE); }

    std::vector<std::string> trace;
    WebsocketUser* user = nullptr;
    std::function<void(WebsocketUser*)> prepare;
    bool completeSent = false;
};

TEST_F(WebsocketTest, FragmentsPassOnAndTheCloseWaitsForTheLastSendResult)
{
    prepare = [](WebsocketUser* u) {
        // Recv(nullptr, 0) asks for data of any size with no buffer of the user's.
        u->onAccept = [](IWebsocket* ws) {
            EXPECT_STREQ(ws->GetHost(), "example.com");
            EXPECT_STREQ(ws->GetPath(), "/ws");
            EXPECT_TRUE(ws->IsEncryptedConnection());
            EXPECT_TRUE(ws->IsSysClientAuthenticated());
            EXPECT_FALSE(ws->IsLocalHost());
            ws->Recv(nullptr, 0);
        };
        // Each result re-arms the receive, so every result adds one WS_WEBSOCKET_RECV and
        // receives() counts 1, 2, 3, 4.
        u->onRecv = [](IWebsocket* ws) { ws->Recv(nullptr, 0); };
    };
    auto receives = [&] { return Link().Count(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_RECV); };
    // The first two parts carry the fragment flag and the last does not; only the first two trace
    // entries end in ":fragment".
    unsigned const text = WS_WEBSOCKET_FLAG_TEXT, more = WS_WEBSOCKET_FLAG_FRAGMENT;
    bool ok = Run({
        Connect(),
        Serve(),
        Open50(),
        {nullptr, [&] { return receives() == 1; }},
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_RECV_RESULT, text | more, "hel"); },
         [&] { return receives() == 2; }},
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_RECV_RESULT, text | more, "lo "); },
         [&] { return receives() == 3; }},
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_RECV_RESULT, text, "world"); }, [&] { return receives() == 4; }},
        {[&] {
             user->websocket->Send("one", 3, true);
             user->websocket->Send("\x01\x02", 2, false);
             // The second Close adds no second close message (Closes() reaches exactly 1). The
             // "late" Send after Close is not put on the wire, only logged.
             user->websocket->Close();
             user->websocket->Close();
             user->websocket->Send("late", 4, true);
         },
         [&] { return Link().Count(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_SEND) == 2; }},
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_SEND_RESULT, 0); }, nullptr},
        Sync(),
        {[&] { EXPECT_EQ(Closes(), 0u); }, nullptr},
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_SEND_RESULT, 0); }, [&] { return Closes() == 1; }},
        Sync(),
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0\0", 2)); },
         [&] { return trace.back() == "closed:0"; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(trace, (std::vector<std::string>{"accepted", "recv:hel:text:fragment", "recv:lo :text:fragment",
                                               "recv:world:text", "sent", "sent", "canceled:null", "closed:0"}));
    for (auto const& recv : Link().Of(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_RECV))
        EXPECT_EQ(recv.WsHigh(), WS_WEBSOCKET_RECV_ANY);
    auto sends = Link().Of(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_SEND);
    // Text sends carry WS_WEBSOCKET_FLAG_TEXT in the high part; the binary send carries 0.
    EXPECT_EQ(sends[0].WsHigh(), unsigned(WS_WEBSOCKET_FLAG_TEXT));
    EXPECT_EQ(sends[0].data, "one");
    EXPECT_EQ(sends[1].WsHigh(), 0u);
    WireMessage const closeMessage = Link().Of(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CLOSE).at(0);
    ExtendedHeader close;
    ASSERT_TRUE(closeMessage.Decode(close, &log));
    EXPECT_TRUE(close.IsSet(DDT_WEBSOCKET_CLOSE_REASON));
    EXPECT_EQ(close.GetNumber(DDT_WEBSOCKET_CLOSE_REASON), 0u);
    EXPECT_TRUE(capture.Contains("IWebsocket(connection id: 50)::Send(len: 4): NOTE: handler is closing"));
}

// The websocket's end takes its handler off the link: later messages for the id
// find nothing, and a later link loss does not call the user, who is gone.
TEST_F(WebsocketTest, AClosedWebsocketLeavesTheLink)
{
    bool ok = Run({
        Connect(),
        Serve(),
        Open50(),
        {[&] {
             // Reason bytes go high byte first: "\0\x03" is heard as 3. The two messages after it
             // find no handler for id 50 and only log the warning, so no second "closed" entry
             // appears.
             Link().SendWebsocket(50, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0\x03", 2));
             Link().SendWebsocket(50, WS_WEBSOCKET_RECV_RESULT, 0, "stray");
             Link().SendWebsocket(50, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0\0", 2));
         },
         [&] { return trace.back() == "closed:3"; }},
        Sync(),
        {[&] { breakable->Lose(); }, [&] { return capture.Contains("reconnect in"); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(trace, (std::vector<std::string>{"accepted", "closed:3"}));
    EXPECT_TRUE(
        capture.Contains("WARNING: IWebserverPlugin received unexpected message (WSM_WEBSOCKET_MESSAGE) - "
                         "ignoring"));
}

TEST_F(WebsocketTest, DataThatDoesNotFitTheReceiveIsDroppedAndTheWebsocketClosed)
{
    prepare = [](WebsocketUser* u) {
        // Receives into the four-byte ownBuffer, so the 8-byte message overflows it.
        u->onAccept = [u](IWebsocket* ws) { ws->Recv(u->ownBuffer, sizeof(u->ownBuffer)); };
    };
    bool ok = Run({
        Connect(),
        Serve(),
        Open50(),
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_RECV_RESULT, 0, "too long"); }, [&] { return Closes() == 1; }},
        Sync(),
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0", 1)); },
         [&] { return trace.back().rfind("closed:", 0) == 0; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(trace, (std::vector<std::string>{"accepted", "canceled:own", "closed:3"}));
    EXPECT_TRUE(
        capture.Contains("ERROR (Buffer overflow): Buffer size previously set with IWebsocket::Recv() to small "
                         "(4, size needed = 8)"));
    EXPECT_TRUE(capture.Contains("WS_WEBSOCKET_CLOSE_COMPLETE without reason (size 1)"));
}

// A receive result the user did not ask for has nowhere to go: it is dropped
// and the websocket closed, the user hearing only of the close.
TEST_F(WebsocketTest, AReceiveResultWithoutAReceiveClosesTheWebsocket)
{
    bool ok = Run({
        Connect(),
        Serve(),
        Open50(),
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_RECV_RESULT, WS_WEBSOCKET_FLAG_TEXT, "unasked"); },
         [&] { return Closes() == 1; }},
        Sync(),
        {[&] { Link().SendWebsocket(50, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string("\0\0", 2)); },
         [&] { return trace.back() == "closed:0"; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(trace, (std::vector<std::string>{"accepted", "closed:0"}));
    // The websocket never asked the server for data.
    EXPECT_EQ(Link().Count(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_RECV), 0u);
    EXPECT_TRUE(capture.Contains("WARNING: IWebsocket received unexpected message id (6)"));
}

TEST_F(LinkTest, WebsocketsAreRejectedWithoutUserAndByDefault)
{
    // Takes websockets on the "other" path; its default handling is expected to reject them too.
    TestApp fallback("fallback");
    // Accepting with a null user turns into a reject.
    app.onWebsocket = [](IWebserverPlugin* p, char const*, char const*) { p->WebsocketAccept(nullptr); };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->WebsocketListen(nullptr, nullptr);
             plugin->WebsocketListen("other", &fallback);
             Link().Send(1, WSM_WEBSOCKET_LISTEN_RESULT, 0, websocketRequest);
             // Id 2 asks for "/x" under "/app/other", which reaches fallback rather than app.
             Link().Send(2, WSM_WEBSOCKET_LISTEN_RESULT, 0, Request("/x", "/app/other"));
         },
         [&] {
             return Link().Has(1, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CONNECT_REJECT) &&
                    Link().Has(2, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CONNECT_REJECT);
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(app.Heard("websocket:/ws:example.com"));
    EXPECT_TRUE(fallback.Heard("websocket:/x:"));
    EXPECT_TRUE(capture.Contains("WebserverPlugin(connection id: 1)::WebsocketAccept(nullptr) rejecting request"));
}

// ---- link loss ----

struct LinkLoss {
    char const* name;
    // The close reason the user must hear for this way of losing the link.
    int reason;  // what the websocket's user hears
};

class WebsocketLinkLossTest : public WebsocketTest, public ::testing::WithParamInterface<LinkLoss> {
protected:
    void End()
    {
        // Names must match the strings given to Values exactly; an unknown name does nothing and
        // the step keeps waiting.
        std::string how = GetParam().name;
        if (how == "peer closes") Link().Drop();
        if (how == "connection lost") breakable->Lose();
        if (how == "registration refused") {
            plugin->HttpListen("refused", nullptr, nullptr, nullptr, nullptr);
            Link().Send(WS_CONNECTION_ID_LINK, WSM_REGISTER_RESULT, WS_REGISTER_OK);  // the websocket path
            // Refusing the second registration, the HTTP path "refused", ends the link; the
            // websocket's user hears WS_CLOSE_ABORTED.
            Link().Send(WS_CONNECTION_ID_LINK, WSM_REGISTER_RESULT, WS_REGISTER_PATH_INVALID);
        }
        if (how == "link closed") plugin->Close();
    }
};

TEST_P(WebsocketLinkLossTest, TheUserHearsTheReasonAndGetsItsReceiveBack)
{
    prepare = [](WebsocketUser* u) {
        // A receive into ownBuffer is outstanding, so the user must get "canceled:own" before its
        // close.
        u->onAccept = [u](IWebsocket* ws) { ws->Recv(u->ownBuffer, sizeof(u->ownBuffer)); };
    };
    bool ok = Run({
        Connect(),
        Serve(),
        Open50(),
        {[&] { End(); }, [&] { return trace.back().rfind("closed:", 0) == 0; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(trace,
              (std::vector<std::string>{"accepted", "canceled:own", "closed:" + std::to_string(GetParam().reason)}));
}

INSTANTIATE_TEST_SUITE_P(Ways, WebsocketLinkLossTest,
                         ::testing::Values(LinkLoss{"peer closes", WS_CLOSE_NORMAL},
                                           LinkLoss{"connection lost", WS_CLOSE_CONNECTION_ERROR},
                                           LinkLoss{"registration refused", WS_CLOSE_ABORTED},
                                           LinkLoss{"link closed", WS_CLOSE_NORMAL}),
                         [](auto const& info) {
                             std::string name = info.param.name;
                             // Spaces become underscores, since test names may only hold letters,
                             // digits and underscores, e.g. "peer_closes".
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });
