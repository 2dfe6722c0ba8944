#include "messages/store/task_read_chat.h"

#include <algorithm>

#include "messages/store/sql_text.h"

namespace {

unsigned const defaultCount = 20;
unsigned long long const noBound = 9223372036854775807ULL;  // the largest BIGINT

}  // namespace

// One statement of read marks, a user of the connection of its own: the task
// may be deleted while the statement waits behind the rows still streaming,
// and the marks of the rows delivered must be written all the same.
class ReadMarkBatch : public UDatabase {
public:
    explicit ReadMarkBatch(TaskReadChat* task) : task(task) {}

    void DatabaseExecSQLResult(IDatabase*, IDataSet* dataset) override
    {
        delete dataset;
        Answered(true);
    }
    void DatabaseError(IDatabase*, db_error_t) override { Answered(false); }

    TaskReadChat* task;  // null once the task is gone

private:
    // The task may report, and be deleted, in BatchAnswered; this object stays.
    void Answered(bool written)
    {
        if (task) task->BatchAnswered(this, written);
        delete this;
    }
};

TaskReadChat::TaskReadChat(IDatabase* database, char const* topic, char const* sip, unsigned long long older,
                           bool noind, unsigned count, unsigned long long usersession, unsigned long long key)
    : TaskReadRows(database),
      topic(topic ? topic : ""),
      sip(sip ? sip : ""),
      older(older ? older : noBound),
      noind(noind),
      count(count ? count : defaultCount),
      usersession(usersession),
      key(key)
{
}

TaskReadChat::~TaskReadChat()
{
    for (ReadMarkBatch* batch : batches) batch->task = nullptr;
}

void TaskReadChat::Start(UTask* user)
{
    this->user = user;
    if (noind) {
        database->ExecSQL(this, 0,
                          "SELECT m.id AS id, topic.id AS uid FROM messages m JOIN discussions AS discussion ON "
                          "discussion.type=1 AND m.adds_to=discussion.id JOIN objects AS topic ON discussion.topic = "
                          "topic.id LEFT OUTER JOIN message_notifications AS notify ON notify.message = m.id WHERE "
                          "LOWER(topic.sip)=LOWER(%s) AND (notify.object = (SELECT id FROM objects AS n WHERE "
                          "LOWER(n.sip)=LOWER(%s))) AND (m.author = (SELECT id FROM objects AS a WHERE "
                          "LOWER(a.sip)=LOWER(%s))) AND NOT EXISTS (SELECT * from message_read WHERE message=m.id AND "
                          "object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s))) ORDER BY m.time DESC LIMIT %u",
                          topic.c_str(), sip.c_str(), sip.c_str(), topic.c_str(), count);
        return;
    }
    database->ExecSQL(this, 0,
                      "SELECT m.id AS id, topic.id AS uid, author.sip AS author, author.dn AS dn, topic.sip AS topic, "
                      "text, m.time AS time, r.time AS read, m.attached AS attached FROM messages m JOIN objects AS "
                      "author ON m.author = author.id JOIN discussions AS discussion ON discussion.type=1 AND "
                      "m.adds_to=discussion.id JOIN objects AS topic ON discussion.topic = topic.id LEFT OUTER JOIN "
                      "message_read r ON r.message=m.id LEFT OUTER JOIN message_notifications AS notify ON "
                      "notify.message = m.id WHERE LOWER(topic.sip)=LOWER(%s) AND (notify.object = (SELECT id FROM "
                      "objects AS n WHERE LOWER(n.sip)=LOWER(%s))) AND m.time < %llu ORDER BY m.time DESC LIMIT %u",
                      topic.c_str(), sip.c_str(), older, count);
}

void TaskReadChat::RowArrived()
{
    if (!noind) {
        rowMarked = false;
        return Progress(0);
    }
    AddMark(Row().GetULong64Value("id"), Row().GetULong64Value("uid"));
    Next();
}

void TaskReadChat::Get(unsigned long long& id, char const*& author, char const*& dn, char const*& text,
                       unsigned long long& time, char const*& attached, unsigned long long& usersession,
                       unsigned long long& key)
{
    IDataSet& row = Row();
    id = row.GetULong64Value("id");
    author = row.GetStringValue("author");
    dn = row.GetStringValueWithNull("dn");
    text = row.GetStringValueWithNull("text");
    time = row.GetULong64Value("time");
    attached = row.GetStringValueWithNull("attached");
    usersession = this->usersession;
    key = this->key;
    if (!rowMarked && row.GetULong64Value("read") == 0) AddMark(id, row.GetULong64Value("uid"));
    rowMarked = true;
}

// A message the partner was notified of twice comes in two rows: one mark
// per statement keeps the statements short.
void TaskReadChat::AddMark(unsigned long long message, unsigned long long reader)
{
    for (unsigned i = 0; i < pendingCount; i++)
        if (pending[i].message == message && pending[i].reader == reader) return;
    pending[pendingCount++] = {message, reader};
    if (pendingCount == maxPending) Flush();
}

// Sent at once, even while rows still stream: the statement waits its turn
// behind them on the connection. A mark that exists already (the same pair
// in an earlier statement, or set by the owner's other session meanwhile) is
// skipped: the unique constraint would refuse the whole statement.
void TaskReadChat::Flush()
{
    if (!pendingCount) return;
    SqlText sql(database);
    sql.Append("INSERT INTO message_read (message,object) VALUES (%llu,%llu)", pending[0].message, pending[0].reader);
    for (unsigned i = 1; i < pendingCount; i++) sql.Append(",(%llu,%llu)", pending[i].message, pending[i].reader);
    sql.Append(" ON CONFLICT DO NOTHING");
    pendingCount = 0;
    ReadMarkBatch* batch = new ReadMarkBatch(this);
    batches.push_back(batch);
    database->ExecSQL(batch, 0, "%q", sql.Text());
}

void TaskReadChat::RowsEnded()
{
    // A batch answered from within Flush (a connection shutting down) must
    // not finish the task before this does.
    Flush();
    ended = true;
    if (batches.empty()) Finish();
}

void TaskReadChat::BatchAnswered(ReadMarkBatch* batch, bool written)
{
    batches.erase(std::find(batches.begin(), batches.end(), batch));
    if (!written) marksFailed = true;
    if (ended && batches.empty()) Finish();
}

void TaskReadChat::Finish()
{
    if (marksFailed)
        Failed();
    else
        Complete();
}
