/*
 * Lists a group's members either by group id, with a member condition for the acting user appended
 * unless Trust was called, or by the group's SIP name with no condition. Both queries return the
 * same columns, so Get serves both, and RowsEnded turns an empty by-id result into a failure.
 */
#include "messages/store/task_read_members.h"

#include "messages/store/group_access.h"
#include "messages/store/sql_text.h"

TaskReadMembers::TaskReadMembers(IDatabase* database, unsigned long long id, char const* grp, char const* user)
    : TaskReadRows(database), id(id), grp(grp ? grp : ""), actor(user)
{
}

void TaskReadMembers::Start(UTask* user)
{
    this->user = user;
    // Reset so that a restarted task counts only this run's rows, which RowsEnded relies on.
    rows = 0;
    if (id) {
        SqlText sql(database);
        sql.Append("SELECT members.id AS id, members.admin AS admin, objects.sip AS sip, objects.dn AS dn, g.dn AS "
                   "gdn FROM members JOIN objects ON objects.id = object JOIN objects g ON g.id = members.grp WHERE "
                   "members.grp = %llu AND ",
                   id);
        // A trusted caller gets a condition that is always true, which keeps the trailing AND well
        // formed.
        if (trusted)
            sql.Append("TRUE");
        else
            sql.Append(GROUP_MEMBER_CONDITION("members.grp"), actor.Get());
        database->ExecSQL(this, 0, "%q", sql.Text());
        return;
    }
    database->ExecSQL(this, 0,
                      "SELECT members.id AS id, members.admin AS admin, objects.sip AS sip, objects.dn AS dn, g.dn AS "
                      "gdn FROM members JOIN objects ON objects.id = object JOIN objects g ON g.id = members.grp "
                      "WHERE LOWER(g.sip)=LOWER(%s)",
                      grp.c_str());
}

// A member sees at least himself: no row by id means a refusal.
void TaskReadMembers::RowsEnded()
{
    // By name, an empty result still completes.
    if (id && !rows)
        Failed();
    else
        Complete();
}

void TaskReadMembers::Get(unsigned long long& id, bool& admin, char const*& sip, char const*& dn,
                          char const*& gdn) const
{
    id = Row().GetULong64Value("id");
    admin = Row().GetBoolValue("admin");
    sip = Row().GetStringValue("sip");
    dn = Row().GetStringValueWithNull("dn");
    gdn = Row().GetStringValueWithNull("gdn");
}
