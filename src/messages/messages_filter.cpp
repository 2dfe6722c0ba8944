/*
 * Matches each stored post or like against a client list's filter and sends every match as one
 * "Add" update over the session's websocket. Test drops the session's own post to the list it came
 * from and updates of the wrong kind, then leaves the choice to the MessageFilter. Send builds the
 * JSON tree, with the message's numbers formatted into a small buffer.
 */
#include "messages/messages_filter.h"

#include <cstring>

#include "appws/app_updates_session.h"
#include "util/json_io.h"

MessagesFilter::MessagesFilter(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src,
                               std::unique_ptr<MessageFilter> filter, bool liked, bool noContent)
    : AppUpdatesFilter<MessagesUpdateMessage>(registry, session, src, nullptr),
      filter(std::move(filter)),
      liked(liked),
      noContent(noContent)
{
}

bool MessagesFilter::Test(MessagesUpdateMessage* update)
{
    // The client shows its own post in the list it posted from already.
    char const* filterSrc = update->FilterSrc();
    // Both src values must be present: a post without filterSrc, or a filter without src, is never
    // held back this way.
    if (filterSrc && Src() && update->Session() == Session()->SessionId() && !strcmp(filterSrc, Src())) return false;
    if (update->Liked() != liked) return false;
    return filter->check(&update->Content());
}

void MessagesFilter::Send(MessagesUpdateMessage* update)
{
    // The four numbers of the message are formatted into this buffer through `b`.
    char buffer[128];
    char* b = buffer;
    json_io json(buffer);
    unsigned short root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "src", Src());
    json.add_string(root, "mt", "Add");
    json.add_bool(root, "update", true);
    // With noContent the client gets only the src, "mt" and "update", without the "msg" object.
    if (!noContent) {
        MessageContent const& content = update->Content();
        unsigned short msg = json.add_object(root, "msg");
        json.add_ulong64(msg, "id", content.id, b);
        json.add_ulong64(msg, "addsTo", content.addsTo, b);
        json.add_ulong64(msg, "repliesTo", content.repliesTo, b);
        json.add_string(msg, "author", content.author);
        json.add_string(msg, "topic", content.topic);
        json.add_string(msg, "text", content.text);
        json.add_ulong64(msg, "timestamp", update->Timestamp(), b);
        json.add_string(msg, "dn", update->Dn());
    }
    Session()->SendUpdate(json, buffer);
}
