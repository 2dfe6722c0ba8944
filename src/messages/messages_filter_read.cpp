/*
 * Tells a session when a message its read filter covers becomes unread or read. Test drops the
 * filter user's own messages, then leaves the choice to the MessageFilter. Send turns the update's
 * sign into the message type.
 */
#include "messages/messages_filter_read.h"

#include <cstring>

#include "appws/app_updates_session.h"
#include "appws/app_updates_user.h"
#include "util/json_io.h"

MessagesFilterRead::MessagesFilterRead(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src,
                                       char const* user, std::unique_ptr<MessageFilter> filter)
    : AppUpdatesFilter<MessagesUpdateRead>(registry, session, src, user),
      filter(filter ? std::move(filter) : std::unique_ptr<MessageFilter>(new MessageFilter(MessageFilter::AND)))
{
}

bool MessagesFilterRead::Test(MessagesUpdateRead* update)
{
    MessageContent const& content = update->Content();
    // A filter with no user, or a message with no author, skips this test.
    if (User() && content.author && !strcmp(User()->Name(), content.author)) return false;
    return filter->check(&content);
}

void MessagesFilterRead::Send(MessagesUpdateRead* update)
{
    int const delta = update->Delta();
    // With neither a change in count nor a src, there is nothing the client could relate the
    // message to.
    if (!delta && !Src()) return;
    char buffer[1];
    json_io json(buffer);
    unsigned short root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "src", Src());
    if (delta) json.add_string(root, "mt", delta > 0 ? "SetUnread" : "SetRead");
    Session()->SendUpdate(json, buffer);
}
