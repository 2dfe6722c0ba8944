/*
 * Writes a group through a chain of database statements; `step` records which one is in flight, so
 * the shared callbacks know what a result means. Creating inserts the group object, then uses its
 * new id to make the acting user an admin member. If that membership insert fails, it is retried
 * once as a statement that also makes the user's object. Renaming runs one guarded update.
 * Deleting runs a guarded delete and, if a row went, removes the acting user's membership and
 * clears the id.
 */
#include "messages/store/task_write_group.h"

#include "messages/store/group_access.h"
#include "messages/store/sql_text.h"
#include "runtime/random.h"

namespace {

// For appObject "app" and grp "team" this gives "app?team"; a null grp gives "app?" followed by a
// random number, and a null appObject gives "?team".
std::string GroupSip(char const* appObject, char const* grp)
{
    std::string sip = appObject ? appObject : "";
    sip += "?";
    // A name that tells nothing, only to keep unnamed groups apart; nothing
    // is guarded by it.
    sip += grp ? grp : std::to_string(IRandom::GetRandom());
    return sip;
}

}  // namespace

TaskWriteGroup::TaskWriteGroup(IDatabase* database, unsigned long long id, char const* grp, char const* dn,
                               char const* user, char const* appObject)
    : TaskStatement(database), id(id), sip(GroupSip(appObject, grp)), dn(dn), actor(user)
{
}

void TaskWriteGroup::Start(UTask* user)
{
    this->user = user;
    // A null or empty acting user fails before any statement runs.
    if (actor.IsNull() || !*actor.Get()) return Failed();
    if (!id) {
        step = CreateGroup;
        database->InsertSQL(this, "INSERT INTO objects (sip,dn,grp) VALUES (%s,%s,TRUE)", sip.c_str(), dn.Get());
        return;
    }
    SqlText sql(database);
    if (dn.IsNull()) {
        step = DeleteGroup;
        sql.Append("DELETE from objects WHERE objects.id = %llu AND ", id);
    }
    else {
        step = Rename;
        sql.Append("UPDATE objects SET dn=%s WHERE id=%llu AND ", dn.Get(), id);
    }
    // Both statements above end in "AND"; the condition (or TRUE when trusted) closes the WHERE
    // clause.
    if (trusted)
        sql.Append("TRUE");
    else
        sql.Append(GROUP_ADMIN_CONDITION("objects.id"), actor.Get());
    database->ExecSQL(this, 0, "%q", sql.Text());
}

void TaskWriteGroup::DatabaseInsertSQLResult(IDatabase*, unsigned long long newId)
{
    // Any insert other than the group object itself means the creator's membership now exists.
    if (step != CreateGroup) return Complete();
    id = newId;
    step = AddCreator;
    database->InsertSQL(this,
                        "INSERT INTO members (grp,object,admin) VALUES (%llu,(SELECT id FROM objects WHERE "
                        "LOWER(sip)=LOWER(%s)),TRUE)",
                        id, actor.Get());
}

// A creator without an object fails the first membership insert; it is made
// with the membership once.
void TaskWriteGroup::DatabaseError(IDatabase*, db_error_t)
{
    // Only the first membership insert gets the fallback; once step is AddCreatorObject, a second
    // error fails the task.
    if (step != AddCreator) return Failed();
    step = AddCreatorObject;
    database->InsertSQL(this,
                        "WITH member AS (INSERT INTO objects (sip) VALUES (%s) RETURNING id) INSERT INTO members "
                        "(grp,object,admin) VALUES (%llu,(SELECT id FROM member),TRUE)",
                        actor.Get(), id);
}

// No row changed means the acting user is no admin member of the group (or
// there is no such group).
void TaskWriteGroup::StatementDone(unsigned long long affected)
{
    // The membership delete completes whatever its row count.
    if (step == DeleteMembership) return Complete();
    if (!affected) return Failed();
    if (step == Rename) return Complete();
    step = DeleteMembership;
    database->ExecSQL(this, 0,
                      "DELETE from members WHERE members.grp = %llu AND members.object = (SELECT id FROM objects WHERE "
                      "LOWER(objects.sip)=LOWER(%s))",
                      id, actor.Get());
    // The statement above already carries the group's id, so clearing it afterwards only makes Get
    // report 0.
    id = 0;
}

void TaskWriteGroup::Get(unsigned long long& id, char const*& sip) const
{
    id = this->id;
    sip = this->sip.c_str();
}
