/*
 * Tests istd::list, an intrusive doubly linked list whose elements derive from listElement and
 * carry their own links. Item supplies compare and swap, and Values walks a list both ways,
 * checking that the links agree and that each element reports its list. The tests cover linking
 * and unlinking at each position, the unlinking done when an element or a list is destroyed, sort
 * (which exchanges contents rather than relinking), and death tests for misuse. The test owns
 * every element; lists only point to them.
 */
#include "util/list.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "support/stderr_debug.h"

namespace {

// swap exchanges value and tag but not the links, so sort can reorder contents while every object
// keeps its place in the list.
class Item : public istd::listElement<Item> {
public:
    explicit Item(int value, int tag = 0) : value(value), tag(tag) {}
    // The sign of the difference gives the order; a negative result puts this element first.
    int compare(Item* other) override { return value - other->value; }
    void swap(Item* other) override
    {
        std::swap(value, other->value);
        std::swap(tag, other->tag);
    }
    int value;
    int tag;  // tells equal values apart to check stability
};

using List = istd::list<Item>;

// The values front to back; also checks that the backward links mirror the
// forward ones and that every element names this list.
std::vector<int> Values(List const& list)
{
    std::vector<int> forward, backward;
    for (Item* i = list.front(); i; i = i->goNext()) {
        EXPECT_EQ(i->getList(), &list);
        forward.push_back(i->value);
    }
    // Inserting each value at the front rebuilds front-to-back order from the backward walk, so
    // the two vectors match only when the prev links mirror the next links.
    for (Item* i = list.back(); i; i = i->goPrev()) backward.insert(backward.begin(), i->value);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(list.empty(), forward.empty());
    return forward;
}

TEST(List, LinksInEveryPosition)
{
    Item a(1), b(2), c(3), d(4), e(5);
    List list;
    list.append(&c);
    list.prepend(&a);
    list.append(&e);
    // The new element comes first and the anchor second, so b goes after a and d before e.
    list.insertAfter(&b, &a);
    list.insertBefore(&d, &e);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list.front(), &a);
    EXPECT_EQ(list.back(), &e);
}

TEST(List, RemovesFromEveryPosition)
{
    struct Case {
        int removed;
        std::vector<int> rest;
    } const cases[] = {{0, {2, 3}}, {1, {1, 3}}, {2, {1, 2}}};
    for (Case const& c : cases) {
        // A fresh list is built for each case because the removed item is appended again at the
        // end of the loop.
        Item items[3] = {Item(1), Item(2), Item(3)};
        List list;
        for (Item& i : items) list.append(&i);
        items[c.removed].remove();
        EXPECT_EQ(Values(list), c.rest) << "removed " << c.removed;
        EXPECT_EQ(items[c.removed].getList(), nullptr);
        items[c.removed].remove();  // unlinked: nothing happens
        list.append(&items[c.removed]);
        EXPECT_EQ(list.back(), &items[c.removed]);
    }
}

TEST(List, ElementDestroyedWhileLinkedUnlinksItself)
{
    Item a(1), c(3);
    List list;
    list.append(&a);
    {
        // b is destroyed while still linked, and its destructor has to unlink it, or a's next link
        // would point at a dead object.
        Item b(2);
        list.append(&b);
        list.append(&c);
    }
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
    {
        Item only(9);
        // single is destroyed before only, so a list is destroyed while holding one element, and
        // that element's destructor then runs already unlinked.
        List single;
        single.append(&only);
    }
}

TEST(List, DestroyedListReleasesItsElementsAlive)
{
    Item a(1), b(2);
    {
        List list;
        list.append(&a);
        list.append(&b);
    }
    // The destroyed list left its elements unlinked but alive, so they can join another list in
    // any order.
    EXPECT_EQ(a.getList(), nullptr);
    EXPECT_EQ(b.getList(), nullptr);
    List other;
    other.append(&b);
    other.append(&a);
    EXPECT_EQ(Values(other), (std::vector<int>{2, 1}));
}

TEST(List, SortOrdersStablyBySwappingContents)
{
    struct Case {
        std::vector<int> input;
    } const cases[] = {{{}}, {{7}}, {{1, 2, 3}}, {{3, 1, 2}}, {{5, 4, 3, 2, 1}}, {{2, 1, 2, 1, 2}}};
    for (Case const& c : cases) {
        // emplace_back on a deque keeps existing elements at their addresses, which the list's
        // pointers depend on.
        std::deque<Item> items;  // elements are not movable
        // The tag records the input position, so equal values show whether sorting kept their
        // input order.
        for (size_t i = 0; i < c.input.size(); i++) items.emplace_back(c.input[i], int(i));
        List list;
        for (Item& i : items) list.append(&i);
        list.sort();

        std::vector<int> expected = c.input;
        std::stable_sort(expected.begin(), expected.end());
        EXPECT_EQ(Values(list), expected);
        // The objects keep their places; only contents moved.
        Item* position = list.front();
        for (Item& i : items) {
            EXPECT_EQ(position, &i);
            position = position->goNext();
        }
        // For input {2,1,2,1,2} with tags 0 to 4, a stable sort gives values 1,1,2,2,2 with tags
        // 1,3,0,2,4, so each equal pair has rising tags.
        for (size_t i = 1; i < items.size(); i++) {
            if (items[i - 1].value == items[i].value) {
                EXPECT_LT(items[i - 1].tag, items[i].tag);
            }
        }
    }
}

// A list of two elements of a class that overrides neither, or only one, of
// compare and swap, then sorted.
template <class T> void SortTwo()
{
    // The fatal message has to reach stderr inside the death-test child for EXPECT_DEATH to match
    // it.
    LogToStderr();
    T a, b;
    istd::list<T> list;
    list.append(&a);
    list.append(&b);
    list.sort();
}

class Plain : public istd::listElement<Plain> {};

class CompareOnly : public istd::listElement<CompareOnly> {
public:
    // The constant positive result ranks the first element after the second, so sorting two
    // elements goes on to call the missing swap.
    int compare(CompareOnly*) override { return 1; }
};

TEST(List, SortWithoutCompareOrSwapIsFatal)
{
    EXPECT_DEATH(SortTwo<Plain>(), "listElement::compare\\(\\) not implemented");
    EXPECT_DEATH(SortTwo<CompareOnly>(), "listElement::swap\\(\\) not implemented");
}

TEST(List, MisuseIsFatal)
{
    Item a(1), b(2);
    List list, other;
    list.append(&a);
    // The comma expression runs LogToStderr inside each death statement. The four cases are
    // linking into another list, linking twice into the same list, removing through the wrong
    // list, and using an unlinked anchor.
    EXPECT_DEATH((LogToStderr(), other.append(&a)), "already linked");
    EXPECT_DEATH((LogToStderr(), list.append(&a)), "already linked");
    EXPECT_DEATH((LogToStderr(), other.remove(&a)), "not in this list");
    EXPECT_DEATH((LogToStderr(), list.insertBefore(&b, &b)), "not in this list");
}

#ifndef NDEBUG
TEST(List, NavigatingFromARemovedElementFailsLoudly)
{
    Item a(1), b(2);
    List list;
    list.append(&a);
    list.append(&b);
    a.remove();
    // This runs only in builds without NDEBUG. The empty pattern matches any output, so only the
    // process dying is checked.
    EXPECT_DEATH(a.goNext()->value++, "");
    EXPECT_DEATH(a.goPrev()->value++, "");
}
#endif

}  // namespace
