/*
 * Supports the app websocket tests: AppWsTest plays scripts of steps, each an action plus a
 * condition to wait for, against a fake web server link, and reads back what the plugin sent by
 * scanning the link's received messages. Open, Say and Login build such steps, while Sent, Recvs,
 * CloseSent and ChallengeOf query that log from its start, so their counts include everything
 * earlier on the websocket. TestSession stands in for the application, recording each callback in
 * its own events and in the shared sequence, and leaving the fixture's session map when destroyed.
 * OnTick confirms new sends and answers closes unless a websocket is held; EchoApi and TestFilter
 * are small JSON API and update filter doubles.
 */
#include "appws_fixture.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>

// Builds a flat JSON object whose values are all strings, with nothing escaped, so names and
// values must not contain quotes or backslashes.
std::string Encode(std::vector<std::pair<char const*, std::string>> const& members)
{
    std::string text = "{";
    for (auto const& m : members) {
        if (text.size() > 1) text += ",";
        text += std::string("\"") + m.first + "\":\"" + m.second + "\"";
    }
    return text + "}";
}

// Parses a JSON object into a map from name to text: plain values give their text, a value without
// text an empty string, and nested items their JSON written back. Text that does not decode, or an
// empty object, gives an empty map.
std::map<std::string, std::string> Members(std::string const& text)
{
    std::map<std::string, std::string> members;
    std::string copy = text;
    // json_io is handed a writable buffer, the copy, so the caller's text stays as it was.
    auto json = std::make_unique<json_io>(&copy[0]);
    if (!json->decode() || !json->item_count()) return members;
    unsigned char type, flags;
    char const *name, *value;
    // get_next walks the items under item 0, starting from NONE and returning NONE after the last.
    for (unsigned short i = json_io::NONE; (i = json->get_next(0, i, type, flags, name, value)) != json_io::NONE;) {
        if (type == json_io::VALUE) {
            members[name] = value ? value : "";
            continue;
        }
        // Nested items are written into a zero-filled 64 KiB buffer with at most 65535 bytes, so a
        // NUL always ends the text.
        std::string written(65536, '\0');
        char* out = &written[0];
        json->write(i, out, 65535);
        members[name] = written.c_str();
    }
    return members;
}

// Returns the 64 lowercase hex digits of the SHA-256 of the text's bytes.
std::string Sha256(std::string const& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// ---- the session ----

TestSession::TestSession(AppWsTest* test, IWebserverPlugin* plugin)
    : AppUpdatesSession(test->updates, plugin, test->Log(), &test->context), test(test)
{}

// Leaves the fixture's session map, so no entry there points at a destroyed session.
TestSession::~TestSession() { test->Forget(this); }

// Each event goes to this session's list and, prefixed with "session:", to the shared sequence,
// where it interleaves with the API's events.
void TestSession::Record(std::string const& event)
{
    events.push_back(event);
    test->sequence.push_back("session:" + event);
}

// Sends {"mt":mt} as a response to the current message.
bool TestSession::Respond(std::string const& mt)
{
    char none[1];
    auto json = std::make_unique<json_io>(none);
    unsigned short root = json->add_object(json_io::NONE, nullptr);
    json->add_string(root, "mt", mt.c_str());
    return SendResponse(*json, none);
}

// Sends an Update message carrying the filter's src and the update's text.
bool TestSession::Update(std::string const& text, char const* src)
{
    char none[1];
    auto json = std::make_unique<json_io>(none);
    unsigned short root = json->add_object(json_io::NONE, nullptr);
    json->add_string(root, "mt", "Update");
    json->add_string(root, "src", src);
    json->add_string(root, "text", text.c_str());
    return SendUpdate(*json, none);
}

// Only PASSWORD mode offers a password; the other modes return null.
char const* TestSession::AppWebsocketPassword() { return loginMode == PASSWORD ? password.c_str() : nullptr; }

// The password the test set for this domain, or null when it set none.
char const* TestSession::AppWebsocketPassword(char const* domain)
{
    auto found = domainPasswords.find(domain);
    return found == domainPasswords.end() ? nullptr : found->second.c_str();
}

// "Ask" with "n": n responses, then the next message. "Hold": kept open.
// Anything else: recorded and done.
void TestSession::AppWebsocketMessage(json_io& json, unsigned short base, char const* mt, char const* src)
{
    // The event names mt and, when given, src, as in "message:Ask".
    Record(std::string("message:") + mt + (src ? std::string(":") + src : ""));
    // A Hold message is never completed, so no further message is read on this websocket.
    if (!strcmp(mt, "Hold")) return;
    if (!strcmp(mt, "Ask")) {
        bool present = false;
        int n = json.get_int(base, "n", &present);
        // Without n one AskResult is sent; a present n of zero or less sends none. The responses
        // go out before the message is completed.
        for (int i = 0; i < (present ? n : 1); i++) Respond("AskResult");
    }
    AppWebsocketMessageComplete();
}

void TestSession::AppWebsocketBinaryMessage(void const* data, size_t len)
{
    // The data is recorded as raw bytes, so "bin" becomes "binary:bin".
    Record("binary:" + std::string(static_cast<char const*>(data), len));
    AppWebsocketMessageComplete();
}

void TestSession::AppWebsocketAppInfo(char const* app, json_io& json, unsigned short base)
{
    json.add_string(base, "of", app);
}

void TestSession::AppWebsocketServiceInfo(char const*, json_io& json, unsigned short base)
{
    json.add_bool(base, "service", true);
}

char const* TestSession::AppWebsocketDeviceAppType(char const*) { return "device"; }

void TestSession::AppWebsocketLogin(json_io& json, unsigned short base)
{
    Record("login");
    // DEFAULT_LOGIN hands the login to the base class; the other modes leave it waiting until the
    // test calls AppWebsocketLoginComplete.
    if (loginMode == DEFAULT_LOGIN) AppUpdatesSession::AppWebsocketLogin(json, base);
}

bool TestSession::AppWebsocketConnectComplete(json_io& json, unsigned short base)
{
    // Records the completed login and keeps its info object as JSON text, or an empty string when
    // the login had none.
    Record("connect");
    unsigned short index = json.get_object(base, "info");
    info.clear();
    if (index != json_io::NONE) {
        std::string written(65536, '\0');
        char* out = &written[0];
        json.write(index, out, 65535);
        info = written.c_str();
    }
    return connectCompleteReads;
}

void TestSession::AppWebsocketClosed()
{
    Record("closed");
    // With deleteOnClose the session deletes itself here and its destructor removes it from the
    // fixture; nothing may touch it afterwards.
    if (deleteOnClose) delete this;
}

// Every API but Forbidden is allowed.
bool TestSession::AppWebsocketApiPermission(char const* api) { return strcmp(api, "Forbidden") != 0; }

// The event carries the count Responses() returns at that moment, as in "responseSent:0".
void TestSession::ResponseSent() { Record("responseSent:" + std::to_string(Responses())); }

void TestSession::UpdateSent()
{
    Record("updateSent");
    // Recorded first, then passed to the base class, so the base class still handles the sent
    // update.
    AppUpdatesSession::UpdateSent();
}

// ---- the JSON API ----

void EchoApi::Message(json_io&, unsigned short, char const* mt, char const* src)
{
    // Records the message, answers with mt plus "Result", the API's name and the same src, then
    // completes the message so the next one can be read.
    sequence->push_back(std::string("api:message:") + mt);
    std::string result = std::string(mt) + "Result";
    char none[1];
    auto json = std::make_unique<json_io>(none);
    unsigned short root = json->add_object(json_io::NONE, nullptr);
    json->add_string(root, "mt", result.c_str());
    json->add_string(root, "api", name.c_str());
    json->add_string(root, "src", src);
    connection->JsonApiMessage(*json, none);
    connection->JsonApiMessageComplete();
}

void EchoApi::JsonApiConnectionClosed()
{
    sequence->push_back("api:closed");
    // Records the close, then the API deletes itself, so the connection must not call it again.
    delete this;
}

JsonApi* EchoProvider::CreateJsonApi(IJsonApiConnection* connection)
{
    // Counts each API created, so tests can tell a reused API from a new one.
    created++;
    return new EchoApi(name, connection, sequence);
}

// ---- the filter ----

bool TestFilter::Test(TestUpdate* update)
{
    // The onTest hook sees each update first; the filter passes updates whose text starts with
    // prefix, every update when prefix is empty.
    if (onTest) onTest(this, update);
    return update->text.compare(0, prefix.size(), prefix) == 0;
}

void TestFilter::Send(TestUpdate* update)
{
    // With sendNothing set a passing update is not forwarded to the session.
    if (!sendNothing) static_cast<TestSession*>(Session())->Update(update->text, Src());
}

// ---- the fixture ----

void AppWsTest::SetUp()
{
    LinkTest::SetUp();
    // AppWebsocket logging is switched on so tests can search the captured log.
    log.logFlags |= LOG_APP_WEBSOCKET;
    updates = new AppUpdates(iomux);
    // Each websocket the plugin opens gets a TestSession stored under opening, the id Open sets
    // just before it sends the listen result.
    app.onWebsocket = [this](IWebserverPlugin* link, char const*, char const*) {
        sessions[opening] = new TestSession(this, link);
    };
}

void AppWsTest::TearDown()
{
    // Without the link the sessions hear nothing more and may go in any order.
    delete plugin;
    plugin = nullptr;
    while (!sessions.empty()) delete sessions.begin()->second;
    delete updates;
    updates = nullptr;
    LinkTest::TearDown();
}

void AppWsTest::Forget(TestSession* session)
{
    // Searches by value, since the map is keyed by websocket id.
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->second != session) continue;
        sessions.erase(it);
        return;
    }
}

void AppWsTest::OnTick()
{
    // Recounts all sends per websocket over the whole log on every tick and confirms only those
    // beyond the confirmed count: with 3 sends and 1 confirmed, 2 SEND_RESULTs go out. Held
    // websockets are skipped.
    if (!server->links.empty()) {
        std::map<uint32_t, size_t> sends;
        std::set<uint32_t> closes;
        for (WireMessage const& m : Link().received) {
            if (m.type != WSM_WEBSOCKET_MESSAGE) continue;
            if (m.WsType() == WS_WEBSOCKET_SEND) sends[m.id]++;
            if (m.WsType() == WS_WEBSOCKET_CLOSE) closes.insert(m.id);
        }
        for (auto const& s : sends)
            if (!held.count(s.first) && confirmed[s.first] < s.second) Confirm(s.first, s.second - confirmed[s.first]);
        // Each close from the plugin is answered once; closeAnswered also holds closes already
        // answered through CloseFromClient.
        for (uint32_t id : closes)
            if (closeAnswered.insert(id).second) CloseFromClient(id);
    }
}

std::vector<Step> AppWsTest::Ready()
{
    // Connects the link, asks the plugin to listen, and waits for exactly one listen message.
    return {Connect(), {[this] { plugin->WebsocketListen(nullptr, nullptr); },
                        [this] { return Link().Count(WSM_WEBSOCKET_LISTEN) == 1; }}};
}

bool AppWsTest::Play(std::vector<Step> steps, unsigned deadlineMs)
{
    // Every played script starts with the connect and listen of Ready.
    std::vector<Step> script = Ready();
    script.insert(script.end(), steps.begin(), steps.end());
    return Run(script, deadlineMs);
}

std::vector<Step> AppWsTest::Open(uint32_t id, uint32_t connectionFlags)
{
    // A request for "/" under the registered path "/app", with the given connection flags.
    std::string request = Header([&](ExtendedHeader& h) {
        h.SetString(DDT_REQUEST_PATH, "/");
        h.SetString(DDT_REGISTERED_PATH_FOR_REQUEST, "/app");
        h.SetString(DDT_HOST, "client.example.com");
        h.SetNumber(DDT_CONNECTION_FLAGS, connectionFlags);
    });
    // First the listen result, which makes onWebsocket create the session, waiting for the accept;
    // then the connect completion, waiting for the first read request.
    return {{[this, id, request] {
                 opening = id;
                 Link().Send(id, WSM_WEBSOCKET_LISTEN_RESULT, 0, request);
             },
             [this, id] { return Link().Has(id, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CONNECT_ACCEPT); }},
            {[this, id] { Link().SendWebsocket(id, WS_WEBSOCKET_CONNECT_COMPLETE, 0); },
             [this, id] { return Recvs(id) == 1; }}};
}

Step AppWsTest::Say(uint32_t id, std::string const& text, int replies)
{
    // Shared so the action, the wait and every copy of the step see the same read count.
    auto recvs = std::make_shared<size_t>(0);
    return {[this, id, text, recvs] {
                *recvs = Recvs(id);
                Send(id, text);
            },
            [this, id, replies, recvs] {
                // A negative replies waits until the plugin asks for another read, meaning the
                // message was handled; otherwise until at least that many texts have been sent on
                // this websocket since it opened.
                return replies < 0 ? Recvs(id) > *recvs : Sent(id).size() >= size_t(replies);
            }};
}

std::vector<Step> AppWsTest::Login(uint32_t id, std::string const& password, std::string const& sip)
{
    auto replies = std::make_shared<size_t>(0);
    return {{[this, id, replies] {
                 *replies = Sent(id).size();
                 Send(id, R"({"mt":"AppChallenge"})");
             },
             [this, id, replies] { return Sent(id).size() > *replies; }},
            {[this, id, password, sip, replies] {
                 std::string challenge = ChallengeOf(id);
                 // The digest has the same form as the tests' Digest for a Claim without info.
                 std::string digest =
                     Sha256("app:example.com:" + sip + ":guid:" + sip + " dn:" + challenge + ":" + password);
                 *replies = Sent(id).size();
                 Send(id, Encode({{"mt", "AppLogin"},
                                  {"app", "app"},
                                  {"domain", "example.com"},
                                  {"sip", sip},
                                  {"guid", "guid"},
                                  {"dn", sip + " dn"},
                                  {"digest", digest}}));
             },
             [this, id, replies] { return Sent(id).size() > *replies; }}};
}

void AppWsTest::Send(uint32_t id, std::string const& text, unsigned flags)
{
    // The text arrives at the plugin as the result of its pending read, with the given flags.
    Link().SendWebsocket(id, WS_WEBSOCKET_RECV_RESULT, flags, text);
}

std::vector<std::string> AppWsTest::Sent(uint32_t id)
{
    std::vector<std::string> texts;
    // Every text sent on the websocket, in order from the first.
    for (WireMessage const& m : Link().received)
        if (m.id == id && m.type == WSM_WEBSOCKET_MESSAGE && m.WsType() == WS_WEBSOCKET_SEND) texts.push_back(m.data);
    return texts;
}

std::string AppWsTest::LastSent(uint32_t id)
{
    auto texts = Sent(id);
    return texts.empty() ? std::string() : texts.back();
}

size_t AppWsTest::Recvs(uint32_t id)
{
    size_t n = 0;
    // Counts the plugin's read requests on this websocket.
    for (WireMessage const& m : Link().Of(WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_RECV)) n += m.id == id;
    return n;
}

bool AppWsTest::CloseSent(uint32_t id) { return Link().Has(id, WSM_WEBSOCKET_MESSAGE, WS_WEBSOCKET_CLOSE); }

void AppWsTest::Confirm(uint32_t id, size_t n)
{
    // Recording the count keeps OnTick from confirming the same sends again.
    for (size_t i = 0; i < n; i++) Link().SendWebsocket(id, WS_WEBSOCKET_SEND_RESULT, 0);
    confirmed[id] += n;
}

void AppWsTest::CloseFromClient(uint32_t id)
{
    // Marked first so OnTick does not answer a close on this websocket again.
    closeAnswered.insert(id);
    Link().SendWebsocket(id, WS_WEBSOCKET_CLOSE_COMPLETE, 0, std::string(2, '\0'));
}

std::string AppWsTest::ChallengeOf(uint32_t id)
{
    auto texts = Sent(id);
    // The newest challenge wins, so after a second AppChallenge the login uses the new one; with
    // none the result is an empty string.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        auto members = Members(*it);
        if (members["mt"] == "AppChallengeResult") return members["challenge"];
    }
    return std::string();
}
