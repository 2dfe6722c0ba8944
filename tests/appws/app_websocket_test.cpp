// The app websocket protocol over the fake web server: the build check, the
// challenge login (digests computed here with OpenSSL from the published
// formula), the login check, app information, the test message, fragments,
// JSON APIs, values under the session key, and what closes the websocket.

#include <regex>

#include "appws_fixture.h"
#include "build.h"

namespace {

// The websocket id most tests use; tests that need more sockets take ws + 1 and ws + 2, and the
// table-driven tests count up from 100, 200 or 300 so their ids stay apart from these.
constexpr uint32_t ws = 7;

// The identity a login claims, alice at example.com by default. Digest and LoginText both read a
// Claim, so a test can sign one Claim and send another to make the digest check fail.
struct Claim {
    std::string sip = "alice";
    std::string domain = "example.com";
    std::string info;  // JSON text, empty for none
};

// The login digest: SHA-256 over app, domain, sip, guid, dn, [info,] challenge
// and password, joined by ":".
std::string Digest(Claim const& c, std::string const& challenge, std::string const& password)
{
    // The fixed parts match LoginText: app is "app", guid is "guid" and dn is sip plus " dn". For
    // the default Claim, challenge c and password p the hashed text is
    // "app:example.com:alice:guid:alice dn:c:p"; with info, the info text and a ":" come just
    // before the challenge.
    std::string text = "app:" + c.domain + ":" + c.sip + ":guid:" + c.sip + " dn:";
    if (!c.info.empty()) text += c.info + ":";
    return Sha256(text + challenge + ":" + password);
}

// Builds the AppLogin message by plain concatenation with nothing escaped, so the claimed values
// must not hold quotes or backslashes. An empty src leaves that member out, and info goes in
// unquoted because it is already a JSON object.
std::string LoginText(Claim const& c, std::string const& digest, std::string const& src = "")
{
    std::string text = R"({"mt":"AppLogin","app":"app","domain":")" + c.domain + R"(","sip":")" + c.sip +
                       R"(","guid":"guid","dn":")" + c.sip + R"( dn","digest":")" + digest + "\"";
    if (!src.empty()) text += R"(,"src":")" + src + "\"";
    if (!c.info.empty()) text += R"(,"info":)" + c.info;
    return text + "}";
}

// RC4 as published, to check the encryption independently.
std::string Rc4Hex(std::string const& key, std::string const& text)
{
    // Key scheduling: the state starts as the identity permutation and is shuffled by the key
    // bytes, repeating the key as needed; the key must not be empty, since its length is the
    // divisor in i % key.size().
    unsigned char s[256];
    for (int i = 0; i < 256; i++) s[i] = (unsigned char)i;
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + s[i] + (unsigned char)key[i % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    std::string hex;
    char digits[3];
    // Each text byte is XORed with the next keystream byte and written as two lowercase hex
    // digits, so the result is twice the text's length: the 11 bytes of "hello world" give the 22
    // characters AppWebsocketEncrypt is expected to return.
    for (size_t n = 0, i = 0, j = 0; n < text.size(); n++) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        snprintf(digits, sizeof(digits), "%02x", (unsigned char)(text[n] ^ s[(s[i] + s[j]) & 255]));
        hex += digits;
    }
    return hex;
}

}  // namespace

// Adds to the fixture the two-step challenge login and readers that parse a sent text into its
// members.
class AppWebsocketTest : public AppWsTest {
protected:
    // The challenge is asked for; then `login` makes the login text from it.
    std::vector<Step> ChallengeAndLogin(uint32_t id, std::function<std::string(std::string const&)> login)
    {
        return {Say(id, R"({"mt":"AppChallenge"})"),
                {[this, id, login] {
                     // The login lambda runs while the script plays, not when it is built, so it
                     // receives the challenge just answered, since ChallengeOf takes the newest
                     // AppChallengeResult. This step notes how many texts were sent before the
                     // login and waits for one more, the AppLoginResult, whether the login
                     // succeeds or fails.
                     replies = Sent(id).size();
                     Send(id, login(ChallengeOf(id)));
                 },
                 [this, id] { return Sent(id).size() > replies; }}};
    }
    // The n-th text the plugin sent on this websocket, counting from its first, as a map of
    // members; at() throws when fewer were sent.
    std::map<std::string, std::string> Reply(uint32_t id, size_t n) { return Members(Sent(id).at(n)); }
    std::map<std::string, std::string> LastReply(uint32_t id) { return Members(LastSent(id)); }

    // Texts sent before the login went out, written by the action of a ChallengeAndLogin step and
    // read by its wait; one member serves every such step.
    size_t replies = 0;
};

TEST_F(AppWebsocketTest, LoginWithTheDigestOfChallengeAndPassword)
{
    std::string challenge;
    bool ok = Play(Script(Open(ws),
                          ChallengeAndLogin(ws,
                                            [&](std::string const& c) {
                                                challenge = c;
                                                return LoginText(Claim(), Digest(Claim(), c, "secret"), "l");
                                            }),
                          Say(ws, R"({"mt":"Hello"})")));
    ASSERT_TRUE(ok) << failedStep;

    // The challenge is exactly 16 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(challenge, std::regex("[0-9a-f]{16}"))) << challenge;
    // Text 0 is the AppChallengeResult and text 1 answers the login, echoing its src.
    auto login = Reply(ws, 1);
    EXPECT_EQ(login["mt"], "AppLoginResult");
    EXPECT_EQ(login["ok"], "true");
    EXPECT_EQ(login["app"], "app");
    EXPECT_EQ(login["domain"], "example.com");
    EXPECT_EQ(login["src"], "l");
    TestSession* s = Session(ws);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->Connected());
    EXPECT_STREQ(s->Sip(), "alice");
    EXPECT_STREQ(s->Dn(), "alice dn");
    EXPECT_STREQ(s->Guid(), "guid");
    EXPECT_STREQ(s->Domain(), "example.com");
    EXPECT_STREQ(s->App(), "app");
    // The session key is the SHA-256 of a fixed prefix, the challenge and the password that
    // matched, joined by ":".
    EXPECT_EQ(s->SessionKey(), Sha256("quenlixAppSessionKey:" + challenge + ":secret"));
    // There is no "login" event: the password came from the session, so AppWebsocketLogin was not
    // called, and "connect" marks the completed login before the next message is handled.
    EXPECT_EQ(s->events, (std::vector<std::string>{"connect", "message:Hello"}));
}

TEST_F(AppWebsocketTest, TheInfoObjectIsPartOfTheDigest)
{
    Claim withInfo;
    withInfo.info = R"({"apps":[{"name":"x@example.com"}],"appobj":"bot","n":5})";
    Claim withoutInInfoDigest = withInfo;
    // Both websockets send the same info; only ws signs it, while ws + 1 signs a digest made from
    // a Claim without info.
    bool ok = Play(Script(Open(ws), Open(ws + 1),
                          ChallengeAndLogin(ws,
                                            [&](std::string const& c) {
                                                return LoginText(withInfo, Digest(withInfo, c, "secret"));
                                            }),
                          ChallengeAndLogin(ws + 1, [&](std::string const& c) {
                              return LoginText(withInfo, Digest(Claim(), c, "secret"));
                          })));
    ASSERT_TRUE(ok) << failedStep;

    EXPECT_EQ(LastReply(ws)["ok"], "true");
    // The session holds the info object as AppWebsocketConnectComplete wrote it back, which here
    // matches the text sent character for character.
    EXPECT_EQ(Session(ws)->info, withInfo.info);
    // A failed login is answered without any ok member, not with ok false.
    EXPECT_EQ(LastReply(ws + 1).count("ok"), 0u) << "a digest made without the info";
    EXPECT_FALSE(Session(ws + 1)->Connected());
}

// The failed logins of the table are answered without "ok"; the websocket
// stays open and reads on.
TEST_F(AppWebsocketTest, FailedLoginsAreAnsweredWithoutOk)
{
    struct Case {
        char const* name;
        std::function<std::string(std::string const&)> login;
    } const cases[] = {
        {"wrong password", [](std::string const& c) { return LoginText(Claim(), Digest(Claim(), c, "wrong")); }},
        {"no challenge asked",
         [](std::string const&) { return LoginText(Claim(), Digest(Claim(), "0123456789abcdef", "secret")); }},
        {"other challenge",
         [](std::string const& c) { return LoginText(Claim(), Digest(Claim(), c + "0", "secret")); }},
        {"digest of another sip",
         [](std::string const& c) {
             Claim eve;
             eve.sip = "eve";
             return LoginText(Claim(), Digest(eve, c, "secret"));
         }},
        {"no sip",
         [](std::string const& c) {
             return std::string(R"({"mt":"AppLogin","app":"app","domain":"example.com","guid":"guid","dn":"d",)") +
                    R"("digest":")" + Digest(Claim(), c, "secret") + "\"}";
         }},
        {"no digest",
         [](std::string const&) {
             return std::string(
                 R"({"mt":"AppLogin","app":"app","domain":"example.com","sip":"alice","guid":"guid","dn":"d"})");
         }},
    };
    std::vector<Step> script;
    uint32_t id = 100;
    // Each case gets its own websocket, numbered from 100 up, so one case's login state cannot
    // carry over into the next.
    for (auto const& c : cases) {
        // Without a challenge request there is no AppChallengeResult to wait for, so this case
        // waits by counts: one text after the login and two after CheckBuild.
        if (std::string(c.name) == "no challenge asked") {
            Append(script, Open(id));
            Append(script, Say(id, c.login(""), 1));
            Append(script, Say(id, R"({"mt":"CheckBuild"})", 2));
        }
        else {
            Append(script, Open(id));
            Append(script, ChallengeAndLogin(id, c.login));
            // A CheckBuild after the failed login shows that the websocket still reads and
            // answers.
            Append(script, Say(id, R"({"mt":"CheckBuild"})"));
        }
        id++;
    }
    ASSERT_TRUE(Play(script)) << failedStep;
    id = 100;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = Sent(id);
        ASSERT_GE(texts.size(), 2u);
        // The last text answers CheckBuild, so the one before it answers the login, whether or not
        // a challenge answer came first.
        auto login = Members(texts[texts.size() - 2]);
        EXPECT_EQ(login["mt"], "AppLoginResult");
        EXPECT_EQ(login.count("ok"), 0u);
        EXPECT_FALSE(Session(id)->Connected());
        EXPECT_FALSE(CloseSent(id));
        id++;
    }
}

// A challenge is good for one attempt; a failed later login leaves the login
// in force untouched, whatever it claimed.
TEST_F(AppWebsocketTest, AChallengeIsUsedOnceAndAFailedReloginKeepsTheIdentity)
{
    std::string first;
    std::string key;
    Claim eve;
    eve.sip = "eve";
    bool ok = Play(Script(
        Open(ws),
        ChallengeAndLogin(ws,
                          [&](std::string const& c) {
                              first = LoginText(Claim(), Digest(Claim(), c, "secret"));
                              return first;
                          }),
        Step{[&] {
                 // The login text that already succeeded is sent again with its used challenge;
                 // three texts are then awaited: the challenge, the success and this second,
                 // failed answer.
                 key = Session(ws)->SessionKey();
                 Send(ws, first);
             },
             [&] { return Sent(ws).size() == 3; }},
        ChallengeAndLogin(ws, [&](std::string const& c) { return LoginText(eve, Digest(eve, c, "wrong")); }),
        Say(ws, R"({"mt":"Hello"})")));
    ASSERT_TRUE(ok) << failedStep;

    auto texts = Sent(ws);
    // Five texts: the first challenge and its success, the repeated login, the second challenge
    // and eve's failure.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(Members(texts[1])["ok"], "true");
    EXPECT_EQ(Members(texts[2]).count("ok"), 0u) << "the same digest again";
    EXPECT_EQ(Members(texts[4]).count("ok"), 0u) << "eve with a wrong password";
    TestSession* s = Session(ws);
    EXPECT_TRUE(s->Connected());
    EXPECT_STREQ(s->Sip(), "alice");
    EXPECT_STREQ(s->Dn(), "alice dn");
    // The session key of the first login survives both failed attempts.
    EXPECT_EQ(s->SessionKey(), key);
    EXPECT_EQ(s->events.back(), "message:Hello");
}

// The process generator, set back to the same state, would give the same
// challenge again: a challenge must not be foreseeable.
TEST_F(AppWebsocketTest, ChallengesComeFromTheSystemNotFromTheReplayableGenerator)
{
    auto challenge = [&](uint32_t id) {
        return Step{[this, id] {
                        // Each request first reseeds the C library generator with the same value;
                        // had the challenge come from rand(), both websockets would get the same
                        // one.
                        srand(7);
                        Send(id, R"({"mt":"AppChallenge"})");
                    },
                    [this, id] { return Sent(id).size() == 1; }};
    };
    ASSERT_TRUE(Play(Script(Open(ws), Open(ws + 1), challenge(ws), challenge(ws + 1)))) << failedStep;
    EXPECT_EQ(ChallengeOf(ws).size(), 16u);
    EXPECT_NE(ChallengeOf(ws), ChallengeOf(ws + 1));
}

TEST_F(AppWebsocketTest, AnAuthenticatedSystemClientLogsInWithTheEmptyPassword)
{
    std::string challenge;
    // Only ws is opened with the flag of an authenticated system client; ws + 1 sends the same
    // empty-password login as an ordinary client.
    bool ok = Play(Script(Open(ws, WS_CONNECTION_SYSCLIENT_AUTHENTICATED), Open(ws + 1),
                          ChallengeAndLogin(ws,
                                            [&](std::string const& c) {
                                                challenge = c;
                                                return LoginText(Claim(), Digest(Claim(), c, ""));
                                            }),
                          ChallengeAndLogin(ws + 1, [&](std::string const& c) {
                              return LoginText(Claim(), Digest(Claim(), c, ""));
                          })));
    ASSERT_TRUE(ok) << failedStep;

    // The challenge answer tells the system client so with sysClient true.
    EXPECT_EQ(Reply(ws, 0)["sysClient"], "true");
    EXPECT_EQ(Reply(ws, 1)["ok"], "true");
    // The key is built as usual, with nothing after the last colon.
    EXPECT_EQ(Session(ws)->SessionKey(), Sha256("quenlixAppSessionKey:" + challenge + ":"));
    EXPECT_EQ(Reply(ws + 1, 0).count("sysClient"), 0u);
    EXPECT_EQ(Reply(ws + 1, 1).count("ok"), 0u) << "the empty password is for system clients only";
}

TEST_F(AppWebsocketTest, TheDomainPasswordIsTriedWhenTheFirstFails)
{
    std::string challenge;
    // The step before the login gives the session a password for the claimed domain, and the login
    // is signed with that password rather than the session's first one.
    bool ok = Play(Script(Open(ws), Step{[&] { Session(ws)->domainPasswords["example.com"] = "other"; }, nullptr},
                          ChallengeAndLogin(ws, [&](std::string const& c) {
                              challenge = c;
                              return LoginText(Claim(), Digest(Claim(), c, "other"));
                          })));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_EQ(LastReply(ws)["ok"], "true");
    EXPECT_EQ(Session(ws)->SessionKey(), Sha256("quenlixAppSessionKey:" + challenge + ":other"));
}

TEST_F(AppWebsocketTest, ALoginWithoutPasswordWaitsForItsAsynchronousCompletion)
{
    std::string challenge;
    char key[80];
    // Filled with 'x' so the comparison below only holds when the completion writes the 64-digit
    // key followed by its NUL.
    memset(key, 'x', sizeof(key));
    size_t sentBefore = 0;
    bool completed = false;
    bool again = true;
    bool ok = Play(Script(
        Open(ws), Open(ws + 1), Open(ws + 2), Step{[&] {
                                                       Session(ws)->loginMode = TestSession::DEFER;
                                                       Session(ws + 1)->loginMode = TestSession::DEFER;
                                                       Session(ws + 2)->loginMode = TestSession::DEFAULT_LOGIN;
                                                   },
                                                   nullptr},
        Say(ws, R"({"mt":"AppChallenge"})"),
        Step{[&] {
                 // The wait ends when the session records "login", the only event a waiting login
                 // produces.
                 challenge = ChallengeOf(ws);
                 sentBefore = Sent(ws).size();
                 Send(ws, LoginText(Claim(), Digest(Claim(), challenge, "secret")));
             },
             [&] { return !Session(ws)->events.empty(); }},
        Step{[&] {
                 EXPECT_EQ(Sent(ws).size(), sentBefore) << "no answer before the password is known";
                 // Two reads so far, the first after the connect and one after the challenge; the
                 // login message holds back the next.
                 EXPECT_EQ(Recvs(ws), 2u) << "no message read meanwhile";
                 // The first completion with the right password succeeds and writes the key; a
                 // second finds no waiting login and returns false. AppWebsocketMessageComplete
                 // then lets the next read go out, making three.
                 completed = Session(ws)->AppWebsocketLoginComplete("secret", key, sizeof(key));
                 again = Session(ws)->AppWebsocketLoginComplete("secret", nullptr, 0);
                 Session(ws)->AppWebsocketMessageComplete();
             },
             [&] { return Sent(ws).size() > sentBefore && Recvs(ws) == 3; }},
        Say(ws + 1, R"({"mt":"AppChallenge"})"),
        Step{[&] { Send(ws + 1, LoginText(Claim(), Digest(Claim(), ChallengeOf(ws + 1), "secret"))); },
             [&] { return !Session(ws + 1)->events.empty(); }},
        Step{[&] {
                 sentBefore = Sent(ws + 1).size();
                 // Completing with a wrong password fails, and the login is answered by an
                 // AppLoginResult without ok.
                 EXPECT_FALSE(Session(ws + 1)->AppWebsocketLoginComplete("wrong", nullptr, 0));
                 Session(ws + 1)->AppWebsocketMessageComplete();
             },
             [&] { return Sent(ws + 1).size() > sentBefore && Recvs(ws + 1) == 3; }},
        ChallengeAndLogin(ws + 2,
                          [&](std::string const& c) { return LoginText(Claim(), Digest(Claim(), c, "secret")); }),
        Say(ws + 2, R"({"mt":"CheckBuild"})")));
    ASSERT_TRUE(ok) << failedStep;

    EXPECT_TRUE(completed);
    EXPECT_FALSE(again) << "no login waits any more";
    EXPECT_EQ(LastReply(ws)["ok"], "true");
    EXPECT_EQ(LastReply(ws)["app"], "app");
    EXPECT_EQ(LastReply(ws)["domain"], "example.com");
    std::string expected = Sha256("quenlixAppSessionKey:" + challenge + ":secret");
    EXPECT_EQ(std::string(key), expected) << "the key and its NUL";
    EXPECT_EQ(Session(ws)->SessionKey(), expected);
    EXPECT_STREQ(Session(ws)->Sip(), "alice");
    EXPECT_EQ(LastReply(ws + 1)["mt"], "AppLoginResult");
    EXPECT_EQ(LastReply(ws + 1).count("ok"), 0u);
    EXPECT_FALSE(Session(ws + 1)->Connected());
    // Without a password of its own the default completion fails the login at once.
    auto texts = Sent(ws + 2);
    // Challenge, failed login and CheckBuild answers: the failure came at once, with nothing for
    // the test to complete.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(Members(texts[1])["mt"], "AppLoginResult");
    EXPECT_EQ(Members(texts[1]).count("ok"), 0u);
    EXPECT_EQ(Members(texts[2])["mt"], "CheckBuildResult");
}

// A subclass that reads on without completing a waiting login: the later
// login replaces it.
TEST_F(AppWebsocketTest, ASecondLoginReplacesOneStillWaiting)
{
    bool completed = false;
    bool ok = Play(Script(Open(ws), Step{[&] { Session(ws)->loginMode = TestSession::DEFER; }, nullptr},
                          Say(ws, R"({"mt":"AppChallenge"})"),
                          Step{[&] {
                                   // eve's login is left waiting; the wait below sees it as the
                                   // one recorded event.
                                   Claim eve;
                                   eve.sip = "eve";
                                   Send(ws, LoginText(eve, Digest(eve, ChallengeOf(ws), "secret")));
                               },
                               [&] { return Session(ws)->events.size() == 1; }},
                          Step{[&] {
                                   // Completing the message, not the login, lets the next message
                                   // be read while eve's login still waits; alice's login then
                                   // uses the same challenge.
                                   Session(ws)->AppWebsocketMessageComplete();
                                   Send(ws, LoginText(Claim(), Digest(Claim(), ChallengeOf(ws), "secret")));
                               },
                               [&] { return Session(ws)->events.size() == 2; }},
                          Step{[&] { completed = Session(ws)->AppWebsocketLoginComplete("secret", nullptr, 0); },
                               [&] { return Sent(ws).size() == 2; }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_TRUE(completed);
    EXPECT_STREQ(Session(ws)->Sip(), "alice");
}

TEST_F(AppWebsocketTest, CheckBuildNamesTheUrlOfThisBuild)
{
    // other differs from this build only by a trailing 0.
    std::string const build = MESSAGES_BUILD;
    std::string const other = build + "0";
    struct Case {
        std::string url;  // empty: no url
        std::string expected;
    } const cases[] = {
        {"https://h/app/" + other + "/index.htm?x=1", "https://h/app/" + build + "/index.htm?x=1"},
        {"https://h/app/" + build + "/index.htm", ""},
        {"https://h/app/web/index.htm", ""},
        {"https://h/" + other + "/page?a/34/b", "https://h/" + build + "/page?a/34/b"},
        {"https://h/app/web/x?z/1/q", ""},
        {"/" + other + "/", "/" + build + "/"},
        {"index.htm", ""},
        {"https://h/" + other + "/" + std::string(20000, 'p'), "https://h/" + build + "/" + std::string(20000, 'p')},
        {"", ""},
    };
    std::vector<Step> script = Open(ws);
    int n = 0;
    for (auto const& c : cases) {
        std::string text = c.url.empty() ? R"({"mt":"CheckBuild","src":"s"})"
                                         : R"({"mt":"CheckBuild","src":"s","url":")" + c.url + "\"}";
        // Say waits until n texts in all have been sent, so reply i belongs to case i.
        Append(script, Say(ws, text, ++n));
    }
    ASSERT_TRUE(Play(script)) << failedStep;
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].url);
        auto reply = Reply(ws, i);
        EXPECT_EQ(reply["mt"], "CheckBuildResult");
        EXPECT_EQ(reply["src"], "s");
        // An empty expected value means the reply must carry no url member at all.
        if (cases[i].expected.empty())
            EXPECT_EQ(reply.count("url"), 0u);
        else
            EXPECT_EQ(reply["url"], cases[i].expected);
    }
    EXPECT_FALSE(CloseSent(ws));
}

TEST_F(AppWebsocketTest, AnythingElseBeforeLoginClosesTheWebsocket)
{
    // Texts of every kind before a login: known and unknown types, an API message, text that is
    // not JSON or not an object, a number as mt, and an empty text.
    char const* const texts[] = {
        R"({"mt":"Hello"})",  R"({"mt":"Test"})", R"({"mt":"AppInfo"})", R"({"mt":"Ping","api":"Echo"})",
        R"(not json)",        R"({"src":"x"})",   R"(["mt"])",           R"({"mt":5})",
        "",
    };
    // A provider is registered so the Ping naming an API can be shown not to create one before
    // login.
    EchoProvider provider("Echo", &sequence);
    context.RegisterJsonApiProvider(&provider);
    std::vector<Step> script;
    uint32_t id = 200;
    for (char const* text : texts) {
        Append(script, Open(id));
        // Each text goes to its own websocket, and the step waits until the session has been
        // destroyed and dropped from the fixture.
        Append(script, Step{[this, id, text] { Send(id, text); }, [this, id] { return !Session(id); }});
        id++;
    }
    ASSERT_TRUE(Play(script)) << failedStep;
    id = 200;
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(CloseSent(id));
        // Closed without any answer being sent.
        EXPECT_TRUE(Sent(id).empty());
        id++;
    }
    EXPECT_EQ(provider.created, 0u);
    EXPECT_TRUE(capture.Contains("::Error"));
}

// An instance that stops closes its websockets, those whose accept is still
// on its way included: such a one is closed as soon as it is open.
TEST_F(AppWebsocketTest, AWebsocketClosedBeforeItsAcceptCompletedIsClosedOnceItIs)
{
    uint32_t const id = 300;
    std::vector<Step> open = Open(id);
    // Only the first step of Open runs, so the accept is out but the connect is not complete; the
    // close is asked for first and the connect completion follows.
    ASSERT_TRUE(Play({open[0],
                      {[this] {
                           Session(id)->AppWebsocketClose();
                           Link().SendWebsocket(id, WS_WEBSOCKET_CONNECT_COMPLETE, 0);
                       },
                       [this] { return CloseSent(id) && !Session(id); }}}))
        << failedStep;
    EXPECT_EQ(Recvs(id), 0u) << "nothing is read from a websocket closed before it opened";
}

TEST_F(AppWebsocketTest, AMessageInThreeFragmentsIsReassembled)
{
    // A text fragment with more to follow; the last part is sent without the fragment flag and
    // ends the message.
    unsigned const more = WS_WEBSOCKET_FLAG_TEXT | WS_WEBSOCKET_FLAG_FRAGMENT;
    std::string const big(40000, 'a');
    bool ok = Play(Script(
        Open(ws), Login(ws),
        Step{[&] {
                 // The three parts together make {"mt":"Test","src":"frag"}; the three texts
                 // awaited are the challenge, login and TestResult answers.
                 Send(ws, R"({"mt":"Te)", more);
                 Send(ws, R"(st","src":"fr)", more);
                 Send(ws, R"(ag"})");
             },
             [&] { return Sent(ws).size() == 3; }},
        Step{[&] { Send(ws, "bin", 0); }, [&] { return Session(ws)->events.back() == "binary:bin"; }},
        Open(ws + 1),
        // Over the limit of a reassembled message: closed.
        Step{[&] {
                 // Two fragments of about 40000 bytes each; together they are expected to exceed
                 // the limit for a reassembled message.
                 Send(ws + 1, R"({"mt":"CheckBuild","x":")" + big, more);
                 Send(ws + 1, big + "\"}");
             },
             [&] { return !Session(ws + 1); }}));
    ASSERT_TRUE(ok) << failedStep;
    auto test = LastReply(ws);
    EXPECT_EQ(test["mt"], "TestResult");
    EXPECT_EQ(test["src"], "frag");
    // One read from the connect, one after each of the challenge and login, one per fragment, and
    // one after the binary message, flagged 0, which reaches the session as raw bytes.
    EXPECT_EQ(Recvs(ws), 3u + 3u + 1u) << "each fragment asks for the next";
    EXPECT_TRUE(CloseSent(ws + 1));
    EXPECT_TRUE(Sent(ws + 1).empty());
}

TEST_F(AppWebsocketTest, AppCheckLoginChecksTheDigestOfAnotherAppsLogin)
{
    // Before any login the domain is empty.
    std::string const before = Sha256("other:::::c1:secret");
    // After the login the domain is example.com; the other fields stay empty.
    std::string const after = Sha256("other:example.com::::c2:secret");
    auto check = [](std::string const& digest, char const* challenge, char const* src) {
        return R"({"mt":"AppCheckLogin","app":"other","challenge":")" + std::string(challenge) +
               R"(","src":")" + src + R"(","digest":")" + digest + "\"}";
    };
    // The test chooses the challenges here: the c1 digest sent with c2 must fail, and a check
    // without a digest is still answered with its src.
    bool ok = Play(Script(Open(ws), Say(ws, check(before, "c1", "a")), Say(ws, check(before, "c2", "b")),
                          Say(ws, R"({"mt":"AppCheckLogin","app":"other","challenge":"c1","src":"c"})"), Login(ws),
                          Say(ws, check(after, "c2", "d"))));
    ASSERT_TRUE(ok) << failedStep;
    auto texts = Sent(ws);
    // Three check results, the challenge and login answers, then the last check result.
    ASSERT_EQ(texts.size(), 6u);
    auto a = Members(texts[0]);
    EXPECT_EQ(a["mt"], "AppCheckLoginResult");
    EXPECT_EQ(a["src"], "a");
    EXPECT_EQ(a["ok"], "true");
    EXPECT_EQ(Members(texts[1]).count("ok"), 0u) << "another challenge";
    EXPECT_EQ(Members(texts[2]).count("ok"), 0u) << "no digest";
    EXPECT_EQ(Members(texts[2])["src"], "c");
    EXPECT_EQ(Members(texts[5])["ok"], "true") << "the domain of the login";
    EXPECT_EQ(Members(texts[5])["src"], "d");
}

TEST_F(AppWebsocketTest, AppInfoWithEmptyAppAnswersForTheAppOfTheLogin)
{
    // An empty app asks about the app of the login; the second request names another.
    bool ok = Play(Script(Open(ws), Login(ws), Say(ws, R"({"mt":"AppInfo","app":"","src":"i"})"),
                          Say(ws, R"({"mt":"AppInfo","app":"other"})")));
    ASSERT_TRUE(ok) << failedStep;
    auto texts = Sent(ws);
    // Challenge, login and the two AppInfo results.
    ASSERT_EQ(texts.size(), 4u);
    auto info = Members(texts[2]);
    EXPECT_EQ(info["mt"], "AppInfoResult");
    EXPECT_EQ(info["src"], "i");
    EXPECT_EQ(info["app"], "app");
    // info is the object the session's AppWebsocketAppInfo built, serviceInfo the one from
    // AppWebsocketServiceInfo, and deviceapp the session's device app type.
    EXPECT_EQ(info["info"], R"({"of":"app"})");
    EXPECT_EQ(info["serviceInfo"], R"({"service":true})");
    EXPECT_EQ(info["deviceapp"], "device");
    EXPECT_EQ(Members(texts[3])["app"], "other");
    EXPECT_EQ(Members(texts[3])["info"], R"({"of":"other"})");
    // The log shows the session asked about the login's app for info and about other for service
    // info.
    EXPECT_TRUE(capture.Contains("::AppWebsocketAppInfo app:app"));
    EXPECT_TRUE(capture.Contains("::AppWebsocketServiceInfo app:other"));
    // AppInfo is answered by this layer, so the session recorded no message for it.
    EXPECT_TRUE(Session(ws)->events.size() == 1) << "only the connect reached the session";
}

// This layer's own replies, "TestResult" among them, are confirmed without
// the session hearing of it: only its own response is reported.
TEST_F(AppWebsocketTest, TheConfirmationsOfThisLayersRepliesDoNotReachTheSession)
{
    // OnTick leaves sends on ws unconfirmed, so all confirmations arrive in one batch in the
    // script.
    held.insert(ws);
    // The batch confirms all seven texts at once; only the AskResult was the session's own, so the
    // session hears a single responseSent.
    bool ok = Play(Script(Open(ws), Login(ws), Say(ws, R"({"mt":"Ask"})"), Say(ws, R"({"mt":"Test","src":"t"})"),
                          Say(ws, R"({"mt":"AppInfo"})"), Say(ws, R"({"mt":"CheckBuild"})"),
                          Say(ws, R"({"mt":"AppCheckLogin"})"),
                          Step{[&] { Confirm(ws, Sent(ws).size()); },
                               [&] { return !Session(ws)->events.empty() && Session(ws)->events.size() == 3; }},
                          Say(ws, R"({"mt":"Hello"})")));
    ASSERT_TRUE(ok) << failedStep;
    auto texts = Sent(ws);
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(Members(texts[3])["mt"], "TestResult");
    EXPECT_EQ(Members(texts[3])["src"], "t");
    // Hello is handled only after the confirmations, and its event follows the single
    // responseSent.
    EXPECT_EQ(Session(ws)->events,
              (std::vector<std::string>{"connect", "message:Ask", "responseSent:0", "message:Hello"}));
}

TEST_F(AppWebsocketTest, AnApiMessageCreatesTheApiOnceAndReusesIt)
{
    // Two providers are registered; the session refuses the Forbidden API, so its provider is
    // never asked.
    EchoProvider echo("Echo", &sequence);
    EchoProvider forbidden("Forbidden", &sequence);
    context.RegisterJsonApiProvider(&echo);
    context.RegisterJsonApiProvider(&forbidden);
    // Say with 3 and 4 waits for the third and fourth texts in all, the two echo replies; Nope and
    // Forbidden get no reply. The client then closes, and the step waits until the session has
    // deleted itself.
    bool ok = Play(Script(Open(ws), Login(ws), Say(ws, R"({"mt":"Ping","api":"Echo","src":"1"})", 3),
                          Say(ws, R"({"mt":"Pong","api":"Echo"})", 4), Say(ws, R"({"mt":"Ping","api":"Nope"})"),
                          Say(ws, R"({"mt":"Ping","api":"Forbidden"})"),
                          Step{[&] { CloseFromClient(ws); }, [&] { return !Session(ws); }}));
    ASSERT_TRUE(ok) << failedStep;
    auto texts = Sent(ws);
    ASSERT_EQ(texts.size(), 4u);
    auto ping = Members(texts[2]);
    EXPECT_EQ(ping["mt"], "PingResult");
    EXPECT_EQ(ping["api"], "Echo");
    EXPECT_EQ(ping["src"], "1");
    EXPECT_EQ(Members(texts[3])["mt"], "PongResult");
    EXPECT_EQ(echo.created, 1u);
    EXPECT_EQ(forbidden.created, 0u);
    // The API hears of the close before the session, which then deletes itself.
    EXPECT_EQ(sequence, (std::vector<std::string>{"session:connect", "api:start", "api:message:Ping",
                                                  "api:message:Pong", "api:closed", "session:closed"}));
}

TEST_F(AppWebsocketTest, ValuesAreEncryptedAndHashedUnderTheSessionKey)
{
    ASSERT_TRUE(Play(Script(Open(ws), Login(ws)))) << failedStep;
    TestSession* s = Session(ws);
    std::string const key = s->SessionKey();
    // 64 lowercase hex digits of a SHA-256.
    ASSERT_EQ(key.size(), 64u);

    char hex[64];
    // Encryption keys RC4 with the seed, ":" and the session key, and returns the number of hex
    // digits written, two per byte.
    ASSERT_EQ(s->AppWebsocketEncrypt("seed", "hello world", hex, sizeof(hex)), 22u);
    EXPECT_EQ(std::string(hex), Rc4Hex("seed:" + key, "hello world"));
    char plain[64];
    ASSERT_EQ(s->AppWebsocketDecrypt("seed", hex, plain, sizeof(plain)), 11u);
    EXPECT_STREQ(plain, "hello world");
    // The wrong seed still decrypts to 11 bytes, only different ones.
    EXPECT_EQ(s->AppWebsocketDecrypt("other", hex, plain, sizeof(plain)), 11u);
    EXPECT_STRNE(plain, "hello world") << "another seed, another key";

    char digest[65];
    ASSERT_TRUE(s->AppWebsocketHash("seed", "data", digest, sizeof(digest)));
    EXPECT_EQ(std::string(digest), Sha256("seed:" + key + ":data"));
    // Null seed and data are hashed as empty strings.
    ASSERT_TRUE(s->AppWebsocketHash(nullptr, nullptr, digest, sizeof(digest)));
    EXPECT_EQ(std::string(digest), Sha256(":" + key + ":"));

    // Refusals leave an empty result and write nothing beyond the buffer.
    char small[23];
    // 22 hex digits need 23 bytes with the NUL, so a 22-byte buffer is refused and left holding an
    // empty string.
    EXPECT_EQ(s->AppWebsocketEncrypt("seed", "hello world", small, 22), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(s->AppWebsocketEncrypt("seed", "hello world", small, 23), 22u);
    EXPECT_EQ(s->AppWebsocketDecrypt("seed", hex, plain, 11), 0u) << "no room for the NUL";
    EXPECT_EQ(s->AppWebsocketDecrypt("seed", "abc", plain, sizeof(plain)), 0u) << "odd length";
    EXPECT_EQ(s->AppWebsocketDecrypt("seed", "zz", plain, sizeof(plain)), 0u) << "not hexadecimal";
    EXPECT_FALSE(s->AppWebsocketHash("seed", "data", digest, 64));
    // 191 bytes of seed, the colon and the 64-digit session key make 256 bytes, the longest RC4
    // key; one more seed byte is refused.
    std::string const longest(191, 's');
    EXPECT_EQ(s->AppWebsocketEncrypt(longest.c_str(), "x", hex, sizeof(hex)), 2u);
    EXPECT_EQ(std::string(hex), Rc4Hex(longest + ":" + key, "x"));
    EXPECT_EQ(s->AppWebsocketEncrypt((longest + "s").c_str(), "x", hex, sizeof(hex)), 0u) << "key longer than RC4's";
}

TEST_F(AppWebsocketTest, AMessageLongerThanAWebsocketMessageClosesInsteadOfSending)
{
    // Starts true so the check proves the call returned false.
    bool sent = true;
    bool ok = Play(Script(Open(ws), Login(ws), Step{[&] {
                                                         // One byte over the limit of a websocket message.
                                                         std::string text(WS_MAX_DATA_SIZE + 1, 'x');
                                                         sent = Session(ws)->AppWebsocketMessageSendText(text.c_str());
                                                     },
                                                     [&] { return !Session(ws); }}));
    ASSERT_TRUE(ok) << failedStep;
    EXPECT_FALSE(sent);
    // Only the challenge and login answers went out; the long text was never sent.
    EXPECT_EQ(Sent(ws).size(), 2u);
    EXPECT_TRUE(CloseSent(ws));
}
