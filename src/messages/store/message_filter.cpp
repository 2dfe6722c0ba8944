#include "messages/store/message_filter.h"

#include <cstring>

#include "messages/store/message_content.h"
#include "messages/store/sql_text.h"

namespace {

char const* const opWords[] = {" AND ", " OR "};

bool Equal(char const* a, char const* b)
{
    return a && b && strcmp(a, b) == 0;
}

// An empty name asks only for some notification.
bool Notifies(MessageContent const* message, char const* name)
{
    return *name ? message->notifies.Contains(name) : !message->notifies.Empty();
}

// Writes the op word before every term but the first.
class Terms {
public:
    Terms(SqlText& sql, char const* word) : sql(sql), word(word) {}
    SqlText& Next()
    {
        if (written++) sql.Append("%q", word);
        return sql;
    }

private:
    SqlText& sql;
    char const* const word;
    unsigned written = 0;
};

}  // namespace

MessageFilter* MessageFilter::AddFilter(opType op)
{
    filters.emplace_back(new MessageFilter(op));
    return filters.back().get();
}

bool MessageFilter::FilterEmpty() const
{
    return topics.Empty() && authors.Empty() && tags.Empty() && notifies.Empty() && filters.empty();
}

void MessageFilter::WriteFilters(SqlText& sql) const
{
    if (FilterEmpty()) {
        sql.Append(op == AND ? "TRUE" : "FALSE");
        return;
    }
    Terms terms(sql, opWords[op]);
    for (auto const& topic : topics) terms.Next().Append("topic.sip=%s", topic.c_str());
    for (auto const& author : authors) terms.Next().Append("author.sip=%s", author.c_str());
    for (auto const& tag : tags)
        terms.Next().Append("(m.id IN (SELECT message FROM message_tags JOIN tags ON tags.id = message_tags.tag "
                            "WHERE tags.name=%s))",
                            tag.c_str());
    for (auto const& notify : notifies) {
        if (notify.empty())
            terms.Next().Append("(m.id IN (SELECT message FROM message_notifications JOIN objects AS notify ON "
                                "notify.id = message_notifications.object))");
        else
            terms.Next().Append("(m.id IN (SELECT message FROM message_notifications JOIN objects AS notify ON "
                                "notify.id = message_notifications.object WHERE notify.sip=%s))",
                                notify.c_str());
    }
    for (auto const& filter : filters) {
        terms.Next().Append("(");
        filter->WriteFilters(sql);
        sql.Append(")");
    }
}

bool MessageFilter::check(MessageContent const* message) const
{
    bool const any = op == OR;
    // For AND a term that fails decides (false); for OR a term that matches
    // decides (true). Without a deciding term the answer is the other one.
    for (auto const& topic : topics)
        if (Equal(topic.c_str(), message->topic) == any) return any;
    for (auto const& author : authors)
        if (Equal(author.c_str(), message->author) == any) return any;
    for (auto const& tag : tags)
        if (message->tags.Contains(tag.c_str()) == any) return any;
    for (auto const& notify : notifies)
        if (Notifies(message, notify.c_str()) == any) return any;
    for (auto const& filter : filters)
        if (filter->check(message) == any) return any;
    return !any;
}
