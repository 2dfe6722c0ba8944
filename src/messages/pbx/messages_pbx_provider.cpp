#include "messages/pbx/messages_pbx_provider.h"

#include "messages/pbx/messages_pbx_signaling.h"

// The link belongs to itself from here on (see MessagesPbxSignaling).
void MessagesPbxProvider::CreatePbxSignaling(Messages* instance, AppUpdatesSession* session)
{
    new MessagesPbxSignaling(instance, session);
}
