#pragma once
// Reads saved filters of the acting user: one by id, or all in the user's
// order. Another user's filter id reads nothing.

#include <string>

#include "messages/store/task_read_rows.h"

class TaskReadFilter : public TaskReadRows {
public:
    // `user`: the acting user (SIP name), copied. id 0 reads all of the
    // user's filters.
    TaskReadFilter(IDatabase* database, char const* user, unsigned long long id);

    // Rows as TaskReadRows says; fails on a database error.
    void Start(UTask* user) override;
    // The current row: the filter's id, its JSON text and its label (texts
    // valid until Next; null when stored NULL).
    void Get(unsigned long long& id, char const*& filter, char const*& text) const;

private:
    std::string const owner;
    unsigned long long const id;
};
