#include "messages/store/task_store_message_confidently.h"

#include "messages/store/message_content.h"

TaskStoreMessageConfidently::TaskStoreMessageConfidently(IDatabase* database, MessageContent& content)
    : database(database), content(content)
{
}

void TaskStoreMessageConfidently::Start(UTask* user)
{
    this->user = user;
    content.discussion = 0;
    content.id = 0;
    if (!database->Connected()) return Failed();
    database->BeginTransaction(this, nullptr);
}

void TaskStoreMessageConfidently::DatabaseBeginTransactionResult(IDatabase*)
{
    if (content.repliesTo) {
        step = ReadDiscussion;
        database->ExecSQL(this, DP_EXEC_FETCH_ALL, "SELECT adds_to FROM messages WHERE id=%llu", content.repliesTo);
        return;
    }
    step = InsertDiscussion;
    if (content.type)
        database->InsertSQL(this,
                            "INSERT INTO discussions (topic, type) VALUES((SELECT id FROM objects WHERE "
                            "LOWER(sip)=LOWER(%s)), %u)",
                            content.topic, content.type);
    else
        database->InsertSQL(this,
                            "INSERT INTO discussions (topic) VALUES((SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)))",
                            content.topic);
}

void TaskStoreMessageConfidently::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (step == ReadDiscussion) {
        // Without a row the discussion stays 0 and the reply's insert fails on
        // its reference, which ends the attempt.
        if (dataset && !dataset->Eot()) content.discussion = dataset->GetULong64Value("adds_to");
        delete dataset;
        return InsertReply();
    }
    delete dataset;
    LinkNext();
}

void TaskStoreMessageConfidently::InsertReply()
{
    step = InsertMessage;
    database->InsertSQL(this,
                        "INSERT INTO messages (adds_to,replies_to,author,text) VALUES(%llu,%llu,(SELECT id FROM "
                        "objects WHERE LOWER(sip)=LOWER(%s)),%s)",
                        content.discussion, content.repliesTo, content.author, content.text);
}

void TaskStoreMessageConfidently::DatabaseInsertSQLResult(IDatabase*, unsigned long long id)
{
    if (step == InsertDiscussion) {
        content.discussion = id;
        step = InsertMessage;
        database->InsertSQL(this,
                            "INSERT INTO messages(adds_to,author,text) VALUES(%llu,(SELECT id FROM objects WHERE "
                            "LOWER(sip)=LOWER(%s)),%s)",
                            content.discussion, content.author, content.text);
        return;
    }
    content.id = id;
    nextTag = 0;
    nextNotification = 0;
    step = Link;
    LinkNext();
}

// Tags first, then notifications, one statement each.
void TaskStoreMessageConfidently::LinkNext()
{
    if (nextTag < content.tags.Count()) {
        database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                          "INSERT INTO message_tags (message,tag) VALUES(%llu,(SELECT id FROM tags WHERE name=%s))",
                          content.id, content.tags[nextTag++]);
        return;
    }
    if (nextNotification < content.notifies.Count()) {
        database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                          "INSERT INTO message_notifications (message,object) VALUES(%llu,(SELECT id FROM objects "
                          "WHERE LOWER(sip)=LOWER(%s)))",
                          content.id, content.notifies[nextNotification++]);
        return;
    }
    database->EndTransaction(this, false);
}

void TaskStoreMessageConfidently::DatabaseEndTransactionResult(IDatabase*)
{
    Complete();
}

void TaskStoreMessageConfidently::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}
