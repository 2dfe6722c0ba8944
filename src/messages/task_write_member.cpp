/*
 * Adds, changes or removes one members row with a single statement whose WHERE holds the admin
 * condition, so a caller without rights changes no row. Start picks the form; a zero row count
 * fails the task, and a zero insert id does too. Only an add sets `retry`, which lets
 * DatabaseError make the member's object once.
 */
#include "messages/task_write_member.h"

#include "messages/group_access.h"

TaskWriteMember::TaskWriteMember(IDatabase* database, unsigned long long id, unsigned long long group,
                                 char const* member, bool admin, char const* user)
    : TaskStatement(database), id(id), group(group), member(member), admin(admin), actor(user)
{
}

void TaskWriteMember::Start(UTask* user)
{
    this->user = user;
    // Reset on every Start, so an error in a change or delete is never retried.
    retry = false;
    if (actor.IsNull() || !*actor.Get()) return Failed();
    if (!id) {
        retry = true;
        database->InsertSQL(this,
                            "INSERT INTO members (grp,object) SELECT %llu,(SELECT id FROM objects WHERE "
                            "LOWER(objects.sip)=LOWER(%s)) WHERE " GROUP_ADMIN_CONDITION("%llu"),
                            group, member.Get(), group, actor.Get());
        return;
    }
    if (group && !member.IsNull()) {
        database->ExecSQL(this, 0,
                          "UPDATE members SET grp=%llu, object=(SELECT id FROM objects WHERE "
                          "LOWER(objects.sip)=LOWER(%s)), admin=%b WHERE id=%llu AND " GROUP_ADMIN_CONDITION(
                              "members.grp") " AND " GROUP_ADMIN_CONDITION("%llu"),
                          group, member.Get(), admin, id, actor.Get(), group, actor.Get());
        return;
    }
    database->ExecSQL(this, 0, "DELETE FROM members WHERE id=%llu AND " GROUP_ADMIN_CONDITION("members.grp"), id,
                      actor.Get());
}

// A refused add inserts no row and so returns no id.
void TaskWriteMember::DatabaseInsertSQLResult(IDatabase*, unsigned long long newId)
{
    id = newId;
    if (id)
        Complete();
    else
        Failed();
}

// A member without an object fails the first insert; the object is made with
// the membership once, under the same condition, so that a refused add makes
// no object either.
void TaskWriteMember::DatabaseError(IDatabase*, db_error_t)
{
    if (!retry) return Failed();
    retry = false;
    database->InsertSQL(this,
                        "WITH member AS (INSERT INTO objects (sip) SELECT %s WHERE " GROUP_ADMIN_CONDITION(
                            "%llu") " RETURNING id) INSERT INTO members (grp,object) SELECT %llu,id FROM member",
                        member.Get(), group, actor.Get(), group);
}

void TaskWriteMember::StatementDone(unsigned long long affected)
{
    if (affected)
        Complete();
    else
        Failed();
}
