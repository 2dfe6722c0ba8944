/*
 * Selects the saved filters of the owner named at construction, matched by SIP name regardless of
 * case, and reads each row through Get as TaskReadRows hands it over.
 */
#include "messages/store/task_read_filter.h"

TaskReadFilter::TaskReadFilter(IDatabase* database, char const* user, unsigned long long id)
    : TaskReadRows(database), owner(user ? user : ""), id(id)
{
}

void TaskReadFilter::Start(UTask* user)
{
    this->user = user;
    // Id 0 selects every filter of the owner in seq order; any other id also requires the filter's
    // object to be the owner's.
    if (id) {
        database->ExecSQL(this, 0,
                          "SELECT * FROM filters WHERE id=%llu AND object=(SELECT id FROM objects WHERE "
                          "LOWER(sip)=LOWER(%s))",
                          id, owner.c_str());
        return;
    }
    database->ExecSQL(this, 0,
                      "SELECT * FROM filters JOIN objects ON objects.id=object WHERE LOWER(objects.sip)=LOWER(%s) "
                      "ORDER BY seq ",
                      owner.c_str());
}

// "id" is the first column of that name, the filter's.
void TaskReadFilter::Get(unsigned long long& id, char const*& filter, char const*& text) const
{
    id = Row().GetULong64Value("id");
    filter = Row().GetStringValueWithNull("filter");
    text = Row().GetStringValueWithNull("text");
}
