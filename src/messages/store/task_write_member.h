#pragma once
// Adds, changes or removes a membership of a group, for an admin member of
// that group only, or for a trusted platform object acting for users. A group
// lists a member once.

#include "messages/store/nullable_text.h"
#include "messages/store/task_statement.h"

class SqlText;

class TaskWriteMember : public TaskStatement {
public:
    // id 0 adds `member` (SIP name; an object is made for a name never seen)
    // to the group `group`; an id with a group and a member changes that
    // membership to them and to `admin`; an id otherwise removes it. `user` is
    // the acting user (SIP name), who must be an admin member of the group
    // concerned: for a change, of both the membership's group and `group`.
    // Texts are copied.
    TaskWriteMember(IDatabase* database, unsigned long long id, unsigned long long group, char const* member,
                    bool admin, char const* user);

    // Before Start: the acting user is a trusted platform object that manages
    // groups on behalf of users, so no admin condition applies.
    void Trust() { trusted = true; }

    // Completes when the membership is written, and for an add of a member who
    // is in the group already (nothing is stored then). Fails at once without
    // an acting user unless trusted; fails when the acting user is not
    // entitled (nothing changes then) or there is no such membership, and on
    // a database error.
    void Start(UTask* user) override;
    // After completion of an add: the new membership's id, or the existing
    // one; else the given id.
    void Get(unsigned long long& id) const { id = this->id; }

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;

private:
    enum Step { Write, FindExisting };

    void StatementDone(unsigned long long affected) override;
    // The acting user's entitlement: an admin member of `group`, or of the
    // membership's group.
    void AdminOfGroup(SqlText& sql) const;
    void AdminOfMembership(SqlText& sql) const;

    unsigned long long id;
    unsigned long long const group;
    NullableText const member;
    bool const admin;
    NullableText const actor;
    bool trusted = false;
    bool retry = false;  // an add may make the member's object once
    Step step = Write;
};
