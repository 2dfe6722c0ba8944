/*
 * Builds one SELECT from the scope, filter, user and paging values fixed at construction and hands
 * its rows to the user one at a time. Each row is announced by Progress(0) while held in dataset;
 * Get reads it and Next returns it to the connection, and Complete follows when no row remains.
 */
#include "messages/store/task_read_messages.h"

#include "messages/store/message_filter.h"
#include "messages/store/sql_text.h"
#include "runtime/assertion.h"

namespace {

// Used as addsTo for an unscoped read, and as the discussion id that a discussion read with addsTo
// 0 looks for.
unsigned long long const allMessages = ~0ULL;

// The latest activity of a row's discussion, the order of top-level lists.
char const* const discussionTime = "(SELECT MAX(time) FROM messages r WHERE m.adds_to=r.adds_to)";

}  // namespace

// Only addsTo 0 with discussion set is remapped: addsTo 0 alone stays a top-level read, and any
// nonzero id is kept.
TaskReadMessages::TaskReadMessages(IDatabase* database, unsigned count, unsigned long long addsTo, bool discussion,
                                   bool liked, char const* user, MessageFilter const* filter, unsigned long long time,
                                   unsigned long long id)
    : database(database),
      count(count),
      addsTo(addsTo == 0 && discussion ? allMessages : addsTo),
      discussion(discussion),
      liked(liked),
      userSip(user ? user : ""),
      hasUser(user != nullptr),
      filter(filter),
      time(time),
      id(id)
{
}

TaskReadMessages::~TaskReadMessages()
{
    // A row held between Progress and Next belongs to the task, so deleting the task mid-list
    // frees it.
    delete dataset;
}

void TaskReadMessages::Start(UTask* user)
{
    this->user = user;
    SqlText sql(database);
    WriteStatement(sql);
    database->ExecSQL(this, 0, "%q", sql.Text());
}

void TaskReadMessages::WriteStatement(SqlText& sql) const
{
    // rcount subtracts the row itself from its discussion's message count: a discussion of 4
    // messages gives 3.
    sql.Append("SELECT m.id AS id, adds_to, replies_to, author.sip AS author, author.dn AS dn, topic.sip AS topic, "
               "text, time, (SELECT COUNT(*)-1 FROM messages d WHERE m.adds_to=d.adds_to) AS rcount, (SELECT "
               "COUNT(*) from message_likes l WHERE l.message=m.id) AS likes, %q AS rtime",
               discussionTime);
    if (hasUser) {
        // The same SIP name fills all four %s placeholders; unread counts the discussion's
        // messages whose author is not this user and that have no message_read row for them.
        char const* u = userSip.c_str();
        sql.Append(", (SELECT time from message_read WHERE message=m.id AND object=(SELECT id FROM objects WHERE "
                   "LOWER(sip)=LOWER(%s))) AS read, EXISTS (SELECT 1 from message_likes l WHERE l.message=m.id AND "
                   "l.object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s))) AS like, (SELECT COUNT(*) FROM "
                   "messages r WHERE r.author!=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)) AND "
                   "m.adds_to=r.adds_to AND NOT EXISTS (SELECT 1 from message_read WHERE message=r.id AND "
                   "object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)))) AS unread",
                   u, u, u, u);
    }
    sql.Append(" FROM messages m JOIN objects AS author ON m.author = author.id JOIN discussions AS discussion ON "
               "m.adds_to=discussion.id JOIN objects AS topic ON discussion.topic = topic.id");

    bool const filtered = filter && !filter->FilterEmpty();
    // Worked cases: addsTo 0 gives replies_to IS NULL; addsTo 7 gives adds_to = 7 AND replies_to
    // IS NOT NULL; the all-bits value without discussion and without a filter adds no scope.
    bool const scoped = discussion || addsTo != allMessages;
    if (filtered || scoped) {
        sql.Append(" WHERE (");
        if (scoped) {
            if (addsTo == 0)
                sql.Append("replies_to IS NULL");
            else
                sql.Append("adds_to = %llu AND replies_to IS NOT NULL", addsTo);
        }
        if (filtered) {
            // In parentheses, so that the terms of an OR filter stay inside the scope.
            if (scoped) sql.Append(" AND (");
            filter->WriteFilters(sql);
            if (scoped) sql.Append(")");
        }
        sql.Append(")");
        // Paging keeps rows at or before the last one shown and drops that row by id, which <=
        // would repeat; top-level lists compare the discussion's latest time, others the message's
        // own.
        if (time) {
            if (addsTo == 0)
                sql.Append(" AND %q <= %llu AND discussion.id <> %llu", discussionTime, time, id);
            else
                sql.Append(" AND time <= %llu AND m.id <> %llu", time, id);
        }
    }
    else if (time) {
        sql.Append(" WHERE %q <= %llu AND discussion.id <> %llu", discussionTime, time, id);
    }
    // Without a WHERE clause this joins the ON condition of the last join, to
    // the same effect.
    if (liked) sql.Append(" AND EXISTS (SELECT 1 FROM message_likes l WHERE l.message=m.id)");
    // Top-level lists sort by rtime, newest discussion first; replies and filtered lists by
    // message time; count caps the page.
    sql.Append(addsTo == 0 ? " ORDER BY rtime DESC LIMIT %u" : " ORDER BY time DESC LIMIT %u", count);
}

void TaskReadMessages::DatabaseExecSQLResult(IDatabase*, IDataSet* result)
{
    dataset = result;
    if (dataset && !dataset->Eot()) return Progress(0);
    // Deleted before the report: the user may delete the task in it.
    delete dataset;
    // Cleared so the destructor and DatabaseError never delete it a second time.
    dataset = nullptr;
    Complete();
}

void TaskReadMessages::Next()
{
    ASSERT(dataset, "TaskReadMessages::Next without a row");
    // Handed back to the connection, which brings it again with the next row.
    IDataSet* current = dataset;
    // Cleared first so a later Get, Next or DatabaseError cannot touch a dataset the connection
    // owns again.
    dataset = nullptr;
    current->FetchNextRow();
}

void TaskReadMessages::Get(unsigned long long& id, unsigned long long& addsTo, unsigned long long& repliesTo,
                           char const*& author, char const*& dn, char const*& topic, char const*& text,
                           unsigned long long& time, unsigned long long& rtime, unsigned& rcount, unsigned& likes,
                           bool& like, unsigned long long& read, unsigned& unread)
{
    ASSERT(dataset, "TaskReadMessages::Get without a row");
    id = dataset->GetULong64Value("id");
    addsTo = dataset->GetULong64Value("adds_to");
    repliesTo = dataset->GetULong64Value("replies_to");
    author = dataset->GetStringValue("author");
    dn = dataset->GetStringValueWithNull("dn");
    topic = dataset->GetStringValue("topic");
    text = dataset->GetStringValueWithNull("text");
    time = dataset->GetULong64Value("time");
    rtime = dataset->GetULong64Value("rtime");
    rcount = dataset->GetUIntValue("rcount");
    likes = dataset->GetUIntValue("likes");
    // Without a user the per-user columns are absent from the SELECT, so they are not read at all.
    like = hasUser && dataset->GetBoolValue("like");
    read = hasUser ? dataset->GetULong64Value("read") : 0;
    unread = hasUser ? dataset->GetUIntValue("unread") : 0;
}

// A row still held is ours to delete; one handed back with Next the connection
// has dropped itself.
void TaskReadMessages::DatabaseError(IDatabase*, db_error_t)
{
    delete dataset;
    dataset = nullptr;
    Failed();
}
