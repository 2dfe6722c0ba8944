#pragma once
// Lists the groups a user is a member of.

#include <string>

#include "messages/store/task_read_rows.h"

class TaskReadGroups : public TaskReadRows {
public:
    // `user` (SIP name) is copied.
    TaskReadGroups(IDatabase* database, char const* user);

    // Rows as TaskReadRows says; fails on a database error.
    void Start(UTask* user) override;
    // The current row: the group's id, SIP name and display name (texts valid
    // until Next; dn null when it has none).
    void Get(unsigned long long& id, char const*& sip, char const*& dn) const;

private:
    std::string const sip;
};
