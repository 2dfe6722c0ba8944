#pragma once
// Lists who liked a message, earliest like first, up to a limit.

#include <string>

#include "messages/store/nullable_text.h"
#include "messages/store/task_read_rows.h"

class TaskLikes : public TaskReadRows {
public:
    // `src` (the request's "src", echoed with each row) is copied; null stays null.
    TaskLikes(IDatabase* database, unsigned long long id, char const* src, unsigned limit);

    // Rows as TaskReadRows says; fails on a database error.
    void Start(UTask* user) override;
    // The current row: the message id, the liker's SIP name (valid until Next),
    // the like time in ms, and the request's src.
    void Get(unsigned long long& id, char const*& sip, unsigned long long& time, char const*& src) const;

    bool resultSent = false;  // the session's: the final reply went out

private:
    unsigned long long const id;
    NullableText const src;
    unsigned const limit;
};
