#pragma once
// Intrusive weight-balanced search tree. A class becomes storable by deriving
// from btree and defining the two compare operations; the tree never allocates.
// A tree is a pointer to its root (null when empty); every changing operation is
// called on the root (which may be null) and returns the new root. Keys are
// unique within one tree: a duplicate insert or the removal of an absent object
// is a programming error (assertions "btree-put" and "btree-get").

class btree {
public:
    btree() : count(1), left(nullptr), right(nullptr) {}
    virtual ~btree() {}

    // Negative when `key` belongs before (left of) this object, 0 when equal, positive after.
    virtual int btree_compare(void* key) = 0;
    virtual int btree_compare(btree* other) = 0;
    virtual void leak_check() {}

    btree* btree_put(btree* item);
    btree* btree_put(btree* item, bool& attached, btree*& parent);
    btree* btree_get(btree* item);
    btree* btree_find(void const* key);
    // Smallest object with key >= `key` (null key: the smallest object).
    btree* btree_find_first_left(void const* key);
    // Smallest object with key > `key`.
    btree* btree_find_next_left(void const* key);
    // Greatest object with key <= `key` (null key: the greatest object).
    btree* btree_find_first_right(void const* key);
    // Greatest object with key < `key`.
    btree* btree_find_next_right(void const* key);
    btree* btree_find_left();
    btree* btree_find_right();
    void tree_leak_check();

    int count;  // nodes in the subtree rooted here
    btree* left;
    btree* right;
};
