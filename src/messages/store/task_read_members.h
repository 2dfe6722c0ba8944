#pragma once
// Lists the members of a group, addressed by id for a user of the app, who
// must be a member himself (unless a trusted platform object acting for
// users), or by SIP name for the PBX signalling, which decides by itself whom
// it serves.

#include <string>

#include "messages/store/nullable_text.h"
#include "messages/store/task_read_rows.h"

class TaskReadMembers : public TaskReadRows {
public:
    // With a group id, `user` is the acting user (SIP name), who must be a
    // member of the group; `grp` is not used. With id 0, the group is the one
    // named `grp` (SIP name) and `user` is not used. Texts are copied.
    TaskReadMembers(IDatabase* database, unsigned long long id, char const* grp, char const* user = nullptr);

    // Before Start: the acting user is a trusted platform object that manages
    // groups on behalf of users, so no member condition applies.
    void Trust() { trusted = true; }

    // Rows as TaskReadRows says. With a group id, fails after no row when the
    // acting user is not a member (or there is no such group); fails on a
    // database error.
    void Start(UTask* user) override;
    // The current row: the membership's id, its admin flag, the member's SIP
    // name and display name, the group's display name (texts valid until
    // Next; display names null when missing).
    void Get(unsigned long long& id, bool& admin, char const*& sip, char const*& dn, char const*& gdn) const;

    bool resultSent = false;  // the session's: the final reply went out

private:
    void RowsEnded() override;

    unsigned long long const id;
    std::string const grp;
    NullableText const actor;
    bool trusted = false;
};
