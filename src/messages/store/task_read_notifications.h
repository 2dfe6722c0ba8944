#pragma once
// Reads the SIP names of the users one message notifies.

#include "messages/store/task_read_message_names.h"

class TaskReadNotifications : public TaskReadMessageNames {
public:
    TaskReadNotifications(IDatabase* database, unsigned long long id)
        : TaskReadMessageNames(database, id,
                               "SELECT o.sip AS sip FROM message_notifications JOIN objects AS o ON object = o.id "
                               "WHERE message=%llu",
                               "sip")
    {
    }
};
