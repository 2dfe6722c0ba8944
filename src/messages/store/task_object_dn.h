#pragma once
// Reading and writing the display name ("dn") of a user object by SIP name,
// compared case-insensitively.

#include <string>

#include "db/database.h"
#include "db/task.h"
#include "messages/store/nullable_text.h"
#include "messages/store/task_statement.h"

class TaskGetObjectDn : public ITask, public UDatabase {
public:
    // `sip` is copied.
    TaskGetObjectDn(IDatabase* database, char const* sip);

    // Completes when the statement ran; fails on a database error.
    void Start(UTask* user) override;
    // After completion: the display name, null when there is no such object or
    // it has none.
    char const* GetDn() const { return dn.Get(); }

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    IDatabase* const database;
    std::string const sip;
    NullableText dn;
};

// Creates the object when it is missing; an existing one, found whatever the
// letter case, keeps its SIP name as stored and gets the new display name.
class TaskSetObjectDn : public TaskStatement {
public:
    // Both texts are copied; a null display name stores NULL.
    TaskSetObjectDn(IDatabase* database, char const* sip, char const* dn);

    // Completes when the statement ran; fails on a database error.
    void Start(UTask* user) override;

protected:
    NullableText const sip;
    NullableText const dn;
};
