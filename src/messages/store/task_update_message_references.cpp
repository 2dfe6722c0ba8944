#include "messages/store/task_update_message_references.h"

#include "runtime/assertion.h"

TaskUpdateMessageReferences::TaskUpdateMessageReferences(IDatabase* database, unsigned long long message,
                                                         StringList const& notifies, StringList const& tags)
    : database(database), message(message), notifies(notifies), tags(tags), names(database)
{
}

void TaskUpdateMessageReferences::Start(UTask* user)
{
    ASSERT(database, "TaskUpdateMessageReferences::Start");
    this->user = user;
    if (!database->Connected()) return Failed();
    names.objects.Clear();
    for (auto const& name : notifies) names.objects.Add(name.c_str());
    names.tags.Clear();
    for (auto const& tag : tags) names.tags.Add(tag.c_str());
    step = DeleteNotifications;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "DELETE FROM message_notifications WHERE message=%llu", message);
}

void TaskUpdateMessageReferences::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    delete dataset;
    switch (step) {
    case DeleteNotifications:
        step = DeleteTags;
        database->ExecSQL(this, DP_EXEC_FETCH_ALL, "DELETE FROM message_tags WHERE message=%llu", message);
        return;
    case DeleteTags:
        return names.Start(this);
    case Link:
        return LinkNext();
    }
    FATAL("TaskUpdateMessageReferences::DatabaseExecSQLResult - unexpected DatabaseExecSQLResult");
}

void TaskUpdateMessageReferences::TaskComplete(ITask*)
{
    step = Link;
    nextNotification = 0;
    nextTag = 0;
    LinkNext();
}

void TaskUpdateMessageReferences::TaskFailed(ITask*)
{
    Failed();
}

// Notifications first, then tags, one statement each.
void TaskUpdateMessageReferences::LinkNext()
{
    if (nextNotification < notifies.Count()) {
        char const* name = notifies[nextNotification++];
        database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                          "INSERT INTO message_notifications (message,object) VALUES (%llu,%llu)", message,
                          names.objects.IdOf(name));
        return;
    }
    if (nextTag < tags.Count()) {
        char const* tag = tags[nextTag++];
        database->ExecSQL(this, DP_EXEC_FETCH_ALL, "INSERT INTO message_tags (message,tag) VALUES (%llu,%llu)",
                          message, names.tags.IdOf(tag));
        return;
    }
    Complete();
}

void TaskUpdateMessageReferences::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}
