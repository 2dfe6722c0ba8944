#pragma once
// Liking and unliking a message. A user likes a message at most once: the
// like count and the likes list count people.

#include <memory>
#include <string>

#include "messages/store/message_content.h"
#include "messages/store/task_read_message_content.h"
#include "messages/store/task_statement.h"

class TaskLike : public TaskStatement {
public:
    // `user` (SIP name) is copied. The task owns `content` (the liked message
    // as the client knows it, for the live update; may be null) until
    // TakeContent hands it on.
    TaskLike(IDatabase* database, unsigned long long id, char const* user, MessageContent* content);

    // Completes when the statement ran, also when the user liked the message
    // already (then nothing is stored, see Stored). Fails on a database error:
    // a message that does not exist, a user without an object.
    void Start(UTask* user) override;
    // After completion: whether a like was stored, so whether a live update
    // should follow.
    bool Stored() const { return stored; }
    // The content, now owned by the caller; null after the first call.
    MessageContent* TakeContent() { return content.release(); }

private:
    void StatementDone(unsigned long long affected) override;

    unsigned long long const id;
    std::string const sip;
    std::unique_ptr<MessageContent> content;
    bool stored = false;
};

class TaskUnLike : public TaskStatement {
public:
    // `user` (SIP name) is copied.
    TaskUnLike(IDatabase* database, unsigned long long id, char const* user);

    // Completes when the statement ran, also when there was no like to remove;
    // fails on a database error.
    void Start(UTask* user) override;

private:
    unsigned long long const id;
    std::string const sip;
};

// A like followed, when one was stored, by reading the liked message as
// stored, for the live update. The content it fills is handed to that update,
// whose last reference destroys the task through the content's virtual
// destructor.
class TaskLikeGetContent : public MessageContent, public ITask, public UTask {
public:
    // `user` (SIP name) is copied.
    TaskLikeGetContent(IDatabase* database, unsigned long long id, char const* user);

    // Completes after the like as TaskLike does; when a like was stored
    // (Stored), with the content filled (id, addsTo, repliesTo, author, topic,
    // text, notifies, tags). Fails when the like or a read fails.
    void Start(UTask* user) override;
    bool Stored() const { return like.Stored(); }

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    TaskLike like;
    TaskReadMessageContent readContent;
};
