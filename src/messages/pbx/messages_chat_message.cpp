/*
 * Owns copies of the five strings of an instant message and frees all five on deletion.
 */
#include "messages/pbx/messages_chat_message.h"

#include <cstdlib>

#include "util/str.h"

MessagesChatMessage::MessagesChatMessage(char const* data, char const* sender, char const* senderDn,
                                         char const* mime, char const* attach)
    : data(str::malloc_strcpy(data)),
      sender(str::malloc_strcpy(sender)),
      senderDn(str::malloc_strcpy(senderDn)),
      mime(str::malloc_strcpy(mime)),
      attach(str::malloc_strcpy(attach))
{
}

MessagesChatMessage::~MessagesChatMessage()
{
    free(data);
    free(sender);
    free(senderDn);
    free(mime);
    free(attach);
}

MessagesChatMessage* MessagesChatMessage::Copy() const
{
    // Relay queues such a copy on each new call, since the message it is given may live on the
    // stack.
    return new MessagesChatMessage(data, sender, senderDn, mime, attach);
}
