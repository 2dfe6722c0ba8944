#include "messages/store/task_write_member.h"

#include "messages/store/group_access.h"
#include "messages/store/sql_text.h"

TaskWriteMember::TaskWriteMember(IDatabase* database, unsigned long long id, unsigned long long group,
                                 char const* member, bool admin, char const* user)
    : TaskStatement(database), id(id), group(group), member(member), admin(admin), actor(user)
{
}

void TaskWriteMember::Start(UTask* user)
{
    this->user = user;
    retry = false;
    step = Write;
    if (!trusted && (actor.IsNull() || !*actor.Get())) return Failed();
    SqlText sql(database);
    if (!id) {
        retry = true;
        // A member already in the group gets no second row.
        sql.Append("INSERT INTO members (grp,object) SELECT %llu,(SELECT id FROM objects WHERE "
                   "LOWER(objects.sip)=LOWER(%s)) WHERE NOT EXISTS (SELECT 1 FROM members d JOIN objects o ON "
                   "o.id = d.object WHERE d.grp = %llu AND LOWER(o.sip)=LOWER(%s)) AND ",
                   group, member.Get(), group, member.Get());
        AdminOfGroup(sql);
        database->InsertSQL(this, "%q", sql.Text());
        return;
    }
    if (group && !member.IsNull()) {
        sql.Append("UPDATE members SET grp=%llu, object=(SELECT id FROM objects WHERE LOWER(objects.sip)=LOWER(%s)), "
                   "admin=%b WHERE id=%llu AND ",
                   group, member.Get(), admin, id);
        AdminOfMembership(sql);
        sql.Append(" AND ");
        AdminOfGroup(sql);
        database->ExecSQL(this, 0, "%q", sql.Text());
        return;
    }
    sql.Append("DELETE FROM members WHERE id=%llu AND ", id);
    AdminOfMembership(sql);
    database->ExecSQL(this, 0, "%q", sql.Text());
}

void TaskWriteMember::AdminOfGroup(SqlText& sql) const
{
    if (trusted)
        sql.Append("TRUE");
    else
        sql.Append(GROUP_ADMIN_CONDITION("%llu"), group, actor.Get());
}

void TaskWriteMember::AdminOfMembership(SqlText& sql) const
{
    if (trusted)
        sql.Append("TRUE");
    else
        sql.Append(GROUP_ADMIN_CONDITION("members.grp"), actor.Get());
}

// An add that inserted no row was refused, or found the member in the group
// already: the existing membership, when the acting user may see it, makes the
// add a success.
void TaskWriteMember::DatabaseInsertSQLResult(IDatabase*, unsigned long long newId)
{
    retry = false;
    id = newId;
    if (id) return Complete();
    step = FindExisting;
    SqlText sql(database);
    sql.Append("SELECT d.id AS id FROM members d JOIN objects o ON o.id = d.object WHERE d.grp = %llu AND "
               "LOWER(o.sip)=LOWER(%s) AND ",
               group, member.Get());
    AdminOfGroup(sql);
    sql.Append(" ORDER BY d.id LIMIT 1");
    database->ExecSQL(this, DP_EXEC_FETCH_ALL, "%q", sql.Text());
}

void TaskWriteMember::DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset)
{
    if (step != FindExisting) return TaskStatement::DatabaseExecSQLResult(db, dataset);
    if (dataset && !dataset->Eot()) id = dataset->GetULong64Value("id");
    delete dataset;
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
    SqlText sql(database);
    sql.Append("WITH member AS (INSERT INTO objects (sip) SELECT %s WHERE ", member.Get());
    AdminOfGroup(sql);
    sql.Append(" RETURNING id) INSERT INTO members (grp,object) SELECT %llu,id FROM member", group);
    database->InsertSQL(this, "%q", sql.Text());
}

void TaskWriteMember::StatementDone(unsigned long long affected)
{
    if (affected)
        Complete();
    else
        Failed();
}
