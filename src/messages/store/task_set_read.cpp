#include "messages/store/task_set_read.h"

TaskSetRead::TaskSetRead(IDatabase* database, unsigned long long id, char const* user)
    : TaskStatement(database), id(id), sip(user ? user : "")
{
}

void TaskSetRead::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "INSERT INTO message_read (message,object) SELECT %llu,(SELECT id FROM objects WHERE "
                      "LOWER(sip)=LOWER(%s)) FROM messages WHERE id=%llu AND author<>(SELECT id FROM objects WHERE "
                      "LOWER(sip)=LOWER(%s))",
                      id, sip.c_str(), id, sip.c_str());
}

void TaskSetRead::StatementDone(unsigned long long affected)
{
    if (affected)
        Complete();
    else
        Failed();
}

TaskSetReadGetContent::TaskSetReadGetContent(IDatabase* database, unsigned long long id, char const* user)
    : MessageContent(0, 0, 0, nullptr, nullptr, nullptr), setRead(database, id, user), readContent(database, id, *this)
{
}

void TaskSetReadGetContent::Start(UTask* user)
{
    this->user = user;
    setRead.Start(this);
}

void TaskSetReadGetContent::TaskComplete(ITask* task)
{
    if (task == &setRead) return readContent.Start(this);
    Complete();
}

void TaskSetReadGetContent::TaskFailed(ITask*)
{
    Failed();
}
