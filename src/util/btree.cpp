#include "util/btree.h"

#include "runtime/assertion.h"

static int Size(btree const* node)
{
    return node ? node->count : 0;
}

// Weight-balanced: with weight = size + 1, no child may weigh more than `spread`
// times its sibling, so each step down leaves at least a quarter of the weight
// behind and the depth stays below log(n + 1) / log(4 / 3) whatever the order of
// insertions and removals. After one insert or removal below a node, one single
// or double rotation restores the bound; (3, 2) is a pair of parameters for
// which that holds for both operations. The double rotation is needed when the
// heavy child is heavy on its inner side, where a single rotation would only
// move the excess across (keys arriving alternately from both ends).
constexpr int spread = 3;
constexpr int innerLimit = 2;

static int Weight(btree const* node)
{
    return Size(node) + 1;
}

static void Recount(btree* node)
{
    node->count = Size(node->left) + Size(node->right) + 1;
}

static btree* RotateRight(btree* node)
{
    btree* l = node->left;
    node->left = l->right;
    l->right = node;
    l->count = node->count;
    Recount(node);
    return l;
}

static btree* RotateLeft(btree* node)
{
    btree* r = node->right;
    node->right = r->left;
    r->left = node;
    r->count = node->count;
    Recount(node);
    return r;
}

static btree* Balance(btree* node)
{
    int const l = Weight(node->left);
    int const r = Weight(node->right);
    if (l > spread * r) {
        btree* heavy = node->left;
        if (Weight(heavy->right) >= innerLimit * Weight(heavy->left)) node->left = RotateLeft(heavy);
        return RotateRight(node);
    }
    if (r > spread * l) {
        btree* heavy = node->right;
        if (Weight(heavy->left) >= innerLimit * Weight(heavy->right)) node->right = RotateRight(heavy);
        return RotateLeft(node);
    }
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

btree* btree::btree_put(btree* root, btree* item)
{
    bool attached = false;
    btree* parent = nullptr;
    return Insert(root, item, attached, parent);
}

btree* btree::btree_put(btree* root, btree* item, bool& attached, btree*& parent)
{
    attached = false;
    parent = nullptr;
    return Insert(root, item, attached, parent);
}

btree* btree::btree_get(btree* root, btree* item)
{
    return Remove(root, item);
}

btree* btree::btree_find(btree* root, void const* key)
{
    void* k = const_cast<void*>(key);
    for (btree* node = root; node;) {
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

btree* btree::btree_find_first_left(btree* root, void const* key)
{
    if (!key) return btree_find_left(root);
    return FindAbove(root, const_cast<void*>(key), true);
}

btree* btree::btree_find_next_left(btree* root, void const* key)
{
    return FindAbove(root, const_cast<void*>(key), false);
}

btree* btree::btree_find_first_right(btree* root, void const* key)
{
    if (!key) return btree_find_right(root);
    return FindBelow(root, const_cast<void*>(key), true);
}

btree* btree::btree_find_next_right(btree* root, void const* key)
{
    return FindBelow(root, const_cast<void*>(key), false);
}

btree* btree::btree_find_left(btree* root)
{
    while (root && root->left) root = root->left;
    return root;
}

btree* btree::btree_find_right(btree* root)
{
    while (root && root->right) root = root->right;
    return root;
}

void btree::tree_leak_check(btree* root)
{
    for (; root; root = root->right) {
        tree_leak_check(root->left);
        root->leak_check();
    }
}
