/*
 * Collects distinct names in two lists and resolves them one lookup at a time: every object name
 * first, then every tag name, each completion storing the id and starting the next lookup. The two
 * lookup tasks are reused with a new value per name.
 */
#include "messages/store/task_resolve_names.h"

void ResolvedNames::Add(char const* name)
{
    if (!name || !*name) return;
    for (auto const& entry : entries)
        if (entry.first == name) return;
    entries.emplace_back(name, 0);
}

unsigned long long ResolvedNames::IdOf(char const* name) const
{
    for (auto const& entry : entries)
        if (entry.first == name) return entry.second;
    // An absent name and one added but not yet resolved both read as 0.
    return 0;
}

TaskResolveNames::TaskResolveNames(IDatabase* database) : objectLookup(database), tagLookup(database) {}

void TaskResolveNames::Start(UTask* user)
{
    this->user = user;
    nextObject = 0;
    nextTag = 0;
    Next();
}

void TaskResolveNames::Next()
{
    if (nextObject < objects.entries.size()) {
        objectLookup.SetValue(objects.entries[nextObject].first.c_str());
        return objectLookup.Start(this);
    }
    if (nextTag < tags.entries.size()) {
        tagLookup.SetValue(tags.entries[nextTag].first.c_str());
        return tagLookup.Start(this);
    }
    Complete();
}

void TaskResolveNames::TaskComplete(ITask* task)
{
    if (task == &objectLookup)
        objects.entries[nextObject++].second = objectLookup.GetId();
    else
        tags.entries[nextTag++].second = tagLookup.GetId();
    Next();
}

void TaskResolveNames::TaskFailed(ITask*)
{
    Failed();
}
