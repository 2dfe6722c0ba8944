/*
 * Builds a message's live update, looks up its author's display name in the database, and hands
 * the update to the instance's fan-out only when the lookup succeeds; when it fails, the update
 * deletes itself and lets go of its hold on the content.
 */
#include "messages/messages_update_message.h"

#include "messages/messages.h"

void MessagesUpdateMessage::Start(Messages* instance, uint64_t session, char const* filterSrc,
                                  unsigned long long timestamp, MessageContent* content, bool liked)
{
    auto update = new MessagesUpdateMessage(instance, session, filterSrc, timestamp, content, liked);
    update->lookup.Start(update);
}

MessagesUpdateMessage::MessagesUpdateMessage(Messages* instance, uint64_t session, char const* filterSrc,
                                             unsigned long long timestamp, MessageContent* content, bool liked)
    : AppUpdate(instance->MessageFilters(), nullptr),
      instance(instance),
      session(session),
      filterSrc(filterSrc ? filterSrc : ""),
      timestamp(timestamp),
      content(content),
      liked(liked),
      lookup(instance->GetDatabase(), content->author)
{
}

MessagesUpdateMessage::~MessagesUpdateMessage() {}

void MessagesUpdateMessage::TaskComplete(ITask*)
{
    // The name is stored before the fan-out starts, so every filter that sends the "Add" sees it.
    dn.Set(lookup.GetDn());
    instance->StartUpdate(this);
}

// Never started, so the fan-out does not own it: it goes here, and with it
// its hold on the content.
void MessagesUpdateMessage::TaskFailed(ITask*)
{
    delete this;
}
