#pragma once
// The read update after a user read a chat: the user's read filters hear that
// what is unread in the user's chats changed, with the count of unread chat
// messages. The count is taken before the update starts.

#include "db/task.h"
#include "messages/store/message_filter.h"
#include "messages/messages_update_read.h"
#include "messages/store/task_unread_count.h"

class Messages;

class MessagesUpdateReadChat : public MessagesUpdateRead, public UTask {
public:
    // Counts the unread chat messages of `sip` (the inbox owner) and then
    // starts the update for that user's read filters; when the count fails,
    // nothing is sent and the update is deleted. The creator keeps no
    // pointer: the update may be gone when this returns.
    static void Start(Messages* instance, char const* sip);

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    MessagesUpdateReadChat(Messages* instance, char const* sip);

    Messages* const instance;
    MessageFilter filter;  // the chats of the owner: type 1, topic the owner, some notification
    TaskUnreadCount unreadCount;
};
