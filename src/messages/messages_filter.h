#pragma once
// A client list's filter for live message updates ("SetFilter"): it receives
// the posts, or with `liked` the likes, that its MessageFilter selects, each
// as an "Add" with "update": true.

#include <memory>

#include "appws/app_updates_filter.h"
#include "messages/store/message_filter.h"
#include "messages/messages_update_message.h"

class MessagesFilter : public AppUpdatesFilter<MessagesUpdateMessage> {
public:
    // Registered in `registry` (the instance's message registry) for
    // `session` under `src` (copied, may be null), for every user; see
    // AppUpdatesFilterY for a filter that is not taken. `noContent` leaves the
    // message out of what is sent.
    MessagesFilter(AppUpdatesFilters& registry, AppUpdatesSession* session, char const* src,
                   std::unique_ptr<MessageFilter> filter, bool liked, bool noContent);

    MessageFilter const& Filter() const { return *filter; }

    // Not the session's own post in the list it was made from; a like only
    // with `liked`, a post only without; then what the MessageFilter says.
    bool Test(MessagesUpdateMessage* update) override;
    void Send(MessagesUpdateMessage* update) override;

private:
    std::unique_ptr<MessageFilter> const filter;
    bool const liked;
    bool const noContent;
};
