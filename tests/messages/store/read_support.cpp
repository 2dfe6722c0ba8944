#include "read_support.h"

void RowCollector::operator()(ITask* task)
{
    auto* read = static_cast<TaskReadMessages*>(task);
    ReadRow row;
    char const *author, *dn, *topic, *text;
    read->Get(row.id, row.addsTo, row.repliesTo, author, dn, topic, text, row.time, row.rtime, row.rcount, row.likes,
              row.like, row.read, row.unread);
    row.author = author;
    row.dn = dn ? dn : "<NULL>";
    row.topic = topic;
    row.text = text ? text : "<NULL>";
    rows.push_back(row);
    read->Next();
}

std::vector<unsigned long long> RowCollector::Ids() const
{
    std::vector<unsigned long long> ids;
    for (auto const& row : rows) ids.push_back(row.id);
    return ids;
}
