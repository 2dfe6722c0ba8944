#pragma once
// The app's one filter language. The same filter selects messages in SQL, for
// the reading tasks, and is evaluated in memory against a new message, for the
// live updates; both give the same answer for the same stored message.
//
// A filter combines its terms (each topic, author, tag and notification, then
// each sub-filter) with one operator. Comparisons are exact (case-sensitive)
// on SIP names and tag names.

#include <memory>
#include <vector>

#include "messages/store/string_list.h"

class MessageContent;
class SqlText;

class MessageFilter {
public:
    enum opType { AND = 0, OR = 1 };

    explicit MessageFilter(opType op) : op(op) {}
    MessageFilter(MessageFilter const&) = delete;
    MessageFilter& operator=(MessageFilter const&) = delete;
    virtual ~MessageFilter() {}

    // Each appends a copy; null is ignored, duplicates stay.
    void AddTopic(char const* s) { topics.Add(s); }
    void AddAuthor(char const* s) { authors.Add(s); }
    void AddTag(char const* s) { tags.Add(s); }
    // An empty string means: notifies anybody.
    void AddNotification(char const* s) { notifies.Add(s); }
    // A new sub-filter, owned by this one and valid as long as it.
    MessageFilter* AddFilter(opType op);

    // True when there are no terms at all: such a filter adds no SQL condition.
    bool FilterEmpty() const;
    // Appends the SQL condition on the columns of the reading statements ("m",
    // "author", "topic"). Values are quoted as literals; nothing is cut. A
    // sub-filter without terms is written as the constant its check() gives.
    void WriteFilters(SqlText& sql) const;
    // AND: every term must match, and no terms match everything. OR: one term
    // must match, and no terms match nothing.
    bool check(MessageContent const* message) const;

    opType op;
    StringList topics;
    StringList authors;
    StringList tags;
    StringList notifies;
    std::vector<std::unique_ptr<MessageFilter>> filters;
};
