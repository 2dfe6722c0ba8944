/*
 * Holds its own copy of the member's URI and frees it on deletion.
 */
#include "messages/pbx/messages_chat_inactive.h"

#include <cstdlib>

#include "util/str.h"

MessagesChatInactive::MessagesChatInactive(char const* remote) : remote(str::malloc_strcpy(remote)) {}

MessagesChatInactive::~MessagesChatInactive()
{
    free(remote);
}
