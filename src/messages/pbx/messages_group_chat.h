#pragma once
// A group of the app in a chat of the PBX's users: the app acts as the group's
// chat conference. When a member chats with the group's URI, the app places a
// chat call of its own to every other member (they are read from the
// database once) and relays every instant message that arrives on one call to
// the other parties, each party once, however many calls it has. Members
// whose call ended are called again, with the message queued, when the next
// message comes. Nothing is stored: the relay works on the live calls.
//
// The calls are kept in an ordered list in which the calls of one party stand
// next to each other.
//
// Life: made by the first offered call for its URI whose caller proved to be a
// member; ends when none of its calls is beyond the setup (the last answered
// one was released) and its member read has ended, or with the link. A member
// read still running then is abandoned, so its rows reach nobody.

#include "db/task.h"
#include "util/btree.h"
#include "util/list.h"

class MessagesChatCall;
class MessagesChatInactive;
class MessagesChatMessage;
class MessagesPbxSignaling;
class TaskReadMembers;

class MessagesGroupChat : public btree {
public:
    // The chat of the group URI `group` (copied), which has none yet, with
    // `first` as its first call; the member read starts.
    static void Start(MessagesPbxSignaling* signaling, char const* group, MessagesChatCall* first);
    // Leaves the link and releases the calls still in it.
    ~MessagesGroupChat() override;

    // Keyed by the group URI: the key is a `char const*`, compared exactly.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    // Takes `call` in, next to the calls of the same party; a party called
    // again is no longer inactive.
    void Join(MessagesChatCall* call);
    // `message`, which arrived on `from`, to every other party once, and to
    // the inactive members on new calls.
    void Relay(MessagesChatCall* from, MessagesChatMessage const& message);
    // `remote`'s call ended.
    void AddInactive(char const* remote);
    // Deletes the chat (and so this object) when no call is beyond its setup
    // and no member read runs; otherwise nothing.
    void CheckDelete();

    // The member read runs: not every member has a call yet.
    bool Reading() const { return membersTask != nullptr; }
    char const* Group() const { return group; }
    // The group's display name, from the member read; null until then.
    char const* Name() const { return name; }

private:
    MessagesGroupChat(MessagesPbxSignaling* signaling, char const* group);
    void ReadMembers();
    void ReadMembersProgress(TaskReadMembers* task, unsigned progress);
    void ReadMembersComplete(TaskReadMembers* task);
    // The first call of that party, or null.
    MessagesChatCall* FindRemote(char const* remote) const;
    void Place(char const* remote, MessagesChatMessage* message);

    MessagesPbxSignaling* const signaling;
    char* const group;
    char* name = nullptr;
    istd::list<MessagesChatCall> chatCalls;
    istd::list<MessagesChatInactive> inactive;
    TaskReadMembers* membersTask = nullptr;
    UTaskTemplate<MessagesGroupChat, TaskReadMembers> membersUser;
};
