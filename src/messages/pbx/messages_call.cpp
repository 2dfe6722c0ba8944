/*
 * Keeps each call in its link's tree for exactly its lifetime, orders that tree by id, and builds
 * the bare "conn" and "rel" messages.
 */
#include "messages/pbx/messages_call.h"

#include "messages/pbx/messages_pbx_message.h"
#include "messages/pbx/messages_pbx_signaling.h"

MessagesCall::MessagesCall(MessagesPbxSignaling* signaling, int id) : signaling(signaling), id(id)
{
    signaling->CallEnter(this);
}

MessagesCall::~MessagesCall()
{
    signaling->CallLeave(this);
}

int MessagesCall::btree_compare(void* key)
{
    int const other = *static_cast<int const*>(key);
    // Example: key 3 against id 5 gives -1.
    return other < id ? -1 : other > id ? 1 : 0;
}

int MessagesCall::btree_compare(btree* other)
{
    return btree_compare(const_cast<int*>(&static_cast<MessagesCall*>(other)->id));
}

void MessagesCall::SendConn()
{
    // The state changes even when a closing link sends nothing.
    state = CONNECTED;
    SendSignal("conn");
}

void MessagesCall::SendRel()
{
    state = RELEASED;
    SendSignal("rel");
}

void MessagesCall::SendSignal(char const* type)
{
    MessagesPbxMessage message(id, type);
    signaling->Send(message);
}
