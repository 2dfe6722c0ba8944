#pragma once
// Deletes a message, by its author only. Its replies, notifications, tags,
// read marks and likes go with it by the cascading references of the schema;
// the removal of what they alone referenced is committed together with it.

#include "messages/store/task_change_message.h"

class TaskDeleteMessage : public TaskChangeMessage {
public:
    // `user` (SIP name) is copied. `database` must be set.
    TaskDeleteMessage(IDatabase* database, unsigned long long id, char const* user);

    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    void Change() override;
};
