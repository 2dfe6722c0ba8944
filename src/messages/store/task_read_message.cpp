#include "messages/store/task_read_message.h"

#include "messages/store/message_content.h"

TaskReadMessage::TaskReadMessage(IDatabase* database, unsigned long long id) : database(database), id(id) {}

void TaskReadMessage::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "SELECT adds_to, replies_to, author.sip AS author, topic.sip AS topic, text FROM messages m "
                      "JOIN objects AS author ON m.author = author.id JOIN discussions AS discussion ON m.adds_to = "
                      "discussion.id JOIN objects AS topic ON discussion.topic = topic.id WHERE m.id=%llu",
                      id);
}

// The row is copied out and the dataset deleted before the report, so that the
// user may delete the task in it and the connection moves on at once.
void TaskReadMessage::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (dataset && !dataset->Eot()) {
        addsTo = dataset->GetULong64Value("adds_to");
        repliesTo = dataset->GetULong64Value("replies_to");
        author.Set(dataset->GetStringValueWithNull("author"));
        topic.Set(dataset->GetStringValueWithNull("topic"));
        text.Set(dataset->GetStringValueWithNull("text"));
    }
    delete dataset;
    Complete();
}

void TaskReadMessage::Get(MessageContent& content) const
{
    content.id = id;
    content.addsTo = addsTo;
    content.repliesTo = repliesTo;
    content.SetTexts(author.Get(), topic.Get(), text.Get());
}

void TaskReadMessage::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}
