// The web server link against a fake web server on a real local socket:
// registration, dispatch of requests to registered paths, redirects, the
// reconnect and the close.

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "link_test_support.h"
#include "webserver/get.h"

namespace {

// Turns null into "(null)", so a missing header item can still be compared as a string.
std::string String(char const* s) { return s ? s : "(null)"; }

// The registered path a registration message carries.
std::string RegisteredPathOf(WireMessage const& m, IInstanceLog* log)
{
    ExtendedHeader header;
    // "(undecodable)" keeps a bad registration visible in the comparison instead of ending the
    // test early.
    return m.Decode(header, log) ? String(header.GetString(DDT_PATH_TO_REGISTER)) : "(undecodable)";
}

}  // namespace

TEST_F(LinkTest, RegistrationsMadeBeforeTheConnectFollowTheWebRootInOrder)
{
    // A second path user, so that its register result can be told apart from the app's.
    TestApp files("files");
    bool ok = Run({
        {[&] { server->Listen(); }, [&] { return server->Listening(); }},
        {[&] {
             // Open runs only after the server listens; the registrations made here are sent once
             // the link connects, after the web root.
             Open("app/");
             plugin->HttpListen("files", &files, "user", "secret", nullptr);
             // Null path and null user register the web root itself for the creator; the true
             // argument asks for dynamic authentication.
             plugin->HttpListen(nullptr, nullptr, true, nullptr);
             // The leading blank and slash are dropped, so this registers "/app/pass".
             plugin->PassthroughListen(" /pass", nullptr);
             plugin->WebsocketListen(nullptr, nullptr);
         },
         [&] { return app.Heard("connected") && !server->links.empty() && Link().received.size() == 5; }},
        {[&] { plugin->HttpListen("late", nullptr, nullptr, nullptr, nullptr); },
         [&] { return Link().received.size() == 6; }},
        {[&] {
             // One OK result for each of the five registrations; the link matches results to
             // registrations by their order.
             for (int i = 0; i < 5; i++) Link().Send(WS_CONNECTION_ID_LINK, WSM_REGISTER_RESULT, WS_REGISTER_OK);
         },
         [&] { return app.Count("registered:") == 4 && files.Count("registered:") == 1; }},
    });
    ASSERT_TRUE(ok) << failedStep;

    auto const& m = Link().received;
    EXPECT_EQ(m[0].type, WSM_SET_PLUGINS_WEB_ROOT);
    // Open("app/") sends "/app": a slash is added in front, the trailing one is dropped, and the
    // NUL is part of the data.
    EXPECT_EQ(m[0].data, std::string("/app", 5)) << "the web root and its NUL";
    std::vector<std::pair<unsigned, std::string>> registrations;
    // Every registration goes on the link's own id, with general-purpose 0.
    for (size_t i = 1; i < m.size(); i++) {
        EXPECT_EQ(m[i].id, WS_CONNECTION_ID_LINK);
        EXPECT_EQ(m[i].generalPurpose, 0u);
        registrations.push_back({m[i].type, RegisteredPathOf(m[i], &log)});
    }
    std::vector<std::pair<unsigned, std::string>> const expected = {
        {WSM_REGISTER, "/app/files"},   {WSM_REGISTER, "/app"},      {WSM_REGISTER_PASSTHROUGH, "/app/pass"},
        {WSM_WEBSOCKET_LISTEN, "/app"}, {WSM_REGISTER, "/app/late"},
    };
    EXPECT_EQ(registrations, expected);

    ExtendedHeader withAuth, dynamic;
    ASSERT_TRUE(m[1].Decode(withAuth, &log));
    EXPECT_STREQ(withAuth.GetString(DDT_AUTH_USER), "user");
    EXPECT_STREQ(withAuth.GetString(DDT_AUTH_PASSWORD), "secret");
    // The registration with fixed credentials has no dynamic flag, and the dynamic one carries no
    // user.
    EXPECT_FALSE(withAuth.IsSet(DDT_DYNAMIC_AUTHENTICATION));
    ASSERT_TRUE(m[2].Decode(dynamic, &log));
    EXPECT_TRUE(dynamic.IsSet(DDT_DYNAMIC_AUTHENTICATION));
    EXPECT_EQ(dynamic.GetString(DDT_AUTH_USER), nullptr);

    // The results answer the registrations in the order they were sent.
    EXPECT_EQ(files.events, (std::vector<std::string>{"registered:/app/files:0"}));
    std::vector<std::string> registered;
    for (auto const& e : app.events)
        if (e.rfind("registered:", 0) == 0) registered.push_back(e);
    // The numbers are the path types the test expects: 0 for the HTTP paths, 2 for the passthrough
    // path and 1 for the websocket path.
    EXPECT_EQ(registered, (std::vector<std::string>{"registered:/app:0", "registered:/app/pass:2", "registered:/app:1",
                                                    "registered:/app/late:0"}));
}

TEST_F(LinkTest, WebRootAndPathsAreNormalised)
{
    struct Case {
        char const* webRoot;
        char const* path;
        char const* root;
        char const* registered;
    };
    // Each row gives a web root and a path, then the root and registered path expected: a null
    // root becomes "/", blanks and repeated slashes go, and a null or empty path registers the
    // root.
    Case const cases[] = {
        {"/", nullptr, "/", "/"},        {"/", "x", "/", "/x"},         {"app/", " //x", "/app", "/app/x"},
        {"/app///", "", "/app", "/app"}, {nullptr, "a/b", "/", "/a/b"},
    };
    std::vector<std::unique_ptr<IWebserverPlugin>> links;
    std::unique_ptr<IWebserverPluginProvider> provider(CreateWebserverPluginProvider());
    bool ok = Run({
        {[&] { server->Listen(); }, [&] { return server->Listening(); }},
        {[&] {
             for (Case const& c : cases) {
                 // These links use the plain local sockets, and each one gets its own connection
                 // to the server.
                 links.emplace_back(
                     provider->CreateWebserverPlugin(iomux, sockets, &app, Path("webserver").c_str(), c.webRoot, &log));
                 links.back()->HttpListen(c.path, nullptr, nullptr, nullptr, nullptr);
             }
         },
         [&] {
             size_t complete = 0;
             // A link is complete once its web root and its one registration have both arrived.
             for (auto* link : server->links) complete += link->received.size() == 2;
             return complete == std::size(cases);
         }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // Compared as multisets, which ignores the order in which the server accepted the five
    // connections.
    std::multiset<std::pair<std::string, std::string>> heard, expected;
    for (auto* link : server->links)
        heard.insert({link->received[0].data.c_str(), RegisteredPathOf(link->received[1], &log)});
    for (Case const& c : cases) expected.insert({c.root, c.registered});
    EXPECT_EQ(heard, expected);
}

TEST_F(LinkTest, RequestsForPathsNobodyRegisteredAreCancelledWithoutAskingAnyUser)
{
    bool ok = Run({
        Connect(),
        {[&] {
             // Only the web root "/app" is registered, for HTTP.
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             // "/app/other" is a registered path that no user holds.
             Link().Send(5, WSM_GET_REQUEST, 0, Request("/x", "/app/other"));
             // The first four bytes give a header length of 9 that the 11 data bytes cannot hold,
             // so decoding fails and the log reports cid 6, b-size 11 and h-len 9.
             Link().Send(6, WSM_POST_REQUEST, 0, std::string("\0\0\0\x09garbage", 11));  // lengths do not add up
             Link().Send(7, WSM_WEBSOCKET_LISTEN_RESULT, 0, Request("/ws", "/app"));     // no websocket path
             Link().Send(8, WSM_PASSTHROUGH_REQUEST, 0, Request("/p", "/app"));          // an HTTP path only
             // The request carries no registered path item at all.
             Link().Send(9, WSM_GET_REQUEST, 0, Header([](ExtendedHeader& h) { h.SetString(DDT_REQUEST_PATH, "/x"); }));
             // A request on the link's own id is ignored and gets no answer; the Sync step shows
             // that it was handled.
             Link().Send(WS_CONNECTION_ID_LINK, WSM_GET_REQUEST, 0, Request("/x", "/app"));
         },
         [&] {
             for (uint32_t id : {5, 6, 7, 8, 9})
                 if (!Link().Has(id, WSM_SEND_META_DATA)) return false;
             return true;
         }},
        Sync(),
    });
    ASSERT_TRUE(ok) << failedStep;
    for (uint32_t id : {5, 6, 7, 8, 9}) {
        auto answer = Link().For(id);
        ASSERT_EQ(answer.size(), 1u) << id;
        // Every refused request is cancelled as a bad request with no data, whatever the cause.
        EXPECT_EQ(answer[0].generalPurpose, WSP_CANCEL_BAD_REQUEST) << id;
        EXPECT_TRUE(answer[0].data.empty()) << id;
    }
    EXPECT_FALSE(Link().Has(WS_CONNECTION_ID_LINK, WSM_SEND_META_DATA))
        << "a request on the link's own id gets no answer";
    // No user callback ran for any of these requests.
    EXPECT_EQ(app.Count("http:") + app.Count("websocket:") + app.Count("passthrough:"), 0u);
    EXPECT_TRUE(
        capture.Contains("WebserverPlugin::HandleRequest(): got request WSM_GET_REQUEST for not registered "
                         "path /app/other"));
    EXPECT_TRUE(
        capture.Contains("ExtendedHeader::Decode(): Header length exceeds buffer size (cid: 6, b-size: 11, "
                         "h-len: 9)"));
    EXPECT_TRUE(capture.Contains("websocket listen result for not registered path /app"));
    EXPECT_TRUE(capture.Contains("on reserved connection id 4294967040 - ignoring"));
}

TEST_F(LinkTest, RequestsReachTheirPathUserWithTypeResourceAndBodySize)
{
    TestApp other("other");
    std::vector<std::string> heard;
    // The creator records type, resource and body size, then cancels each request as unavailable.
    app.onHttp = [&](IWebserverPlugin* p, ws_request_type_t type, char const* resource, size_t size) {
        heard.push_back(std::to_string(type) + " " + resource + " " + std::to_string(size));
        p->Cancel(WSP_CANCEL_UNAVAILABLE);
    };
    // Twelve request messages; the app hears each one as a single-bit ws_request_type_t value.
    unsigned const types[] = {WSM_GET_REQUEST,     WSM_POST_REQUEST, WSM_PUT_REQUEST,    WSM_PROPFIND_REQUEST,
                              WSM_MOVE_REQUEST,    WSM_COPY_REQUEST, WSM_MKCOL_REQUEST,  WSM_DELETE_REQUEST,
                              WSM_OPTIONS_REQUEST, WSM_LOCK_REQUEST, WSM_UNLOCK_REQUEST, WSM_PROPPATCH_REQUEST};
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             plugin->HttpListen("other", &other, nullptr, nullptr, nullptr);
             plugin->PassthroughListen("pass", nullptr);
             uint32_t id = 100;
             // Ids 100 to 111 carry body size 7 in the general-purpose field and keep the query in
             // the resource.
             for (unsigned type : types) Link().Send(id++, type, 7, Request("/r?q=1", "/app"));
             // Id 112 has a chunked body and goes to "other", which has no onHttp and so gets the
             // default handler.
             Link().Send(id++, WSM_GET_REQUEST, WS_BODY_SIZE_CHUNKED, Request("/o", "/app/other"));
             // Id 113 is a passthrough request of size 3 for the creator, whose onPassthrough is
             // unset.
             Link().Send(id++, WSM_PASSTHROUGH_REQUEST, 3, Request("/t", "/app/pass"));
         },
         [&] { return Link().Count(WSM_SEND_META_DATA) == std::size(types) + 2; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    std::vector<std::string> expected;
    // The expected type values are single bits, and 0x8 is not among them.
    for (unsigned bit : {0x1, 0x2, 0x4, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000})
        expected.push_back(std::to_string(bit) + " /r?q=1 7");
    EXPECT_EQ(heard, expected);
    for (WireMessage const& m : Link().Of(WSM_SEND_META_DATA))
        EXPECT_EQ(m.generalPurpose, m.id < 112 ? WSP_CANCEL_UNAVAILABLE : WSP_CANCEL_NOT_FOUND);
    EXPECT_TRUE(other.Heard("http:1:/o")) << "the default user cancels with not found";
    EXPECT_TRUE(app.Heard("passthrough:/t"));
    // The default handler logs the chunked body size as 4294967295.
    EXPECT_TRUE(
        capture.Contains("WebserverPluginHttpListenResult(): requestType = WS_REQUEST_GET, resourceName = "
                         "'/o', registeredPathForRequest = '/app/other', dataSize = 4294967295"));
}

TEST_F(LinkTest, AcceptWithoutUserRejectsAsNotFound)
{
    app.onHttp = [](IWebserverPlugin* p, ws_request_type_t, char const*, size_t) {
        // A null UWebserverGet leaves no one to serve the request, so the link rejects it.
        p->Accept(static_cast<UWebserverGet*>(nullptr));
    };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             Link().Send(3, WSM_GET_REQUEST, 0, Request("/r", "/app"));
         },
         [&] { return Link().Has(3, WSM_SEND_META_DATA); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // The rejection uses not found, not bad request.
    EXPECT_EQ(Link().For(3)[0].generalPurpose, WSP_CANCEL_NOT_FOUND);
    EXPECT_TRUE(
        capture.Contains("WebserverPlugin(connection id: 3)::Accept(UWebserverGet * = nullptr) rejecting "
                         "request"));
}

// ---- redirects ----

TEST_F(LinkTest, BuildRedirectMovesResourcesIntoTheBuildPath)
{
    struct Case {
        char const* resource;
        char const* location;  // null: no redirect
    };
    // One "../" goes in for each slash after the first in the path part, and "./" when the leading
    // slash is the only one; rows with a null location get no redirect and are cancelled instead.
    Case const cases[] = {
        {"/", "./131930/"},
        {"/quenlix-topic.htm", "./131930/quenlix-topic.htm"},
        {"/a/b.htm", "../131930/a/b.htm"},
        {"/a/b/c.htm", "../../131930/a/b/c.htm"},
        // Only the path's slashes count: the query's stay where they are.
        {"/messages/page.htm?a=b/c", "../131930/messages/page.htm?a=b/c"},
        {"/page.htm?next=/x/y", "./131930/page.htm?next=/x/y"},
        {"/131930/x.htm", nullptr},
        {"/131930", nullptr},
        {"/131930?x", nullptr},
        {"/9lives.htm", nullptr},
        {"x.htm", nullptr},
    };
    app.onHttp = [](IWebserverPlugin* p, ws_request_type_t, char const* resource, size_t) {
        // Only the first 6 characters, "131930", go into the location; a false return means no
        // redirect was sent.
        if (!p->BuildRedirect(resource, "131930xyz", 6)) p->Cancel(WSP_CANCEL_NOT_FOUND);
    };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             // Ids start at 1, so id i + 1 belongs to cases[i].
             for (uint32_t i = 0; i < std::size(cases); i++)
                 Link().Send(i + 1, WSM_GET_REQUEST, 0, Request(cases[i].resource, "/app"));
         },
         [&] { return Link().Count(WSM_SEND_META_DATA) == std::size(cases); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    for (uint32_t i = 0; i < std::size(cases); i++) {
        auto answer = Link().For(i + 1);
        ASSERT_EQ(answer.size(), 1u);
        if (!cases[i].location) {
            EXPECT_EQ(answer[0].generalPurpose, WSP_CANCEL_NOT_FOUND) << cases[i].resource;
            continue;
        }
        EXPECT_EQ(answer[0].generalPurpose, WS_META_REDIRECT) << cases[i].resource;
        ExtendedHeader header;
        ASSERT_TRUE(answer[0].Decode(header, &log));
        EXPECT_STREQ(header.GetString(DDT_REDIRECT_PATH), cases[i].location) << cases[i].resource;
        EXPECT_FALSE(header.IsSet(DDT_TRANSFER_INFO)) << "the redirect path is the only item";
    }
}

TEST_F(LinkTest, RedirectSkipsLeadingBlanksAndRefusesLocationsThatCouldBreakTheHead)
{
    // std::map iterates in key order, and both the sending loop and the checking loop count ids in
    // that order; "/ok" has leading blanks and a tab, while the others hold CR LF, a control byte,
    // or blanks only.
    std::map<std::string, std::string> locations = {
        {"/ok", " \t/new/place"}, {"/crlf", "/a\r\nSet-Cookie: x=1"}, {"/nul", "/a\x01"}, {"/blank", " \t "}};
    app.onHttp = [&](IWebserverPlugin* p, ws_request_type_t, char const* resource, size_t) {
        p->Redirect(locations[resource].c_str());
    };
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
             uint32_t id = 1;
             for (auto const& l : locations) Link().Send(id++, WSM_GET_REQUEST, 0, Request(l.first.c_str(), "/app"));
         },
         [&] { return Link().Count(WSM_SEND_META_DATA) == locations.size(); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    uint32_t id = 1;
    for (auto const& l : locations) {
        WireMessage const answer = Link().For(id++).at(0);
        if (l.first == "/ok") {
            ExtendedHeader header;
            ASSERT_TRUE(answer.Decode(header, &log));
            EXPECT_EQ(answer.generalPurpose, WS_META_REDIRECT);
            // The leading blanks and the tab are dropped from the location.
            EXPECT_STREQ(header.GetString(DDT_REDIRECT_PATH), "/new/place");
        }
        else {
            // A refused location cancels the request as a bad request instead of sending a
            // redirect.
            EXPECT_EQ(answer.generalPurpose, WSP_CANCEL_BAD_REQUEST) << l.first;
        }
    }
}

// ---- the reconnect ----

TEST_F(LinkTest, ReconnectWaitsDoubleFromOneSecondToSixtyFourAndAConnectResetsThem)
{
    // Parses every "reconnect in N ms" line captured so far, in order.
    auto waits = [&] {
        std::vector<unsigned> found;
        for (auto const& line : capture.lines) {
            unsigned ms;
            size_t at = line.find("reconnect in ");
            if (at != std::string::npos && sscanf(line.c_str() + at, "reconnect in %u ms", &ms) == 1)
                found.push_back(ms);
        }
        return found;
    };
    // Each failed attempt chooses the next wait; the test fires the timer at once
    // instead of waiting it out, except for the last wait, which runs for real.
    std::vector<Step> script = {{[&] {
                                     // No server listens yet, so the first connect fails and logs
                                     // a wait of 1000 ms.
                                     Open();
                                     plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
                                 },
                                 [&] { return waits().size() == 1; }}};
    // Attempts 2 to 8: each forced timeout fails again and doubles the wait, up to the cap of
    // 64000.
    for (size_t attempt = 2; attempt <= 8; attempt++)
        script.push_back(
            {[&] { Plugin()->TimerOnTimeout(nullptr); }, [&, attempt] { return waits().size() == attempt; }});
    script.push_back({[&] { server->Listen(); }, [&] { return server->Listening(); }});
    // The server now listens, so this forced timeout connects.
    script.push_back({[&] { Plugin()->TimerOnTimeout(nullptr); }, [&] { return app.Heard("connected"); }});
    // A drop from the server end logs a ninth wait, back at 1000 ms because the connect succeeded.
    script.push_back({[&] { Link().Drop(); }, [&] { return waits().size() == 9; }});
    // No action: the 1000 ms wait runs for real, and the new connection must send its web root and
    // the registration again.
    script.push_back({nullptr, [&] {
                          return app.Count("connected") == 2 && server->links.size() == 2 &&
                                 Link(1).received.size() == 2;
                      }});
    // The deadline leaves room for the real one-second wait.
    bool ok = Run(script, 20000);
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(waits(), (std::vector<unsigned>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 64000, 1000}));
    EXPECT_EQ(Link(1).received[1].type, WSM_REGISTER) << "the new connection registers the path again";
    EXPECT_EQ(app.Count("close:"), 0u) << "a lost connection is not the end of the link";
}

// ---- the close ----

struct RegisterFailure {
    // The register result code the server sends.
    uint32_t result;
    // The close reason the failure must cause.
    wsp_close_reason_t reason;
    // The end of the logged failure line.
    char const* text;
};

class RegisterFailureTest : public LinkTest, public ::testing::WithParamInterface<RegisterFailure> {};

TEST_P(RegisterFailureTest, ClosesTheLinkForGoodAndTellsEveryPathUserOnceTheCreatorLast)
{
    std::vector<std::string> sequence;
    TestApp one("one"), two("two");
    // One shared sequence records the order of events across all three users.
    app.sequence = one.sequence = two.sequence = &sequence;
    // "bad" is registered first, so the single failing result applies to "/app/bad" and ends the
    // whole link: plugin turns null through the last close, and the server sees the connection
    // closed.
    bool ok = Run({
        Connect(),
        {[&] {
             plugin->HttpListen("bad", &one, nullptr, nullptr, nullptr);
             plugin->HttpListen("a", &two, nullptr, nullptr, nullptr);
             plugin->WebsocketListen("b", &two);
             plugin->HttpListen(nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         [&] { return Link().received.size() == 5; }},
        {[&] { Link().Send(WS_CONNECTION_ID_LINK, WSM_REGISTER_RESULT, GetParam().result); },
         [&] { return !plugin && !Link().open; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    std::string const reason = std::to_string(GetParam().reason);
    // The path users hear the close in registration order with "other", and the creator hears it
    // last with "last"; "two" holds two paths but hears it once.
    EXPECT_EQ(sequence, (std::vector<std::string>{"app:connected", "one:close:" + reason + ":other",
                                                  "two:close:" + reason + ":other", "app:close:" + reason + ":last"}));
    EXPECT_TRUE(capture.Contains(std::string("WebserverPlugin::HandleRegisterResult(): Failed to register path "
                                             "/app/bad (bad) - ") +
                                 GetParam().text));
    // A failed registration ends the link for good, with no reconnect.
    EXPECT_FALSE(capture.Contains("reconnect in"));
}

INSTANTIATE_TEST_SUITE_P(
    Results, RegisterFailureTest,
    ::testing::Values(RegisterFailure{1, WSP_REGISTER_PATH_INVALID, "path is invalid."},
                      RegisterFailure{2, WSP_PATH_ALREADY_REGISTERD, "path is already registered."},
                      RegisterFailure{9, WSP_PATH_ALREADY_REGISTERD, "path is already registered."}));

TEST_F(LinkTest, CloseWithoutConnectionNotifiesFromTheLoopNotFromInsideTheCall)
{
    // Set inside the Close step; it must stay false, because the close callback only comes later,
    // from the loop.
    bool heardInside = true;
    bool ok = Run({
        {[&] { Open(); }, [&] { return capture.Contains("reconnect in 1000 ms"); }},
        {[&] {
             plugin->Close();
             heardInside = LinkClosed();
         },
         [&] { return !plugin; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_FALSE(heardInside);
    // The close reason is the one the last failed connect left.
    EXPECT_EQ(app.events, (std::vector<std::string>{"close:" + std::to_string(WSP_CONNECTION_ERROR) + ":last"}));
}

TEST_F(LinkTest, CloseEndsTheConnectionAndTheLinkDoesNotReconnect)
{
    bool ok = Run({
        Connect(),
        {[&] { plugin->Close(); }, [&] { return !plugin && !Link().open; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    // A close asked for by the creator on a connected link gives reason 0.
    EXPECT_EQ(app.events, (std::vector<std::string>{"connected", "close:0:last"}));
    EXPECT_FALSE(capture.Contains("reconnect in"));
}

TEST_F(LinkTest, AnUnusableSocketAddressEndsTheLinkForGood)
{
    bool ok = Run({
        {[&] {
             std::unique_ptr<IWebserverPluginProvider> provider(CreateWebserverPluginProvider());
             // A 200-character socket path cannot serve as a local socket address, so the link
             // closes with WSP_ADDRESS_INVALID.
             std::string tooLong(200, 'x');
             plugin = provider->CreateWebserverPlugin(iomux, sockets, &app, tooLong.c_str(), "/app", &log);
         },
         [&] { return !plugin; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(app.events, (std::vector<std::string>{"close:" + std::to_string(WSP_ADDRESS_INVALID) + ":last"}));
}

// ---- passwords and certificates ----

TEST_F(LinkTest, PasswordRequestsReachTheCreatorAndItsAnswerGoesBackOnTheSameId)
{
    app.onPassword = [](IWebserverPlugin* p, uint32_t id, char const* user) {
        // Answers on the id it was given and echoes the user back.
        p->RequestUserPasswordResult(id, user, "pw");
    };
    bool ok = Run({
        Connect(),
        {[&] {
             // No path is registered, yet the request for id 42 still reaches the creator.
             Link().Send(42, WSM_REQUEST_USER_PASSWORD, 0, Header([](ExtendedHeader& h) {
                             h.SetString(DDT_AUTH_USER, "alice");
                             h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, "/app");
                         }));
         },
         [&] { return Link().Has(42, WSM_REQUEST_USER_PASSWORD_RESULT); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(app.Heard("password:42:alice"));
    WireMessage const result = Link().For(42).at(0);
    ExtendedHeader answer;
    ASSERT_TRUE(result.Decode(answer, &log));
    EXPECT_STREQ(answer.GetString(DDT_AUTH_USER), "alice");
    EXPECT_STREQ(answer.GetString(DDT_AUTH_PASSWORD), "pw");
}

TEST_F(LinkTest, ACertificateTravelsAsHeaderChunksOfAtMost65535BytesAndAnEnd)
{
    // 70000 bytes split into chunks of 65535 and 4465; the first four bytes are "CERT", so the
    // result's four-byte record can be checked.
    std::string cert(70000, 'c');
    memcpy(&cert[0], "CERT", 4);
    auto certificateMessages = [&] { return Link().Of(WSM_SET_CERTIFICATE).size(); };
    // The link sends the next certificate message only after the server confirms the previous one
    // on the certificate id.
    auto confirm = [&] { Link().Send(WS_CONNECTION_ID_CERTIFICATE, WSM_SEND_RESULT, 0); };
    bool ok = Run({
        Connect(),
        {[&] {
             // The first message is a header holding the host, the password and the total size.
             plugin->SendCertificate("secret", reinterpret_cast<unsigned char const*>(cert.data()), cert.size(),
                                     "host.example", nullptr);
         },
         [&] { return certificateMessages() == 1; }},
        {confirm, [&] { return certificateMessages() == 2; }},
        {confirm, [&] { return certificateMessages() == 3; }},
        {confirm, [&] { return certificateMessages() == 4 && app.Heard("certificate:CERT"); }},
    });
    ASSERT_TRUE(ok) << failedStep;
    auto m = Link().Of(WSM_SET_CERTIFICATE);
    for (auto const& message : m) EXPECT_EQ(message.id, WS_CONNECTION_ID_CERTIFICATE);
    ExtendedHeader header;
    ASSERT_TRUE(m[0].Decode(header, &log));
    EXPECT_EQ(m[0].generalPurpose, WS_CERTIFICATE_HEADER);
    EXPECT_STREQ(header.GetString(DDT_CERTIFICATE_HOST), "host.example");
    EXPECT_STREQ(header.GetString(DDT_CERTIFICATE_PASSWORD), "secret");
    EXPECT_EQ(header.GetNumber(DDT_CERTIFICATE_SIZE), 70000u);
    EXPECT_EQ(m[1].generalPurpose, WS_CERTIFICATE_DATA);
    EXPECT_EQ(m[1].data, cert.substr(0, 65535));
    EXPECT_EQ(m[2].data, cert.substr(65535));
    // An empty end message finishes the transfer.
    EXPECT_EQ(m[3].generalPurpose, WS_CERTIFICATE_END);
    EXPECT_TRUE(m[3].data.empty());
}

TEST_F(LinkTest, PathsTooLongForARegistrationEndTheLinkForGood)
{
    // With the "/app/" prefix, the registered path is longer than WS_MAX_PATH_LENGTH.
    std::string const longPath(WS_MAX_PATH_LENGTH, 'p');
    // A password this long cannot fit in one registration message alongside the path.
    std::string const longPassword(WS_MAX_DATA_SIZE, 'x');
    std::string const refused = "close:" + std::to_string(WSP_REGISTER_PATH_INVALID) + ":last";
    bool ok = Run({
        Connect(),
        {[&] { plugin->HttpListen(longPath.c_str(), nullptr, nullptr, nullptr, nullptr); }, [&] { return !plugin; }},
        {[&] { Open(longPath.c_str()); }, [&] { return !plugin && app.Count("close:") == 2; }},
        {[&] {
             Open();
             plugin->HttpListen(nullptr, nullptr, "user", longPassword.c_str(), nullptr);
         },
         [&] { return !plugin && app.Count("close:") == 3; }},
    });
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(app.events, (std::vector<std::string>{"connected", refused, refused, refused}));
    // None of the three refusals sent a registration, and only the first link ever connected.
    EXPECT_EQ(Link().Count(WSM_REGISTER), 0u);
    EXPECT_TRUE(capture.Contains("WebserverPlugin::Refuse(): path longer than one registration can carry"));
}
