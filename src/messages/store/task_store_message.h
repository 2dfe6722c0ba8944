#pragma once
// Stores one new message: finds or creates its discussion, inserts the message
// and links it to the users it notifies and to its tags, all in one
// transaction. The confident attempt runs first; if anything in it fails, the
// careful attempt stores the whole message again. The caller sees one task.

#include <string>

#include "db/task.h"
#include "messages/store/message_content.h"
#include "messages/store/task_store_message_carefully.h"
#include "messages/store/task_store_message_confidently.h"

class TaskStoreMessage : public MessageContent, public ITask, public UTask {
public:
    // Copies `filterSrc` (null reads as ""), author, topic and text. The message
    // starts a new discussion of `topic` when `repliesTo` is 0, and joins the
    // discussion of the message it replies to otherwise.
    TaskStoreMessage(IDatabase* database, char const* filterSrc, unsigned type, unsigned long long repliesTo,
                     char const* author, char const* topic, char const* text);
    ~TaskStoreMessage() override;

    // Each adds a copy unless null, empty or an exact duplicate.
    void AddNotification(char const* name) { notifies.AddUnique(name); }
    void AddTag(char const* name) { tags.AddUnique(name); }

    // Exactly one of TaskComplete or TaskFailed follows. On completion `id` is
    // the new message and `discussion` the discussion it was stored in.
    void Start(UTask* user) override;

    // The filter source handed over by the session for the live update; the
    // store does not use it.
    char const* FilterSrc() const { return filterSrc.c_str(); }
    // The files to fetch after the store; null when none. Copied.
    void SetAttach(char const* attach);
    char const* Attach() const { return attach; }

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    TaskStoreMessageConfidently confident;
    TaskStoreMessageCarefully careful;
    std::string filterSrc;
    char* attach = nullptr;
};
