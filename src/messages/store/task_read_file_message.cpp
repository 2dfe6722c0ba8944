/*
 * Looks up one stored file by id with a single fetch-all query that joins it to its owning message
 * (the file's folder), that message's author and its discussion's topic. The row is copied into
 * fields so that Found, Whole and Get can answer after completion.
 */
#include "messages/store/task_read_file_message.h"

#include "messages/store/message_content.h"

TaskReadFileMessage::TaskReadFileMessage(IDatabase* database, unsigned long long fileId)
    : database(database), fileId(fileId)
{
}

void TaskReadFileMessage::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "SELECT f.folder AS message, f.size AS size, f.incomplete AS incomplete, m.adds_to AS adds_to, "
                      "m.replies_to AS replies_to, author.sip AS author, topic.sip AS topic FROM files f JOIN "
                      "messages m ON m.id = f.folder JOIN objects AS author ON m.author = author.id JOIN discussions "
                      "AS discussion ON m.adds_to = discussion.id JOIN objects AS topic ON discussion.topic = "
                      "topic.id WHERE f.id=%llu",
                      fileId);
}

// The row is copied out and the dataset deleted before the report, so that
// the user may delete the task in it.
void TaskReadFileMessage::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (dataset && !dataset->Eot()) {
        found = true;
        message = dataset->GetULong64Value("message");
        size = dataset->GetLong64Value("size");
        // A NULL incomplete column counts as not cut short: only an explicit true sets the flag.
        incomplete = !dataset->ColumnIsNull("incomplete") && dataset->GetBoolValue("incomplete");
        addsTo = dataset->GetULong64Value("adds_to");
        repliesTo = dataset->GetULong64Value("replies_to");
        author.Set(dataset->GetStringValueWithNull("author"));
        topic.Set(dataset->GetStringValueWithNull("topic"));
    }
    delete dataset;
    Complete();
}

void TaskReadFileMessage::Get(MessageContent& content) const
{
    content.id = message;
    content.addsTo = addsTo;
    content.repliesTo = repliesTo;
    // The text stays null because the query reads no message text, only the routing fields.
    content.SetTexts(author.Get(), topic.Get(), nullptr);
}

// A database error reports failure while Found is still false.
void TaskReadFileMessage::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}
