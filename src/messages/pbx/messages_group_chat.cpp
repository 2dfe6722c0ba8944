/*
 * Runs a group chat. It reads the group's members from the database, answers the members' proven
 * offered calls as their rows come, and places a call to every member without one. Join keeps each
 * party's calls together in the list, which Relay depends on. CheckDelete ends the chat once no
 * call is beyond its setup and the read has ended.
 */
#include "messages/pbx/messages_group_chat.h"

#include <cstdlib>
#include <cstring>

#include "messages/messages.h"
#include "messages/pbx/abandoned_tasks.h"
#include "messages/pbx/messages_chat_call.h"
#include "messages/pbx/messages_chat_inactive.h"
#include "messages/pbx/messages_chat_message.h"
#include "messages/pbx/messages_pbx_signaling.h"
#include "messages/store/task_read_members.h"
#include "runtime/instance_log.h"
#include "util/str.h"

void MessagesGroupChat::Start(MessagesPbxSignaling* signaling, char const* group, MessagesChatCall* first)
{
    auto chat = new MessagesGroupChat(signaling, group);
    // The call joins before the read so that the caller's row finds it; the read may end within
    // ReadMembers.
    chat->Join(first);
    chat->ReadMembers();
}

MessagesGroupChat::MessagesGroupChat(MessagesPbxSignaling* signaling, char const* group)
    : signaling(signaling),
      group(str::malloc_strcpy(group)),
      membersUser(this, &MessagesGroupChat::ReadMembersComplete, &MessagesGroupChat::ReadMembersComplete,
                  &MessagesGroupChat::ReadMembersProgress)
{
    // The chat enters the link's tree at once, so later offered calls for the URI find it.
    signaling->GroupChatEnter(this);
}

MessagesGroupChat::~MessagesGroupChat()
{
    signaling->GroupChatLeave(this);
    if (membersTask) AbandonedTasks::Abandon(membersTask);
    // Detach keeps the deleted calls from adding inactive members; calls not yet released send
    // "rel".
    while (MessagesChatCall* call = chatCalls.front()) {
        call->Detach();
        delete call;
    }
    while (MessagesChatInactive* member = inactive.front()) delete member;
    free(group);
    free(name);
}

int MessagesGroupChat::btree_compare(void* key)
{
    return strcmp(static_cast<char const*>(key), group);
}

int MessagesGroupChat::btree_compare(btree* other)
{
    return btree_compare(static_cast<MessagesGroupChat*>(other)->group);
}

// The read may end from within Start (a database that is shutting down).
void MessagesGroupChat::ReadMembers()
{
    membersTask = new TaskReadMembers(signaling->Common()->GetDatabase(), 0, group);
    membersTask->Start(&membersUser);
}

// Each member gets a call: the caller's own offered call is answered when
// its row comes, every other member is called.
void MessagesGroupChat::ReadMembersProgress(TaskReadMembers* task, unsigned)
{
    unsigned long long id;
    bool admin;
    char const *sip, *dn, *gdn;
    task->Get(id, admin, sip, dn, gdn);
    if (!name && gdn) name = str::malloc_strcpy(gdn);
    // FindRemote gives the party's first call, and its calls stand together, so the loop stops at
    // another party. Example: when A's proven offered call reads A's row it gets "conn", and B's
    // row, which has no call, places one.
    MessagesChatCall* call = FindRemote(sip);
    if (!call) Place(sip, nullptr);
    for (; call && !strcmp(call->Remote(), sip); call = call->goNext())
        if (call->state == MessagesCall::OFFERED && call->Proven()) call->SendConn();
    task->Next();
}

// A failed read ends like a finished one: the calls placed so far stay.
void MessagesGroupChat::ReadMembersComplete(TaskReadMembers* task)
{
    if (task->failed)
        signaling->Log()->Log(LOG_APP_WEBSOCKET, "MessagesGroupChat::ReadMembersComplete %s: the member read failed",
                              group);
    delete task;
    membersTask = nullptr;
    // Messages held during the read now go out. CheckDelete may delete this chat, so nothing
    // follows it.
    for (MessagesChatCall* call = chatCalls.front(); call; call = call->goNext())
        if (call->Proven()) call->ReleaseHeld();
    CheckDelete();
}

MessagesChatCall* MessagesGroupChat::FindRemote(char const* remote) const
{
    for (MessagesChatCall* call = chatCalls.front(); call; call = call->goNext())
        if (!strcmp(call->Remote(), remote)) return call;
    return nullptr;
}

void MessagesGroupChat::Join(MessagesChatCall* call)
{
    call->chat = this;
    // Inserting before the party's first call keeps its calls together; only the first matching
    // inactive entry is removed.
    if (MessagesChatCall* party = FindRemote(call->Remote()))
        chatCalls.insertBefore(call, party);
    else
        chatCalls.append(call);
    for (MessagesChatInactive* member = inactive.front(); member; member = member->goNext()) {
        if (strcmp(member->remote, call->Remote())) continue;
        delete member;
        break;
    }
}

// The sender's party gets nothing, and of every other party only the first
// proven call: the calls of a party stand together.
void MessagesGroupChat::Relay(MessagesChatCall* from, MessagesChatMessage const& message)
{
    char const* served = from->Remote();
    for (MessagesChatCall* call = chatCalls.front(); call; call = call->goNext()) {
        // `served` starts as the sender's remote and then holds the last party served, so each
        // other party gets only its first proven call. Example: A1 (from), B1, B2, C1 sends to B1
        // and C1.
        if (!call->Proven() || !strcmp(call->Remote(), from->Remote()) || !strcmp(call->Remote(), served)) continue;
        call->SendMessage(message);
        served = call->Remote();
    }
    while (MessagesChatInactive* member = inactive.front()) {
        // The entry leaves the list before Place, because the new call's Join would otherwise
        // delete it too.
        inactive.remove(member);
        Place(member->remote, message.Copy());
        delete member;
    }
}

void MessagesGroupChat::Place(char const* remote, MessagesChatMessage* message)
{
    int const id = signaling->nextCall();
    // 0 means that every id is taken; the message, owned here, is dropped.
    if (!id) {
        signaling->Log()->Log(LOG_APP_WEBSOCKET, "MessagesGroupChat::Place %s: no free call id", remote);
        delete message;
        return;
    }
    MessagesChatCall* call = MessagesChatCall::Place(signaling, this, id, remote);
    if (message) call->Queue(message);
}

void MessagesGroupChat::AddInactive(char const* remote)
{
    inactive.append(new MessagesChatInactive(remote));
}

void MessagesGroupChat::CheckDelete()
{
    // Any call proceeding, alerting, offered or connected keeps the chat, and the rest are
    // released. While a read runs the object stays, and ReadMembersComplete calls this again.
    for (MessagesChatCall* call = chatCalls.front(); call; call = call->goNext())
        if (call->state > MessagesCall::SETUP_SENT) return;
    while (MessagesChatCall* call = chatCalls.front()) {
        call->Detach();
        delete call;
    }
    if (!membersTask) delete this;
}
