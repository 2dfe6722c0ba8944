#include "messages/store/task_store_message_carefully.h"

#include "messages/store/message_content.h"
#include "runtime/assertion.h"

TaskStoreMessageCarefully::TaskStoreMessageCarefully(IDatabase* database, MessageContent& content)
    : content(content), database(database), names(&this->database)
{
}

void TaskStoreMessageCarefully::Start(UTask* user)
{
    this->user = user;
    content.discussion = 0;
    content.id = 0;
    aborted = false;
    if (!database.Connected() || !content.author || !*content.author || !content.topic || !*content.topic)
        return Failed();
    database.BeginTransaction(this, "LOCK TABLE objects,tags IN ACCESS EXCLUSIVE MODE");
}

void TaskStoreMessageCarefully::DatabaseBeginTransactionResult(IDatabase*)
{
    names.objects.Clear();
    names.objects.Add(content.author);
    names.objects.Add(content.topic);
    for (auto const& name : content.notifies) names.objects.Add(name.c_str());
    names.tags.Clear();
    for (auto const& tag : content.tags) names.tags.Add(tag.c_str());
    names.Start(this);
}

void TaskStoreMessageCarefully::TaskComplete(ITask*)
{
    if (content.repliesTo) {
        step = ReadDiscussion;
        database.ExecSQL(this, DP_EXEC_FETCH_ALL, "SELECT adds_to FROM messages WHERE id=%llu", content.repliesTo);
        return;
    }
    step = InsertDiscussion;
    unsigned long long topic = names.objects.IdOf(content.topic);
    if (content.type)
        database.InsertSQL(this, "INSERT INTO discussions (topic,type) VALUES(%llu,%u)", topic, content.type);
    else
        database.InsertSQL(this, "INSERT INTO discussions (topic) VALUES(%llu)", topic);
}

// A lookup fails only on a database error, which has rolled the transaction back.
void TaskStoreMessageCarefully::TaskFailed(ITask*)
{
    Failed();
}

void TaskStoreMessageCarefully::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (step == ReadDiscussion) {
        // Without a row the discussion stays 0 and the reply's insert fails on
        // its reference, which ends the attempt.
        if (dataset && !dataset->Eot()) content.discussion = dataset->GetULong64Value("adds_to");
        delete dataset;
        return InsertReply();
    }
    delete dataset;
    ASSERT(step == Link, "unexpected DatabaseExecSQLResult");
    LinkNext();
}

void TaskStoreMessageCarefully::InsertReply()
{
    step = InsertMessage;
    database.InsertSQL(this, "INSERT INTO messages (adds_to,replies_to,author,text) VALUES (%llu,%llu,%llu,%s)",
                       content.discussion, content.repliesTo, names.objects.IdOf(content.author), content.text);
}

void TaskStoreMessageCarefully::DatabaseInsertSQLResult(IDatabase*, unsigned long long id)
{
    if (!id) return Abort();
    if (step == InsertDiscussion) {
        content.discussion = id;
        step = InsertMessage;
        database.InsertSQL(this, "INSERT INTO messages(adds_to,author,text) VALUES(%llu,%llu,%s)", content.discussion,
                           names.objects.IdOf(content.author), content.text);
        return;
    }
    content.id = id;
    nextNotification = 0;
    nextTag = 0;
    step = Link;
    LinkNext();
}

// Notifications first, then tags, one statement each.
void TaskStoreMessageCarefully::LinkNext()
{
    if (nextNotification < content.notifies.Count()) {
        char const* name = content.notifies[nextNotification++];
        database.ExecSQL(this, DP_EXEC_FETCH_ALL, "INSERT INTO message_notifications (message,object) VALUES (%llu,%llu)",
                         content.id, names.objects.IdOf(name));
        return;
    }
    if (nextTag < content.tags.Count()) {
        char const* tag = content.tags[nextTag++];
        database.ExecSQL(this, DP_EXEC_FETCH_ALL, "INSERT INTO message_tags (message,tag) VALUES (%llu,%llu)",
                         content.id, names.tags.IdOf(tag));
        return;
    }
    database.EndTransaction(this, false);
}

// Nothing failed on the server, so the transaction is still open: roll it back
// before reporting, or the connection would stay locked for this task.
void TaskStoreMessageCarefully::Abort()
{
    aborted = true;
    database.EndTransaction(this, true);
}

void TaskStoreMessageCarefully::DatabaseEndTransactionResult(IDatabase*)
{
    if (aborted)
        Failed();
    else
        Complete();
}

void TaskStoreMessageCarefully::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}
