// The intrusive tree against std::set on the same 1,000,000 keys, inserted,
// looked up and removed in the same random order. After the run the ratios
// btree/std::set of the times are printed (below 1: the tree is faster).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ratio_reporter.h"
#include "util/btree.h"

namespace {

constexpr int keyCount = 1000000;

class Node : public btree {
public:
    int btree_compare(void* other) override
    {
        int k = *static_cast<int*>(other);
        return k < key ? -1 : k > key ? 1 : 0;
    }
    int btree_compare(btree* other) override { return btree_compare(&static_cast<Node*>(other)->key); }
    int key = 0;
};

// Distinct keys spread over the int range, in random order.
std::vector<int> const& Keys()
{
    static std::vector<int> const keys = [] {
        std::vector<int> k(keyCount);
        std::iota(k.begin(), k.end(), 0);
        for (int& v : k) v = v * 2111 + 7;
        std::shuffle(k.begin(), k.end(), std::mt19937(1));
        return k;
    }();
    return keys;
}

// Another random order of the same keys, for lookups and removals.
std::vector<int> const& Probes()
{
    static std::vector<int> const probes = [] {
        std::vector<int> p = Keys();
        std::shuffle(p.begin(), p.end(), std::mt19937(2));
        return p;
    }();
    return probes;
}

struct Tree {
    Tree() : nodes(keyCount)
    {
        for (int i = 0; i < keyCount; i++) nodes[i].key = Keys()[i];
    }
    void Fill()
    {
        for (Node& n : nodes) root = root ? root->btree_put(&n) : &n;
    }
    void Reset()
    {
        for (Node& n : nodes) {
            n.left = n.right = nullptr;
            n.count = 1;
        }
        root = nullptr;
    }
    std::vector<Node> nodes;
    btree* root = nullptr;
};

Node* NodeOf(Tree& tree, int key)
{
    return static_cast<Node*>(tree.root->btree_find(&key));
}

void BtreeInsert(benchmark::State& state)
{
    Tree tree;
    for (auto _ : state) {
        tree.Fill();
        state.PauseTiming();
        tree.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keyCount);
}

void SetInsert(benchmark::State& state)
{
    std::set<int> set;
    for (auto _ : state) {
        for (int k : Keys()) set.insert(k);
        state.PauseTiming();
        set.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keyCount);
}

void BtreeFind(benchmark::State& state)
{
    Tree tree;
    tree.Fill();
    for (auto _ : state) {
        for (int k : Probes()) benchmark::DoNotOptimize(NodeOf(tree, k));
    }
    state.SetItemsProcessed(state.iterations() * keyCount);
}

void SetFind(benchmark::State& state)
{
    std::set<int> set(Keys().begin(), Keys().end());
    for (auto _ : state) {
        for (int k : Probes()) benchmark::DoNotOptimize(set.find(k));
    }
    state.SetItemsProcessed(state.iterations() * keyCount);
}

// Removal by object, as callers do: they hold the object they remove. The
// lookup of each object by key happens before the timed part.
void BtreeRemove(benchmark::State& state)
{
    Tree tree;
    std::vector<Node*> order;
    tree.Fill();
    for (int k : Probes()) order.push_back(NodeOf(tree, k));
    tree.Reset();
    for (auto _ : state) {
        state.PauseTiming();
        tree.Fill();
        state.ResumeTiming();
        for (Node* n : order) tree.root = tree.root->btree_get(n);
    }
    state.SetItemsProcessed(state.iterations() * keyCount);
}

// Removal by key, the same search the tree has to make.
void SetRemove(benchmark::State& state)
{
    std::set<int> set;
    for (auto _ : state) {
        state.PauseTiming();
        set.insert(Keys().begin(), Keys().end());
        state.ResumeTiming();
        for (int k : Probes()) set.erase(k);
    }
    state.SetItemsProcessed(state.iterations() * keyCount);
}

BENCHMARK(BtreeInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(SetInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BtreeFind)->Unit(benchmark::kMillisecond);
BENCHMARK(SetFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BtreeRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(SetRemove)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BtreeInsert", "SetInsert"}, {"BtreeFind", "SetFind"}, {"BtreeRemove", "SetRemove"}});
}
