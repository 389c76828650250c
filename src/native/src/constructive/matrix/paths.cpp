#include "constructive/matrix/paths.hpp"

#include <new>
#include <span>
#include <utility>

namespace morvane::matrix {

namespace {

// The distinct nodes below `root`, children before parents, and how often
// each is used as a child (so a list can be dropped after its last use).
// False when `budget` stopped it.
bool post_order(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
                std::vector<std::uint32_t> &order, std::vector<std::uint32_t> &uses, Budget &budget) {
    std::vector<std::uint8_t> state(nodes.size(), 0);
    uses.assign(nodes.size(), 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{root, 0}};
    state[root] = 1;
    while (!stack.empty()) {
        auto &[n, k] = stack.back();
        const Node &node = nodes[n];
        if (k < node.child_count) {
            if (!budget.spend()) return false;
            std::uint32_t c = children[node.first_child + k++];
            ++uses[c];
            if (state[c] == 0) {
                state[c] = 1;
                stack.emplace_back(c, 0);
            }
            continue;
        }
        order.push_back(n);
        stack.pop_back();
    }
    return true;
}

struct List {
    std::vector<std::uint32_t> leaves;
    std::vector<std::uint64_t> ends;
    void one_empty() { ends.assign(1, 0); }
};

// Appends the paths of `a` to `out`, charging `budget` for what it copies.
bool append_list(const List &a, List &out, Budget &budget) {
    if (!budget.spend(1 + a.ends.size() + a.leaves.size())) return false;
    std::uint64_t base = out.leaves.size();
    out.leaves.insert(out.leaves.end(), a.leaves.begin(), a.leaves.end());
    for (std::uint64_t e : a.ends) out.ends.push_back(base + e);
    return true;
}

// The product of `parts` into `out` (empty before): every choice of one
// path from each part, joined in the order of the parts, the first part's
// choice varying slowest.  Each path is written once, whatever the number
// of parts, and charged to `budget`.
bool product(std::span<const List *const> parts, List &out, Budget &budget) {
    // Runs of one-path parts add the same leaves to every path: each run is
    // joined once.
    std::vector<List> joined;
    joined.reserve(parts.size());
    std::vector<const List *> factors;
    for (std::size_t i = 0; i < parts.size();) {
        if (parts[i]->ends.size() != 1 || i + 1 == parts.size() || parts[i + 1]->ends.size() != 1) {
            factors.push_back(parts[i++]);
            continue;
        }
        List &run = joined.emplace_back();
        for (; i < parts.size() && parts[i]->ends.size() == 1; ++i) {
            if (!budget.spend(1 + parts[i]->leaves.size())) return false;
            run.leaves.insert(run.leaves.end(), parts[i]->leaves.begin(), parts[i]->leaves.end());
        }
        run.ends.assign(1, run.leaves.size());
        factors.push_back(&run);
    }
    // Exactly the room the product takes.
    std::size_t count = 1, entries = 0;
    for (const List *f : factors) count *= f->ends.size();
    for (const List *f : factors) entries += f->leaves.size() * (count / f->ends.size());
    out.leaves.reserve(entries);
    out.ends.reserve(count);
    std::vector<std::size_t> at(factors.size(), 0);
    for (;;) {
        std::size_t from = out.leaves.size();
        for (std::size_t i = 0; i < factors.size(); ++i) {
            const List &f = *factors[i];
            std::uint64_t begin = at[i] ? f.ends[at[i] - 1] : 0, end = f.ends[at[i]];
            out.leaves.insert(out.leaves.end(), f.leaves.begin() + std::ptrdiff_t(begin),
                              f.leaves.begin() + std::ptrdiff_t(end));
        }
        out.ends.push_back(out.leaves.size());
        if (!budget.spend(1 + factors.size() + (out.leaves.size() - from))) return false;
        std::size_t i = factors.size();
        while (i > 0 && ++at[i - 1] == factors[i - 1]->ends.size()) at[--i] = 0;
        if (i == 0) return true;
    }
}

// How a node's paths come from its children's: their sum (one after the
// other) for ALPHA and for a PHI with one copy, their product for BETA and
// PSI; NEITHER for anything else, and for a node without children (one
// empty path).
enum class Combine : std::uint8_t { NEITHER, SUM, PRODUCT };

Combine combine(const Node &n) {
    if ((n.type == ALPHA && n.child_count > 0) || (n.type == PHI && n.child_count == 2)) return Combine::SUM;
    if ((n.type == BETA || n.type == PSI) && n.child_count > 0) return Combine::PRODUCT;
    return Combine::NEITHER;
}

}  // namespace

bool measure(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
             Budget &budget, double &count, double &entries) {
    std::vector<std::uint32_t> order, uses;
    if (!post_order(nodes, children, root, order, uses, budget)) return false;
    std::vector<double> c(nodes.size(), 0), e(nodes.size(), 0);
    for (std::uint32_t n : order) {
        const Node &node = nodes[n];
        if (!budget.spend(1 + node.child_count)) return false;
        auto kid = [&](std::uint32_t k) { return children[node.first_child + k]; };
        double cn = 1, en = 0;
        switch (node.type) {
            case ATOM: cn = 1; en = 1; break;
            case ALPHA:
                if (node.child_count) {
                    cn = 0;
                    for (std::uint32_t k = 0; k < node.child_count; ++k) {
                        cn += c[kid(k)];
                        en += e[kid(k)];
                    }
                }
                break;
            case BETA:
            case PSI:
                // Product: each path of a child stands in count / count(child) paths.
                for (std::uint32_t k = 0; k < node.child_count; ++k) {
                    en = en * c[kid(k)] + e[kid(k)] * cn;
                    cn *= c[kid(k)];
                }
                break;
            case PHI:
                for (std::uint32_t k = 0; k + 1 < node.child_count; k += 2) {
                    double bc = c[kid(k)] + c[kid(k + 1)], be = e[kid(k)] + e[kid(k + 1)];
                    en = en * bc + be * cn;
                    cn *= bc;
                }
                break;
            default: break;
        }
        c[n] = cn;
        e[n] = en;
    }
    count = c[root];
    entries = e[root];
    return true;
}

bool build(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
           Budget &budget, Paths &out) {
    std::vector<std::uint32_t> order, uses;
    if (!post_order(nodes, children, root, order, uses, budget)) return false;
    // A sum used only as a child of a sum is merged into it, and so is a
    // product into a product: the paths of a chain of conjunctions (or of
    // disjunctions, or of implications on the premise side at multiplicity
    // one) are made once from the lists at its ends instead of being copied
    // again at every level.
    std::vector<std::uint8_t> merged(nodes.size(), 0);
    for (std::uint32_t n : order) {
        const Node &node = nodes[n];
        const Combine how = combine(node);
        if (how == Combine::NEITHER) continue;
        for (std::uint32_t k = 0; k < node.child_count; ++k) {
            std::uint32_t c = children[node.first_child + k];
            if (uses[c] == 1 && combine(nodes[c]) == how) merged[c] = 1;
        }
    }
    std::vector<List> lists(nodes.size());
    // A child's list is dropped after its last use, or moved into its
    // parent's when that is its only use.
    auto release = [&](std::uint32_t c) {
        if (--uses[c] == 0) List().leaves.swap(lists[c].leaves), List().ends.swap(lists[c].ends);
    };
    // The lists a sum or product is made of: its children, and in place of
    // a merged child that child's own.
    std::vector<std::uint32_t> members;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> walk;
    auto gather = [&](std::uint32_t n) {
        members.clear();
        walk.assign(1, {n, 0});
        while (!walk.empty()) {
            const Node &node = nodes[walk.back().first];
            if (walk.back().second == node.child_count) {
                walk.pop_back();
                continue;
            }
            std::uint32_t c = children[node.first_child + walk.back().second++];
            if (merged[c])
                walk.emplace_back(c, 0);
            else
                members.push_back(c);
        }
    };
    std::vector<const List *> parts;
    for (std::uint32_t n : order) {
        if (merged[n]) continue;
        const Node &node = nodes[n];
        auto kid = [&](std::uint32_t k) { return children[node.first_child + k]; };
        List &mine = lists[n];
        if (node.type == ATOM) {
            mine.leaves.assign(1, node.leaf);
            mine.ends.assign(1, 1);
        } else if (combine(node) == Combine::SUM) {
            gather(n);
            std::size_t leaves = 0, ends = 0;
            for (std::uint32_t m : members) {
                leaves += lists[m].leaves.size();
                ends += lists[m].ends.size();
            }
            std::size_t k = 0;
            if (uses[members[0]] == 1) {
                // The first list grows into this one.
                mine = std::move(lists[members[0]]);
                --uses[members[0]];
                k = 1;
            }
            mine.leaves.reserve(leaves);
            mine.ends.reserve(ends);
            for (; k < members.size(); ++k) {
                if (!append_list(lists[members[k]], mine, budget)) return false;
                release(members[k]);
            }
        } else if (combine(node) == Combine::PRODUCT) {
            gather(n);
            if (members.size() == 1 && uses[members[0]] == 1) {
                mine = std::move(lists[members[0]]);
                --uses[members[0]];
            } else {
                parts.clear();
                for (std::uint32_t m : members) parts.push_back(&lists[m]);
                if (!product(parts, mine, budget)) return false;
                for (std::uint32_t m : members) release(m);
            }
        } else if (node.type == PHI && node.child_count >= 2) {
            // The product of the copies, each the sum of its two sides.  A
            // last child without a partner is not used.
            std::vector<List> branches(node.child_count / 2);
            parts.clear();
            for (std::uint32_t k = 0; k + 1 < node.child_count; k += 2) {
                List &branch = branches[k / 2];
                const List &l = lists[kid(k)], &r = lists[kid(k + 1)];
                branch.leaves.reserve(l.leaves.size() + r.leaves.size());
                branch.ends.reserve(l.ends.size() + r.ends.size());
                if (!append_list(l, branch, budget) || !append_list(r, branch, budget)) return false;
                release(kid(k));
                release(kid(k + 1));
                parts.push_back(&branch);
            }
            if (!product(parts, mine, budget)) return false;
            if (node.child_count % 2) release(kid(node.child_count - 1));
        } else {
            // Another position, or one without children: one empty path.
            mine.one_empty();
            for (std::uint32_t k = 0; k < node.child_count; ++k) release(kid(k));
        }
        if (!budget.spend(1)) return false;
    }
    out.leaves = std::move(lists[root].leaves);
    out.ends = std::move(lists[root].ends);
    return true;
}

bool list_paths(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
                Budget &budget, Paths &out) {
    try {
        return build(nodes, children, root, budget, out);
    } catch (const std::bad_alloc &) {
        return budget.stop(Outcome::OutOfMemory);
    }
}

bool nodes_of(const Tree &t, Budget &budget, std::vector<Node> &nodes) {
    nodes.assign(t.positions.size(), Node{});
    std::vector<std::uint32_t> leaf_number(t.positions.size(), kNone);
    for (std::uint32_t i = 0; i < t.leaves.size(); ++i) leaf_number[t.leaves[i]] = i;
    for (std::size_t i = 0; i < t.positions.size(); ++i) {
        if (!budget.spend()) return false;
        const Position &p = t.positions[i];
        nodes[i] = Node{p.type, leaf_number[i], p.first_child, p.child_count};
    }
    return true;
}

}  // namespace morvane::matrix
