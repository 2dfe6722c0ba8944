/*
 * Runs one chat call from creation to deletion. An offered call starts unproven and checks its
 * caller's membership in the database, then joins or starts a group chat; a placed call is proven
 * and sends its setup at once. Incoming instant messages are relayed through the group chat or
 * held until they may be. Several paths end in `delete this`, so the chat pointer is saved first
 * and its CheckDelete runs afterwards.
 */
#include "messages/pbx/messages_chat_call.h"

#include <cstdlib>
#include <cstring>

#include "messages/messages.h"
#include "messages/pbx/abandoned_tasks.h"
#include "messages/pbx/messages_group_chat.h"
#include "messages/pbx/messages_pbx_message.h"
#include "messages/pbx/messages_pbx_signaling.h"
#include "messages/store/task_check_member.h"
#include "runtime/instance_log.h"
#include "util/json_io.h"
#include "util/str.h"

void MessagesChatCall::Offer(MessagesPbxSignaling* signaling, MessagesGroupChat* chat, int id, char const* remote,
                             char const* group)
{
    auto call = new MessagesChatCall(signaling, chat, id, remote, group);
    // CheckMember may already have deleted the call, so nothing here uses it afterwards.
    call->CheckMember();
}

MessagesChatCall* MessagesChatCall::Place(MessagesPbxSignaling* signaling, MessagesGroupChat* chat, int id,
                                          char const* remote)
{
    return new MessagesChatCall(signaling, chat, id, remote, nullptr);
}

MessagesChatCall::MessagesChatCall(MessagesPbxSignaling* signaling, MessagesGroupChat* chat, int id,
                                   char const* remote, char const* group)
    : MessagesCall(signaling, id),
      remote(str::malloc_strcpy(remote)),
      groupUri(str::malloc_strcpy(group)),
      proven(id >= 1),
      checkUser(this, &MessagesChatCall::CheckMemberComplete, &MessagesChatCall::CheckMemberComplete)
{
    if (chat) chat->Join(this);
    // The call joins first because SendSetup reads the chat's URI and name.
    if (proven) SendSetup();
    else state = OFFERED;
}

// A check still running is abandoned: its answer must not reach this call.
MessagesChatCall::~MessagesChatCall()
{
    if (checkTask) AbandonedTasks::Abandon(checkTask);
    // A call in any state but RELEASED was not released by the PBX, so "rel" goes out from here. A
    // call the PBX released leaves its member inactive unless the link is closing, the chat has
    // detached it, or another call of the same party remains.
    if (state != RELEASED)
        SendRel();
    else if (chat && !signaling->Closing() && !PartyStays())
        chat->AddInactive(remote);
    while (MessagesChatMessage* message = queued.front()) delete message;
    while (MessagesChatMessage* message = held.front()) delete message;
    free(remote);
    free(groupUri);
}

bool MessagesChatCall::PartyStays() const
{
    // Join keeps a party's calls side by side, so another call of the same remote can only be just
    // before or just after this one. Example: in A, B1, B2, C the neighbour B2 keeps B1's party.
    MessagesChatCall const* neighbours[] = {goPrev(), goNext()};
    for (MessagesChatCall const* other : neighbours)
        if (other && !strcmp(other->remote, remote)) return true;
    return false;
}

void MessagesChatCall::Detach()
{
    remove();
    chat = nullptr;
}

// The check may answer from within Start (a database that is shutting down).
void MessagesChatCall::CheckMember()
{
    // `checkTask` is set before Start, so an answer from within Start clears it and the destructor
    // abandons no deleted task.
    checkTask = new TaskCheckMember(signaling->Common()->GetDatabase(), groupUri, remote);
    checkTask->Start(&checkUser);
}

// A failed check reads as no membership.
void MessagesChatCall::CheckMemberComplete(TaskCheckMember* task)
{
    bool member = false, admin = false;
    if (!task->failed) task->Get(member, admin);
    delete task;
    // Cleared so that the destructor, reached below on refusal, leaves the deleted task alone.
    checkTask = nullptr;
    if (!member) {
        signaling->Log()->Log(LOG_APP_WEBSOCKET, "MessagesChatCall::CheckMemberComplete %s is no member of %s",
                              remote, groupUri);
        // The chat is read before `delete this`; CheckDelete may then end it.
        MessagesGroupChat* left = chat;
        delete this;
        if (left) left->CheckDelete();
        return;
    }
    proven = true;
    // `groupUri` is moved out and nulled so the destructor does not free it a second time; the
    // local copy outlives FindGroupChat and Start, and Start copies it.
    char* group = groupUri;
    groupUri = nullptr;
    // The chat either existed at Offer, was started since by another call for the URI, or does not
    // exist yet; a new chat answers this call with "conn" when the call's member row comes.
    if (chat)
        SendConn();
    else if (MessagesGroupChat* found = signaling->FindGroupChat(group)) {
        found->Join(this);
        SendConn();
    }
    else
        MessagesGroupChat::Start(signaling, group, this);
    free(group);
    // While the member read runs, ReadMembersComplete releases the held messages instead.
    if (chat && !chat->Reading()) ReleaseHeld();
}

void MessagesChatCall::Signaling(json_io& json, unsigned short sig, char const*, char const* type)
{
    if (!strcmp(type, "facility")) return Facility(json, sig);
    if (!strcmp(type, "rel")) {
        // RELEASED first, so the destructor sends no "rel" back and may mark the member inactive.
        state = RELEASED;
        MessagesGroupChat* left = chat;
        delete this;
        if (left) left->CheckDelete();
        return;
    }
    // States only move forward: an "alert" after "conn" leaves CONNECTED.
    if (!strcmp(type, "call-proc") && state < PROCEEDING) state = PROCEEDING;
    if (!strcmp(type, "alert") && state < ALERTING) state = ALERTING;
    if (!strcmp(type, "conn") && state < CONNECTED) state = CONNECTED;
    // Any other signal counts as the PBX's answer. The queue is flushed on the first one, and
    // later signals find it empty.
    while (MessagesChatMessage* message = queued.front()) {
        SendMessage(*message);
        delete message;
    }
}

void MessagesChatCall::Facility(json_io& json, unsigned short sig)
{
    unsigned short const fty = json.get_array(sig, "fty");
    if (fty == json_io::NONE) return;
    unsigned short element = json_io::NONE;
    // Only the first "im_message" element of "fty" is used; without one, or without its "data",
    // the facility is ignored.
    for (unsigned short last = json_io::NONE, e; (e = json.get_object(fty, last)) != json_io::NONE;) {
        char const* type = json.get_string(e, "type");
        if (type && !strcmp(type, "im_message")) {
            element = e;
            break;
        }
    }
    char const* data = element == json_io::NONE ? nullptr : json.get_string(element, "data");
    if (!data) return;
    if (proven && chat && !chat->Reading()) {
        MessagesChatMessage message(data, json.get_string(element, "sender"), json.get_string(element, "sender_dn"),
                                    json.get_string(element, "mime"), json.get_string(element, "attach"));
        return chat->Relay(this, message);
    }
    // Example: the 101st held message is logged and dropped; ReleaseHeld resets the count.
    if (heldCount >= maxHeld) {
        signaling->Log()->Log(LOG_APP_WEBSOCKET, "MessagesChatCall::Facility call:%d holds %u messages, dropped", id,
                              heldCount);
        return;
    }
    heldCount++;
    held.append(new MessagesChatMessage(data, json.get_string(element, "sender"),
                                        json.get_string(element, "sender_dn"), json.get_string(element, "mime"),
                                        json.get_string(element, "attach")));
}

void MessagesChatCall::ReleaseHeld()
{
    // This needs `chat` to be set. Each message leaves the list before it is relayed and deleted.
    heldCount = 0;
    while (MessagesChatMessage* message = held.front()) {
        held.remove(message);
        chat->Relay(this, *message);
        delete message;
    }
}

void MessagesChatCall::Queue(MessagesChatMessage* message)
{
    queued.append(message);
}

void MessagesChatCall::SendSetup()
{
    MessagesPbxMessage message(id, "setup");
    json_io& json = message.json;
    // "cg" carries the group URI and "cd" the member. The name element is added only once the
    // member read has given a name.
    json.add_string(json.add_object(message.sig, "cg"), "sip", chat->Group());
    json.add_string(json.add_object(message.sig, "cd"), "sip", remote);
    unsigned short fty = json.add_array(message.sig, "fty");
    json.add_string(json.add_object(fty, nullptr), "type", "im_setup");
    if (chat->Name()) {
        unsigned short name = json.add_object(fty, nullptr);
        json.add_string(name, "type", "name_identification");
        json.add_string(name, "name", chat->Name());
    }
    state = SETUP_SENT;
    signaling->Send(message);
}

void MessagesChatCall::SendMessage(MessagesChatMessage const& message)
{
    MessagesPbxMessage out(id, "facility");
    json_io& json = out.json;
    unsigned short element = json.add_object(json.add_array(out.sig, "fty"), nullptr);
    json.add_string(element, "type", "im_message");
    json.add_string(element, "data", message.data);
    json.add_string(element, "sender", message.sender);
    json.add_string(element, "sender_dn", message.senderDn);
    json.add_string(element, "mime", message.mime);
    json.add_string(element, "attach", message.attach);
    signaling->Send(out);
}
