/*
 * Turns a built formula tree into the tables a path search reads: path sizes, the tree order and
 * per-leaf arrays. A false return leaves them partly filled.
 */
#include "constructive/matrix/problem.hpp"

namespace morvane::matrix {

bool Problem::prepare(const View &view, Budget &budget) {
    if (!nodes_of(tree, budget, nodes) || !measure(nodes, tree.children, tree.root, budget, path_count, path_entries))
        return false;
    ordering.reset(tree.kinds.size());
    for (auto &[a, b] : tree.edges) {
        if (!budget.spend()) return false;
        ordering.add_edge(a, b);
    }
    // Has to follow reset, which clears the flag. It holds because each tree edge runs from an
    // existing symbol to a newly made one, so ids rise along every path.
    ordering.set_acyclic(true);
    const std::size_t n = tree.leaves.size();
    atom.clear();
    falsum.clear();
    polarity.clear();
    prefix.clear();
    atom.reserve(n);
    falsum.reserve(n);
    polarity.reserve(n);
    prefix.reserve(n);
    for (std::uint32_t leaf : tree.leaves) {
        if (!budget.spend()) return false;
        const Position &p = tree.positions[leaf];
        const ViewNode &v = view.nodes[p.node];
        atom.push_back(v.atom);
        falsum.push_back(v.shape == ATOMIC && (v.flags & FALSUM) ? 1 : 0);
        polarity.push_back(p.polarity);
        // A view into tree.prefix_syms, valid only while that vector is neither changed nor
        // reallocated.
        prefix.push_back(tree.prefix(p.prefix));
    }
    return true;
}

double Problem::paths_bytes() const { return Paths::bytes(path_count, path_entries); }

bool Problem::list_paths(Budget &budget) {
    return matrix::list_paths(nodes, tree.children, tree.root, budget, paths);
}

}  // namespace morvane::matrix
