#pragma once
// The session tests' instance with PBX signalling: a client logs in as the
// PBX's app object and sets up the link; the test can hold a table of the
// database from a connection of its own, so that the link's statements wait,
// and can start live read updates on the instance directly.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "messages/pbx_signaling_provider.h"
#include "session_fixture.h"

class Messages;
class MessagesPbxSignaling;

// Makes the real links and remembers the last one and its instance; a
// thread of the test can wait for a link to go with its websocket.
class RecordingPbxProvider : public IPbxSignalingProvider {
public:
    void CreatePbxSignaling(Messages* instance, AppUpdatesSession* session) override;
    // On the loop: `gone` is being deleted with its websocket.
    void LinkClosed(MessagesPbxSignaling* gone);
    // Any thread: some link has closed; false after the deadline.
    bool WaitClosed();

    // Touched on the loop only; the link until its websocket closes.
    Messages* instance = nullptr;
    MessagesPbxSignaling* link = nullptr;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

class PbxTest : public SessionTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A client logged in as the app object "pbx" whose link stands ("Register" read).
    Client* ConnectPbx();
    // A "setup" of the offered call `call` from `from` to `to` with one facility of `type`.
    static std::string Setup(int call, std::string const& from, std::string const& to, std::string const& type);
    static std::string Signal(int call, std::string const& type);
    // Holds `table` exclusively from a connection of the test's own until Unlock.
    void Lock(std::string const& table);
    void Unlock();
    // Some statement waits for a lock (false after the deadline).
    bool SomeoneWaits();
    // Cancels the statements that wait for a lock (they fail), or ends their
    // connections (the database is lost); false when none waited.
    bool CancelWaiting();
    bool TerminateWaiting();
    // Starts a read update of `delta` for a message by `author` in `topic`, on the loop.
    void ReadUpdate(std::string const& author, std::string const& topic, int delta);

    // alice has posted two messages into bob's topic, which bob counts unread
    // ("SetUnreadFilter" src "u"); a PBX subscribed to bob's badge (call -1)
    // has its "conn", and its first count waits behind a lock on
    // "message_read" (Unlock lets it go on). False when any of it failed.
    struct CountWaiting {
        Client* alice = nullptr;
        Client* bob = nullptr;
        Client* pbx = nullptr;
    };
    bool BadgeCountWaiting(CountWaiting& scene);

    RecordingPbxProvider provider;
    std::unique_ptr<Direct> locker;

private:
    // The tail of a query over the statements that wait for a lock.
    static std::string const waiting;
};
