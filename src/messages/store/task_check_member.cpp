/*
 * Queries the members row that joins a group object and a user object by SIP name, and sets member
 * and admin for Get after completion.
 */
#include "messages/store/task_check_member.h"

TaskCheckMember::TaskCheckMember(IDatabase* database, char const* grp, char const* member)
    : database(database), grp(grp ? grp : ""), sip(member ? member : "")
{
}

void TaskCheckMember::Start(UTask* user)
{
    this->user = user;
    // Reset here so that a restarted task never keeps the previous answer.
    member = false;
    admin = false;
    // Both names match case-insensitively, through LOWER on either side.
    database->ExecSQL(this, 0,
                      "SELECT members.id AS id, members.admin AS admin FROM members JOIN objects m ON m.id = "
                      "members.object JOIN objects g ON g.id = members.grp WHERE LOWER(g.sip)=LOWER(%s) AND "
                      "LOWER(m.sip)=LOWER(%s)",
                      grp.c_str(), sip.c_str());
}

// Deleted before the report, dropping the rest of the result, so that the user
// may delete the task in it.
void TaskCheckMember::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    // Only the first row counts, and admin is read from it.
    if (dataset && !dataset->Eot()) {
        member = true;
        admin = dataset->GetBoolValue("admin");
    }
    delete dataset;
    Complete();
}

void TaskCheckMember::Get(bool& member, bool& admin) const
{
    member = this->member;
    admin = this->admin;
}

void TaskCheckMember::DatabaseError(IDatabase*, db_error_t)
{
    Failed();
}
