#pragma once
// Reads lists of messages through TaskReadMessages in the store tests.

#include <string>
#include <vector>

#include "messages/store/task_read_messages.h"

// One row of a message list, every column as the task returns it.
struct ReadRow {
    unsigned long long id, addsTo, repliesTo, time, rtime, read;
    std::string author, dn, topic, text;
    unsigned rcount, likes, unread;
    bool like;
};

// Takes each row on the loop as it arrives and asks for the next at once.
class RowCollector {
public:
    void operator()(ITask* task);
    std::vector<unsigned long long> Ids() const;
    std::vector<ReadRow> rows;
};
