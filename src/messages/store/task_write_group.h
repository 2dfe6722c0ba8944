#pragma once
// Creates, renames or deletes a group: an object with grp TRUE whose SIP name
// is the app object's name, "?" and the group's name. The creator becomes an
// admin member; renaming and deleting are left to admin members of the group
// and to trusted platform objects acting for users.

#include <string>

#include "messages/store/nullable_text.h"
#include "messages/store/task_statement.h"

class TaskWriteGroup : public TaskStatement {
public:
    // id 0 creates a group named `grp` (a random number when null) with the
    // display name `dn` (may be null); an id with a null dn deletes that
    // group; an id with a dn renames it. `user` is the acting user (SIP name):
    // the creator, or an admin member for a rename or delete. `appObject` is
    // the app object's SIP name. All texts are copied.
    TaskWriteGroup(IDatabase* database, unsigned long long id, char const* grp, char const* dn, char const* user,
                   char const* appObject);

    // Before Start: the acting user is a trusted platform object that manages
    // groups on behalf of users, so no admin condition applies.
    void Trust() { trusted = true; }

    // Completes when the group is written. Fails at once without an acting
    // user; fails when the acting user is not an admin member of the group
    // (nothing changes then), and on a database error.
    void Start(UTask* user) override;
    // After completion: the group's id (0 after a delete) and the SIP name
    // formed at construction (valid while the task lives).
    void Get(unsigned long long& id, char const*& sip) const;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;

private:
    enum Step { CreateGroup, AddCreator, AddCreatorObject, DeleteGroup, DeleteMembership, Rename };

    void StatementDone(unsigned long long affected) override;

    unsigned long long id;
    std::string const sip;
    NullableText const dn;
    NullableText const actor;
    bool trusted = false;
    Step step = CreateGroup;
};
