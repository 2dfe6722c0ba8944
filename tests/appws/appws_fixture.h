#pragma once
// What the app websocket and fan-out tests share: a session class that records
// what it hears, a JSON API with its provider, and a fixture that plays the
// browsers' side of websockets over the fake web server (one connection id per
// websocket), confirming what the app sends unless a test holds it.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appws/app_update.h"
#include "appws/app_updates.h"
#include "appws/app_updates_filter.h"
#include "appws/app_updates_filters.h"
#include "appws/app_updates_session.h"
#include "appws/app_updates_user.h"
#include "appws/json_api.h"
#include "appws/json_api_context.h"
#include "link_test_support.h"
#include "util/json_io.h"

class AppWsTest;

// Steps and lists of steps in one script.
inline void Append(std::vector<Step>& script, Step const& step) { script.push_back(step); }
inline void Append(std::vector<Step>& script, std::vector<Step> const& steps)
{
    script.insert(script.end(), steps.begin(), steps.end());
}
template <class... Parts> std::vector<Step> Script(Parts const&... parts)
{
    std::vector<Step> script;
    (Append(script, parts), ...);
    return script;
}

// The top-level members of a JSON text: strings as they read, other values
// and containers as JSON text. Empty for a text that does not parse.
std::map<std::string, std::string> Members(std::string const& text);
// A JSON object of the members, all strings (no escaping: test texts only).
std::string Encode(std::vector<std::pair<char const*, std::string>> const& members);
// Lowercase hexadecimal SHA-256 of `text` (OpenSSL).
std::string Sha256(std::string const& text);

class TestSession : public AppUpdatesSession {
public:
    enum LoginMode { PASSWORD, DEFER, DEFAULT_LOGIN };

    TestSession(AppWsTest* test, IWebserverPlugin* plugin);
    ~TestSession() override;

    // Sends {"mt":<mt>,...} built by `fill` as a response / update.
    bool Respond(std::string const& mt);
    bool Update(std::string const& text, char const* src);

    std::string password = "secret";
    std::map<std::string, std::string> domainPasswords;
    LoginMode loginMode = PASSWORD;
    bool deleteOnClose = true;
    bool connectCompleteReads = true;
    std::vector<std::string> events;  // also appended to the test's sequence
    std::string info;                 // "info" of the last successful login, as JSON text

    using AppWebsocket::AppWebsocketMessageComplete;

protected:
    char const* AppWebsocketPassword() override;
    char const* AppWebsocketPassword(char const* domain) override;
    char const* AppWebsocketInstanceDomain() override { return "example.com"; }
    void AppWebsocketMessage(json_io& json, unsigned short base, char const* mt, char const* src) override;
    void AppWebsocketBinaryMessage(void const* data, size_t len) override;
    void AppWebsocketAppInfo(char const* app, json_io& json, unsigned short base) override;
    void AppWebsocketServiceInfo(char const* app, json_io& json, unsigned short base) override;
    char const* AppWebsocketDeviceAppType(char const* app) override;
    void AppWebsocketLogin(json_io& json, unsigned short base) override;
    bool AppWebsocketConnectComplete(json_io& json, unsigned short base) override;
    void AppWebsocketClosed() override;
    bool AppWebsocketApiPermission(char const* api) override;
    void ResponseSent() override;
    void UpdateSent() override;

private:
    void Record(std::string const& event);
    AppWsTest* const test;
};

// A JSON API that answers every message with "<mt>Result" and records its life.
class EchoApi : public JsonApi {
public:
    EchoApi(std::string name, IJsonApiConnection* connection, std::vector<std::string>* sequence)
        : name(std::move(name)), connection(connection), sequence(sequence)
    {}
    char const* Name() override { return name.c_str(); }
    void JsonApiStart() override { sequence->push_back("api:start"); }
    void Message(json_io& json, unsigned short base, char const* mt, char const* src) override;
    void JsonApiConnectionClosed() override;

private:
    std::string const name;
    IJsonApiConnection* const connection;
    std::vector<std::string>* const sequence;
};

class EchoProvider : public IJsonApiProvider {
public:
    EchoProvider(std::string name, std::vector<std::string>* sequence) : name(std::move(name)), sequence(sequence) {}
    char const* Name() override { return name.c_str(); }
    JsonApi* CreateJsonApi(IJsonApiConnection* connection) override;
    unsigned created = 0;

private:
    std::string const name;
    std::vector<std::string>* const sequence;
};

// An update carrying a text; counts the live ones.
class TestUpdate : public AppUpdate {
public:
    TestUpdate(AppUpdatesFilters& registry, char const* user, std::string text, int* alive)
        : AppUpdate(registry, user), text(std::move(text)), alive(alive)
    {
        ++*alive;
    }
    ~TestUpdate() override { --*alive; }
    std::string const text;

private:
    int* const alive;
};

// A filter that accepts updates whose text begins with its prefix and sends
// {"mt":"Update","src":..,"text":..}; `onTest` sees every test.
class TestFilter : public AppUpdatesFilter<TestUpdate> {
public:
    TestFilter(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src, char const* user,
               std::string prefix = "")
        : AppUpdatesFilter<TestUpdate>(registry, session, src, user), prefix(std::move(prefix))
    {}
    using AppUpdatesFilter<TestUpdate>::Test;
    using AppUpdatesFilter<TestUpdate>::Send;
    bool Test(TestUpdate* update) override;
    void Send(TestUpdate* update) override;

    std::string const prefix;
    bool sendNothing = false;
    std::function<void(TestFilter*, TestUpdate*)> onTest;
};

class AppWsTest : public LinkTest {
public:
    void SetUp() override;
    void TearDown() override;
    void OnTick() override;

    // The link is connected and the websocket path "/app" registered.
    std::vector<Step> Ready();
    // Ready(), then `steps`; false (with failedStep) when a step did not complete.
    bool Play(std::vector<Step> steps, unsigned deadlineMs = 10000);
    // A websocket on connection `id` is accepted and asks for its first message.
    std::vector<Step> Open(uint32_t id, uint32_t connectionFlags = 0);
    // Sends `text` as the client of `id`; the step ends when the app has sent
    // `replies` messages in all on `id` (or, with -1, has asked for the next message).
    Step Say(uint32_t id, std::string const& text, int replies = -1);
    // A challenge and a login with `password`; ends when the login is answered.
    std::vector<Step> Login(uint32_t id, std::string const& password = "secret", std::string const& sip = "alice");

    // The browser's side of `id`.
    void Send(uint32_t id, std::string const& text, unsigned flags = WS_WEBSOCKET_FLAG_TEXT);
    std::vector<std::string> Sent(uint32_t id);  // what the app sent, in order
    std::string LastSent(uint32_t id);
    size_t Recvs(uint32_t id);
    bool CloseSent(uint32_t id);
    void Confirm(uint32_t id, size_t n = 1);
    void CloseFromClient(uint32_t id);
    // The challenge of the latest "AppChallengeResult" on `id`.
    std::string ChallengeOf(uint32_t id);

    IInstanceLog* Log() { return &log; }
    TestSession* Session(uint32_t id) { return sessions.count(id) ? sessions[id] : nullptr; }
    void Forget(TestSession* session);

    std::map<uint32_t, TestSession*> sessions;
    std::set<uint32_t> held;  // connection ids whose sends the test confirms itself
    std::vector<std::string> sequence;
    JsonApiContext context;
    AppUpdatesFilters registry;
    AppUpdatesFilters otherRegistry;
    AppUpdates* updates = nullptr;

private:
    uint32_t opening = 0;
    std::map<uint32_t, size_t> confirmed;
    std::set<uint32_t> closeAnswered;
};
