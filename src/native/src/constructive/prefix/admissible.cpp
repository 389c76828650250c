/*
 * Decides whether the fixed tree edges and the edges drawn from a substitution together contain a
 * directed cycle. Tree edges are gathered one at a time and laid out by source on the first test
 * after a change; later tests reuse that layout. Each test lays out the substitution's edges the
 * same way in scratch vectors, then runs a depth-first search over both. The scratch is kept
 * between tests to save allocations, so one object cannot run two tests at once.
 */
#include "constructive/prefix/admissible.hpp"

namespace morvane::prefix {

void Ordering::reset(std::size_t symbols) {
    n_ = symbols;
    edges_.clear();
    targets_.clear();
    first_.clear();
    sealed_ = false;
    acyclic_ = false;
}

void Ordering::add_edge(Sym parent, Sym child) {
    edges_.emplace_back(parent, child);
    sealed_ = false;
}

// A counting sort by source: count, sum, then place. With n = 4 and edges 0-1, 0-2, 1-3, first_
// becomes 0 2 3 3 3 and targets_ 1 2 3, so node 0 owns slots 0 and 1.
void Ordering::seal() {
    const std::size_t n = n_;
    first_.assign(n + 1, 0);
    for (auto &e : edges_) ++first_[e.first + 1];
    for (std::size_t i = 0; i < n; ++i) first_[i + 1] += first_[i];
    targets_.assign(edges_.size(), 0);
    std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
    for (auto &e : edges_) targets_[fill[e.first]++] = e.second;
    sealed_ = true;
}

std::size_t Ordering::memory_bytes() const {
    return edges_.capacity() * sizeof(edges_[0]) + (first_.capacity() + targets_.capacity()) * 4;
}

bool Ordering::admissible(const Subst &s) {
    if (!sealed_) seal();
    const std::size_t n = n_;
    auto tree_end = [&](Sym u) { return first_[u + 1]; };
    // The substitution's edges, laid out by source.
    extra_first_.assign(n + 1, 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (Sym x : s.value(i))
            if (x != s.var(i)) {
                // A symbol that occurs twice in a value gives two parallel edges, which cannot
                // change the answer.
                ++extra_first_[x + 1];
                ++count;
            }
    if (count == 0 && acyclic_) return true;
    for (std::size_t i = 0; i < n; ++i) extra_first_[i + 1] += extra_first_[i];
    extra_targets_.assign(count, 0);
    extra_fill_.assign(extra_first_.begin(), extra_first_.end() - 1);
    for (std::size_t i = 0; i < s.size(); ++i)
        for (Sym x : s.value(i))
            if (x != s.var(i)) extra_targets_[extra_fill_[x]++] = s.var(i);

    // Depth-first search with colours: 0 new, 1 on the path, 2 done.  An
    // edge's index below the node's tree degree is a tree edge, the rest
    // are substitution edges.
    colour_.assign(n, 0);
    auto visit = [&](Sym root) -> bool {
        stack_.clear();
        stack_.emplace_back(root, 0);
        colour_[root] = 1;
        while (!stack_.empty()) {
            // These references die when the stack grows, so k is advanced before the push below.
            auto &[u, k] = stack_.back();
            std::uint32_t tree_deg = tree_end(u) - first_[u];
            std::uint32_t extra_deg = extra_first_[u + 1] - extra_first_[u];
            if (k == tree_deg + extra_deg) {
                colour_[u] = 2;
                stack_.pop_back();
                continue;
            }
            // With two tree edges, k = 2 picks the first substitution edge.
            Sym v = k < tree_deg ? targets_[first_[u] + k] : extra_targets_[extra_first_[u] + (k - tree_deg)];
            ++k;
            // The target is still on the current path, so this edge closes a cycle.
            if (colour_[v] == 1) return true;
            if (colour_[v] == 0) {
                colour_[v] = 1;
                stack_.emplace_back(v, 0);
            }
        }
        return false;
    };
    if (acyclic_) {
        // Every cycle passes through a substitution edge, hence through a
        // bound variable.
        for (std::size_t i = 0; i < s.size(); ++i)
            if (colour_[s.var(i)] == 0 && visit(s.var(i))) return false;
        return true;
    }
    // Without the declaration a cycle may lie in tree edges alone, so every symbol is a possible
    // start.
    for (Sym u = 0; u < n; ++u)
        if (colour_[u] == 0 && visit(u)) return false;
    return true;
}

}  // namespace morvane::prefix
