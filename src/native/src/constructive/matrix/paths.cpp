#include "constructive/matrix/paths.hpp"

#include <new>
#include <utility>

namespace morvane::matrix {

namespace {

// The distinct nodes below `root`, children before parents, and how often
// each is used as a child (so a list can be dropped after its last use).
void post_order(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
                std::vector<std::uint32_t> &order, std::vector<std::uint32_t> &uses) {
    std::vector<std::uint8_t> state(nodes.size(), 0);
    uses.assign(nodes.size(), 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{root, 0}};
    state[root] = 1;
    while (!stack.empty()) {
        auto &[n, k] = stack.back();
        const Node &node = nodes[n];
        if (k < node.child_count) {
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
}

struct List {
    std::vector<std::uint32_t> leaves;
    std::vector<std::uint64_t> ends;
    void one_empty() { ends.assign(1, 0); }
};

bool append_product(const List &a, const List &b, List &out, Budget &budget) {
    out.leaves.clear();
    out.ends.clear();
    // Exactly the room the product takes.
    out.leaves.reserve(a.leaves.size() * b.ends.size() + b.leaves.size() * a.ends.size());
    out.ends.reserve(a.ends.size() * b.ends.size());
    for (std::size_t i = 0; i < a.ends.size(); ++i) {
        std::uint64_t af = i ? a.ends[i - 1] : 0, at = a.ends[i];
        for (std::size_t j = 0; j < b.ends.size(); ++j) {
            std::uint64_t bf = j ? b.ends[j - 1] : 0, bt = b.ends[j];
            if (!budget.spend(1 + (at - af) + (bt - bf))) return false;
            out.leaves.insert(out.leaves.end(), a.leaves.begin() + std::ptrdiff_t(af), a.leaves.begin() + std::ptrdiff_t(at));
            out.leaves.insert(out.leaves.end(), b.leaves.begin() + std::ptrdiff_t(bf), b.leaves.begin() + std::ptrdiff_t(bt));
            out.ends.push_back(out.leaves.size());
        }
    }
    return true;
}

void append_list(const List &a, List &out) {
    std::uint64_t base = out.leaves.size();
    out.leaves.insert(out.leaves.end(), a.leaves.begin(), a.leaves.end());
    for (std::uint64_t e : a.ends) out.ends.push_back(base + e);
}

}  // namespace

void measure(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
             double &count, double &entries) {
    std::vector<std::uint32_t> order, uses;
    post_order(nodes, children, root, order, uses);
    std::vector<double> c(nodes.size(), 0), e(nodes.size(), 0);
    for (std::uint32_t n : order) {
        const Node &node = nodes[n];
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
}

bool build(std::span<const Node> nodes, std::span<const std::uint32_t> children, std::uint32_t root,
           Budget &budget, Paths &out) {
    std::vector<std::uint32_t> order, uses;
    post_order(nodes, children, root, order, uses);
    std::vector<List> lists(nodes.size());
    List scratch;
    // A child's list is dropped after its last use, or moved into its
    // parent's when that is its only use.
    auto release = [&](std::uint32_t c) {
        if (--uses[c] == 0) List().leaves.swap(lists[c].leaves), List().ends.swap(lists[c].ends);
    };
    for (std::uint32_t n : order) {
        const Node &node = nodes[n];
        auto kid = [&](std::uint32_t k) { return children[node.first_child + k]; };
        List &mine = lists[n];
        switch (node.type) {
            case ATOM:
                mine.leaves.assign(1, node.leaf);
                mine.ends.assign(1, 1);
                break;
            case ALPHA: {
                std::size_t leaves = 0, ends = 0;
                for (std::uint32_t k = 0; k < node.child_count; ++k) {
                    leaves += lists[kid(k)].leaves.size();
                    ends += lists[kid(k)].ends.size();
                }
                std::uint32_t k = 0;
                if (node.child_count > 0 && uses[kid(0)] == 1) {
                    // The first child's list grows into this one (a chain of
                    // sums is not copied at every level).
                    mine = std::move(lists[kid(0)]);
                    --uses[kid(0)];
                    k = 1;
                } else {
                    mine.leaves.reserve(leaves);
                    mine.ends.reserve(ends);
                }
                for (; k < node.child_count; ++k) {
                    append_list(lists[kid(k)], mine);
                    release(kid(k));
                }
                if (mine.ends.empty()) mine.one_empty();
                break;
            }
            case BETA:
            case PSI:
                if (node.child_count == 0) {
                    mine.one_empty();
                    break;
                }
                if (uses[kid(0)] == 1) {
                    mine = std::move(lists[kid(0)]);
                    --uses[kid(0)];
                } else {
                    mine = lists[kid(0)];
                    release(kid(0));
                }
                for (std::uint32_t k = 1; k < node.child_count; ++k) {
                    if (!append_product(mine, lists[kid(k)], scratch, budget)) return false;
                    std::swap(mine, scratch);
                    List().leaves.swap(scratch.leaves), List().ends.swap(scratch.ends);
                    release(kid(k));
                }
                break;
            case PHI:
                mine.one_empty();
                for (std::uint32_t k = 0; k + 1 < node.child_count; k += 2) {
                    List branch;
                    const List &l = lists[kid(k)], &r = lists[kid(k + 1)];
                    branch.leaves.reserve(l.leaves.size() + r.leaves.size());
                    branch.ends.reserve(l.ends.size() + r.ends.size());
                    append_list(l, branch);
                    append_list(r, branch);
                    release(kid(k));
                    release(kid(k + 1));
                    if (!append_product(mine, branch, scratch, budget)) return false;
                    std::swap(mine, scratch);
                    List().leaves.swap(scratch.leaves), List().ends.swap(scratch.ends);
                }
                // A last child without a partner is not used.
                if (node.child_count % 2) release(kid(node.child_count - 1));
                break;
            default:
                mine.one_empty();
                for (std::uint32_t k = 0; k < node.child_count; ++k) release(kid(k));
                break;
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

std::vector<Node> nodes_of(const Tree &t) {
    std::vector<Node> nodes(t.positions.size());
    std::vector<std::uint32_t> leaf_number(t.positions.size(), kNone);
    for (std::uint32_t i = 0; i < t.leaves.size(); ++i) leaf_number[t.leaves[i]] = i;
    for (std::size_t i = 0; i < t.positions.size(); ++i) {
        const Position &p = t.positions[i];
        nodes[i] = Node{p.type, leaf_number[i], p.first_child, p.child_count};
    }
    return nodes;
}

}  // namespace morvane::matrix
