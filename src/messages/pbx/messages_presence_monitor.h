#pragma once
// A presence subscription of the PBX: a user's phone or client shows, as a
// badge on a presence entry, how many messages wait unread for the user. The
// PBX offers the subscription as a call with a "presence_subscribe" facility;
// the monitor answers it, counts the unread messages once (TaskUnreadCount)
// and sends the count as a presence notification ("#badge:N" in "note", no
// "note" for none), then keeps the count current from the instance's live
// read updates, as a read filter of the PBX's session registered for the
// subscribing user, without asking the database again.
//
// Two kinds, by the subscribed name: "chat" counts the chat messages
// addressed to the user (the user's inbox, chat discussions only); any other
// name counts the messages of the topic of that name. A chat read tells a
// chat monitor the new count; a topic monitor counts again, since the count a
// chat read brings covers the chats only.
//
// While a count runs, read updates pass the monitor by: the count sees their
// changes. The count never goes below 0.
//
// Life: made by the link for the setup; released by the PBX ("rel"), or gone
// with the link or with the session's filters when the websocket closes; a
// running count is stopped then and never reports. The app sends no "rel" of
// its own, except to refuse a subscription the session cannot take as a
// filter (it has the most filters a session may have).

#include <string>

#include "db/task.h"
#include "messages/messages_filter_read.h"
#include "messages/pbx/messages_call.h"

class TaskUnreadCount;

class MessagesPresenceMonitor : public MessagesCall, public MessagesFilterRead, public UTask {
public:
    // The subscription of `user` (the calling URI) to `name` (the called URI
    // cut at "@" and "~") on the offered call `id`.
    static void Start(MessagesPbxSignaling* signaling, int id, char const* user, char const* name);
    ~MessagesPresenceMonitor() override;

    // ---- MessagesCall: only "rel" is acted on ----
    void Signaling(json_io& json, unsigned short sig, char const* src, char const* type) override;

    // ---- MessagesFilterRead ----
    bool Test(MessagesUpdateRead* update) override;
    void Send(MessagesUpdateRead* update) override;

    // ---- the count ----
    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    MessagesPresenceMonitor(MessagesPbxSignaling* signaling, int id, char const* user, char const* name);

    void Count();
    // The notification; a live update goes through the session's update
    // queue, the answer to a count as a message of the link.
    void SendBadge(bool update);

    std::string const user;
    bool const chat;
    TaskUnreadCount* countTask = nullptr;  // the running count
    unsigned long long count = 0;
};
