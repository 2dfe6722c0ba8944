#pragma once
// Records the display name of a user for whom an app-object session opens or
// closes a user session; the session keeps its user-session entry by the
// values the task carries.

#include "messages/store/task_object_dn.h"

class TaskSession : public TaskSetObjectDn {
public:
    // `user` (SIP name) and `dn` are copied; a null dn records nothing.
    TaskSession(IDatabase* database, unsigned long long session, char const* user, char const* dn, bool close);

    // Completes when the name is recorded, at once when there is none; fails
    // only on a database error.
    void Start(UTask* user) override;

    unsigned long long Session() const { return session; }
    char const* User() const { return sip.Get(); }
    bool Close() const { return close; }

private:
    unsigned long long const session;
    bool const close;
};
