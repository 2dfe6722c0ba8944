#include "messages/store/task_like.h"

TaskLike::TaskLike(IDatabase* database, unsigned long long id, char const* user, MessageContent* content)
    : TaskStatement(database), id(id), sip(user ? user : ""), content(content)
{
}

void TaskLike::Start(UTask* user)
{
    this->user = user;
    stored = false;
    // A user without an object makes both sub-selects NULL: NOT EXISTS holds,
    // and the NOT NULL column refuses the row, as it refuses any like of his.
    // The instance's statements run one at a time on one connection, so no
    // second like of the same user slips in between the check and the insert.
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "INSERT INTO message_likes (message,object) SELECT %llu,(SELECT id FROM objects WHERE "
                      "LOWER(sip)=LOWER(%s)) WHERE NOT EXISTS (SELECT 1 FROM message_likes WHERE message=%llu AND "
                      "object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)))",
                      id, sip.c_str(), id, sip.c_str());
}

void TaskLike::StatementDone(unsigned long long affected)
{
    stored = affected != 0;
    Complete();
}

TaskUnLike::TaskUnLike(IDatabase* database, unsigned long long id, char const* user)
    : TaskStatement(database), id(id), sip(user ? user : "")
{
}

void TaskUnLike::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "DELETE FROM message_likes WHERE message=%llu AND object IN (SELECT id FROM objects WHERE "
                      "LOWER(sip)=LOWER(%s))",
                      id, sip.c_str());
}

TaskLikeGetContent::TaskLikeGetContent(IDatabase* database, unsigned long long id, char const* user)
    : MessageContent(0, 0, 0, nullptr, nullptr, nullptr), like(database, id, user, nullptr),
      readContent(database, id, *this)
{
}

void TaskLikeGetContent::Start(UTask* user)
{
    this->user = user;
    like.Start(this);
}

void TaskLikeGetContent::TaskComplete(ITask* task)
{
    if (task == &like && like.Stored()) return readContent.Start(this);
    Complete();
}

void TaskLikeGetContent::TaskFailed(ITask*)
{
    Failed();
}
