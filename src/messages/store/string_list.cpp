/*
 * Copies strings into an owned vector; Contains is a linear scan, so each AddUnique costs time in
 * proportion to the list.
 */
#include "messages/store/string_list.h"

void StringList::Add(char const* s)
{
    if (s) items.emplace_back(s);
}

void StringList::AddUnique(char const* s)
{
    if (s && *s && !Contains(s)) items.emplace_back(s);
}

bool StringList::Contains(char const* s) const
{
    if (!s) return false;
    for (auto const& item : items)
        if (item == s) return true;
    return false;
}
