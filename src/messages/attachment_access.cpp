#include "messages/attachment_access.h"

#include <strings.h>

#include "messages/store/message_content.h"
#include "messages/messages_session.h"
#include "messages/messages_user_session.h"

// SIP names are compared without regard to case, as the store finds them.
static bool SameName(char const* a, char const* b)
{
    return a && b && !strcasecmp(a, b);
}

bool MayChangeAttachments(MessagesSession const* session, MessageContent const& message)
{
    if (!message.author) return false;
    return session->IsAppObject() || SameName(message.author, session->SipName());
}

bool MayReadAttachment(MessagesSession const* session, uint64_t usersession, MessageContent const& message)
{
    if (!message.topic) return false;
    if (!usersession) return session->IsAppObject() || session->InScope(message);
    MessagesUserSession const* user = session->UserSession(usersession);
    return user && (SameName(message.topic, user->name.c_str()) || session->InScope(message));
}
