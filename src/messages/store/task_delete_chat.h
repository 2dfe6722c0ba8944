#pragma once
// Deletes an inbox owner's copy of the chat with one partner: the owner's chat
// messages that notify the partner. The partner's copy, and the discussion
// rows, stay.

#include <string>

#include "messages/store/task_statement.h"

class TaskDeleteChat : public TaskStatement {
public:
    // `topic` (the owner) and `sip` (the partner) are copied.
    TaskDeleteChat(IDatabase* database, char const* topic, char const* sip);

    // Completes when the statement ran; fails on a database error.
    void Start(UTask* user) override;

private:
    std::string const topic;
    std::string const sip;
};

// A chat deletion that routes its own report to a member of its owner (the
// session), which then needs no task template of its own for it. Both the
// completion and the failure go to `done`.
template <class O> class DeleteChat : public TaskDeleteChat, public UTaskTemplate<O, TaskDeleteChat> {
public:
    DeleteChat(O* owner, typename UTaskTemplate<O, TaskDeleteChat>::Handler done, IDatabase* database,
               char const* topic, char const* sip)
        : TaskDeleteChat(database, topic, sip), UTaskTemplate<O, TaskDeleteChat>(owner, done, done)
    {
    }

    using TaskDeleteChat::Start;
    // Starts the deletion with itself as the user.
    void Start() override { TaskDeleteChat::Start(this); }
};
