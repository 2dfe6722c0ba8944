#pragma once
// Reads the whole stored content of one message: the message row, the users
// it notifies and its tags, as a live update carries it.

#include "db/task.h"
#include "messages/store/task_read_message.h"
#include "messages/store/task_read_notifications.h"
#include "messages/store/task_read_tags.h"

class MessageContent;

class TaskReadMessageContent : public ITask, public UTask {
public:
    // `content` receives what is read; it must outlive the task.
    TaskReadMessageContent(IDatabase* database, unsigned long long id, MessageContent& content);

    // Completes with the content's id, addsTo, repliesTo, author, topic and
    // text set and the notifications and tags appended (a missing message
    // leaves them 0, null and empty); fails on a database error.
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    MessageContent& content;
    TaskReadMessage readMessage;
    TaskReadNotifications readNotifications;
    TaskReadTags readTags;
};
