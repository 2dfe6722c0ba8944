#pragma once
// Liking and unliking a message. A user likes a message at most once: the
// like count and the likes list count people.

#include <memory>
#include <string>

#include "messages/message_content.h"
#include "messages/task_statement.h"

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
