#pragma once
// Decides whether a user may edit or delete a message: only its stored author
// may, compared exactly (a SIP name differing in letter case is someone else).

#include <string>

#include "db/database.h"
#include "db/task.h"

class TaskAuthorizeUpdateMessage : public ITask, public UDatabase {
public:
    // `user` (SIP name) is copied; null authorizes nobody.
    TaskAuthorizeUpdateMessage(IDatabase* database, unsigned long long id, char const* user);

    // Always completes, never fails: a missing message, a message id of 0, no
    // user, a database that is missing or not connected, and a database error
    // all read as not authorized.
    void Start(UTask* user) override;
    bool GetAuthorized() const { return authorized; }

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    IDatabase* const database;
    unsigned long long const id;
    std::string const sip;
    bool const hasSip;
    bool authorized = false;
};
