#include "messages/store/task_unread_count.h"

#include "messages/store/message_filter.h"
#include "messages/store/sql_text.h"

TaskUnreadCount::TaskUnreadCount(IDatabase* database, char const* user, MessageFilter const* filter, unsigned type)
    : database(database), userSip(user ? user : ""), filter(filter), type(type)
{
}

void TaskUnreadCount::Start(UTask* user)
{
    this->user = user;
    SqlText sql(database);
    sql.Append("SELECT COUNT(*) AS count FROM messages m JOIN objects AS author ON m.author = author.id JOIN "
               "discussions AS discussion ON m.adds_to = discussion.id JOIN objects AS topic ON discussion.topic = "
               "topic.id WHERE ");
    if (type) sql.Append("type=%u AND", type);
    sql.Append(" author<>(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)) AND NOT EXISTS (SELECT * from "
               "message_read WHERE message=m.id AND object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)))",
               userSip.c_str(), userSip.c_str());
    if (filter && !filter->FilterEmpty()) {
        sql.Append(" AND (");
        filter->WriteFilters(sql);
        sql.Append(")");
    }
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "%q", sql.Text());
}

void TaskUnreadCount::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    count = dataset && !dataset->Eot() ? dataset->GetULong64Value("count") : 0;
    delete dataset;
    if (stop) {
        delete this;
        return;
    }
    Complete();
}

void TaskUnreadCount::DatabaseError(IDatabase*, db_error_t)
{
    if (stop) {
        delete this;
        return;
    }
    Failed();
}
