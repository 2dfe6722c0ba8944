#pragma once
// Answers whether a user is a member of a group, both by SIP name, and
// whether an admin one.

#include <string>

#include "db/database.h"
#include "db/task.h"

class TaskCheckMember : public ITask, public UDatabase {
public:
    // Both SIP names are copied.
    TaskCheckMember(IDatabase* database, char const* grp, char const* member);

    // Completes, also for a non-member; fails only on a database error.
    void Start(UTask* user) override;
    // After completion.
    void Get(bool& member, bool& admin) const;

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    IDatabase* const database;
    std::string const grp;
    std::string const sip;
    bool member = false;
    bool admin = false;
};
