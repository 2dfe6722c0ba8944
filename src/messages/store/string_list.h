#pragma once
// An ordered list of owned strings: the names a message notifies, its tags, the
// terms of a filter. Null is never stored.

#include <cstddef>
#include <string>
#include <vector>

class StringList {
public:
    typedef std::vector<std::string>::const_iterator const_iterator;

    // Appends a copy of `s`; null is ignored, duplicates stay.
    void Add(char const* s);
    // Appends a copy of `s` unless it is null, empty or already in the list
    // (exact, case-sensitive comparison).
    void AddUnique(char const* s);
    // Exact, case-sensitive comparison; false for null.
    bool Contains(char const* s) const;

    bool Empty() const { return items.empty(); }
    size_t Count() const { return items.size(); }
    char const* operator[](size_t index) const { return items[index].c_str(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }

private:
    std::vector<std::string> items;
};
