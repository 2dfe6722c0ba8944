#pragma once
// Intrusive doubly linked list. A class T becomes listable by deriving from
// istd::listElement<T>; the links live in the element, so linking never
// allocates and the list never owns its elements. An element destroyed while
// linked unlinks itself; a list destroyed while not empty unlinks its elements
// and leaves them alive.
//
// An element is in at most one list<T> at a time: linking an element that is
// already linked, or unlinking it from a list it is not in, is a programming
// error (assertion). In builds without NDEBUG the next/prev links of an element
// that was removed are poisoned, so navigating from it fails loudly instead of
// quietly ending an iteration.

#include <cstdint>

#include "runtime/assertion.h"

namespace istd {

template <class T> class list;

template <class T> class listElement {
public:
    listElement() = default;
    listElement(listElement const&) = delete;
    listElement& operator=(listElement const&) = delete;
    virtual ~listElement()
    {
        if (list) list->unlink(this);
    }

    // Only sort() calls these; a class whose lists are sorted overrides both.
    // Negative when this element belongs before `other`, 0 when equal, positive after.
    virtual int compare(T* other)
    {
        (void)other;
        FATAL("listElement::compare() not implemented. You need to implement it in your derived class in order to "
              "call it or istd::ilist::sort()");
    }
    // Exchanges the contents of the two elements; their places in the list stay.
    virtual void swap(T* other)
    {
        (void)other;
        FATAL("listElement::swap() not implemented. You need to implement it in your derived class in order to call "
              "it or istd::ilist::sort()");
    }

    // Null at the ends and for an element that was never linked.
    T* goNext() const { return static_cast<T*>(next); }
    T* goPrev() const { return static_cast<T*>(prev); }
    // The list this element is in, null when unlinked.
    istd::list<T>* getList() const { return list; }
    // Unlinks from the current list; nothing when unlinked.
    void remove()
    {
        if (list) list->unlink(this);
    }

private:
    friend class istd::list<T>;
    istd::list<T>* list = nullptr;
    listElement* next = nullptr;
    listElement* prev = nullptr;
};

template <class T> class list {
public:
    list() = default;
    list(list const&) = delete;
    list& operator=(list const&) = delete;
    virtual ~list()
    {
        while (first) unlink(first);
    }

    T* front() const { return static_cast<T*>(first); }
    T* back() const { return static_cast<T*>(last); }
    bool empty() const { return first == nullptr; }

    // `element` must not be in any list; `successor`/`predecessor` must be in this one.
    void append(T* element) { link(element, last, nullptr); }
    void prepend(T* element) { link(element, nullptr, first); }
    void insertBefore(T* element, T* successor)
    {
        listElement<T>* s = successor;
        ASSERT(s->list == this, "list::insertBefore: successor not in this list");
        link(element, s->prev, s);
    }
    void insertAfter(T* element, T* predecessor)
    {
        listElement<T>* p = predecessor;
        ASSERT(p->list == this, "list::insertAfter: predecessor not in this list");
        link(element, p, p->next);
    }
    // `element` must be in this list.
    void remove(T* element) { unlink(element); }

    // Stable: equal elements keep their order. The elements stay where they are
    // and exchange their contents with swap(), so a caller holding an element
    // holds a position, not a value. Quadratic in the worst case, linear when the
    // list is nearly sorted, and it allocates nothing.
    void sort()
    {
        if (!first) return;
        for (listElement<T>* e = first->next; e; e = e->next) {
            for (listElement<T>* cur = e; cur->prev && cur->prev->compare(static_cast<T*>(cur)) > 0;
                 cur = cur->prev) {
                cur->prev->swap(static_cast<T*>(cur));
            }
        }
    }

private:
    friend class listElement<T>;

    void link(listElement<T>* e, listElement<T>* before, listElement<T>* after)
    {
        ASSERT(!e->list, "list: element already linked");
        e->list = this;
        e->prev = before;
        e->next = after;
        if (before)
            before->next = e;
        else
            first = e;
        if (after)
            after->prev = e;
        else
            last = e;
    }

    void unlink(listElement<T>* e)
    {
        ASSERT(e->list == this, "list: element not in this list");
        if (e->prev)
            e->prev->next = e->next;
        else
            first = e->next;
        if (e->next)
            e->next->prev = e->prev;
        else
            last = e->prev;
        e->list = nullptr;
#ifdef NDEBUG
        e->next = nullptr;
        e->prev = nullptr;
#else
        e->next = poisoned();
        e->prev = poisoned();
#endif
    }

#ifndef NDEBUG
    // Non-canonical on x86-64 and never mapped elsewhere: any access faults.
    static listElement<T>* poisoned() { return reinterpret_cast<listElement<T>*>(uintptr_t(0xdead1157dead1157ull)); }
#endif

    listElement<T>* first = nullptr;
    listElement<T>* last = nullptr;
};

}  // namespace istd
