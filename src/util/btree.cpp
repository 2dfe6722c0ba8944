#include "util/btree.h"

#include "runtime/assertion.h"

// The public operations are members called on the root, and the empty tree is a
// null root. The compiler may assume that `this` is never null and drop the test,
// so the pointer goes through an empty asm statement that hides where it came
// from. Every operation then works on plain node pointers.
static btree* Root(btree* self)
{
    __asm__("" : "+r"(self));
    return self;
}

static int Size(btree const* node)
{
    return node ? node->count : 0;
}

// Rotations keep the subtree weights in `count`, so the balance decision needs no
// heights. A rotation is refused unless it leaves the two sides more even than
// before: with `heavy` the heavier child, `outer` and `inner` its children on the
// far and near side, the light side after the rotation holds light + inner + 1
// nodes against outer.
static bool RotationEvens(btree const* light, btree const* heavy, btree const* outer, btree const* inner)
{
    int before = Size(heavy) - Size(light);
    return before >= 1 && Size(light) + Size(inner) + 1 - Size(outer) < before;
}

static btree* RotateRight(btree* node)
{
    btree* l = node->left;
    if (!RotationEvens(node->right, l, l->left, l->right)) return node;
    node->left = l->right;
    l->right = node;
    l->count = node->count;
    node->count = Size(node->left) + Size(node->right) + 1;
    return l;
}

static btree* RotateLeft(btree* node)
{
    btree* r = node->right;
    if (!RotationEvens(node->left, r, r->right, r->left)) return node;
    node->right = r->left;
    r->left = node;
    r->count = node->count;
    node->count = Size(node->left) + Size(node->right) + 1;
    return r;
}

static btree* Balance(btree* node)
{
    if (Size(node->left) > Size(node->right)) return RotateRight(node);
    if (Size(node->right) > Size(node->left)) return RotateLeft(node);
    return node;
}

static btree* Insert(btree* node, btree* item, bool& attached, btree*& parent)
{
    if (!node) return item;
    int c = node->btree_compare(item);
    if (c == 0) FATAL("btree-put");
    btree*& child = c < 0 ? node->left : node->right;
    if (!child) {
        attached = true;
        parent = node;
    }
    child = Insert(child, item, attached, parent);
    node->count += item->count;
    return Balance(node);
}

// Detaches the smallest (or, mirrored, the greatest) node of a non-empty subtree
// into `extreme` and returns the rest, rebalanced.
static btree* DetachLeftmost(btree* node, btree*& extreme)
{
    if (!node->left) {
        extreme = node;
        return node->right;
    }
    node->left = DetachLeftmost(node->left, extreme);
    node->count--;
    return Balance(node);
}

static btree* DetachRightmost(btree* node, btree*& extreme)
{
    if (!node->right) {
        extreme = node;
        return node->left;
    }
    node->right = DetachRightmost(node->right, extreme);
    node->count--;
    return Balance(node);
}

// The bigger subtree gives up the node next to the gap, which keeps the order and
// takes from the side that can spare it.
static btree* Join(btree* left, btree* right)
{
    if (!left) return right;
    if (!right) return left;
    btree* root;
    if (left->count > right->count)
        left = DetachRightmost(left, root);
    else
        right = DetachLeftmost(right, root);
    root->left = left;
    root->right = right;
    root->count = Size(left) + Size(right) + 1;
    return Balance(root);
}

static btree* Remove(btree* node, btree* item)
{
    if (!node) FATAL("btree-get");
    int c = node->btree_compare(item);
    if (c == 0) {
        // Another object with the same key is not `item`: removing it instead
        // would leave both objects with wrong links.
        if (node != item) FATAL("btree-get");
        btree* rest = Join(item->left, item->right);
        item->left = nullptr;
        item->right = nullptr;
        item->count = 1;
        return rest;
    }
    if (c < 0)
        node->left = Remove(node->left, item);
    else
        node->right = Remove(node->right, item);
    node->count--;
    return Balance(node);
}

btree* btree::btree_put(btree* item)
{
    bool attached = false;
    btree* parent = nullptr;
    return Insert(Root(this), item, attached, parent);
}

btree* btree::btree_put(btree* item, bool& attached, btree*& parent)
{
    attached = false;
    parent = nullptr;
    return Insert(Root(this), item, attached, parent);
}

btree* btree::btree_get(btree* item)
{
    return Remove(Root(this), item);
}

btree* btree::btree_find(void const* key)
{
    void* k = const_cast<void*>(key);
    for (btree* node = Root(this); node;) {
        int c = node->btree_compare(k);
        if (c == 0) return node;
        node = c < 0 ? node->left : node->right;
    }
    return nullptr;
}

// The four bounded searches walk down once and remember the last node that lies
// on the wanted side of the key. `inclusive` accepts an equal key at once.
static btree* FindAbove(btree* node, void* key, bool inclusive)
{
    btree* best = nullptr;
    while (node) {
        int c = node->btree_compare(key);
        if (c == 0 && inclusive) return node;
        if (c < 0) {
            best = node;
            node = node->left;
        }
        else {
            node = node->right;
        }
    }
    return best;
}

static btree* FindBelow(btree* node, void* key, bool inclusive)
{
    btree* best = nullptr;
    while (node) {
        int c = node->btree_compare(key);
        if (c == 0 && inclusive) return node;
        if (c > 0) {
            best = node;
            node = node->right;
        }
        else {
            node = node->left;
        }
    }
    return best;
}

static btree* Leftmost(btree* node)
{
    while (node && node->left) node = node->left;
    return node;
}

static btree* Rightmost(btree* node)
{
    while (node && node->right) node = node->right;
    return node;
}

btree* btree::btree_find_first_left(void const* key)
{
    if (!key) return Leftmost(Root(this));
    return FindAbove(Root(this), const_cast<void*>(key), true);
}

btree* btree::btree_find_next_left(void const* key)
{
    return FindAbove(Root(this), const_cast<void*>(key), false);
}

btree* btree::btree_find_first_right(void const* key)
{
    if (!key) return Rightmost(Root(this));
    return FindBelow(Root(this), const_cast<void*>(key), true);
}

btree* btree::btree_find_next_right(void const* key)
{
    return FindBelow(Root(this), const_cast<void*>(key), false);
}

btree* btree::btree_find_left()
{
    return Leftmost(Root(this));
}

btree* btree::btree_find_right()
{
    return Rightmost(Root(this));
}

static void LeakCheck(btree* node)
{
    for (; node; node = node->right) {
        LeakCheck(node->left);
        node->leak_check();
    }
}

void btree::tree_leak_check()
{
    LeakCheck(Root(this));
}
