#include "constructive/matrix/problem.hpp"

namespace morvane::matrix {

std::vector<std::uint32_t> leaf_atoms(const View &view, const Tree &tree) {
    std::vector<std::uint32_t> out;
    out.reserve(tree.leaves.size());
    for (std::uint32_t leaf : tree.leaves) out.push_back(view.nodes[tree.positions[leaf].node].atom);
    return out;
}

std::vector<std::uint8_t> leaf_falsum(const View &view, const Tree &tree) {
    std::vector<std::uint8_t> out;
    out.reserve(tree.leaves.size());
    for (std::uint32_t leaf : tree.leaves) {
        const ViewNode &v = view.nodes[tree.positions[leaf].node];
        out.push_back(v.shape == ATOMIC && (v.flags & FALSUM) ? 1 : 0);
    }
    return out;
}

void Problem::prepare(const View &view) {
    nodes = nodes_of(tree);
    measure(nodes, tree.children, tree.root, path_count, path_entries);
    ordering.reset(tree.kinds.size());
    for (auto &[a, b] : tree.edges) ordering.add_edge(a, b);
    ordering.set_acyclic(true);
    atom = leaf_atoms(view, tree);
    falsum = leaf_falsum(view, tree);
    polarity.clear();
    prefix.clear();
    polarity.reserve(tree.leaves.size());
    prefix.reserve(tree.leaves.size());
    for (std::uint32_t leaf : tree.leaves) {
        polarity.push_back(tree.positions[leaf].polarity);
        prefix.push_back(tree.prefix(tree.positions[leaf].prefix));
    }
}

double Problem::paths_bytes() const { return Paths::bytes(path_count, path_entries); }

bool Problem::list_paths(Budget &budget) {
    return matrix::list_paths(nodes, tree.children, tree.root, budget, paths);
}

}  // namespace morvane::matrix
