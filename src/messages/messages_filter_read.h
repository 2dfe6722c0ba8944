#pragma once
// A filter for live read updates: a client's unread count ("SetUnreadFilter")
// or a presence monitor's badge. It hears of the changes its MessageFilter
// selects, except the user's own messages, which are never unread for him.

#include <memory>

#include "appws/app_updates_filter.h"
#include "messages/store/message_filter.h"
#include "messages/messages_update_read.h"

class MessagesFilterRead : public AppUpdatesFilter<MessagesUpdateRead> {
public:
    // Registered in `registry` (the instance's read registry) for `session`
    // under `src` (copied, may be null) and for `user` (copied; null: every
    // user's updates); see AppUpdatesFilterY for a filter that is not taken.
    // `filter` null starts an empty AND filter, which the creator fills.
    MessagesFilterRead(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src, char const* user,
                       std::unique_ptr<MessageFilter> filter = nullptr);

    MessageFilter& Filter() { return *filter; }

    bool Test(MessagesUpdateRead* update) override;
    // "SetUnread" for one more unread, "SetRead" for one less; a chat read
    // sends only "src" (nothing without one).
    void Send(MessagesUpdateRead* update) override;

private:
    std::unique_ptr<MessageFilter> const filter;
};
