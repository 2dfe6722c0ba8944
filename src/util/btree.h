#pragma once
// Intrusive weight-balanced search tree. A class becomes storable by deriving
// from btree and defining the two compare operations; the tree never allocates.
// A tree is a pointer to its root (null when empty); every changing operation
// returns the new root, which the caller stores. Every operation is logarithmic
// in the size of the tree, whatever the order in which keys arrive. Keys are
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

    // Each operation comes in two forms. The static one takes the root, which may
    // be null for the empty tree. The member one is called on the root itself and
    // so needs a tree that is not empty: calling a member through a null pointer
    // is undefined behaviour, whatever the member does with `this`.

    // Inserts `item`, which must be in no tree, and returns the new root.
    static btree* btree_put(btree* root, btree* item);
    // The same, reporting whether the item was attached below an existing node
    // (false only for an empty tree) and which one.
    static btree* btree_put(btree* root, btree* item, bool& attached, btree*& parent);
    // Removes `item` (found by its key) and returns the new root; it may then be
    // inserted again, into this or another tree.
    static btree* btree_get(btree* root, btree* item);
    // The object whose key equals `key`, or null.
    static btree* btree_find(btree* root, void const* key);
    // Smallest object with key >= `key` (null key: the smallest object).
    static btree* btree_find_first_left(btree* root, void const* key);
    // Smallest object with key > `key`.
    static btree* btree_find_next_left(btree* root, void const* key);
    // Greatest object with key <= `key` (null key: the greatest object).
    static btree* btree_find_first_right(btree* root, void const* key);
    // Greatest object with key < `key`.
    static btree* btree_find_next_right(btree* root, void const* key);
    static btree* btree_find_left(btree* root);
    static btree* btree_find_right(btree* root);
    // Calls leak_check() on every object of the tree.
    static void tree_leak_check(btree* root);

    btree* btree_put(btree* item) { return btree_put(this, item); }
    btree* btree_put(btree* item, bool& attached, btree*& parent) { return btree_put(this, item, attached, parent); }
    btree* btree_get(btree* item) { return btree_get(this, item); }
    btree* btree_find(void const* key) { return btree_find(this, key); }
    btree* btree_find_first_left(void const* key) { return btree_find_first_left(this, key); }
    btree* btree_find_next_left(void const* key) { return btree_find_next_left(this, key); }
    btree* btree_find_first_right(void const* key) { return btree_find_first_right(this, key); }
    btree* btree_find_next_right(void const* key) { return btree_find_next_right(this, key); }
    btree* btree_find_left() { return btree_find_left(this); }
    btree* btree_find_right() { return btree_find_right(this); }
    void tree_leak_check() { tree_leak_check(this); }

    int count;  // nodes in the subtree rooted here
    btree* left;
    btree* right;
};
