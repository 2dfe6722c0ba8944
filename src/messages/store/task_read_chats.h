#pragma once
// Lists the chat partners of an inbox owner (users and groups), the partner
// with the latest message first: with unread, only partners with messages by
// others that the owner has not read, counting those; otherwise all partners,
// counting all messages.

#include <string>

#include "messages/store/task_read_rows.h"

class TaskReadChats : public TaskReadRows {
public:
    // `topic` (the owner's SIP name) is copied.
    TaskReadChats(IDatabase* database, char const* topic, bool unread);

    // Rows as TaskReadRows says; fails on a database error.
    void Start(UTask* user) override;
    // The current row: the partner's SIP name and display name (valid until
    // Next; dn null when it has none), whether it is a group, the time of the
    // latest message in ms, and the count.
    void Get(char const*& sip, char const*& dn, bool& grp, unsigned long long& time, unsigned& count) const;

private:
    std::string const topic;
    bool const unread;
};
