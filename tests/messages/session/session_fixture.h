#pragma once
// Runs the app's instance for real, on an event loop in a thread of its own:
// the service and its instance (Messages) with a database of the test's own on
// the test server, a fake web server on a local socket in a folder of its own,
// and clients that open websockets through the fake web server, log in and
// exchange the app's JSON messages. The test thread hands work to the loop and
// waits, always with a deadline, for what it expects; what the loop holds is
// touched only on the loop.
//
// A client confirms every message the app sends at once, unless the test
// holds its confirmations (Hold) to see what the app does while a send is
// outstanding.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db_test_support.h"

class FakeWebServer;
class IPbxSignalingProvider;
class SessionHarness;
class json_io;

// One JSON message, parsed; values are read by a path of member names and
// array indexes joined by "." ("msg.id", "files.0.url").
class Msg {
public:
    Msg() = default;
    explicit Msg(std::string text);
    Msg(Msg&&);
    Msg& operator=(Msg&&);
    ~Msg();

    std::string const& Text() const { return text; }
    bool Has(std::string const& path) const;
    // The value's text (strings without quotes); "" when missing.
    std::string operator[](std::string const& path) const;
    unsigned long long U64(std::string const& path) const;
    // The number of children of an array or object; 0 when missing.
    size_t Count(std::string const& path) const;
    std::string Mt() const { return (*this)["mt"]; }

private:
    unsigned short Find(std::string const& path) const;

    std::string text;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<json_io> json;
    bool ok = false;
};

// One websocket of a client; made and used through the harness.
class Client {
public:
    Client(SessionHarness* harness, uint32_t id, std::string sip) : harness(harness), id(id), sip(std::move(sip)) {}

    // Sends one text message once the app asks for the next.
    void Send(std::string const& text);
    // The next message the app sent (fails the test after the deadline).
    Msg Next();
    // Every message of a request up to and including the first with that
    // "mt"; live updates that come meanwhile are kept for Next.
    std::vector<Msg> Until(std::string const& mt);
    // Sends `request` and returns its messages up to its "<mt>Result".
    std::vector<Msg> Request(std::string const& request);
    // Sends `request` and returns its final reply only (fails when rows came).
    Msg Ask(std::string const& request);
    // Nothing unread has arrived.
    bool Idle();

    // Confirmations of the app's sends are held back from now on; given now
    // and no longer held; given now and still held for later sends.
    void Hold();
    void Confirm();
    void ConfirmHeld();
    // The sends the app made that wait for their confirmation.
    size_t Unconfirmed();
    // The client goes away: the web server reports the websocket closed.
    void Drop();
    // Whether the app closed the websocket / it is gone.
    bool Closed();

    SessionHarness* const harness;
    uint32_t const id;
    std::string const sip;
    std::deque<Msg> aside;  // live updates that came during a request

    // The next message in the order it arrived.
    Msg Arrived();

    // ---- on the loop ----
    void Pump(FakeWebServer* server);
    void Release();
    std::deque<std::string> outbox;
    std::vector<std::string> inbox;
    size_t read = 0;  // inbox entries handed to the test
    size_t seen = 0;  // link messages looked at
    unsigned wanted = 0;
    bool accepted = false;
    bool closed = false;
    bool hold = false;
    unsigned held = 0;
};

// The loop thread with the service, the instance and the fake web server.
class SessionHarness {
public:
    // `pbxSignaling` (may be null) is the service's maker of PBX signalling links.
    SessionHarness(ServerSettings const& server, std::string const& dbname, std::string const& folder,
                   IPbxSignalingProvider* pbxSignaling = nullptr);
    ~SessionHarness();

    // Runs `work` on the loop and returns when it has.
    void Call(std::function<void()> work);
    // Checks `ready` on the loop until it holds; false after the deadline.
    bool WaitFor(std::function<bool()> ready, unsigned ms = 10000);

    // A new websocket through the web server, logged in as `sip` with the
    // login info `info` (JSON text, "" for none); null when that fails. The
    // web server vouches for a system client, which logs in with the empty
    // password.
    Client* Connect(std::string const& sip, std::string const& info = "", bool encrypted = false,
                    std::string const& userDomain = "", bool sysClient = false);
    // A new websocket, accepted but not logged in.
    Client* Open(std::string const& sip = "", bool encrypted = false, bool sysClient = false);
    // On the loop: a websocket message of the web server to the app.
    void SendWebsocket(uint32_t id, unsigned type, std::string const& data = std::string());
    // The web server loses its link to the app; true once the app has linked
    // again and registered its websocket path (false after the deadline).
    // The clients of the lost link are gone with it.
    bool DropLink();

    std::string const password = "secret";
    std::string const domain = "example.com";
    std::string const webPath = "/messages";
    std::string const host = "messages.example.com";

private:
    class Loop;
    std::unique_ptr<Loop> loop;
    std::vector<std::unique_ptr<Client>> clients;
    uint32_t nextId = 100;
};

// The schema is the instance's own: every test starts with a running instance.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The first value of the first row of `sql` on the test's database.
    std::string Sql(std::string const& sql) { return direct->Query(sql); }
    // Runs `sql` until its first value is `value`; false after the deadline.
    bool SqlUntil(std::string const& sql, std::string const& value);
    Client* Connect(std::string const& sip, std::string const& info = "") { return harness->Connect(sip, info); }
    // Posts `fields` (JSON members, without braces) and returns the new
    // message's id (0 when the post failed).
    unsigned long long Post(Client* client, std::string const& fields);

    ServerSettings server;
    std::unique_ptr<ScratchDatabase> scratch;
    std::unique_ptr<Direct> direct;
    std::string folder;
    std::unique_ptr<SessionHarness> harness;
};

// The JSON text of a string value, quoted and escaped.
std::string Quoted(std::string const& value);
