/*
 * Tests the intrusive balanced tree through Node, which carries an int key and counts its
 * leak_check visits. Each object is itself a tree node with left, right and a subtree count. Put
 * and get return the new root, so callers always store the result. Depth walks a tree and checks
 * key order and counts, while Balanced limits the depth to about twice the binary logarithm of the
 * size. The tests cover balance through 2000 inserts and removals in four orders, searches at the
 * ends and between keys, removal during a walk, reinsertion, the attach point, leak checks and
 * fatal misuse.
 */
#include "util/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "support/stderr_debug.h"

namespace {

class Node : public btree {
public:
    explicit Node(int key) : key(key) {}
    int btree_compare(void* other) override
    {
        // A search key is a pointer to an int. The result is -1 when the searched key is smaller
        // than this node's key and 1 when it is larger, so searching for 5 at node 10 gives -1.
        int k = *static_cast<int*>(other);
        return k < key ? -1 : k > key ? 1 : 0;
    }
    // An object is compared by its key under the same rule as a key search.
    int btree_compare(btree* other) override { return btree_compare(&static_cast<Node*>(other)->key); }
    void leak_check() override { checks++; }

    int key;
    int checks = 0;
};

int Key(btree* node)
{
    // -1 stands for "no node" in the search table, because every key used in the tests is
    // positive.
    return node ? static_cast<Node*>(node)->key : -1;
}

int Size(btree* node)
{
    return node ? node->count : 0;
}

btree* Put(btree* root, btree* item)
{
    return btree::btree_put(root, item);
}

// Depth of the subtree, or -1 when a key is out of order or a count is wrong.
int Depth(btree* node, long low, long high)
{
    if (!node) return 0;
    int key = Key(node);
    int l = Depth(node->left, low, key);
    int r = Depth(node->right, key, high);
    // Each key must lie strictly between the bounds set by its ancestors. For example, the left
    // child of 20 inside the right subtree of 10 must fall between 10 and 20. A -1 from either
    // subtree is passed up.
    if (key <= low || key >= high || l < 0 || r < 0) return -1;
    // Every node's count must be the size of its subtree, itself included.
    if (node->count != Size(node->left) + Size(node->right) + 1) return -1;
    return 1 + std::max(l, r);
}

// The depth a balanced tree of that size may reach: a small multiple of the
// binary logarithm. A tree that lets one order of keys through unbalanced
// grows as deep as it is large and fails this long before 2000 keys.
::testing::AssertionResult Balanced(btree* root)
{
    // -1 and 2^40 lie outside every key, so the root is checked against an open range.
    int depth = Depth(root, -1, 1L << 40);
    if (depth < 0) return ::testing::AssertionFailure() << "order or count broken";
    // For 2000 nodes, log2(2001) is about 10.97. Doubled this is 21.93, cut to 21, plus one gives
    // a bound of 22. For the three-node fixture the bound is 5.
    int bound = static_cast<int>(2 * std::log2(Size(root) + 1)) + 1;
    if (depth > bound) return ::testing::AssertionFailure() << "depth " << depth << " > " << bound;
    return ::testing::AssertionSuccess();
}

std::vector<Node> MakeNodes(int n)
{
    std::vector<Node> nodes;
    nodes.reserve(n);
    // The element at index i holds key i+1.
    for (int i = 1; i <= n; i++) nodes.emplace_back(i);
    return nodes;
}

enum class Order { ASCENDING, DESCENDING, ZIGZAG, SHUFFLED };

// Indexes 0..n-1 in the given order; ZIGZAG takes them alternately from both
// ends (0, n-1, 1, n-2, ...), so every new key lands on the inner side.
std::vector<int> Indexes(Order order, int n, std::mt19937& random)
{
    std::vector<int> indexes(n);
    std::iota(indexes.begin(), indexes.end(), 0);
    switch (order) {
    case Order::ASCENDING: break;
    case Order::DESCENDING: std::reverse(indexes.begin(), indexes.end()); break;
    case Order::ZIGZAG:
        // For n = 6 this gives 0, 5, 1, 4, 2, 3.
        for (int i = 0; i < n; i++) indexes[i] = i % 2 ? n - 1 - i / 2 : i / 2;
        break;
    case Order::SHUFFLED: std::shuffle(indexes.begin(), indexes.end(), random); break;
    }
    return indexes;
}

class BtreeBalance : public ::testing::TestWithParam<Order> {};

TEST_P(BtreeBalance, StaysLogarithmicThroughInsertsAndRemovals)
{
    int const n = 2000;
    std::vector<Node> nodes = MakeNodes(n);
    // A fixed seed gives the same shuffle on every run, so a failure can be repeated.
    std::mt19937 random(4711);
    std::vector<int> order = Indexes(GetParam(), n, random);

    btree* root = nullptr;
    for (int i : order) {
        root = Put(root, &nodes[i]);
        // Checking after every insert catches a deep shape that appears only partway through.
        ASSERT_TRUE(Balanced(root)) << "after inserting " << nodes[i].key;
    }
    EXPECT_EQ(Size(root), n);

    // Removal in the same order as well as in a random one.
    std::vector<int> removal = Indexes(GetParam(), n, random);
    // Indexes draws from the same generator again, so for SHUFFLED the removal order differs from
    // the insert order. The second half of every order is then shuffled as well.
    std::shuffle(removal.begin() + n / 2, removal.end(), random);
    for (int i : removal) {
        // btree_get unlinks the object and returns the new root, which is null after the last
        // removal.
        root = btree::btree_get(root, &nodes[i]);
        ASSERT_TRUE(Balanced(root)) << "after removing " << nodes[i].key;
        EXPECT_EQ(btree::btree_find(root, &nodes[i].key), nullptr);
    }
    EXPECT_EQ(root, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, BtreeBalance,
                         ::testing::Values(Order::ASCENDING, Order::DESCENDING, Order::ZIGZAG, Order::SHUFFLED));

// The empty tree is a null root; every operation accepts it.
TEST(Btree, ANullRootIsTheEmptyTree)
{
    int const key = 1;
    EXPECT_EQ(btree::btree_find(nullptr, &key), nullptr);
    EXPECT_EQ(btree::btree_find_first_left(nullptr, &key), nullptr);
    EXPECT_EQ(btree::btree_find_first_left(nullptr, nullptr), nullptr);
    EXPECT_EQ(btree::btree_find_next_left(nullptr, &key), nullptr);
    EXPECT_EQ(btree::btree_find_first_right(nullptr, &key), nullptr);
    EXPECT_EQ(btree::btree_find_first_right(nullptr, nullptr), nullptr);
    EXPECT_EQ(btree::btree_find_next_right(nullptr, &key), nullptr);
    EXPECT_EQ(btree::btree_find_left(nullptr), nullptr);
    EXPECT_EQ(btree::btree_find_right(nullptr), nullptr);
    btree::tree_leak_check(nullptr);
    Node node(key);
    bool attached = true;
    btree* parent = &node;
    // With a null root the item becomes the whole tree. Both out parameters are overwritten even
    // though they were preset: attached comes back false and parent comes back null.
    btree* root = btree::btree_put(nullptr, &node, attached, parent);
    EXPECT_EQ(root, &node);
    EXPECT_FALSE(attached);
    EXPECT_EQ(parent, nullptr);
    // Removing the only node leaves the null root.
    EXPECT_EQ(btree::btree_get(root, &node), nullptr);
}

class BtreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The keys go in ascending order, 10, 20 and 30, each time through the returned root.
        for (Node& n : nodes) root = Put(root, &n);
    }
    Node nodes[3] = {Node(10), Node(20), Node(30)};
    btree* root = nullptr;
};

// The table below shows the rules. FIRST_LEFT finds the smallest key at or above the search key
// and NEXT_LEFT the smallest strictly above it. FIRST_RIGHT finds the largest key at or below and
// NEXT_RIGHT the largest strictly below. With a null key the FIRST searches return the ends, 10
// and 30.
enum class Find { EXACT, FIRST_LEFT, NEXT_LEFT, FIRST_RIGHT, NEXT_RIGHT };

struct FindCase {
    Find op;
    int key;  // 0: null key
    int expected;  // -1: none
};

btree* Search(btree* root, FindCase const& c)
{
    // Key 0 becomes a null pointer, which only the FIRST searches accept here.
    void const* key = c.key ? &c.key : nullptr;
    switch (c.op) {
    case Find::EXACT: return root->btree_find(key);
    case Find::FIRST_LEFT: return root->btree_find_first_left(key);
    case Find::NEXT_LEFT: return root->btree_find_next_left(key);
    case Find::FIRST_RIGHT: return root->btree_find_first_right(key);
    case Find::NEXT_RIGHT: return root->btree_find_next_right(key);
    }
    return nullptr;
}

TEST_F(BtreeTest, FindsAtTheEndsAndBetweenKeys)
{
    FindCase const cases[] = {
        {Find::EXACT, 20, 20},        {Find::EXACT, 25, -1},        {Find::EXACT, 5, -1},
        {Find::FIRST_LEFT, 0, 10},    {Find::FIRST_LEFT, 5, 10},    {Find::FIRST_LEFT, 10, 10},
        {Find::FIRST_LEFT, 15, 20},   {Find::FIRST_LEFT, 30, 30},   {Find::FIRST_LEFT, 35, -1},
        {Find::NEXT_LEFT, 5, 10},     {Find::NEXT_LEFT, 10, 20},    {Find::NEXT_LEFT, 15, 20},
        {Find::NEXT_LEFT, 30, -1},    {Find::NEXT_LEFT, 35, -1},    {Find::FIRST_RIGHT, 0, 30},
        {Find::FIRST_RIGHT, 5, -1},   {Find::FIRST_RIGHT, 10, 10},  {Find::FIRST_RIGHT, 25, 20},
        {Find::FIRST_RIGHT, 35, 30},  {Find::NEXT_RIGHT, 5, -1},    {Find::NEXT_RIGHT, 10, -1},
        {Find::NEXT_RIGHT, 25, 20},   {Find::NEXT_RIGHT, 30, 20},   {Find::NEXT_RIGHT, 35, 30},
    };
    for (FindCase const& c : cases) {
        EXPECT_EQ(Key(Search(root, c)), c.expected) << "operation " << int(c.op) << " key " << c.key;
    }
    EXPECT_EQ(Key(root->btree_find_left()), 10);
    EXPECT_EQ(Key(root->btree_find_right()), 30);
}

// Callers iterate by key, so removing the current object must not end the walk.
TEST_F(BtreeTest, IteratesByKeyWhileRemovingTheCurrentObject)
{
    std::vector<int> ascending;
    for (btree* n = root->btree_find_left(); n;) {
        int key = Key(n);
        ascending.push_back(key);
        // The walk goes on from the saved key, not from the node. After 20 is unlinked, the next
        // key above 20 is still 30.
        if (key == 20) root = root->btree_get(n);
        n = root->btree_find_next_left(&key);
    }
    EXPECT_EQ(ascending, (std::vector<int>{10, 20, 30}));

    std::vector<int> descending;
    for (btree* n = root->btree_find_right(); n;) {
        int key = Key(n);
        descending.push_back(key);
        n = root->btree_find_next_right(&key);
    }
    // 20 was removed during the ascending walk, so the descending walk meets only 30 and 10.
    EXPECT_EQ(descending, (std::vector<int>{30, 10}));
}

TEST(Btree, RemovingTheRootOfTwoNodesLeavesTheOther)
{
    for (bool ascending : {true, false}) {
        Node a(1), b(2);
        // Both insert orders are tried, so the other node hangs on either side of the root before
        // the root is removed.
        btree* root = Put(Put(nullptr, ascending ? &a : &b), ascending ? &b : &a);
        btree* other = root == &a ? &b : &a;
        btree* removed = root;
        root = root->btree_get(removed);
        EXPECT_EQ(root, other);
        EXPECT_EQ(root->count, 1);
        EXPECT_EQ(root->left, nullptr);
        EXPECT_EQ(root->right, nullptr);
        // The removed node comes back as a lone one-node tree, which is what lets it be put in
        // again.
        EXPECT_EQ(removed->count, 1);
        EXPECT_EQ(removed->left, nullptr);
        EXPECT_EQ(removed->right, nullptr);
    }
}

TEST_F(BtreeTest, RemovedObjectsCanBeInsertedAgain)
{
    Node& middle = nodes[1];
    root = root->btree_get(&middle);
    EXPECT_EQ(root->btree_find(&middle.key), nullptr);
    root = root->btree_put(&middle);
    EXPECT_EQ(root->btree_find(&middle.key), &middle);
    EXPECT_TRUE(Balanced(root));
    EXPECT_EQ(root->count, 3);

    // ...and into another tree.
    root = root->btree_get(&middle);
    Node other(15);
    // A fresh Node that was never inserted is a one-node tree, so it can serve as the root of a
    // second tree.
    btree* second = other.btree_put(&middle);
    EXPECT_EQ(second->count, 2);
    EXPECT_EQ(second->btree_find(&middle.key), &middle);
    // Moving middle into the second tree leaves the first tree ordered and balanced, with two
    // nodes.
    EXPECT_TRUE(Balanced(root));
    EXPECT_EQ(root->count, 2);
}

// The attach point is the node whose child the item became, so it is always
// the item's neighbour in key order.
TEST(Btree, PutReportsTheNodeItWasAttachedTo)
{
    std::vector<Node> nodes = MakeNodes(200);
    std::shuffle(nodes.begin(), nodes.end(), std::mt19937(17));
    // The first shuffled node serves as the root without a put, for the same reason a fresh Node
    // is a one-node tree.
    btree* root = &nodes[0];
    for (size_t i = 1; i < nodes.size(); i++) {
        Node& item = nodes[i];
        bool attached = false;
        btree* parent = nullptr;
        root = root->btree_put(&item, attached, parent);
        ASSERT_TRUE(attached);
        ASSERT_NE(parent, nullptr);
        // The parent must be the key neighbour just below or just above the item in the tree that
        // now holds it.
        EXPECT_TRUE(parent == root->btree_find_next_left(&item.key) || parent == root->btree_find_next_right(&item.key))
            << "item " << item.key << " parent " << Key(parent);
    }
}

TEST_F(BtreeTest, LeakCheckVisitsEveryObjectOnce)
{
    root->tree_leak_check();
    // Each of the three nodes is visited exactly once.
    for (Node const& n : nodes) EXPECT_EQ(n.checks, 1);
}

TEST_F(BtreeTest, MisuseIsFatal)
{
    Node duplicate(20);
    Node absent(25);
    // A death test runs its statement in a child process, so LogToStderr inside the statement
    // redirects only that child's log to stderr, which is where the matcher reads. Here a second
    // object with key 20 is put in.
    EXPECT_DEATH((LogToStderr(), root->btree_put(&duplicate)), "ASSERT: btree-put");
    EXPECT_DEATH((LogToStderr(), root->btree_get(&absent)), "ASSERT: btree-get");
    // An equal key is not enough: the object itself must be in the tree.
    EXPECT_DEATH((LogToStderr(), root->btree_get(&duplicate)), "ASSERT: btree-get");
    // A null root also asserts on removal, unlike the searches, which accept it.
    EXPECT_DEATH((LogToStderr(), btree::btree_get(nullptr, &absent)), "ASSERT: btree-get");
}

}  // namespace
