/*
 * Builds a read update on the given registry, taking a counted hold on the content.
 */
#include "messages/messages_update_read.h"

MessagesUpdateRead::MessagesUpdateRead(AppUpdatesFilters& registry, MessageContent* content, int delta,
                                       unsigned count, char const* user)
    : AppUpdate(registry, user), count(count), content(content), delta(delta)
{
}
