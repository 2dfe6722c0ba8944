#pragma once
// The live update of a change in what is unread: a message was posted (one
// more unread for its readers), a message was read (one less for the reader),
// or a chat was read. Every read filter (MessagesFilterRead) of the read
// registry that accepts it is told, for every user or for one.

#include "appws/app_update.h"
#include "messages/messages_update_content.h"

class MessagesUpdateRead : public AppUpdate {
public:
    // Takes a hold on `content`. `delta`: +1 one more unread, -1 one less, 0
    // for a chat read, whose unread count is `count`. `user` (null: every
    // user) limits it to that user's filters. Start it on the instance's
    // fan-out (AppUpdates::StartUpdate), which owns it from then on.
    MessagesUpdateRead(AppUpdatesFilters& registry, MessageContent* content, int delta, unsigned count,
                       char const* user);

    MessageContent const& Content() const { return *content; }
    int Delta() const { return delta; }
    unsigned Count() const { return count; }

protected:
    unsigned count;

private:
    MessagesUpdateContent const content;
    int const delta;
};
