/*
 * Supplies the shared change frame with one DELETE, run inside its locked transaction.
 */
#include "messages/store/task_delete_message.h"

#include "runtime/assertion.h"

TaskDeleteMessage::TaskDeleteMessage(IDatabase* database, unsigned long long id, char const* user)
    : TaskChangeMessage(database, id, user,
                        "LOCK TABLE messages,objects,tags,message_notifications,message_tags IN ACCESS EXCLUSIVE MODE")
{
    ASSERT(database, "TaskDeleteMessage::TaskDeleteMessage - database");
}

void TaskDeleteMessage::Change()
{
    database.ExecSQL(this, DP_EXEC_FETCH_ALL, "DELETE FROM messages WHERE id=%llu", id);
}

void TaskDeleteMessage::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    delete dataset;
    // The dataset is unused; the removal of unreferenced entities runs next, within the same
    // transaction.
    RemoveUnused();
}
