// The link's own rules that the running stack cannot show on cue: the ids of
// the calls the app places, who may set the link up (an app object, or a
// system client the web server vouches for, never an ordinary user), and the
// JSON API's permission when a provider of the instance would make the API
// for any session.

#include <string>
#include <vector>

#include "appws/json_api.h"
#include "appws/json_api_connection.h"
#include "appws/json_api_provider.h"
#include "messages/messages.h"
#include "messages/pbx/messages_call.h"
#include "messages/pbx/messages_pbx_signaling.h"
#include "pbx_fixture.h"

namespace {

// A call of the link that only holds its id.
class IdHolder : public MessagesCall {
public:
    using MessagesCall::MessagesCall;
    void Signaling(json_io&, unsigned short, char const*, char const*) override {}
};

TEST_F(PbxTest, PlacedCallIdsWrapAfter999999AndSkipIdsInUse)
{
    ASSERT_NE(ConnectPbx(), nullptr);
    harness->Call([&] {
        MessagesPbxSignaling* link = provider.link;
        auto one = new IdHolder(link, 1);
        auto three = new IdHolder(link, 3);
        EXPECT_EQ(2, link->nextCall());
        int id = 0;
        for (int expected = 4; expected <= MessagesPbxSignaling::maxCallId; expected++)
            if ((id = link->nextCall()) != expected) break;
        EXPECT_EQ(MessagesPbxSignaling::maxCallId, id);
        EXPECT_EQ(2, link->nextCall()) << "1 is in use";
        delete one;
        delete three;
        EXPECT_EQ(3, link->nextCall());
    });
}

// What a session is sent for two "PbxInfo" and a presence subscription,
// up to the answer of a request behind the subscription's count: the link's
// "Register" once and the subscription served, or nothing at all.
TEST_F(PbxTest, OnlyASessionThatSpeaksForThePbxSetsTheLinkUpOnce)
{
    struct Case {
        std::string sip;
        bool sysClient;
        std::vector<std::string> sent;
    };
    std::vector<Case> const cases = {
        {"pbx-system", true, {"Register", "Signaling:conn", "Signaling:facility", "GetFilterResult"}},
        {"alice", false, {"GetFilterResult"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.sip);
        Client* client = harness->Connect(c.sip, "", false, "", c.sysClient);
        ASSERT_NE(client, nullptr);
        client->Send(R"({"mt":"PbxInfo"})");
        client->Send(R"({"mt":"PbxInfo"})");
        client->Send(Setup(-1, "bob", "bob", "presence_subscribe"));
        std::vector<std::string> sent;
        for (Msg const& m : client->Request(R"({"mt":"GetFilter","src":"f","id":0})"))
            sent.push_back(m.Mt() + (m.Has("sig.type") ? ":" + m["sig.type"] : ""));
        EXPECT_EQ(c.sent, sent);
    }
}

// Counts what it is handed; deletes itself when its connection closes.
class CountingApi : public JsonApi {
public:
    CountingApi(IJsonApiConnection* connection, int& made) : connection(connection) { made++; }
    char const* Name() override { return "PbxSignal"; }
    void Message(json_io&, unsigned short, char const*, char const*) override { connection->JsonApiMessageComplete(); }
    void JsonApiConnectionClosed() override { delete this; }

private:
    IJsonApiConnection* const connection;
};

class CountingProvider : public IJsonApiProvider {
public:
    char const* Name() override { return "PbxSignal"; }
    JsonApi* CreateJsonApi(IJsonApiConnection* connection) override { return new CountingApi(connection, made); }
    int made = 0;
};

TEST_F(PbxTest, AProviderOfTheApiMakesItOnlyForWhoSpeaksForThePbx)
{
    ASSERT_NE(ConnectPbx(), nullptr);
    CountingProvider apis;
    harness->Call([&] { provider.instance->RegisterJsonApiProvider(&apis); });
    std::string const message = R"({"mt":"Signaling","api":"PbxSignal","call":-1,"sig":{"type":"rel"}})";
    Client* browser = Connect("alice", R"({"appobj":"pbx"})");
    Client* appObject = Connect("other-pbx", R"({"appobj":"other-pbx"})");
    Client* system = harness->Connect("pbx-system", "", false, "", true);
    ASSERT_TRUE(browser && appObject && system);
    browser->Send(message);
    browser->Ask(R"({"mt":"Post","topic":"alice","text":"read on"})");
    appObject->Send(message);
    appObject->Ask(R"({"mt":"Post","topic":"other-pbx","text":"read on"})");
    system->Send(message);
    system->Ask(R"({"mt":"Post","topic":"pbx-system","text":"read on"})");
    int made = 0;
    harness->Call([&] {
        made = apis.made;
        provider.instance->UnRegisterJsonApiProvider(&apis);
    });
    EXPECT_EQ(2, made) << "the app object's and the system client's";
}

}  // namespace
