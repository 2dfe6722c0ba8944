#pragma once
// Saves, updates, reorders or deletes a saved filter of a user. Every form
// acts only on the acting user's own filters: another user's filter id
// changes nothing.

#include "messages/store/nullable_text.h"
#include "messages/store/task_statement.h"

class TaskWriteFilter : public TaskStatement {
public:
    // `user`: the acting user (SIP name), the owner. By the other values: id 0
    // and a filter inserts it with its label `text`; an id and a filter
    // updates filter and label, and with `seq` also moves it behind all of the
    // owner's others; an id with no filter moves it last with `seq`, and
    // deletes it without. Texts are copied.
    TaskWriteFilter(IDatabase* database, char const* user, unsigned long long id, char const* filter,
                    char const* text, bool seq);

    // Completes when the statement ran, also when no filter of the user had
    // the id. Fails on a database error, for an insert also when the user has
    // no object.
    void Start(UTask* user) override;
    // After completing an insert, the new filter's id; else the given one.
    unsigned long long GetId() const { return id; }

    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;

private:
    NullableText const owner;
    unsigned long long id;
    NullableText const filter;
    NullableText const text;
    bool const seq;
};
