#pragma once
// Reads the chat of an inbox owner (the topic) with one partner, newest first,
// and marks what was read: the rows handed to the user that nobody had read,
// or, in the form without rows (noind), the partner's messages the owner has
// not read. The reader of the marks is the topic object.

#include <string>
#include <vector>

#include "messages/store/task_read_rows.h"

class ReadMarkBatch;

class TaskReadChat : public TaskReadRows {
public:
    // `topic` and `sip` (the partner) are copied. `older`: only messages
    // before this time (0 for no bound). `count`: at most this many rows, 0
    // for 20. `usersession` and `key` are handed back with each row.
    TaskReadChat(IDatabase* database, char const* topic, char const* sip, unsigned long long older, bool noind,
                 unsigned count, unsigned long long usersession, unsigned long long key);
    // Read marks already on their way are written all the same.
    ~TaskReadChat() override;

    // Without noind, rows as TaskReadRows says; with noind, no row reaches the
    // user. Completes when the rows are done and every read mark is written
    // (a mark that exists already counts as written); fails on a database
    // error, after the rows were delivered when a read mark could not be
    // written.
    void Start(UTask* user) override;
    // The current row; texts are valid until Next. Reading a row that nobody
    // had read marks it read.
    void Get(unsigned long long& id, char const*& author, char const*& dn, char const*& text,
             unsigned long long& time, char const*& attached, unsigned long long& usersession,
             unsigned long long& key);

    bool resultSent = false;  // the session's: the final reply went out

private:
    friend class ReadMarkBatch;
    struct ReadMark {
        unsigned long long message;
        unsigned long long reader;
    };
    // One statement's worth of marks: a result longer than this is marked in
    // several statements as its rows go by.
    static unsigned const maxPending = 100;

    void RowArrived() override;
    void RowsEnded() override;
    void AddMark(unsigned long long message, unsigned long long reader);
    void Flush();
    void BatchAnswered(ReadMarkBatch* batch, bool written);
    void Finish();

    std::string const topic;
    std::string const sip;
    unsigned long long const older;
    bool const noind;
    unsigned const count;
    unsigned long long const usersession;
    unsigned long long const key;
    ReadMark pending[maxPending];
    unsigned pendingCount = 0;
    bool rowMarked = false;   // the current row's mark is taken
    bool ended = false;       // the rows are done and the last marks sent
    bool marksFailed = false;
    std::vector<ReadMarkBatch*> batches;  // sent, not yet answered
};
