#include "messages/messages_update_read_chat.h"

#include "messages/messages.h"

namespace {

unsigned const chatType = 1;

// A chat message of the owner's inbox as a filter sees it: the topic is the
// owner, and it notifies somebody.
MessageContent* ChatContent(char const* sip)
{
    auto content = new MessageContent(chatType, 0, 0, nullptr, sip, nullptr);
    content->notifies.Add("");
    return content;
}

}  // namespace

void MessagesUpdateReadChat::Start(Messages* instance, char const* sip)
{
    auto update = new MessagesUpdateReadChat(instance, sip);
    update->unreadCount.Start(update);
}

MessagesUpdateReadChat::MessagesUpdateReadChat(Messages* instance, char const* sip)
    : MessagesUpdateRead(instance->ReadFilters(), ChatContent(sip), 0, 0, sip),
      instance(instance),
      filter(MessageFilter::AND),
      unreadCount(instance->GetDatabase(), sip, &filter, chatType)
{
    filter.AddTopic(sip);
    filter.AddNotification("");
}

void MessagesUpdateReadChat::TaskComplete(ITask*)
{
    count = unsigned(unreadCount.Get());
    instance->StartUpdate(this);
}

// Never started, so the fan-out does not own it.
void MessagesUpdateReadChat::TaskFailed(ITask*)
{
    delete this;
}
