#pragma once
// Read marks: marking a message read for a user, alone or followed by reading
// the message's content for the live read update.

#include <string>

#include "db/task.h"
#include "messages/store/message_content.h"
#include "messages/store/task_read_message_content.h"
#include "messages/store/task_statement.h"

class TaskSetRead : public TaskStatement {
public:
    // `user` (SIP name) is copied.
    TaskSetRead(IDatabase* database, unsigned long long id, char const* user);

    // Completes when a read mark was inserted. Fails when none was: the message
    // does not exist, the user is its author or has no object, or the user has
    // marked it read already (the unique constraint refuses a second mark).
    void Start(UTask* user) override;

private:
    void StatementDone(unsigned long long affected) override;

    unsigned long long const id;
    std::string const sip;
};

// The content it fills is handed to the read update, whose last reference
// destroys the task through the content's virtual destructor.
class TaskSetReadGetContent : public MessageContent, public ITask, public UTask {
public:
    // `user` (SIP name) is copied.
    TaskSetReadGetContent(IDatabase* database, unsigned long long id, char const* user);

    // Completes with the content filled (id, addsTo, repliesTo, author, topic,
    // text, notifies, tags) after the read mark was inserted; fails when the
    // mark or any read fails.
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    TaskSetRead setRead;
    TaskReadMessageContent readContent;
};
