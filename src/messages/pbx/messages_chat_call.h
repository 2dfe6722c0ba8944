#pragma once
// One call of a group chat: offered by the PBX (a member, or somebody claiming
// to be one, chatting with the group's URI) or placed by the app (to a member
// the chat calls). Instant messages ("facility" with "im_message") that arrive
// on it are relayed by its group chat to the other parties.
//
// An offered call is proven only once the membership check of its caller has
// passed: until then it receives nothing and what it sends is held; a caller
// who is no member is released ("rel"). Held messages are relayed once the
// call is proven and its group chat has placed its calls (its member read
// has ended); the same holds for messages arriving while the read runs, so
// that every member's call is there to take them. Calls the app places are
// to members and proven from the start; a message queued on one is sent when
// the PBX first answers it (any signalling but "facility" and "rel").
//
// Life: until "rel" from the PBX, the release by the app (refused caller, a
// group chat that ends) or the end of the link. A call the PBX releases in a
// group chat leaves its member inactive, to be called again with the next
// message, unless the member still has another call there.

#include "db/task.h"
#include "messages/pbx/messages_call.h"
#include "messages/pbx/messages_chat_message.h"
#include "util/list.h"

class MessagesGroupChat;
class TaskCheckMember;

class MessagesChatCall : public MessagesCall, public istd::listElement<MessagesChatCall> {
public:
    // Messages an unproven call may hold; further ones are dropped.
    static constexpr unsigned maxHeld = 100;

    // A call the PBX offers (`id` below 1) from `remote` to the group URI
    // `group`: joins `chat` (the group chat of that URI, null when none) and
    // checks the membership.
    static void Offer(MessagesPbxSignaling* signaling, MessagesGroupChat* chat, int id, char const* remote,
                      char const* group);
    // A call the app places in `chat` to the member `remote` with the free id
    // `id`: joins the chat and sends its setup.
    static MessagesChatCall* Place(MessagesPbxSignaling* signaling, MessagesGroupChat* chat, int id,
                                   char const* remote);
    // Releases the call ("rel") unless the PBX did; then see above.
    ~MessagesChatCall() override;

    void Signaling(json_io& json, unsigned short sig, char const* src, char const* type) override;

    // Sends the message on this call now.
    void SendMessage(MessagesChatMessage const& message);
    // Sends `message` (taken) when the PBX first answers the call.
    void Queue(MessagesChatMessage* message);
    // Relays what the call held, once it may.
    void ReleaseHeld();

    char const* Remote() const { return remote; }
    bool Proven() const { return proven; }

private:
    friend class MessagesGroupChat;

    MessagesChatCall(MessagesPbxSignaling* signaling, MessagesGroupChat* chat, int id, char const* remote,
                     char const* group);
    void CheckMember();
    void CheckMemberComplete(TaskCheckMember* task);
    void Facility(json_io& json, unsigned short sig);
    void SendSetup();
    // Leaves the group chat, which is going: no inactive member is left behind.
    void Detach();
    // Another call of the same party stands next to this one in its chat.
    bool PartyStays() const;

    char* const remote;
    char* groupUri;                  // the called URI of an offered call, until its check has ended
    MessagesGroupChat* chat = nullptr;
    bool proven;
    istd::list<MessagesChatMessage> queued;  // to send when the PBX answers
    istd::list<MessagesChatMessage> held;    // to relay once proven
    unsigned heldCount = 0;
    TaskCheckMember* checkTask = nullptr;
    UTaskTemplate<MessagesChatCall, TaskCheckMember> checkUser;
};
