#include "constructive/tableau/countermodel.hpp"

#include <algorithm>

namespace morvane::tableau {

namespace {

using Bits = std::vector<std::uint64_t>;

bool test(const Bits &b, std::uint32_t i) { return b[i >> 6] >> (i & 63) & 1; }
void set(Bits &b, std::uint32_t i) { b[i >> 6] |= std::uint64_t(1) << (i & 63); }

}  // namespace

bool closure(std::uint32_t n, std::span<const std::pair<World, World>> edges,
             std::vector<std::vector<World>> &successors, Budget &budget) {
    const std::size_t words = (std::size_t(n) + 63) / 64;
    std::vector<Bits> reach(n, Bits(words, 0));
    for (World w = 0; w < n; ++w) set(reach[w], w);
    for (auto [from, to] : edges) set(reach[from], to);
    for (World k = 0; k < n; ++k) {
        if (!budget.spend(1 + n * words / 64)) return false;
        for (World i = 0; i < n; ++i)
            if (test(reach[i], k))
                for (std::size_t j = 0; j < words; ++j) reach[i][j] |= reach[k][j];
    }
    successors.assign(n, {});
    for (World w = 0; w < n; ++w) {
        if (!budget.spend(1 + n / 64)) return false;
        for (World v = 0; v < n; ++v)
            if (test(reach[w], v)) successors[w].push_back(v);
    }
    return true;
}

bool model_of(const Branch &branch, const Formulas &formulas, Model &m, Budget &budget) {
    m.worlds = branch.world_count();
    // Closure of the relation (the branch keeps it transitive already; the
    // closure costs little and takes nothing for granted).
    std::vector<std::pair<World, World>> edges;
    for (World w = 0; w < m.worlds; ++w)
        for (World v : branch.successors(w)) edges.push_back({w, v});
    if (!closure(m.worlds, edges, m.successors, budget)) return false;
    // Valuations: the atoms true at a world go up to every world above it.
    m.atoms.resize(m.worlds);
    std::vector<Bits> seen(m.worlds);
    for (World w = 0; w < m.worlds; ++w) {
        for (const Branch::Item &it : branch.items(true, w)) {
            const std::uint8_t flags = formulas[it.formula].flags;
            if (formulas[it.formula].shape != Shape::Leaf || !(flags & ATOMIC) || (flags & (FALSUM | VERUM)))
                continue;
            for (World v : m.successors[w]) {
                Bits &s = seen[v];
                if (s.empty()) s.assign((formulas.size() + 63) / 64, 0);
                if (test(s, it.formula)) continue;
                set(s, it.formula);
                m.atoms[v].push_back(it.formula);
            }
        }
    }
    return true;
}

bool falsifies(const Model &model, const Formulas &formulas, std::span<const Id> premises, Id target,
               Budget &budget) {
    const std::uint32_t n = model.worlds;
    const std::size_t words = (n + 63) / 64;
    std::vector<Bits> succ(n, Bits(words, 0));
    for (World w = 0; w < n; ++w)
        for (World v : model.successors[w]) set(succ[w], v);
    // The worlds forcing each formula (words per formula, in one array),
    // children before parents, iteratively: formulas may be deeper than the
    // stack.
    std::vector<std::uint64_t> forced(formulas.size() * words, 0);
    std::vector<std::uint8_t> done(formulas.size(), 0);
    auto at = [&](Id f) { return forced.data() + std::size_t(f) * words; };
    for (World w = 0; w < n; ++w)
        for (Id a : model.atoms[w]) at(a)[w >> 6] |= std::uint64_t(1) << (w & 63);
    Bits ok(words);
    // The worlds all of whose successors are in `ok`, into `out`.
    auto box = [&](std::uint64_t *out) {
        for (World w = 0; w < n; ++w) {
            bool all = true;
            for (std::size_t j = 0; j < words && all; ++j) all = (succ[w][j] & ~ok[j]) == 0;
            if (all) out[w >> 6] |= std::uint64_t(1) << (w & 63);
        }
    };
    auto implication = [&](const std::uint64_t *a, const std::uint64_t *b, std::uint64_t *out) {
        for (std::size_t j = 0; j < words; ++j) ok[j] = ~a[j] | b[j];
        box(out);
    };
    auto evaluate = [&](Id root) {
        std::vector<std::pair<Id, bool>> stack{{root, false}};
        while (!stack.empty()) {
            if (!budget.spend()) return false;
            auto [f, ready] = stack.back();
            stack.pop_back();
            if (done[f]) continue;
            const Formulas::Entry &e = formulas[f];
            if (!ready && e.shape != Shape::Leaf) {
                stack.push_back({f, true});
                if (e.right != kNone) stack.push_back({e.right, false});
                stack.push_back({e.left, false});
                continue;
            }
            std::uint64_t *b = at(f);
            switch (e.shape) {
                case Shape::Leaf:  // atoms hold their valuation already
                    if (e.flags & FALSUM) std::fill(b, b + words, 0);
                    if (e.flags & VERUM)
                        for (World w = 0; w < n; ++w) b[w >> 6] |= std::uint64_t(1) << (w & 63);
                    break;
                case Shape::Not:
                    for (std::size_t j = 0; j < words; ++j) ok[j] = ~at(e.left)[j];
                    box(b);
                    break;
                case Shape::And:
                    for (std::size_t j = 0; j < words; ++j) b[j] = at(e.left)[j] & at(e.right)[j];
                    break;
                case Shape::Or:
                    for (std::size_t j = 0; j < words; ++j) b[j] = at(e.left)[j] | at(e.right)[j];
                    break;
                case Shape::Imp:
                    implication(at(e.left), at(e.right), b);
                    break;
                case Shape::Iff: {
                    Bits one(words, 0), two(words, 0);
                    implication(at(e.left), at(e.right), one.data());
                    implication(at(e.right), at(e.left), two.data());
                    for (std::size_t j = 0; j < words; ++j) b[j] = one[j] & two[j];
                    break;
                }
            }
            done[f] = 1;
        }
        return (at(root)[0] & 1) != 0;
    };
    for (Id p : premises)
        if (!evaluate(p)) return false;
    return !evaluate(target) && !budget.stopped();
}

}  // namespace morvane::tableau
