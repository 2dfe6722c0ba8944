#include "messages/store/task_update_message.h"

TaskUpdateMessage::TaskUpdateMessage(IDatabase* database, unsigned long long id, char const* editor,
                                     char const* text)
    : TaskChangeMessage(database, id, editor,
                        "LOCK TABLE objects,tags,message_notifications,message_tags IN ACCESS EXCLUSIVE MODE"),
      text(text ? text : ""),
      hasText(text != nullptr),
      editorLookup(&this->database),
      references(&this->database, id, notifies, tags)
{
}

void TaskUpdateMessage::Change()
{
    editorLookup.SetValue(requester.c_str());
    editorLookup.Start(this);
}

void TaskUpdateMessage::StepComplete(ITask* task)
{
    if (task == &references) return RemoveUnused();
    database.ExecSQL(this, DP_EXEC_FETCH_ALL,
                     "UPDATE messages SET text=%s,edited=(SELECT EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) * "
                     "1000),editor=%llu WHERE id=%llu",
                     hasText ? text.c_str() : nullptr, editorLookup.GetId(), id);
}

void TaskUpdateMessage::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    delete dataset;
    references.Start(this);
}
