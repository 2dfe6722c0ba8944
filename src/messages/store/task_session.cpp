#include "messages/store/task_session.h"

TaskSession::TaskSession(IDatabase* database, unsigned long long session, char const* user, char const* dn,
                         bool close)
    : TaskSetObjectDn(database, user, dn), session(session), close(close)
{
}

void TaskSession::Start(UTask* user)
{
    if (dn.IsNull()) {
        this->user = user;
        return Complete();
    }
    TaskSetObjectDn::Start(user);
}
