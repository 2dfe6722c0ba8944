#include "messages/store/task_write_filter.h"

TaskWriteFilter::TaskWriteFilter(IDatabase* database, char const* user, unsigned long long id, char const* filter,
                                 char const* text, bool seq)
    : TaskStatement(database), owner(user), id(id), filter(filter), text(text), seq(seq)
{
}

void TaskWriteFilter::Start(UTask* user)
{
    this->user = user;
    if (!id && !filter.IsNull()) {
        database->InsertSQL(this,
                            "INSERT INTO filters (object, filter, text) VALUES ((SELECT id FROM objects WHERE "
                            "LOWER(sip)=LOWER(%s)),%s,%s)",
                            owner.Get(), filter.Get(), text.Get());
        return;
    }
    if (!filter.IsNull()) {
        database->ExecSQL(this, 0,
                          "UPDATE filters SET filter=%s,text=%s%n WHERE id=%llu AND object=(SELECT id FROM objects "
                          "WHERE LOWER(sip)=LOWER(%s))",
                          filter.Get(), text.Get(), seq ? ",seq=DEFAULT" : "", id, owner.Get());
        return;
    }
    if (seq) {
        database->ExecSQL(this, 0,
                          "UPDATE filters SET seq=DEFAULT WHERE id=%llu AND object=(SELECT id FROM objects WHERE "
                          "LOWER(sip)=LOWER(%s))",
                          id, owner.Get());
        return;
    }
    database->ExecSQL(this, 0,
                      "DELETE FROM filters WHERE id=%llu AND object=(SELECT id FROM objects WHERE "
                      "LOWER(sip)=LOWER(%s))",
                      id, owner.Get());
}

void TaskWriteFilter::DatabaseInsertSQLResult(IDatabase*, unsigned long long newId)
{
    id = newId;
    Complete();
}
