/*
 * Runs three reads of one message in turn, the row, then its notifications, then its tags,
 * starting each from the previous one's completion and copying each result into the caller's
 * content.
 */
#include "messages/store/task_read_message_content.h"

#include "messages/store/message_content.h"

TaskReadMessageContent::TaskReadMessageContent(IDatabase* database, unsigned long long id, MessageContent& content)
    : content(content), readMessage(database, id), readNotifications(database, id), readTags(database, id)
{
}

void TaskReadMessageContent::Start(UTask* user)
{
    this->user = user;
    readMessage.Start(this);
}

void TaskReadMessageContent::TaskComplete(ITask* task)
{
    if (task == &readMessage) {
        readMessage.Get(content);
        return readNotifications.Start(this);
    }
    if (task == &readNotifications) {
        readNotifications.Get(content.notifies);
        return readTags.Start(this);
    }
    // Any other completion is readTags', the last step.
    readTags.Get(content.tags);
    Complete();
}

void TaskReadMessageContent::TaskFailed(ITask*)
{
    Failed();
}
