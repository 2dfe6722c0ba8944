#pragma once
// Adds, changes or removes a membership of a group, for an admin member of
// that group only.

#include "messages/nullable_text.h"
#include "messages/task_statement.h"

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

    // Completes when the membership is written. Fails at once without an
    // acting user; fails when the acting user is not entitled (nothing
    // changes then) or there is no such membership, and on a database error.
    void Start(UTask* user) override;
    // After completion of an add: the new membership's id; else the given id.
    void Get(unsigned long long& id) const { id = this->id; }

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;

private:
    void StatementDone(unsigned long long affected) override;

    unsigned long long id;
    unsigned long long const group;
    NullableText const member;
    bool const admin;
    NullableText const actor;
    bool retry = false;  // an add may make the member's object once
};
