#pragma once
// Finds or creates, one after the other, the user objects and the tags that a
// message names, and keeps their ids. Used inside a transaction that holds the
// locks on "objects" and "tags", so that no other writer creates the same name
// in between.

#include <string>
#include <utility>
#include <vector>

#include "db/task.h"
#include "messages/store/entity_id.h"

// Distinct names in the order first added, each with the id found for it.
class ResolvedNames {
public:
    // Null and empty names are never added (a lookup of one would fail), nor
    // exact duplicates.
    void Add(char const* name);
    void Clear() { entries.clear(); }
    // The id resolved for `name` (exact comparison); 0 when it is not in the list.
    unsigned long long IdOf(char const* name) const;

private:
    friend class TaskResolveNames;
    std::vector<std::pair<std::string, unsigned long long>> entries;
};

class TaskResolveNames : public ITask, public UTask {
public:
    // The lookups run on `database`: the caller's DatabaseSwitch when they must
    // share its transaction.
    explicit TaskResolveNames(IDatabase* database);

    // Fill before Start; the lists stay readable after the report.
    ResolvedNames objects;
    ResolvedNames tags;

    // Completes when every name has an id; fails when a lookup fails.
    void Start(UTask* user) override;

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    void Next();

    TaskGetObjectId objectLookup;
    TaskGetTagId tagLookup;
    size_t nextObject = 0;
    size_t nextTag = 0;
};
