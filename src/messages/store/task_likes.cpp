/*
 * Lists the likers of one message: Start sends one query joining likes to user objects, ordered by
 * like time and capped at the limit, and Get reads the current row, adding the message id and the
 * copied src.
 */
#include "messages/store/task_likes.h"

TaskLikes::TaskLikes(IDatabase* database, unsigned long long id, char const* src, unsigned limit)
    : TaskReadRows(database), id(id), src(src), limit(limit)
{
}

void TaskLikes::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, 0,
                      "SELECT objects.sip AS sip, time FROM message_likes JOIN objects ON "
                      "message_likes.object=objects.id WHERE message_likes.message=%llu ORDER BY time LIMIT %u",
                      id, limit);
}

void TaskLikes::Get(unsigned long long& id, char const*& sip, unsigned long long& time, char const*& src) const
{
    id = this->id;
    sip = Row().GetStringValue("sip");
    time = Row().GetULong64Value("time");
    src = this->src.Get();
}
