/*
 * Binds the shared message-names reader to a query of message_tags joined to tags, returning each
 * tag's name in the tag column.
 */
#pragma once
// Reads the tag names of one message.

#include "messages/store/task_read_message_names.h"

class TaskReadTags : public TaskReadMessageNames {
public:
    TaskReadTags(IDatabase* database, unsigned long long id)
        : TaskReadMessageNames(database, id,
                               "SELECT t.name AS tag FROM message_tags JOIN tags AS t ON tag = t.id WHERE message=%llu",
                               "tag")
    {
    }
};
