#pragma once
// Reads a list of messages selected by scope and filter, newest first, one row
// at a time: the top-level messages (one per discussion, ordered by the
// discussion's latest activity), the replies of one discussion, or every
// message the filter selects. With a user, each row also says whether that
// user has read and liked the message and how many messages of the discussion
// by others the user has not read yet.

#include <string>

#include "db/database.h"
#include "db/task.h"

class MessageFilter;
class SqlText;

class TaskReadMessages : public ITask, public UDatabase {
public:
    // addsTo: 0 for top-level messages, a discussion id for its replies, or all
    // bits set for every message the filter selects. `discussion` marks a read
    // of one discussion's replies; with addsTo 0 it reads discussion "all bits
    // set", which has no rows. `liked` keeps only messages somebody likes.
    // `user` (SIP name, copied; null leaves out the per-user columns). `filter`
    // (not owned, may be null) must live until the task completes. Paging:
    // `time` (0 = first page) and `id` continue after the last row shown: for
    // top-level lists its discussion's latest time and its discussion id, for
    // the others its time and message id.
    TaskReadMessages(IDatabase* database, unsigned count, unsigned long long addsTo, bool discussion, bool liked,
                     char const* user, MessageFilter const* filter, unsigned long long time, unsigned long long id);
    ~TaskReadMessages() override;

    // Per row TaskProgress(task, 0), after which Get reads the row and Next asks
    // for the next one; after the last row TaskComplete. TaskFailed on a
    // database error, a statement too long to be run included.
    void Start(UTask* user) override;
    // Texts belong to the current row: valid until Next or the task's deletion.
    // Without a user, read and unread are 0 and like is false.
    void Get(unsigned long long& id, unsigned long long& addsTo, unsigned long long& repliesTo, char const*& author,
             char const*& dn, char const*& topic, char const*& text, unsigned long long& time,
             unsigned long long& rtime, unsigned& rcount, unsigned& likes, bool& like, unsigned long long& read,
             unsigned& unread);
    // Only after a TaskProgress; the row arrives as the next TaskProgress or,
    // after the last, as TaskComplete.
    void Next();

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    void WriteStatement(SqlText& sql) const;

    IDatabase* const database;
    unsigned const count;
    unsigned long long const addsTo;
    bool const discussion;
    bool const liked;
    std::string const userSip;
    bool const hasUser;
    MessageFilter const* const filter;
    unsigned long long const time;
    unsigned long long const id;
    IDataSet* dataset = nullptr;  // the current row, between TaskProgress and Next
};
