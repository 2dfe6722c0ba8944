/*
 * Runs the PBX session tests against a scratch database, which each test gets in SetUp together
 * with its own temporary folder and session harness. RecordingPbxProvider creates the real
 * signalling link as a RecordedLink. When its websocket closes, the link first clears the
 * provider's pointer and wakes any thread blocked in WaitClosed, then carries on with its own
 * close. PbxTest builds the JSON signalling messages and can hold a table locked from its own
 * connection. It finds the statements that wait on such a lock through pg_locks and
 * pg_stat_activity, and can cancel them or end their connections. Read updates are started on the
 * instance's loop through the harness.
 */
#include "pbx_fixture.h"

#include <chrono>
#include <cstdlib>

#include "messages/messages.h"
#include "messages/messages_update_read.h"
#include "messages/pbx/messages_pbx_signaling.h"
#include "messages/store/message_content.h"

namespace {

// The real link, which tells the provider when its websocket has taken it.
class RecordedLink : public MessagesPbxSignaling {
public:
    RecordedLink(Messages* instance, AppUpdatesSession* session, RecordingPbxProvider* provider)
        : MessagesPbxSignaling(instance, session), provider(provider)
    {
    }

    // The link deletes itself here, within this turn of the loop: nothing the
    // test does when told reaches the instance before the link has gone.
    void JsonApiConnectionClosed() override
    {
        // The provider is told first, while the link still exists. Only after that does the base
        // close run, in which the link deletes itself.
        provider->LinkClosed(this);
        MessagesPbxSignaling::JsonApiConnectionClosed();
    }

private:
    RecordingPbxProvider* const provider;
};

}  // namespace

void RecordingPbxProvider::CreatePbxSignaling(Messages* made, AppUpdatesSession* session)
{
    instance = made;
    link = new RecordedLink(made, session, this);
}

void RecordingPbxProvider::LinkClosed(MessagesPbxSignaling* gone)
{
    // The pointer is cleared only if the closing link is the current one, so an older link's close
    // cannot clear a newer link. `closed` is set under the mutex, and it is never reset.
    if (link == gone) link = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
}

bool RecordingPbxProvider::WaitClosed()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns false if no link closes within 10 seconds. Once any link has closed, every later
    // call returns true at once.
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return closed; });
}

void PbxTest::SetUp()
{
    server = RequireServer();
    ASSERT_FALSE(server.host.empty());
    scratch.reset(new ScratchDatabase(server));
    direct.reset(new Direct(server, scratch->name));
    char name[] = "/tmp/pbx-test-XXXXXX";
    // mkdtemp replaces the X's in `name` itself, so the folder is read back from the array.
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    harness.reset(new SessionHarness(server, scratch->name, folder, &provider));
}

void PbxTest::TearDown()
{
    // The test's lock is released before the base teardown, so statements still waiting on it can
    // end.
    Unlock();
    SessionTest::TearDown();
}

Client* PbxTest::ConnectPbx()
{
    Client* pbx = Connect("pbx", R"({"appobj":"pbx"})");
    if (!pbx) return nullptr;
    pbx->Send(R"({"mt":"PbxInfo"})");
    Msg registered = pbx->Next();
    EXPECT_EQ("Register", registered.Mt()) << registered.Text();
    return pbx;
}

std::string PbxTest::Setup(int call, std::string const& from, std::string const& to, std::string const& type)
{
    // For example, `Setup(-1, "bob", "bob", "presence_subscribe")` gives
    // `{"mt":"Signaling","api":"PbxSignal","call":-1,"sig":{"type":"setup","cg":{"sip":"bob"},"cd":{"sip":"bob"},"fty":[{"type":"presence_subscribe"}]}}`,
    // with Quoted supplying the quoted strings.
    return R"({"mt":"Signaling","api":"PbxSignal","call":)" + std::to_string(call) +
           R"(,"sig":{"type":"setup","cg":{"sip":)" + Quoted(from) + R"(},"cd":{"sip":)" + Quoted(to) +
           R"(},"fty":[{"type":)" + Quoted(type) + "}]}}";
}

std::string PbxTest::Signal(int call, std::string const& type)
{
    return R"({"mt":"Signaling","api":"PbxSignal","call":)" + std::to_string(call) + R"(,"sig":{"type":)" +
           Quoted(type) + "}}";
}

void PbxTest::Lock(std::string const& table)
{
    // Each Lock opens a new connection. Its transaction holds the lock until Unlock commits.
    locker.reset(new Direct(server, scratch->name));
    locker->Query("BEGIN");
    locker->Query("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
}

void PbxTest::Unlock()
{
    if (!locker) return;
    locker->Query("COMMIT");
    locker.reset();
}

// Tests of other programs share the server: only waits in the test's own
// database count.
std::string const PbxTest::waiting =
    "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT l.granted AND a.datname = "
    "current_database()";

bool PbxTest::SomeoneWaits()
{
    return SqlUntil("SELECT COUNT(*) > 0 " + waiting, "t");
}

bool PbxTest::CancelWaiting()
{
    // bool_and over no rows is NULL, not "t", so the call gives false when nothing waited.
    return Sql("SELECT bool_and(pg_cancel_backend(l.pid)) " + waiting) == "t";
}

bool PbxTest::TerminateWaiting()
{
    return Sql("SELECT bool_and(pg_terminate_backend(l.pid)) " + waiting) == "t";
}

void PbxTest::ReadUpdate(std::string const& author, std::string const& topic, int delta)
{
    // The lambda runs on the loop. There an ASSERT failure only leaves the lambda, not the test.
    harness->Call([&] {
        Messages* instance = provider.instance;
        ASSERT_NE(instance, nullptr);
        auto content = new MessageContent(0, 0, 0, author.c_str(), topic.c_str(), "text");
        instance->StartUpdate(new MessagesUpdateRead(instance->ReadFilters(), content, delta, 0, nullptr));
    });
}

bool PbxTest::BadgeCountWaiting(CountWaiting& scene)
{
    scene.alice = Connect("alice");
    scene.bob = Connect("bob");
    if (!scene.alice || !scene.bob) return false;
    Post(scene.alice, R"("topic":"bob","text":"one")");
    Post(scene.alice, R"("topic":"bob","text":"two")");
    // Bob's own unread count sees the same updates, in the same turn of the fan-out.
    EXPECT_EQ("2", scene.bob->Ask(R"({"mt":"SetUnreadFilter","src":"u","filter":{"topics":["."]}})")["count"]);
    scene.pbx = ConnectPbx();
    if (!scene.pbx) return false;
    // The lock is taken after bob's count has already answered 2. The PBX's first badge count then
    // blocks on `message_read`.
    Lock("message_read");
    scene.pbx->Send(Setup(-1, "bob", "bob", "presence_subscribe"));
    EXPECT_EQ("conn", scene.pbx->Next()["sig.type"]);
    return SomeoneWaits();
}
